/*
 * Tests the single-instance lock, where the first take of a name returns true and each later take
 * of the same name returns false with the holder's answer. The holder's handler receives the later
 * copy's launch token from the environment, preferring XDG_ACTIVATION_TOKEN over
 * DESKTOP_STARTUP_ID. The counter and the mutex-guarded token record what that handler saw.
 * ask_single_instance_address reads the holder's published address without calling the handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/thread_annotations.h"
#include "platform/platform.h"

namespace zelto::platform {
namespace {

// Counts handler calls; each test resets it before counting.
std::atomic<int> g_show_requests{0};
Mutex g_token_mutex;
std::string g_last_token GUARDED_BY(g_token_mutex);

// Records the token, counts the call and returns a fixed address, which becomes the later copy's
// reply.
std::string answer_show_request(const std::string& token) {
    {
        MutexLock lock(g_token_mutex);
        g_last_token = token;
    }
    ++g_show_requests;
    return "http://127.0.0.1:47801/";
}

std::string last_token() {
    MutexLock lock(g_token_mutex);
    return g_last_token;
}

// A name no other test run shares.
std::string unique_name(const char* tag) {
    // Wall-clock plus monotonic time keeps a holder from another run or test from answering.
    return std::string("zelto-test-") + tag + "-" + std::to_string(unix_ms()) + "-" +
           std::to_string(monotonic_ms());
}

TEST(SingleInstanceTest, SecondTakeAsksTheFirstToShowAndGetsItsAnswer) {
    const std::string name = unique_name("same");
    g_show_requests = 0;
    std::string reply = "stale";
    // The first take holds the name and clears the reply.
    ASSERT_TRUE(take_single_instance(name, answer_show_request, reply));
    EXPECT_EQ(reply, "");

    // The holder answers before the later copy returns, so no waiting.
    unsetenv("XDG_ACTIVATION_TOKEN");
    setenv("DESKTOP_STARTUP_ID", "launcher-1_TIME42", 1);
    EXPECT_FALSE(take_single_instance(name, answer_show_request, reply));
    EXPECT_EQ(reply, "http://127.0.0.1:47801/");
    EXPECT_EQ(g_show_requests.load(), 1);
    EXPECT_EQ(last_token(), "launcher-1_TIME42");

    // Wayland's token wins; a token the window system could misread is
    // not passed on, but the request still counts.
    setenv("XDG_ACTIVATION_TOKEN", "wl-token", 1);
    // The handler belongs to the holder, so it still runs although this copy passes none.
    EXPECT_FALSE(take_single_instance(name, nullptr, reply));
    EXPECT_EQ(last_token(), "wl-token");
    setenv("XDG_ACTIVATION_TOKEN", "two words", 1);
    unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_FALSE(take_single_instance(name, nullptr, reply));
    // This token reaches the handler as empty, and nothing replaces it since DESKTOP_STARTUP_ID is
    // unset.
    EXPECT_EQ(last_token(), "");
    // Three later takes, one handler call each.
    EXPECT_EQ(g_show_requests.load(), 3);
    // Leaves the environment clean for other tests.
    unsetenv("XDG_ACTIVATION_TOKEN");
}

TEST(SingleInstanceTest, HolderWithoutHandlerAnswersAnEmptyLine) {
    const std::string name = unique_name("quiet");
    std::string reply;
    ASSERT_TRUE(take_single_instance(name, nullptr, reply));
    reply = "stale";
    EXPECT_FALSE(take_single_instance(name, nullptr, reply));
    EXPECT_EQ(reply, "");
}

TEST(SingleInstanceTest, WhereAsksForTheAddressWithoutShowing) {
    const std::string name = unique_name("where");
    std::string address = "stale";
    EXPECT_FALSE(ask_single_instance_address(name, address));  // nobody holds it
    EXPECT_EQ(address, "");
    std::string reply;
    ASSERT_TRUE(take_single_instance(name, answer_show_request, reply));
    g_show_requests = 0;
    set_single_instance_address("");
    // True because a holder exists, but nothing has been published yet.
    EXPECT_TRUE(ask_single_instance_address(name, address));  // still starting
    EXPECT_EQ(address, "");
    set_single_instance_address("http://127.0.0.1:20031/");
    EXPECT_TRUE(ask_single_instance_address(name, address));
    EXPECT_EQ(address, "http://127.0.0.1:20031/");
    // Asking for the address never counts as a show request.
    EXPECT_EQ(g_show_requests.load(), 0);
    // The address is process-wide; resetting it keeps later tests unaffected.
    set_single_instance_address("");
}

TEST(SingleInstanceTest, DifferentNamesAreIndependent) {
    std::string reply;
    EXPECT_TRUE(take_single_instance(unique_name("a"), nullptr, reply));
    EXPECT_TRUE(take_single_instance(unique_name("b"), nullptr, reply));
}

}  // namespace
}  // namespace zelto::platform
