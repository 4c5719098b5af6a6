// Adding a device by address between two real zelto processes on loopback,
// remembering it across restarts and forgetting it; a saved device that
// moved is followed only to an address where it answers itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "discovery/datagram.h"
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

// Two nodes in a network namespace of their own that has nothing but
// loopback, so that the test can speak for discovery on its fixed port: A
// with B saved at an address where nothing answers, and B, which runs
// without network access (no discovery, loopback only), elsewhere.
class SavedPeerMoveTest : public ::testing::Test {
  protected:
    static constexpr char kIdA[] = "aaaa00000000000a";
    static constexpr char kIdB[] = "bbbb00000000000b";
    static constexpr int kPortA = 47801;
    static constexpr int kPortB = 47811;
    static constexpr int kOldPortB = 47821;    // where B was saved; nothing there now
    static constexpr int kForgedPort = 47831;  // nothing there either

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        ns_ = "zpm" + std::to_string(getpid());
        if (run_command("ip netns add " + ns_ + " 2>/dev/null") != 0)
            GTEST_SKIP() << "no network namespaces here";
        ns_made_ = true;
        ASSERT_EQ(run_command("ip -n " + ns_ + " link set lo up"), 0);
        write_config(home_a_, std::string("id=") + kIdA + "\r\nname=Alpha\r\nport=" + std::to_string(kPortA) +
                                  "\r\nnet_ok=1\r\nsaved_peers=127.0.0.1:" + std::to_string(kOldPortB) + "/" +
                                  kIdB + "/Bee\r\n");
        write_config(home_b_, std::string("id=") + kIdB + "\r\nname=Bee\r\nport=" + std::to_string(kPortB) +
                                  "\r\nnet_ok=0\r\n");
        for (auto [node, home] : {std::pair{&a_, &home_a_}, std::pair{&b_, &home_b_}}) {
            node->set_netns(ns_);
            ASSERT_TRUE(node->start({"--headless", "--home", home->path()},
                                    {{"HOME", home->path()}, {"ZELTO_TEST_TIME_SCALE", "10"}}));
            ASSERT_GT(node->wait_for_port(), 0) << node->output();
        }
    }
    void TearDown() override {
        a_.terminate();
        b_.terminate();
        if (ns_made_) run_command("ip netns del " + ns_ + " 2>/dev/null");
    }

    static void write_config(const TempDir& home, const std::string& lines) {
        std::ofstream(home.path() + "/config.txt", std::ios::binary)
            << lines << "save_dir=" << home.path() << "/in\r\nonboarded=1\r\n";
    }
    std::string saved_line() const {
        const std::string config = read_text(home_a_.path() + "/config.txt");
        const size_t at = config.find("saved_peers=");
        return at == std::string::npos ? "" : config.substr(at, config.find("\r\n", at) - at);
    }
    Answer ask_a(const std::string& method, const std::string& path, const std::string& body = "") {
        std::string raw;
        run_in_netns(ns_, [&] { raw = raw_http(kPortA, make_request(method, path, body, kLocal)); });
        ParsedResponse r = parse_response(raw);
        Answer a;
        a.status = r.status;
        if (!JsonValue::parse(r.body, a.json)) a.json = JsonValue::object();
        return a;
    }
    JsonValue peer_b() {
        const Answer state = ask_a("GET", "/api/state");
        for (const JsonValue& peer : state.json.get("peers").elements()) {
            if (peer.get("id").as_string() == kIdB) return peer;
        }
        return JsonValue();
    }
    // A beacon for B naming `port`, sent to A's discovery port every 50 ms
    // until `done` holds or `ms` have passed; whether `done` came to hold.
    template <typename Done>
    bool beacon_until(int port, int ms, Done done) {
        const std::string beacon =
            std::string("ZELTO1 B ") + kIdB + " " + std::to_string(port) + " 0 linux Bee";
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            run_in_netns(ns_, [&] {
                const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (fd < 0) return;
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(kDiscoveryPort);
                inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
                sendto(fd, beacon.data(), beacon.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                close(fd);
            });
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string ns_;
    bool ns_made_ = false;
    TempDir home_a_, home_b_;
    NodeProcess a_, b_;
};

TEST_F(SavedPeerMoveTest, ABeaconMovesASavedDeviceOnlyWhereItAnswers) {
    const std::string old_line = saved_line();
    ASSERT_NE(old_line, "");
    ASSERT_TRUE(peer_b().get("away").as_bool());

    // Beacons naming an address where B does not answer, for a good many
    // probe rounds (0.4 s apart at this time scale): B stays where it was.
    beacon_until(kForgedPort, 3000, [] { return false; });
    EXPECT_TRUE(peer_b().get("away").as_bool());
    EXPECT_EQ(saved_line(), old_line);

    // Beacons naming where B really is: A checks that address, then keeps it.
    EXPECT_TRUE(beacon_until(kPortB, 30000, [&] { return !peer_b().get("away").as_bool(); }))
        << peer_b().dump();
    EXPECT_EQ(peer_b().get("name").as_string(), "Bee");
    const std::string moved =
        std::string("saved_peers=127.0.0.1:") + std::to_string(kPortB) + "/" + kIdB + "/Bee";
    for (int i = 0; i < 100 && saved_line() != moved; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(saved_line(), moved);

    // Forgotten by its address: gone from the list and from the file.
    EXPECT_EQ(
        ask_a("POST", "/api/forgetpeer", R"({"ip":"127.0.0.1:)" + std::to_string(kPortB) + R"("})").status,
        200);
    EXPECT_TRUE(peer_b().is_null());
    EXPECT_EQ(saved_line(), "");
    EXPECT_EQ(ask_a("POST", "/api/forgetpeer", R"({"ip":"127.0.0.1"})").status, 404);
    EXPECT_EQ(ask_a("POST", "/api/forgetpeer", R"({"ip":"nowhere"})").status, 400);
}

}  // namespace
}  // namespace zelto::test
