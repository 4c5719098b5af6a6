// Adding a device by address between two real zelto processes on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "json/json.h"
#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

const std::string kLocal = "X-Zelto: 1\r\n";

struct Answer {
    int status = 0;
    JsonValue json;
};

Answer ask(int port, const std::string& method, const std::string& path, const std::string& body = "",
           const std::string& extra = kLocal) {
    ParsedResponse r = parse_response(raw_http(port, make_request(method, path, body, extra)));
    Answer a;
    a.status = r.status;
    if (!JsonValue::parse(r.body, a.json)) a.json = JsonValue::object();
    return a;
}

// The entry for `id` in the snapshot's "peers", or null.
JsonValue state_peer(int port, const std::string& id) {
    Answer state = ask(port, "GET", "/api/state");
    for (const JsonValue& peer : state.json.get("peers").elements()) {
        if (peer.get("id").as_string() == id) return peer;
    }
    return JsonValue();
}

class PeersProcessTest : public ::testing::Test {
  protected:
    void start(NodeProcess& node, TempDir& home) {
        ASSERT_TRUE(
            node.start({"--headless", "--home", home.path(), "--port", std::to_string(pick_port_base())},
                       {{"HOME", home.path()}, {"ZELTO_TEST_TIME_SCALE", "10"}}));
        ASSERT_GT(node.wait_for_port(), 0) << node.output();
    }
    TempDir home_a_, home_b_;
    NodeProcess a_, b_;
};

TEST_F(PeersProcessTest, AddByAddressAndForgetWhenGone) {
    start(a_, home_a_);
    start(b_, home_b_);

    // /api/info is open to any caller, no login needed.
    Answer info_b = ask(b_.port(), "GET", "/api/info", "", "");
    ASSERT_EQ(info_b.status, 200);
    EXPECT_EQ(info_b.json.get("app").as_string(), "zelto");
    EXPECT_EQ(info_b.json.get("os").as_string(), "linux");
    EXPECT_EQ(info_b.json.get("port").as_number(), b_.port());
    const std::string id_b = info_b.json.get("id").as_string();
    const std::string name_b = info_b.json.get("name").as_string();

    Answer added =
        ask(a_.port(), "POST", "/api/addpeer", R"({"ip":" 127.0.0.1:)" + std::to_string(b_.port()) + R"("})");
    ASSERT_EQ(added.status, 200);
    JsonValue expected = JsonValue::object();
    expected["id"] = id_b;
    expected["name"] = name_b;
    EXPECT_EQ(added.json.dump(), expected.dump());

    Answer self =
        ask(a_.port(), "POST", "/api/addpeer", R"({"ip":"127.0.0.1:)" + std::to_string(a_.port()) + R"("})");
    EXPECT_EQ(self.status, 400);
    EXPECT_EQ(self.json.get("error").as_string(), "That's this computer");

    JsonValue peer = state_peer(a_.port(), id_b);
    ASSERT_TRUE(peer.is_object()) << "B is not in A's snapshot";
    EXPECT_EQ(peer.get("ip").as_string(), "127.0.0.1");
    EXPECT_TRUE(peer.get("manual").as_bool());

    // Once B is gone, four failed probes (4 s apart, 0.4 s at the test's
    // time scale) and the next supervision pass remove it.
    EXPECT_EQ(b_.terminate(), 0);
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        gone = state_peer(a_.port(), id_b).is_null();
    }
    EXPECT_TRUE(gone) << "B is still listed 30 s after it stopped (about 2 s expected)";
}

}  // namespace
}  // namespace zelto::test
