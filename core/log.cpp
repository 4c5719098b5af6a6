#include "core/log.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "core/paths.h"
#include "core/settings.h"
#include "platform/platform.h"

namespace zelto {
namespace {

constexpr const char kTimeFormat[] = "%Y-%m-%d %H:%M:%S";
constexpr const char kFileLineEnd[] = "\r\n";

struct LogState {
    std::mutex mutex;
    platform::OutputFile file = platform::kNoOutputFile;  // guarded by mutex
    bool failed = false;  // guarded by mutex: a write failed, the file is no longer written
};

LogState& state() {
    // Never destroyed, so threads still logging during exit find it intact.
    static LogState* s = new LogState;
    return *s;
}

// Opens zelto.log, first deleting a log left over that is too large.
// Requires the log mutex.
void open_log_file_locked(LogState& s) {
    std::string home = home_dir();
    create_private_folder(home);
    std::string path = long_path(join_path(home, kLogFileName));
    if (platform::path_exists(path)) {
        uint64_t size = 0;
        if (!platform::file_size(path, size) || size > kMaxLogSizeAtStart) platform::remove_file(path);
    }
    // The log names devices, addresses and files: for the user's eyes only.
    s.file = platform::open_private_append(path);
}

}  // namespace

void log_line(const std::string& message) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string line = "[" + platform::local_time_text(kTimeFormat) + "] " + message;

    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    if (s.file == platform::kNoOutputFile) open_log_file_locked(s);
    if (s.file != platform::kNoOutputFile && !s.failed) {
        // One write per line, so the line lands whole even when another
        // process appends to the same file.
        line += kFileLineEnd;
        s.failed = !platform::write_output(s.file, line.data(), line.size());
    }
}

void log_reset_for_tests() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    platform::close_output(s.file);
    s.file = platform::kNoOutputFile;
    s.failed = false;
}

}  // namespace zelto
