#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "testing/test_home.h"

namespace zelto::platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenWithDesktopTest, PassesTheTargetAsOneArgumentWithoutAShell) {
    zelto::testing::TempHome temp;
    const std::string bin = temp.root() + "/bin";
    const std::string out = temp.root() + "/args";
    fs::create_directories(bin);
    {
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << out << ".tmp\"\nmv \"" << out << ".tmp\" \""
               << out << "\"\n";
    }
    chmod((bin + "/xdg-open").c_str(), 0755);
    temp.set("PATH", bin + ":" + get_env("PATH"));

    const struct {
        std::string target, want;
    } cases[] = {
        {"/tmp/a b; touch pwned $(id)", "1|/tmp/a b; touch pwned $(id)|"},
        {"-x", "1|./-x|"},  // never read as an option
        {"http://127.0.0.1:47801/", "1|http://127.0.0.1:47801/|"},
    };
    for (const auto& c : cases) {
        fs::remove(out);
        ASSERT_TRUE(open_with_desktop(c.target));
        std::string got;
        for (int i = 0; i < 500 && got.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(out);
            std::stringstream ss;
            ss << in.rdbuf();
            got = ss.str();
        }
        EXPECT_EQ(got, c.want);
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(open_with_desktop(""));

    temp.set("PATH", temp.root() + "/empty");
    EXPECT_FALSE(open_with_desktop("/tmp"));
}

TEST(TerminationSignalTest, WaitReturnsOnSigterm) {
    sigset_t old;
    pthread_sigmask(SIG_SETMASK, nullptr, &old);
    block_termination_signals();
    raise(SIGTERM);  // stays pending for this thread until the wait takes it
    wait_for_termination_signal();
    raise(SIGINT);
    wait_for_termination_signal();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    SUCCEED();
}

// Libraries may start threads before main blocks the signals; a signal the
// kernel hands to such a thread must still end the wait, not the process.
TEST(TerminationSignalTest, SignalTakenByAThreadThatNeverBlockedIt) {
#if defined(__SANITIZE_THREAD__)
    // TSan runs signal handlers later, at its own points in the taking
    // thread; on a busy machine the handler here was seen not to run at all.
    GTEST_SKIP() << "signal delivery to a foreign thread is not reliable under TSan";
#endif
    sigset_t old;
    pthread_sigmask(SIG_SETMASK, nullptr, &old);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::atomic<bool> stop{false};
    std::thread foreign([&] {
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    block_termination_signals();
    kill(getpid(), SIGTERM);  // only the foreign thread can take it now
    std::thread waiter([] { wait_for_termination_signal(); });
    waiter.join();
    stop = true;
    foreign.join();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace zelto::platform
