// Bounds on what other devices' datagrams can make the discovery thread do.
// Datagrams are easy to forge (any source address, a new id in each), so
// the answers sent back and the lines logged for them are rationed. Both
// classes are used by the discovery thread alone and take the time as an
// argument; they keep no lock.
#pragma once

#include <cstdint>
#include <string>

namespace zelto {

// Direct answers (to probes, and to beacons of devices not known before):
// a burst of this many, refilled at this rate.
inline constexpr double kReplyBurst = 32;
inline constexpr double kRepliesPerSecond = 16;

// "Found" lines: at most this many per window; the others are counted and
// summed up in one line once the window has passed.
inline constexpr int kFoundLinesPerWindow = 20;
inline constexpr int64_t kFoundWindowMs = 60000;

// The peer table holds at most this many devices. When it is full, a beacon
// from a device not in the table is ignored, so devices already known keep
// their entries through a flood of new ids; devices added by hand are
// always taken.
inline constexpr size_t kMaxPeers = 256;

// A token bucket: starts full with `burst` tokens, refilled continuously at
// `per_second`.
class TokenBucket {
  public:
    TokenBucket(double burst, double per_second) : burst_(burst), per_second_(per_second), tokens_(burst) {}

    // Takes one token when there is one at `now_ms` (monotonic).
    bool take(int64_t now_ms);

  private:
    double burst_;
    double per_second_;
    double tokens_;
    int64_t last_ms_ = 0;
    bool started_ = false;
};

// Rations log lines of one kind to `limit` per window of `window_ms`.
class LineBudget {
  public:
    LineBudget(int limit, int64_t window_ms) : limit_(limit), window_ms_(window_ms) {}

    // Whether a line may be written at `now_ms` (monotonic); a line that may
    // not is counted.
    bool allow(int64_t now_ms);

    // How many lines were left out in a window that has ended by `now_ms`;
    // 0 when none (or the window still runs). Each count is returned once.
    int64_t take_left_out(int64_t now_ms);

  private:
    int limit_;
    int64_t window_ms_;
    int64_t window_start_ = 0;
    bool started_ = false;
    int written_ = 0;
    int64_t left_out_ = 0;    // in the current window
    int64_t unreported_ = 0;  // from windows that have ended
};

// The line that sums up `count` left-out "Found" lines.
std::string found_summary_line(int64_t count);

}  // namespace zelto
