#include "core/log.h"

#include <cstdio>
#include <string>

#include "base/thread_annotations.h"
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
    Mutex mutex;
    platform::OutputFile file GUARDED_BY(mutex) = platform::kNoOutputFile;
    bool failed GUARDED_BY(mutex) = false;  // a write failed, the file is no longer written
    uint64_t size GUARDED_BY(mutex) = 0;    // bytes in the file as far as this process knows
    // The last failure of the file shown on standard output.
    std::string reported GUARDED_BY(mutex);
};

LogState& state() {
    // Never destroyed, so threads still logging during exit find it intact.
    static LogState* s = new LogState;
    return *s;
}

std::string log_path() { return long_path(join_path(home_dir(), kLogFileName)); }

void write_stdout(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Says on standard output why the file is not written, once per reason, so a
// failing file does not double every line. Requires the log mutex.
void report_file_failure_locked(LogState& s, const platform::FileError& error) REQUIRES(s.mutex) {
    const std::string text = "Can't write " + log_path() + ": " + error.reason;
    if (text == s.reported) return;
    s.reported = text;
    write_stdout("[" + platform::local_time_text(kTimeFormat) + "] " + text);
}

// Opens zelto.log, first deleting a log left over that is too large.
void open_log_file_locked(LogState& s) REQUIRES(s.mutex) {
    create_private_folder(home_dir());
    const std::string path = log_path();
    s.size = 0;
    if (platform::path_exists(path)) {
        if (!platform::file_size(path, s.size) || s.size > kMaxLogSize) {
            platform::remove_file(path);
            s.size = 0;
        }
    }
    // The log names devices, addresses and files: for the user's eyes only.
    platform::FileError why;
    s.file = platform::open_private_append(path, &why);
    if (s.file == platform::kNoOutputFile) report_file_failure_locked(s, why);
}

// Writes one whole line with a single write, so that it lands whole even when
// another process appends to the same file.
void write_locked(LogState& s, const std::string& text) REQUIRES(s.mutex) {
    platform::FileError why;
    s.failed = !platform::write_output(s.file, text.data(), text.size(), &why);
    if (s.failed) report_file_failure_locked(s, why);
    if (!s.failed) s.size += text.size();
}

// Starts the file afresh when `bytes` more would take it past the limit, so
// that a busy run cannot grow it without end.
void keep_under_limit_locked(LogState& s, uint64_t bytes, const std::string& stamp) REQUIRES(s.mutex) {
    if (s.size + bytes <= kMaxLogSize) return;
    platform::close_output(s.file);
    s.file = platform::kNoOutputFile;
    platform::remove_file(log_path());
    open_log_file_locked(s);
    if (s.file == platform::kNoOutputFile) return;
    write_locked(s, stamp + kRestartNote + kFileLineEnd);
}

}  // namespace

void log_line(const std::string& message) {
    LogState& s = state();
    MutexLock lock(s.mutex);
    const std::string stamp = "[" + platform::local_time_text(kTimeFormat) + "] ";
    const std::string line = stamp + message;

    write_stdout(line);

    const uint64_t bytes = line.size() + sizeof(kFileLineEnd) - 1;
    if (bytes > kLongestFileLine) return;
    if (s.file == platform::kNoOutputFile) open_log_file_locked(s);
    if (s.file != platform::kNoOutputFile && !s.failed) keep_under_limit_locked(s, bytes, stamp);
    if (s.file != platform::kNoOutputFile && !s.failed) write_locked(s, line + kFileLineEnd);
}

void log_reset_for_tests() {
    LogState& s = state();
    MutexLock lock(s.mutex);
    platform::close_output(s.file);
    s.file = platform::kNoOutputFile;
    s.failed = false;
    s.size = 0;
    s.reported.clear();
}

}  // namespace zelto
