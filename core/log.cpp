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

struct LogState {
    std::mutex mutex;
    std::ofstream file;   // guarded by mutex
    bool opened = false;  // guarded by mutex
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
    create_folders(home);
    std::string path = long_path(join_path(home, kLogFileName));
    if (platform::path_exists(path)) {
        uint64_t size = 0;
        if (!platform::file_size(path, size) || size > kMaxLogSizeAtStart) platform::remove_file(path);
    }
    std::u8string u8(path.begin(), path.end());
    s.file.open(std::filesystem::path(u8), std::ios::out | std::ios::app | std::ios::binary);
    if (s.file.is_open()) {
        s.opened = true;
    } else {
        s.file.clear();
    }
}

}  // namespace

void log_line(const std::string& message) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string line = "[" + platform::local_time_text(kTimeFormat) + "] " + message;

    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    if (!s.opened) open_log_file_locked(s);
    if (s.opened && s.file.good()) {
        s.file << line << kFileLineEnd;
        s.file.flush();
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
