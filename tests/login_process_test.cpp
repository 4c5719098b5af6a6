// Logging in to a real password-protected zelto process over loopback, as
// another device would (no X-Zelto header).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "auth/login.h"
#include "json/json.h"
#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

// Starts a real headless zelto process whose config holds only a password verifier, then acts as
// another device over loopback: it fetches a challenge nonce, logs in once with a proof built from
// the wrong password and once with the right one, and checks what the returned token may reach.
// json_of parses a response body as JSON and records a test failure, showing the body, when it
// does not parse. After the process ends, its log is checked for the rejected login and for the
// absence of the password.
JsonValue json_of(const ParsedResponse& r) {
    JsonValue v;
    EXPECT_TRUE(JsonValue::parse(r.body, v)) << r.body;
    return v;
}

TEST(LoginProcessTest, PeerLogsInWithThePasswordProof) {
    TempDir home;
    const std::string verifier = password_verifier("open sesame");
    {
        std::ofstream config(home.path() + "/config.txt", std::ios::binary);
        // The config is written with CRLF line endings; auth_key holds the verifier, never the
        // password itself.
        config << "id=a1b2c3d4e5f60718\r\nname=Locked Box\r\nauth_key=" << verifier
               << "\r\nsave_dir=" << home.path() << "/in\r\nport=" << pick_port_base()
               << "\r\nnet_ok=0\r\nonboarded=1\r\n";
    }
    NodeProcess node;
    ASSERT_TRUE(node.start({"--headless", "--home", home.path()}, {{"HOME", home.path()}}));
    const int port = node.wait_for_port();
    ASSERT_GT(port, 0) << node.output();

    auto ask = [port](const std::string& method, const std::string& target, const std::string& body = "",
                      const std::string& extra = "") {
        return parse_response(raw_http(port, make_request(method, target, body, extra)));
    };
    auto login = [&](const std::string& nonce, const std::string& proof) {
        JsonValue body = JsonValue::object();
        body["id"] = "tester01";
        body["name"] = "Tester";
        body["os"] = "linux";
        body["nonce"] = nonce;
        body["proof"] = proof;
        return ask("POST", "/api/login", body.dump());
    };

    ParsedResponse challenge = ask("GET", "/api/challenge");
    ASSERT_EQ(challenge.status, 200);
    JsonValue c = json_of(challenge);
    const std::string nonce = c.get("nonce").as_string();
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_TRUE(c.get("locked").as_bool());

    // The wrong proof uses the same nonce as a right one would, so only the password differs.
    ParsedResponse wrong = login(nonce, login_proof(password_verifier("guess"), nonce));
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, R"({"error":"Wrong password","code":"auth"})");

    // A new challenge is fetched rather than reusing the nonce the failed attempt already sent.
    const std::string fresh = json_of(ask("GET", "/api/challenge")).get("nonce").as_string();
    ParsedResponse ok = login(fresh, login_proof(verifier, fresh));
    ASSERT_EQ(ok.status, 200) << ok.body;
    JsonValue answer = json_of(ok);
    const std::string token = answer.get("token").as_string();
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(answer.get("name").as_string(), "Locked Box");

    // A device's login token is not enough for /api/state: with it the answer is 403, without it
    // 401.
    ParsedResponse with_token = ask("GET", "/api/state", "", "X-Zelto-Token: " + token + "\r\n");
    EXPECT_EQ(with_token.status, 403);
    EXPECT_EQ(with_token.body, R"({"error":"Not allowed"})");
    ParsedResponse without = ask("GET", "/api/state");
    EXPECT_EQ(without.status, 401);
    EXPECT_EQ(without.body, R"({"error":"Login required","code":"auth"})");

    // The log is read only after the process has stopped, and must never contain the plain
    // password.
    EXPECT_EQ(node.terminate(), 0);
    const std::string log = read_text(home.path() + "/zelto.log");
    EXPECT_NE(log.find("(password protected)"), std::string::npos) << log;
    EXPECT_NE(log.find("Rejected a login with the wrong password from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("open sesame"), std::string::npos);
}

}  // namespace
}  // namespace zelto::test
