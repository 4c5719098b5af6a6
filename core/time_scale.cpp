/*
 * Reads a timer divisor from the environment once and divides timer lengths by it.
 */
#include "core/time_scale.h"

#include <charconv>
#include <string>

#include "platform/platform.h"

namespace zelto {

namespace {

int read_time_scale() {
    const std::string text = platform::get_env(kTimeScaleEnvName);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "", "2x", "0" or "-3" all give 1; 250 is capped at kMaxTimeScale.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) return 1;
    return value > kMaxTimeScale ? kMaxTimeScale : value;
}

}  // namespace

int time_scale() {
    static const int scale = read_time_scale();
    return scale;
}

int64_t scaled_ms(int64_t ms) {
    const int scale = time_scale();
    if (scale == 1 || ms <= 0) return ms;
    const int64_t out = ms / scale;
    // At scale 100, 1500 ms gives 15 and 50 ms gives 0, which is raised to 1.
    return out < 1 ? 1 : out;
}

}  // namespace zelto
