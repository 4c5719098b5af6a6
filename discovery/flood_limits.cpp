/*
 * Rations replies and log lines against forged datagram floods. TokenBucket refills from the time
 * elapsed since its last call, with a cap of burst_. LineBudget counts written and left-out lines
 * per window, and take_left_out hands each ended window's count out once.
 */
#include "discovery/flood_limits.h"

#include <algorithm>

namespace zelto {

bool TokenBucket::take(int64_t now_ms) {
    // A clock that stands still or goes back adds no tokens and does not move last_ms_. For
    // example, with burst 32 and 16 per second, 500 ms after an empty bucket it holds 8 tokens.
    if (started_ && now_ms > last_ms_) {
        tokens_ = std::min(burst_, tokens_ + static_cast<double>(now_ms - last_ms_) * per_second_ / 1000.0);
    }
    if (!started_ || now_ms > last_ms_) last_ms_ = now_ms;
    started_ = true;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
}

bool LineBudget::allow(int64_t now_ms) {
    if (!started_ || now_ms - window_start_ >= window_ms_) {
        // Lines left out in the ended window move to unreported_ before the new window starts. For
        // example, 25 calls in one window give 20 true and 5 false, and those 5 are reported
        // later.
        unreported_ += left_out_;
        left_out_ = 0;
        written_ = 0;
        window_start_ = now_ms;
        started_ = true;
    }
    if (written_ < limit_) {
        ++written_;
        return true;
    }
    ++left_out_;
    return false;
}

int64_t LineBudget::take_left_out(int64_t now_ms) {
    // A window that has ended but not been reset yet also gives up its left-out count here, so the
    // summary need not wait for the next allow().
    if (started_ && now_ms - window_start_ >= window_ms_) {
        unreported_ += left_out_;
        left_out_ = 0;
    }
    const int64_t count = unreported_;
    unreported_ = 0;
    return count;
}

std::string found_summary_line(int64_t count) {
    return "Found " + std::to_string(count) + " more devices in the last minute, not logged one by one";
}

}  // namespace zelto
