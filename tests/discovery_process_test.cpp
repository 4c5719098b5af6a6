// Discovery between real zelto processes, each in a network namespace of its
// own, joined by a bridge that lives in one more namespace (the "switch").
// Nothing touches the host's own network. Needs root; skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

constexpr int kNodes = 3;
constexpr char kSubnet[] = "10.77.0.";
constexpr int kHttpPort = 47801;
constexpr auto kPollPause = std::chrono::milliseconds(50);

// A zelto process started through "ip netns exec" (which execs in place, so
// the child's pid is zelto's).
class NsNode {
  public:
    NsNode(std::string ns, std::string name, std::string id)
        : ns_(std::move(ns)), name_(std::move(name)), id_(id) {
        const std::string& h = home_.path();
        std::ofstream(h + "/config.txt")
            << "id=" << id_ << "\r\nname=" << name_ << "\r\nsave_dir=" << h
            << "/received\r\nport=" << kHttpPort << "\r\nnet_ok=1\r\nonboarded=1\r\n";
    }
    ~NsNode() { stop(); }
    NsNode(const NsNode&) = delete;
    NsNode& operator=(const NsNode&) = delete;

    bool start() {
        const std::string h = home_.path();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            int out = open((h + "/output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            for (const char* v :
                 {"DISPLAY", "WAYLAND_DISPLAY", "ZELTO_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
                unsetenv(v);
            }
            setenv("HOME", h.c_str(), 1);
            // Beacons, expiry and supervision five times faster than in use.
            setenv("ZELTO_TEST_TIME_SCALE", "5", 1);
            execlp("ip", "ip", "netns", "exec", ns_.c_str(), zelto_binary().c_str(), "--headless", "--home",
                   h.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return true;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(kPollPause);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string log() const { return read_text(home_.path() + "/zelto.log"); }
    std::string output() const { return read_text(home_.path() + "/output.txt"); }
    const std::string& ns() const { return ns_; }
    const std::string& name() const { return name_; }
    const std::string& id() const { return id_; }

    // GET /api/state asked from inside the node's namespace over loopback.
    JsonValue state() const {
        std::string raw;
        run_in_netns(
            ns_, [&] { raw = raw_http(kHttpPort, make_request("GET", "/api/state", "", "X-Zelto: 1\r\n")); });
        JsonValue json;
        if (!JsonValue::parse(parse_response(raw).body, json)) return JsonValue::object();
        return json;
    }

  private:
    TempDir home_;
    std::string ns_, name_, id_;
    pid_t pid_ = -1;
};

// The namespaces, the bridge and the links; everything is removed when the
// object dies (deleting a namespace deletes its end of each link).
class Lab {
  public:
    Lab() : prefix_("zd" + std::to_string(getpid()) + "x" + std::to_string(counter_++)) {}
    ~Lab() {
        for (const std::string& ns : made_) run_command("ip netns del " + ns + " 2>/dev/null");
    }
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    std::string node_ns(int i) const { return prefix_ + "n" + std::to_string(i); }

    // False when namespaces cannot be made here.
    bool build(int nodes) {
        const std::string sw = prefix_ + "sw";
        if (!add_ns(sw)) return false;
        bool ok = sh("ip -n " + sw + " link add br0 type bridge") && sh("ip -n " + sw + " link set br0 up");
        for (int i = 0; ok && i < nodes; ++i) {
            const std::string ns = node_ns(i), port = "p" + std::to_string(i);
            ok = add_ns(ns) &&
                 sh("ip -n " + sw + " link add " + port + " type veth peer name eth0 netns " + ns) &&
                 sh("ip -n " + sw + " link set " + port + " master br0") &&
                 sh("ip -n " + sw + " link set " + port + " up") &&
                 sh("ip -n " + ns + " addr add " + address(i) + "/24 dev eth0") &&
                 sh("ip -n " + ns + " link set eth0 up") && sh("ip -n " + ns + " link set lo up");
        }
        return ok;
    }

    static std::string address(int i) { return kSubnet + std::to_string(i + 1); }

  private:
    bool add_ns(const std::string& ns) {
        if (!sh("ip netns add " + ns)) return false;
        made_.push_back(ns);
        return sh("ip -n " + ns + " link set lo up");
    }
    static bool sh(const std::string& command) { return run_command(command + " >/dev/null 2>&1") == 0; }

    static inline std::atomic<int> counter_{0};
    std::string prefix_;
    std::vector<std::string> made_;
};

// Holds UDP 47800 inside a namespace without SO_REUSEADDR, so nobody else
// can bind it there.
class HeldDiscoveryPort {
  public:
    explicit HeldDiscoveryPort(const std::string& ns) {
        run_in_netns(ns, [&] {
            fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(47800);
            if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                close(fd_);
                fd_ = -1;
            }
        });
    }
    ~HeldDiscoveryPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldDiscoveryPort(const HeldDiscoveryPort&) = delete;
    HeldDiscoveryPort& operator=(const HeldDiscoveryPort&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

std::string found_line(const NsNode& node, int index) {
    return "Found " + node.name() + " at " + Lab::address(index);
}

// Waits (bounded) until every node's log names every other node.
bool all_found(const std::vector<std::unique_ptr<NsNode>>& nodes, int rounds) {
    for (int r = 0; r < rounds; ++r) {
        bool done = true;
        for (size_t i = 0; i < nodes.size() && done; ++i) {
            std::string log = nodes[i]->log();
            for (size_t k = 0; k < nodes.size() && done; ++k) {
                if (k != i) done = log.find(found_line(*nodes[k], static_cast<int>(k))) != std::string::npos;
            }
        }
        if (done) return true;
        std::this_thread::sleep_for(kPollPause);
    }
    return false;
}

std::vector<std::string> peer_ids(const JsonValue& state) {
    std::vector<std::string> ids;
    for (const JsonValue& peer : state.get("peers").elements()) ids.push_back(peer.get("id").as_string());
    return ids;
}

std::string discovery_state(const JsonValue& state) {
    return state.get("discovery").get("state").as_string();
}

class DiscoveryProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        if (!lab_.build(kNodes)) GTEST_SKIP() << "network namespaces cannot be made here";
        for (int i = 0; i < kNodes; ++i) {
            char id[17];
            std::snprintf(id, sizeof(id), "%08x%08x", 0xabc0000u + static_cast<unsigned>(i),
                          static_cast<unsigned>(getpid()));
            nodes_.push_back(std::make_unique<NsNode>(lab_.node_ns(i), "Node " + std::to_string(i), id));
        }
    }
    void TearDown() override { nodes_.clear(); }  // processes first, then the namespaces

    Lab lab_;
    std::vector<std::unique_ptr<NsNode>> nodes_;
};

TEST_F(DiscoveryProcessTest, NodesFindEachOtherAndForgetOneThatStops) {
    for (auto& node : nodes_) ASSERT_TRUE(node->start());
    // Each probe is answered by a direct beacon, so this takes a round trip;
    // the bound only guards against a hang.
    ASSERT_TRUE(all_found(nodes_, 200)) << nodes_[0]->log() << nodes_[1]->log() << nodes_[2]->log();
    for (auto& node : nodes_) {
        EXPECT_EQ(node->log().find("Discovery port busy"), std::string::npos) << node->ns();
    }

    JsonValue state = nodes_[0]->state();
    EXPECT_EQ(discovery_state(state), "ok");
    EXPECT_EQ(peer_ids(state), (std::vector<std::string>{nodes_[1]->id(), nodes_[2]->id()})) << state.dump();
    for (const JsonValue& peer : state.get("peers").elements()) {
        EXPECT_EQ(peer.get("os").as_string(), "linux");
        EXPECT_FALSE(peer.get("manual").as_bool());
    }

    // A silent node is dropped a little over 12 s after its last beacon
    // (2.4 s at the test's time scale).
    nodes_[2]->stop();
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
        std::this_thread::sleep_for(kPollPause);
        gone = peer_ids(nodes_[0]->state()) == std::vector<std::string>{nodes_[1]->id()};
    }
    EXPECT_TRUE(gone) << nodes_[0]->state().dump();
}

TEST_F(DiscoveryProcessTest, BusyPortStillFindsPeersThroughReplies) {
    HeldDiscoveryPort held(nodes_[2]->ns());
    ASSERT_TRUE(held.held());
    for (auto& node : nodes_) ASSERT_TRUE(node->start());
    ASSERT_TRUE(all_found(nodes_, 200)) << nodes_[2]->log();
    std::string log = nodes_[2]->log();
    const std::string busy = "Discovery port busy; nearby devices may not show up automatically.";
    size_t at = log.find(busy);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(busy, at + 1), std::string::npos) << "logged more than once";
    EXPECT_EQ(nodes_[0]->log().find("Discovery port busy"), std::string::npos);
    EXPECT_EQ(discovery_state(nodes_[2]->state()), "portBusy");
    EXPECT_EQ(discovery_state(nodes_[0]->state()), "ok");
}

// Alone on its link, a node's beacons go unanswered: after 30 s (6 s at the
// test's time scale) it reports discovery as quiet.
TEST_F(DiscoveryProcessTest, NodeAloneReportsQuiet) {
    ASSERT_TRUE(nodes_[0]->start());
    std::string state;
    for (int i = 0; i < 600 && state != "quiet"; ++i) {
        std::this_thread::sleep_for(kPollPause);
        state = discovery_state(nodes_[0]->state());
        // "off" until the discovery thread has opened its socket.
        ASSERT_TRUE(state == "ok" || state == "quiet" || state == "off" || state.empty()) << state;
    }
    EXPECT_EQ(state, "quiet") << nodes_[0]->log();
}

// In a namespace with nothing but loopback there is no address to
// broadcast on.
TEST(DiscoveryStateProcessTest, NoInterfaceReportsNoNetwork) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    const std::string ns = "zq" + std::to_string(getpid());
    if (run_command("ip netns add " + ns + " >/dev/null 2>&1") != 0) GTEST_SKIP() << "no namespaces here";
    run_command("ip -n " + ns + " link set lo up");
    {
        NsNode node(ns, "Lonely", "ffff0000" + std::to_string(getpid()));
        ASSERT_TRUE(node.start());
        std::string state;
        for (int i = 0; i < 400 && state != "noNetwork"; ++i) {
            std::this_thread::sleep_for(kPollPause);
            state = discovery_state(node.state());
        }
        EXPECT_EQ(state, "noNetwork") << node.log();
    }
    run_command("ip netns del " + ns + " 2>/dev/null");
}

}  // namespace
}  // namespace zelto::test
