#include "http/connection_limits.h"

#include <gtest/gtest.h>

namespace zelto {
namespace {

TEST(ConnectionLimits, PoolsAndAddressesFillSeparately) {
    ConnectionLimits limits(2, 3, 2);
    // One address takes its two places, a second one the last of the three.
    EXPECT_TRUE(limits.acquire("10.0.0.1", false));
    EXPECT_TRUE(limits.acquire("10.0.0.1", false));
    EXPECT_FALSE(limits.acquire("10.0.0.1", false));
    EXPECT_TRUE(limits.acquire("10.0.0.2", false));
    EXPECT_FALSE(limits.acquire("10.0.0.3", false));
    EXPECT_EQ(limits.other_count(), 3);

    // The own user's pool is untouched by all of that, and has no limit per
    // address.
    EXPECT_TRUE(limits.acquire("127.0.0.1", true));
    EXPECT_TRUE(limits.acquire("127.0.0.1", true));
    EXPECT_FALSE(limits.acquire("127.0.0.1", true));
    EXPECT_EQ(limits.own_count(), 2);

    // Places come back to the pool and to the address they were taken for.
    limits.release("10.0.0.1", false);
    EXPECT_FALSE(limits.acquire("10.0.0.2", false) && limits.acquire("10.0.0.2", false));
    EXPECT_EQ(limits.other_count(), 3);
    limits.release("10.0.0.2", false);
    limits.release("10.0.0.2", false);
    EXPECT_TRUE(limits.acquire("10.0.0.3", false));
    EXPECT_TRUE(limits.acquire("10.0.0.1", false));
    limits.release("127.0.0.1", true);
    EXPECT_TRUE(limits.acquire("127.0.0.1", true));
}

}  // namespace
}  // namespace zelto
