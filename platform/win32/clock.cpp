// Clocks and local time.
#include <time.h>

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace zelto::platform {
namespace {

constexpr size_t kTimeTextSize = 64;
constexpr int64_t kMsPerSecond = 1000;

}  // namespace

int64_t monotonic_ms() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const int64_t ticks = now.QuadPart;
    // Splitting ticks into whole seconds and a remainder keeps ticks times 1000 from overflowing.
    // At a frequency of 10,000,000 with 25,000,000 ticks this gives 2 * 1000 + 5,000,000 * 1000 /
    // 10,000,000 = 2500.
    return ticks / frequency * kMsPerSecond + ticks % frequency * kMsPerSecond / frequency;
}

int64_t unix_ms() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    return static_cast<int64_t>(win32::filetime_to_unix_ms(ft));
}

std::string local_time_text(const char* format) {
    time_t now = time(nullptr);
    tm local{};
    if (localtime_s(&local, &now) != 0) return {};
    char buf[kTimeTextSize];
    // strftime returns 0 when the text and its terminator do not fit in the 64 bytes, so an
    // over-long result comes back empty, as it does when localtime_s fails.
    size_t n = strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

}  // namespace zelto::platform
