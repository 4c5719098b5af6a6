// Clocks and local time.
#include <time.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace zelto::platform {
namespace {

// Factors for turning a timespec into milliseconds. The 64-byte buffer holds local_time_text's
// formatted text together with its terminator.
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kNsPerMs = 1000000;
constexpr size_t kTimeTextSize = 64;

// Drops the sub-millisecond remainder, so 5 s and 2,999,999 ns give 5002 ms.
int64_t clock_ms(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kMsPerSecond + ts.tv_nsec / kNsPerMs;
}

}  // namespace

int64_t monotonic_ms() { return clock_ms(CLOCK_MONOTONIC); }

int64_t unix_ms() { return clock_ms(CLOCK_REALTIME); }

std::string local_time_text(const char* format) {
    time_t now = time(nullptr);
    tm local{};
    if (localtime_r(&now, &local) == nullptr) return {};
    char buf[kTimeTextSize];
    // strftime returns 0 when the text and its terminator do not fit in the buffer, so the result
    // is then an empty string.
    size_t n = strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

}  // namespace zelto::platform
