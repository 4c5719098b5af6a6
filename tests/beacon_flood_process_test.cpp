// Forged discovery datagrams against a real zelto process in a network
// namespace of its own that has nothing but loopback: probes by the hundred
// and beacons with a new id each. The node must answer only a few, keep its
// peer table bounded (and known devices in it), log only a few finds and
// keep its log under the size limit. Needs root; skipped otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/log.h"
#include "discovery/flood_limits.h"
#include "json/json.h"
#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDiscoveryPort = 47800;

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A UDP socket on 127.0.0.1 inside a namespace, made and used on one thread
// that has entered it.
class Forger {
  public:
    explicit Forger(const std::string& ns) : ns_(ns) {}

    // Sends every text to the node's discovery port and counts what comes
    // back within `listen_ms` after the last one.
    int send_and_count_answers(const std::vector<std::string>& texts, int listen_ms) {
        int answers = 0;
        run_in_netns(ns_, [&] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kDiscoveryPort);
            inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            timeval timeout{0, 50000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            char buf[2048];
            auto drain = [&] {
                while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) ++answers;
            };
            for (size_t i = 0; i < texts.size(); ++i) {
                sendto(fd, texts[i].data(), texts[i].size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                // Paced a little, so that the node's receive buffer does
                // not simply drop what it has no room for.
                if (i % 32 == 31) {
                    drain();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            const auto end = Clock::now() + std::chrono::milliseconds(listen_ms);
            while (Clock::now() < end) {
                if (recv(fd, buf, sizeof buf, 0) > 0) ++answers;
            }
            close(fd);
        });
        return answers;
    }

  private:
    std::string ns_;
};

class BeaconFloodTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        ns_ = "zbf" + std::to_string(getpid());
        if (run_command("ip netns add " + ns_ + " 2>/dev/null") != 0) {
            GTEST_SKIP() << "network namespaces cannot be made here";
        }
        ns_made_ = true;
        ASSERT_EQ(run_command("ip -n " + ns_ + " link set lo up"), 0);

        const std::string& h = home_.path();
        std::ofstream(h + "/config.txt") << "id=0123456789abcdef\r\nname=Target\r\nsave_dir=" << h
                                         << "/received\r\nport=47801\r\nnet_ok=1\r\nonboarded=1\r\n";
        // A log just under the limit, which this run will take past it.
        std::ofstream(log_path(), std::ios::binary) << std::string(kMaxLogSize - 300, 'o');
        node_.set_netns(ns_);
        ASSERT_TRUE(node_.start({"--headless", "--home", h}, {{"HOME", h}}));
        ASSERT_GT(node_.wait_for_port(), 0) << node_.output();
    }
    void TearDown() override {
        node_.terminate();
        if (ns_made_) run_command("ip netns del " + ns_ + " 2>/dev/null");
    }

    std::string log_path() const { return home_.path() + "/zelto.log"; }

    JsonValue state() {
        std::string raw;
        run_in_netns(ns_, [&] {
            raw = raw_http(node_.port(), make_request("GET", "/api/state", "", "X-Zelto: 1\r\n"));
        });
        JsonValue json;
        if (!JsonValue::parse(parse_response(raw).body, json)) return JsonValue::object();
        return json;
    }

    size_t peer_count() { return state().get("peers").elements().size(); }

    std::string ns_;
    bool ns_made_ = false;
    TempDir home_;
    NodeProcess node_;
};

// "f0000012" for ('f', 12): a valid id that no device has.
std::string fresh_id(char prefix, size_t n) {
    std::string digits = std::to_string(n);
    return prefix + std::string(digits.size() < 7 ? 7 - digits.size() : 0, '0') + digits;
}

std::string beacon(const std::string& id, int port, const std::string& name) {
    return "ZELTO1 B " + id + " " + std::to_string(port) + " 0 linux " + name;
}

TEST_F(BeaconFloodTest, ProbesAreAnsweredOnlyAtTheRationedRate) {
    Forger forger(ns_);
    std::vector<std::string> probes;
    for (int i = 0; i < 400; ++i) probes.push_back("ZELTO1 P " + std::string(16, 'a'));
    const auto start = Clock::now();
    const int answers = forger.send_and_count_answers(probes, 1000);
    const double elapsed = seconds_since(start);
    EXPECT_GE(answers, 1);
    // Every answer was sent after `start`: a full burst and the refill since.
    EXPECT_LE(answers, static_cast<int>(kReplyBurst + kRepliesPerSecond * elapsed) + 1)
        << "in " << elapsed << " s";
}

TEST_F(BeaconFloodTest, NewIdsStopAtTheCapAndKnownDevicesStay) {
    Forger forger(ns_);
    forger.send_and_count_answers({beacon("known001", 47801, "Known")}, 0);

    // Fresh ids in rounds until the table is full (bounded), then as many
    // again: the table never grows past the cap.
    size_t most = 0;
    size_t next = 0;
    for (int round = 0; round < 40 && most < kMaxPeers; ++round) {
        std::vector<std::string> flood;
        for (int i = 0; i < 64; ++i) flood.push_back(beacon(fresh_id('f', next++), 47801, "Flood"));
        forger.send_and_count_answers(flood, 0);
        most = std::max(most, peer_count());
    }
    EXPECT_EQ(most, kMaxPeers);
    std::vector<std::string> more;
    for (size_t i = 0; i < kMaxPeers; ++i) more.push_back(beacon(fresh_id('g', i), 47801, "Flood"));
    forger.send_and_count_answers(more, 0);
    EXPECT_LE(peer_count(), kMaxPeers);

    // The device known before the flood is still kept current.
    forger.send_and_count_answers({beacon("known001", 47999, "Known")}, 100);
    bool refreshed = false;
    for (int i = 0; i < 50 && !refreshed; ++i) {
        const JsonValue now = state();
        for (const JsonValue& peer : now.get("peers").elements()) {
            if (peer.get("id").as_string() == "known001")
                refreshed = peer.get("ip").as_string() == "127.0.0.1";
        }
        if (!refreshed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(refreshed) << state().dump();

    // A few finds are logged, and the log started afresh rather than grow
    // past its limit.
    const std::string log = read_text(log_path());
    EXPECT_LE(log.size(), kMaxLogSize);
    EXPECT_NE(log.find("] The log reached its size limit and was started again\r\n"), std::string::npos);
    EXPECT_EQ(log.find("ooooo"), std::string::npos);
    EXPECT_GE(count_of(log, "] Found "), 1u) << log;
    EXPECT_LE(count_of(node_.output(), "] Found "), static_cast<size_t>(kFoundLinesPerWindow));
    EXPECT_EQ(node_.wait_exit(0), -1) << "the node stopped";
}

}  // namespace
}  // namespace zelto::test
