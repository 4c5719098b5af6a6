// The router's access rules: which caller reaches which endpoint.
#include <gtest/gtest.h>

#include <string>

#include "auth/login.h"
#include "core/settings.h"
#include "http/request.h"
#include "http/response.h"
#include "json/json.h"
#include "node/node.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

// kPeerIp logs in and kOtherIp then uses the token. The cases with a token still expect 403 rather
// than 401, and route answers 401 only when check_peer_auth fails, so the session is accepted from
// the second address too.
const std::string kPeerIp = "192.168.1.20";
const std::string kOtherIp = "192.168.1.21";
// Compared byte for byte with the response body, so the key order and spacing of json_error's
// output are part of what the test checks.
const char kLoginRequired[] = R"({"error":"Login required","code":"auth"})";
const char kNotAllowed[] = R"({"error":"Not allowed"})";

class RouterTest : public ::testing::Test {
  protected:
    static Settings locked_settings() {
        Settings s;
        s.id = "0123456789abcdef";
        s.name = "Home PC";
        s.auth_key = password_verifier("correct horse");
        return s;
    }

    // A request from another device; the node is never started.
    HttpResponse call(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& ip, const std::string& token = "") {
        HttpRequest r;
        r.method = method;
        r.path = path;
        r.remote_addr = ip;
        // A LAN host header and no local header. With a 192.168 remote address, is_local_request
        // already fails its loopback check, so every call here takes the peer path.
        r.headers["host"] = "192.168.1.5:47801";
        if (!token.empty()) r.headers["x-zelto-token"] = token;
        r.body = body;
        return node_.route(r);
    }

    // Logs in through the open endpoints; returns the session token.
    std::string log_in() {
        JsonValue challenge;
        EXPECT_TRUE(JsonValue::parse(call("GET", "/api/challenge", "", kPeerIp).body, challenge));
        const std::string nonce = challenge.get("nonce").as_string();
        JsonValue body = JsonValue::object();
        body["id"] = "Peer-1";
        body["name"] = "Laptop";
        body["os"] = "linux";
        body["nonce"] = nonce;
        body["proof"] = login_proof(locked_settings().auth_key, nonce);
        JsonValue answer;
        EXPECT_TRUE(JsonValue::parse(call("POST", "/api/login", body.dump(), kPeerIp).body, answer));
        // If the login failed, the token is not 48 characters long, and the test's first assertion
        // catches that.
        return answer.get("token").as_string();
    }

    testing::TempHome home_;
    Node node_{locked_settings()};
};

TEST_F(RouterTest, SessionTokenOpensOnlyThePeerEndpoints) {
    const std::string token = log_in();
    ASSERT_EQ(token.size(), 48u);

    struct Case {
        const char* what;
        std::string method, path, token;
        int status;
        const char* body;
    };
    // The state endpoint and unknown paths belong to the node's own page. A valid peer token gets
    // past the 401 into receiving_.handle_peer, which answers 403. A missing or never-issued token
    // stops at 401 before any endpoint.
    const Case cases[] = {
        {"no token", "GET", "/api/state", "", 401, kLoginRequired},
        {"unknown token", "GET", "/api/state", std::string(48, '0'), 401, kLoginRequired},
        {"local endpoint with a token", "GET", "/api/state", token, 403, kNotAllowed},
        {"unknown path with a token", "POST", "/api/nothing", token, 403, kNotAllowed},
        {"offer without a token", "POST", "/api/offer", "", 401, kLoginRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResponse r = call(c.method, c.path, "", kOtherIp, c.token);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

}  // namespace
}  // namespace zelto
