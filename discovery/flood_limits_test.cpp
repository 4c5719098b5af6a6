#include "discovery/flood_limits.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

constexpr int64_t kStart = 5000000;  // an ordinary monotonic time

int takes(TokenBucket& bucket, int64_t now, int tries) {
    int taken = 0;
    for (int i = 0; i < tries; ++i) taken += bucket.take(now) ? 1 : 0;
    return taken;
}

TEST(TokenBucketTest, BurstThenSteadyRate) {
    TokenBucket bucket(32, 16);
    EXPECT_EQ(takes(bucket, kStart, 100), 32);
    EXPECT_EQ(takes(bucket, kStart + 500, 100), 8);  // half a second refills 8
    EXPECT_EQ(takes(bucket, kStart + 562, 100), 0);  // 0.99 of a token
    EXPECT_EQ(takes(bucket, kStart + 563, 100), 1);
    EXPECT_EQ(takes(bucket, kStart + 60000, 100), 32);  // a long pause refills only up to the burst
    EXPECT_EQ(takes(bucket, kStart + 1000, 100), 0);    // a clock that goes back adds nothing
}

TEST(LineBudgetTest, LimitPerWindowAndOneCountForTheRest) {
    LineBudget budget(3, 60000);
    int allowed = 0;
    for (int i = 0; i < 10; ++i) allowed += budget.allow(kStart + i) ? 1 : 0;
    EXPECT_EQ(allowed, 3);
    EXPECT_EQ(budget.take_left_out(kStart + 59999), 0) << "the window still runs";
    EXPECT_EQ(budget.take_left_out(kStart + 60000), 7);
    EXPECT_EQ(budget.take_left_out(kStart + 60001), 0) << "reported once";

    // A new window opens with the next line; what it leaves out is counted
    // even when the next report comes only with a later line.
    for (int i = 0; i < 5; ++i) allowed += budget.allow(kStart + 70000) ? 1 : 0;
    EXPECT_EQ(allowed, 6);
    EXPECT_TRUE(budget.allow(kStart + 200000));
    EXPECT_EQ(budget.take_left_out(kStart + 200000), 2);
}

TEST(LineBudgetTest, SummaryLine) {
    EXPECT_EQ(found_summary_line(1234), "Found 1234 more devices in the last minute, not logged one by one");
}

}  // namespace
}  // namespace zelto
