// How many connections a real node serves at once. The node runs in a
// network namespace of its own and the callers connect over a veth pair from
// addresses that are not loopback; this computer's page calls from inside.
// Needs root (skipped otherwise).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "http/server.h"
#include "tests/support/netns.h"
#include "tests/support/node_process.h"

namespace zelto::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutMs = 5000;
// The node's timers run this many times faster; only the head deadline of
// these tests is one of them.
constexpr int kTimeScale = 5;
// Held connections wait for a body that never comes, up to the 60 s time-out
// of one receive; every wait here ends well before that.
constexpr int kWaitMs = 30000;
// A whole head announcing a body: the node holds the connection while it
// waits for the body, so a flood of these keeps its places.
const std::string kHeldRequest = "POST /api/info HTTP/1.1\r\nHost: node\r\nContent-Length: 10\r\n\r\n";

// Sends the held request; a connection already refused may fail to take it.
void hold(int fd) { send(fd, kHeldRequest.data(), kHeldRequest.size(), MSG_NOSIGNAL); }

// A TCP connection from `source` to `host`:`port` once the system has
// answered the connection attempt, or -1. A connection the node refused at
// once may already be reset: closed_by_node counts it.
int connect_from(const std::string& source, const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kConnectTimeoutMs) != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connections the node has closed (end of stream or reset) among `socks`,
// waiting until at least `want` are or the time is up.
int closed_by_node(const std::vector<int>& socks, int want, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<bool> closed(socks.size(), false);
    int count = 0;
    while (true) {
        for (size_t i = 0; i < socks.size(); ++i) {
            if (closed[i]) continue;
            char byte;
            ssize_t n = recv(socks[i], &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                closed[i] = true;
                ++count;
            }
        }
        if (count >= want || Clock::now() >= deadline) return count;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void close_all(std::vector<int>& socks) {
    for (int fd : socks) close(fd);
    socks.clear();
}

class ConnectionLimitsTest : public ::testing::Test {
  protected:
    static constexpr int kAddresses = 10;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        link_ = std::make_unique<NetnsLink>(kAddresses);
        if (!link_->ok()) GTEST_SKIP() << "cannot make a network namespace here";
        std::ofstream(home_.path() + "/config.txt", std::ios::binary)
            << "id=0123456789abcdef\r\nname=Flooded\r\nport=" << pick_port_base()
            << "\r\nnet_ok=1\r\nonboarded=1\r\n";
        node_.set_netns(link_->name());
        ASSERT_TRUE(
            node_.start({"--headless", "--home", home_.path()},
                        {{"HOME", home_.path()}, {"ZELTO_TEST_TIME_SCALE", std::to_string(kTimeScale)}}));
        ASSERT_GT(node_.wait_for_port(), 0) << node_.output();
    }
    void TearDown() override { close_all(flood_); }

    // Opens `n` held connections from outside address `address`.
    void flood_from(int address, int n) {
        for (int i = 0; i < n; ++i) {
            int fd = connect_from(link_->outside_ip(address), link_->inside_ip(), node_.port());
            ASSERT_GE(fd, 0) << "connection " << i << " from " << link_->outside_ip(address);
            hold(fd);
            flood_.push_back(fd);
        }
    }

    // GET /api/state as this computer's page.
    int page_state() {
        int status = 0;
        link_->run_inside([&] {
            status = parse_response(
                         raw_http(node_.port(), make_request("GET", "/api/state", "", "X-Zelto: 1\r\n")))
                         .status;
        });
        return status;
    }

    std::unique_ptr<NetnsLink> link_;
    TempDir home_;
    NodeProcess node_;
    std::vector<int> flood_;
};

TEST_F(ConnectionLimitsTest, FloodTakesItsShareAndThePageStillGetsIn) {
    // One address gets its share, the others together fill the rest.
    flood_from(0, kMaxConnectionsPerAddress + 8);
    const int others = kMaxOtherConnections / kMaxConnectionsPerAddress;
    for (int a = 1; a <= others; ++a) flood_from(a, kMaxConnectionsPerAddress);
    const int attempted = static_cast<int>(flood_.size());
    const int refused = attempted - kMaxOtherConnections;
    EXPECT_EQ(closed_by_node(flood_, refused, kWaitMs), refused);

    // Every place for other callers is taken: a new address is refused too.
    // The reset may come before the handshake is seen, so a failed connect
    // is a refusal too.
    std::vector<int> late;
    int fd = connect_from(link_->outside_ip(kAddresses - 1), link_->inside_ip(), node_.port());
    if (fd >= 0) {
        late.push_back(fd);
        EXPECT_EQ(closed_by_node(late, 1, kWaitMs), 1);
        close_all(late);
    }

    // This computer's own connections have places of their own, and more of
    // them than one remote address may take.
    std::vector<int> own;
    link_->run_inside([&] {
        for (int i = 0; i < kMaxConnectionsPerAddress + 8; ++i) {
            int s = connect_from("127.0.0.1", "127.0.0.1", node_.port());
            if (s < 0) continue;
            hold(s);
            own.push_back(s);
        }
    });
    EXPECT_EQ(static_cast<int>(own.size()), kMaxConnectionsPerAddress + 8);
    EXPECT_EQ(page_state(), 200);
    EXPECT_EQ(closed_by_node(own, 1, 500), 0);
    close_all(own);

    // Once the flood ends, its places are given back.
    close_all(flood_);
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
        std::vector<int> one{
            connect_from(link_->outside_ip(kAddresses - 1), link_->inside_ip(), node_.port())};
        if (one[0] < 0) {  // still refused: the node has not seen the closes yet
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        const std::string request = make_request("GET", "/api/info");
        send(one[0], request.data(), request.size(), MSG_NOSIGNAL);
        pollfd p{one[0], POLLIN, 0};
        char buf[16] = {};
        answered = poll(&p, 1, 2000) == 1 && recv(one[0], buf, sizeof(buf) - 1, 0) > 0 &&
                   std::string(buf).starts_with("HTTP/1.1 200");
        close_all(one);
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(answered);
}

TEST_F(ConnectionLimitsTest, TrickledHeadIsCutAtTheDeadline) {
    // A byte every tenth of a second keeps every single receive well inside
    // its time-out; only a deadline for the whole head ends the connection.
    std::vector<int> one{connect_from(link_->outside_ip(0), link_->inside_ip(), node_.port())};
    ASSERT_GE(one[0], 0);
    const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
    const auto start = Clock::now();
    std::string reply;
    bool cut = false;
    for (size_t i = 0; i < head.size() && !cut; ++i) {
        cut = send(one[0], &head[i], 1, MSG_NOSIGNAL) != 1 || closed_by_node(one, 1, 100) == 1;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(cut) << "still open after " << seconds << " s";
    const double deadline_s = kHeadDeadlineMs / 1000.0 / kTimeScale;
    EXPECT_GE(seconds, deadline_s - 0.5);
    close_all(one);
}

}  // namespace
}  // namespace zelto::test
