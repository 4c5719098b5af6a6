/*
 * Checks log_line through a fixture that resets the log around each test and uses temp_ as the
 * home, reading zelto.log back byte for byte. Standard output is captured around the calls, either
 * to be checked or only to keep it off the console. The cases cover creation and permissions, the
 * size limit at start and while running, retry after a failed open, and lines from several
 * threads.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "platform/platform.h"
#include "testing/platform_facts.h"
#include "testing/test_home.h"

namespace zelto {
namespace {

namespace fs = std::filesystem;

// Whether `line` is "[YYYY-MM-DD HH:MM:SS] " followed by `message`.
bool is_stamped(const std::string& line, const std::string& message) {
    // Each '0' in the shape stands for any digit, and every other character must match exactly.
    // With the length check first, the message must fill the rest of the line, so a cut or merged
    // line fails.
    const std::string shape = "[0000-00-00 00:00:00] ";
    if (line.size() != shape.size() + message.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) return false;
    }
    return line.compare(shape.size(), std::string::npos, message) == 0;
}

class LogTest : public ::testing::Test {
  protected:
    // Closing any open file makes the first log_line of each test open it afresh and repeat the
    // start-of-run size check. The destructor closes it again before temp_ is destroyed.
    LogTest() { log_reset_for_tests(); }
    ~LogTest() override { log_reset_for_tests(); }

    std::string log_path() const { return join_path(temp_.home(), kLogFileName); }

    std::string read_log() const {
        std::ifstream in(log_path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    void make_old_log(uint64_t size) const {
        fs::create_directories(temp_.home());
        // Filling with 'o' gives an old log of an exact size whose bytes can be told apart from
        // new lines.
        std::ofstream(log_path(), std::ios::binary) << std::string(size, 'o');
    }

    testing::TempHome temp_;
};

TEST_F(LogTest, FirstLineCreatesHomeAndFile) {
    ::testing::internal::CaptureStdout();
    log_line("hello world");
    std::string out = ::testing::internal::GetCapturedStdout();

    std::string file = read_log();
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    EXPECT_TRUE(is_stamped(file.substr(0, file.size() - 2), "hello world")) << file;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.substr(0, out.size() - 1), file.substr(0, file.size() - 2));
    // Other accounts of the computer see neither the folder nor the log.
    if (testing::modes_apply()) {
        EXPECT_EQ(fs::status(temp_.home()).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(log_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST_F(LogTest, LogLeftReadableByOthersIsMadePrivate) {
    make_old_log(10);
    fs::permissions(log_path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
    ::testing::internal::CaptureStdout();
    log_line("appended");
    ::testing::internal::GetCapturedStdout();
    if (testing::modes_apply()) {
        EXPECT_EQ(fs::status(log_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // The ten old bytes stay in front of the new line, so the permissions change without the
    // content being replaced.
    EXPECT_TRUE(read_log().starts_with(std::string(10, 'o') + "["));
}

TEST_F(LogTest, OldLogOverTheLimitIsReplacedAtFirstLine) {
    const struct {
        uint64_t size;
        bool kept;
    } cases[] = {
        {5u << 20, false},
        {3u << 20, true},
        {kMaxLogSize - 1000, true},
        {kMaxLogSize + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The fixture resets only once per test, so each case resets again to make its first line
        // count as the first of a run.
        log_reset_for_tests();
        make_old_log(c.size);
        ::testing::internal::CaptureStdout();
        log_line("new run");
        log_line("second");
        ::testing::internal::GetCapturedStdout();
        std::string file = read_log();
        const uint64_t old_part = c.kept ? c.size : 0;
        // "[YYYY-MM-DD HH:MM:SS" is 20 bytes.
        EXPECT_EQ(file.find("] new run\r\n"), old_part + 20);
        EXPECT_TRUE(file.ends_with("] second\r\n"));
    }
}

// A long run never takes the file past the limit: the line that would is
// written to a fresh file, after a note.
TEST_F(LogTest, StaysUnderTheLimitWhileRunning) {
    const std::string line(200, 'x');
    const uint64_t stamped = 22 + line.size() + 2;  // "[YYYY-MM-DD HH:MM:SS] " and CR LF
    // Two lines of 224 bytes each bring the old log from kMaxLogSize - 458 to exactly kMaxLogSize
    // - 10, the size checked below.
    make_old_log(kMaxLogSize - 2 * stamped - 10);
    ::testing::internal::CaptureStdout();
    log_line(line);
    log_line(line);
    EXPECT_EQ(fs::file_size(log_path()), kMaxLogSize - 10);
    // "past the limit" needs 22 + 14 + 2 = 38 bytes but only 10 are left, so the file starts
    // afresh with the restart note at its head and this line after it.
    log_line("past the limit");
    log_line(std::string(100000, 'y'));  // too long for the file: standard output only
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string file = read_log();
    // Only the note line (76 bytes) and the last line (38 bytes) remain.
    EXPECT_LT(file.size(), 200u);
    EXPECT_EQ(file.find("ooo"), std::string::npos) << "the old content is gone";
    const size_t note = file.find("] The log reached its size limit and was started again\r\n");
    EXPECT_EQ(note, 20u) << file;
    EXPECT_TRUE(file.ends_with("] past the limit\r\n")) << file;
    EXPECT_NE(out.find(std::string(1000, 'y')), std::string::npos);
}

TEST_F(LogTest, OpenFailureRetriesOnNextCall) {
    // A plain file where the home folder belongs makes the open fail until it is removed.
    std::ofstream(temp_.home()) << "a file where the home folder should be";
    platform::FileError why;
    // Opening the same path through the platform layer yields the system's own reason text to look
    // for in the output.
    EXPECT_EQ(platform::open_private_append(log_path(), &why), platform::kNoOutputFile);
    ::testing::internal::CaptureStdout();
    log_line("lost to stdout");
    log_line("also lost to stdout");
    fs::remove(temp_.home());
    log_line("reaches the file");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("lost to stdout"), std::string::npos);
    // The reason is shown once, in the system's words (those of the same
    // open through the platform layer), not before every line.
    const std::string reason = "] Can't write " + log_path() + ": " + why.reason + "\n";
    EXPECT_NE(out.find(reason), std::string::npos) << out;
    // Equal first and last positions mean the reason appeared exactly once, although two lines
    // failed.
    EXPECT_EQ(out.find(reason), out.rfind(reason)) << out;
    std::string file = read_log();
    EXPECT_EQ(file.find("lost to stdout"), std::string::npos);
    EXPECT_NE(file.find("reaches the file"), std::string::npos);
}

std::string message_of(int thread) {
    // Each thread's message uses its own letter, so every line in the file matches exactly one
    // thread.
    return "thread-" + std::to_string(thread) + "-" + std::string(100, static_cast<char>('a' + thread));
}

TEST_F(LogTest, ConcurrentLinesStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    ::testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) log_line(message_of(t));
        });
    }
    for (std::thread& th : threads) th.join();
    ::testing::internal::GetCapturedStdout();

    std::istringstream in(read_log());
    std::string line;
    int count[kThreads] = {};
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        line.pop_back();
        bool matched = false;
        for (int t = 0; t < kThreads && !matched; ++t) {
            if (is_stamped(line, message_of(t))) {
                ++count[t];
                matched = true;
            }
        }
        ASSERT_TRUE(matched) << line;
    }
    // Exactly 200 whole lines from each of the four threads show that none was lost or
    // interleaved. At 133 bytes each, the 800 lines stay far below the limit, so no restart
    // removes any.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kLines) << "thread " << t;
}

}  // namespace
}  // namespace zelto
