// Adding a device by address between two real zelto processes on loopback,
// remembering it across restarts and forgetting it.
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
    // Polls (bounded) until A's entry for `id` passes `test`.
    template <typename Test>
    bool wait_for_peer(int port, const std::string& id, Test test) {
        for (int i = 0; i < 300; ++i) {
            JsonValue p = state_peer(port, id);
            if (p.is_object() && test(p)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    TempDir home_a_, home_b_;
    NodeProcess a_, a2_, a3_, b_;
};

TEST_F(PeersProcessTest, AddByAddressIsRememberedUntilForgotten) {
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
    EXPECT_TRUE(peer.get("saved").as_bool());
    EXPECT_FALSE(peer.get("away").as_bool());

    // A restarted A lists B again from its settings and reaches it.
    EXPECT_EQ(a_.terminate(), 0);
    start(a2_, home_a_);
    EXPECT_TRUE(wait_for_peer(a2_.port(), id_b, [](const JsonValue& p) {
        return p.get("saved").as_bool() && !p.get("away").as_bool();
    })) << "B is not back, reachable, on the restarted A";
    EXPECT_EQ(state_peer(a2_.port(), id_b).get("name").as_string(), name_b);

    // Once B is gone, four failed probes (4 s apart, 0.4 s at the test's
    // time scale) show it away; it stays listed.
    EXPECT_EQ(b_.terminate(), 0);
    EXPECT_TRUE(wait_for_peer(a2_.port(), id_b, [](const JsonValue& p) { return p.get("away").as_bool(); }))
        << "B is not shown away after it stopped";
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the expiry of unsaved entries
    EXPECT_TRUE(state_peer(a2_.port(), id_b).is_object()) << "a saved device was dropped";

    // Forgotten, it is gone now and after the next restart.
    EXPECT_EQ(ask(a2_.port(), "POST", "/api/forgetpeer", R"({"id":")" + id_b + R"("})").status, 200);
    EXPECT_TRUE(state_peer(a2_.port(), id_b).is_null());
    Answer again = ask(a2_.port(), "POST", "/api/forgetpeer", R"({"id":")" + id_b + R"("})");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json.get("error").as_string(), "That device isn't saved");
    // Other devices cannot make a node forget.
    EXPECT_EQ(ask(a2_.port(), "POST", "/api/forgetpeer", R"({"id":")" + id_b + R"("})", "").status, 401);

    EXPECT_EQ(a2_.terminate(), 0);
    start(a3_, home_a_);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(state_peer(a3_.port(), id_b).is_null()) << "a forgotten device came back after a restart";
}

}  // namespace
}  // namespace zelto::test
