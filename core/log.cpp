#include "core/log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "core/paths.h"
#include "core/settings.h"
#include "platform/platform.h"

namespace zelto {
namespace {

constexpr const char kTimeFormat[] = "%Y-%m-%d %H:%M:%S";
constexpr const char kFileLineEnd[] = "\r\n";
// Longer lines go to standard output only: one of them must not be able to
// push everything else out of the file.
constexpr uint64_t kLongestFileLine = 65536;
constexpr const char kRestartNote[] = "The log reached its size limit and was started again";

struct LogState {
    std::mutex mutex;
    std::ofstream file;   // guarded by mutex
    bool opened = false;  // guarded by mutex
    uint64_t size = 0;    // guarded by mutex: bytes in the file as far as this process knows
};

LogState& state() {
    // Never destroyed, so threads still logging during exit find it intact.
    static LogState* s = new LogState;
    return *s;
}

std::string log_path() { return long_path(join_path(home_dir(), kLogFileName)); }

// Opens zelto.log, first deleting a log left over that is too large.
// Requires the log mutex.
void open_log_file_locked(LogState& s) {
    create_folders(home_dir());
    const std::string path = log_path();
    s.size = 0;
    if (platform::path_exists(path)) {
        if (!platform::file_size(path, s.size) || s.size > kMaxLogSize) {
            platform::remove_file(path);
            s.size = 0;
        }
    }
    std::u8string u8(path.begin(), path.end());
    s.file.open(std::filesystem::path(u8), std::ios::out | std::ios::app | std::ios::binary);
    if (s.file.is_open()) {
        s.opened = true;
    } else {
        s.file.clear();
    }
}

// Starts the file afresh when `bytes` more would take it past the limit, so
// that a busy run cannot grow it without end. Requires the log mutex.
void keep_under_limit_locked(LogState& s, uint64_t bytes, const std::string& stamp) {
    if (s.size + bytes <= kMaxLogSize) return;
    s.file.close();
    s.file.clear();
    s.opened = false;
    platform::remove_file(log_path());
    open_log_file_locked(s);
    if (!s.opened) return;
    const std::string note = stamp + kRestartNote + kFileLineEnd;
    s.file << note;
    s.file.flush();
    s.size += note.size();
}

}  // namespace

void log_line(const std::string& message) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string stamp = "[" + platform::local_time_text(kTimeFormat) + "] ";
    const std::string line = stamp + message;

    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    const uint64_t bytes = line.size() + sizeof(kFileLineEnd) - 1;
    if (bytes > kLongestFileLine) return;
    if (!s.opened) open_log_file_locked(s);
    if (s.opened && s.file.good()) keep_under_limit_locked(s, bytes, stamp);
    if (s.opened && s.file.good()) {
        s.file << line << kFileLineEnd;
        s.file.flush();
        s.size += bytes;
    }
}

void log_reset_for_tests() {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.file.is_open()) s.file.close();
    s.file.clear();
    s.opened = false;
}

}  // namespace zelto
