#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

std::atomic<int> g_show_requests{0};

void count_show_request() { ++g_show_requests; }

// A name no other test run shares.
std::string unique_name(const char* tag) {
    return std::string("zelto-test-") + tag + "-" + std::to_string(unix_ms()) + "-" +
           std::to_string(monotonic_ms());
}

bool wait_for_requests(int want) {
    for (int i = 0; i < 200 && g_show_requests.load() < want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return g_show_requests.load() >= want;
}

TEST(SingleInstanceTest, SecondTakeAsksTheFirstToShow) {
    const std::string name = unique_name("same");
    g_show_requests = 0;
    ASSERT_TRUE(take_single_instance(name, count_show_request));
    EXPECT_FALSE(take_single_instance(name, count_show_request));
    ASSERT_TRUE(wait_for_requests(1));
    EXPECT_FALSE(take_single_instance(name, nullptr));
    ASSERT_TRUE(wait_for_requests(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_show_requests.load(), 2);
}

TEST(SingleInstanceTest, DifferentNamesAreIndependent) {
    EXPECT_TRUE(take_single_instance(unique_name("a"), nullptr));
    EXPECT_TRUE(take_single_instance(unique_name("b"), nullptr));
}

}  // namespace
}  // namespace zelto::platform
