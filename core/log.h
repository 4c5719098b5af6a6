// The activity log: one line per event, to standard output and to
// home_dir()/zelto.log. Any thread may call; the log has its own mutex,
// always taken last: callers may hold any subsystem's lock.
#pragma once

#include <cstdint>
#include <string>

namespace zelto {

inline constexpr const char kLogFileName[] = "zelto.log";

// The log never grows past this: a log left over from earlier runs that is
// larger is replaced by a new one at the first line of a run, and a line
// that would take it past the limit first starts the file afresh (with a
// note saying so).
inline constexpr uint64_t kMaxLogSize = 4194304;

// Appends "[YYYY-MM-DD HH:MM:SS] message". Never throws and never fails the
// caller: when the file cannot be opened the line goes to standard output
// only and the next call tries to open it again.
void log_line(const std::string& message);

// Closes the log file so the next log_line opens it again (and repeats the
// start-of-run size check). For tests only.
void log_reset_for_tests();

}  // namespace zelto
