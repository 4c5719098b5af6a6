// The snapshot and the network switch of a real zelto process. The node runs
// in a network namespace of its own that has nothing but loopback, so opening
// it to "the network" (and the discovery that follows) reaches no real LAN.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "json/json.h"
#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

constexpr int kPollRounds = 100;
constexpr auto kPollPause = std::chrono::milliseconds(100);

// The digits of a pid file, or "" when there are none.
std::string read_pid(const std::string& path) {
    std::string text = read_text(path), digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits;
}

// Running and not yet a zombie (nothing may reap children that the shell
// left behind, so "kill -0" alone would see a dead process as alive).
bool alive(const std::string& pid) {
    return run_command("grep -qs '^State:[[:space:]]*[^Z]' /proc/" + pid + "/status") == 0;
}

void stop_process(const std::string& pid, const char* signal_name) {
    if (pid.empty()) return;
    run_command(std::string("kill -") + signal_name + " " + pid + " 2>/dev/null");
    for (int i = 0; i < kPollRounds && alive(pid); ++i) std::this_thread::sleep_for(kPollPause);
    if (alive(pid)) run_command("kill -KILL " + pid + " 2>/dev/null");
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A zelto process inside its own network namespace; stopped and removed with
// the namespace when the object dies.
class IsolatedNode {
  public:
    explicit IsolatedNode(int port) : port_(port), ns_("zst" + std::to_string(port)) {}
    ~IsolatedNode() {
        stop_process(read_pid(pid_file_), "TERM");
        stop_process(read_pid(holder_pid_file()), "KILL");
        if (ns_made_) run_command("ip netns del " + ns_);
    }
    IsolatedNode(const IsolatedNode&) = delete;
    IsolatedNode& operator=(const IsolatedNode&) = delete;

    // False when namespaces cannot be made here (the test is skipped then).
    bool make_namespace() {
        ns_made_ = run_command("ip netns add " + ns_ + " 2>/dev/null") == 0;
        return ns_made_ && in_ns("ip link set lo up") == 0;
    }

    // Starts zelto and waits (bounded) until it answers.
    bool start() {
        const std::string& h = home_.path();
        in_ns("env HOME=" + h + " XDG_CONFIG_HOME=" + h + "/.config XDG_DATA_HOME=" + h +
              "/.local/share sh -c 'echo $$ > " + pid_file_ + "; exec \"$0\" \"$@\"' " + zelto_binary() +
              " --headless --home " + h + " --port " + std::to_string(port_) + " > " + h + "/out.txt 2>&1 &");
        for (int i = 0; i < kPollRounds; ++i) {
            if (request("GET", "/api/state").first == 200) return true;
            std::this_thread::sleep_for(kPollPause);
        }
        return false;
    }

    // Listens on 127.0.0.2 at the node's port, which keeps the port from
    // being opened on all addresses while the node serves 127.0.0.1.
    bool hold_port_elsewhere() {
        const std::string pid_file = holder_pid_file();
        in_ns(
            "perl -MIO::Socket::INET -e '$s = IO::Socket::INET->new(LocalAddr => \"127.0.0.2\", LocalPort "
            "=> " +
            std::to_string(port_) +
            ", Listen => 5) or exit 1; open(F, \">\", $ARGV[0]) or exit 1; print F $$; close F; sleep 60' " +
            pid_file + " &");
        for (int i = 0; i < kPollRounds; ++i) {
            if (!read_pid(pid_file).empty()) return true;
            std::this_thread::sleep_for(kPollPause);
        }
        return false;
    }
    void release_port() {
        stop_process(read_pid(holder_pid_file()), "KILL");
        run_command("rm -f " + holder_pid_file());
    }

    // A local request from inside the namespace: status (0 when nothing
    // answered) and body.
    std::pair<int, std::string> request(const std::string& method, const std::string& path,
                                        const std::string& body = "",
                                        const std::string& address = "127.0.0.1") {
        const std::string out = home_.path() + "/answer";
        run_command("rm -f " + out + " " + out + ".code");
        std::string command =
            "curl -s -m 5 -o " + out + " -w '%{http_code}' -H 'X-Zelto: 1' -H 'Host: 127.0.0.1'";
        if (method == "POST") command += " -X POST --data-binary '" + body + "'";
        in_ns(command + " http://" + address + ":" + std::to_string(port_) + path + " > " + out + ".code");
        return {std::atoi(read_text(out + ".code").c_str()), read_text(out)};
    }

    std::string file(const std::string& name) { return read_text(home_.path() + "/" + name); }

  private:
    std::string holder_pid_file() const { return home_.path() + "/holder.pid"; }
    int in_ns(const std::string& command) { return run_command("ip netns exec " + ns_ + " " + command); }

    int port_;
    std::string ns_;
    bool ns_made_ = false;
    TempDir home_;
    std::string pid_file_ = home_.path() + "/zelto.pid";
};

JsonValue parse(const std::string& text) {
    JsonValue v;
    EXPECT_TRUE(JsonValue::parse(text, v)) << text;
    return v;
}

TEST(StateProcessTest, SnapshotAndOpeningToTheNetwork) {
    const int port = pick_port_base();
    IsolatedNode node(port);
    if (!node.make_namespace())
        GTEST_SKIP() << "cannot create network namespaces here (needs root and iproute2)";
    ASSERT_TRUE(node.start()) << node.file("out.txt");

    auto [status, body] = node.request("GET", "/api/state");
    ASSERT_EQ(status, 200);
    JsonValue state = parse(body);
    const JsonValue& me = state.get("me");
    EXPECT_EQ(me.get("os").as_string(), "linux");
    EXPECT_EQ(me.get("port").as_number(), port);
    EXPECT_EQ(me.get("version").as_string(), "1.0.0");
    EXPECT_EQ(state.get("setup").dump(), R"({"network":false,"onboarded":false})");
    // Loopback-only: another local address finds nothing listening.
    EXPECT_EQ(node.request("GET", "/api/state", "", "127.0.0.2").first, 0);

    // Something else holds the port on another address: opening fails and
    // the page keeps being served on 127.0.0.1.
    ASSERT_TRUE(node.hold_port_elsewhere());
    auto [fail_status, fail_body] = node.request("POST", "/api/setup", R"({"network":true})");
    EXPECT_EQ(fail_status, 500);
    EXPECT_EQ(fail_body, R"({"error":"Port )" + std::to_string(port) + R"( is in use on the network"})");
    auto [after_status, after_body] = node.request("GET", "/api/state");
    EXPECT_EQ(after_status, 200);
    EXPECT_FALSE(parse(after_body).get("setup").get("network").as_bool());
    EXPECT_EQ(node.file("config.txt").find("net_ok=1"), std::string::npos);
    node.release_port();

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto [ok_status, ok_body] = node.request("POST", "/api/setup", R"({"network":true})");
        EXPECT_EQ(ok_status, 200);
        EXPECT_EQ(ok_body, R"({"ok":true})");
        EXPECT_EQ(
            count_of(node.file("zelto.log"), "Network access turned on: other computers can find this one."),
            static_cast<size_t>(round));
    }
    auto [open_status, open_body] = node.request("GET", "/api/state", "", "127.0.0.2");
    EXPECT_EQ(open_status, 200);
    EXPECT_TRUE(parse(open_body).get("setup").get("network").as_bool());
    EXPECT_NE(node.file("config.txt").find("net_ok=1\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zelto::test
