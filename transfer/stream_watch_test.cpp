// The stream watch on a connected pair of sockets: a wait without a byte
// ends at the limit and says it stalled; a trickle never does; a closed or
// broken connection is not a stall; every byte that moves is stamped.
#include "transfer/stream_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace zelto {
namespace {

constexpr int64_t kLimitMs = 150;

class StreamWatchTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(platform::socket_pair(a_, b_)); }
    void TearDown() override {
        platform::socket_close(a_);
        platform::socket_close(b_);
    }
    platform::Socket a_ = platform::kInvalidSocket, b_ = platform::kInvalidSocket;
    std::shared_ptr<std::atomic<int64_t>> moved_ = std::make_shared<std::atomic<int64_t>>(0);
};

TEST_F(StreamWatchTest, ReceiveWithoutAByteStallsAtTheLimit) {
    StreamWatch watch(a_, moved_, kLimitMs);
    EXPECT_GT(moved_->load(), 0) << "a new connection counts as moving";
    const int64_t start = platform::monotonic_ms();
    char buf[16];
    EXPECT_EQ(watch.receive(buf, sizeof buf), -1);
    EXPECT_GE(platform::monotonic_ms() - start, kLimitMs);
    EXPECT_TRUE(watch.stalled());
}

TEST_F(StreamWatchTest, ATrickleSlowerThanTheLimitInAllNeverStalls) {
    // Generous, so that a busy machine's scheduling never opens a gap as
    // long as the limit between two bytes.
    constexpr int64_t kTrickleLimitMs = 2000;
    StreamWatch watch(a_, moved_, kTrickleLimitMs);
    std::thread trickle([this] {
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kTrickleLimitMs / 6));
            platform::socket_send(b_, "x", 1);
        }
        platform::socket_shutdown_send(b_);
    });
    // 8 bytes over about 2.7 s, more than the limit in all.
    int got = 0;
    int64_t last_stamp = moved_->load();
    char c = 0;
    long n = 0;
    while ((n = watch.receive(&c, 1)) == 1) {
        ++got;
        EXPECT_GE(moved_->load(), last_stamp);
        last_stamp = moved_->load();
    }
    trickle.join();
    EXPECT_EQ(got, 8);
    EXPECT_EQ(n, 0) << "the end of the stream";
    EXPECT_FALSE(watch.stalled());
}

TEST_F(StreamWatchTest, SendStallsWhenTheOtherEndTakesNothing) {
    StreamWatch watch(a_, moved_, kLimitMs);
    const std::vector<char> data(64 << 20, 'z');  // more than any socket buffer
    const int64_t start = platform::monotonic_ms();
    EXPECT_FALSE(watch.send_all(data.data(), data.size()));
    EXPECT_GE(platform::monotonic_ms() - start, kLimitMs);
    EXPECT_TRUE(watch.stalled());
}

TEST_F(StreamWatchTest, ABrokenConnectionIsNoStall) {
    StreamWatch watch(a_, moved_, 5000);
    platform::socket_close(b_);
    b_ = platform::kInvalidSocket;
    const int64_t start = platform::monotonic_ms();
    char buf[4];
    EXPECT_EQ(watch.receive(buf, sizeof buf), 0);
    EXPECT_FALSE(watch.send_all("data", 4));
    EXPECT_FALSE(watch.stalled());
    EXPECT_LT(platform::monotonic_ms() - start, 1000);
}

}  // namespace
}  // namespace zelto
