// A test-only speed-up of the product's timers (beacon interval, peer expiry,
// probe rounds, retries, supervision). With ZELTO_TEST_TIME_SCALE=N in the
// environment every timer passed through scaled_ms runs N times faster, so
// process tests need not wait out real seconds. Unset, it changes nothing.
#pragma once

#include <cstdint>

namespace zelto {

inline constexpr char kTimeScaleEnvName[] = "ZELTO_TEST_TIME_SCALE";
// The largest speed-up accepted; timers never drop below 1 ms.
inline constexpr int kMaxTimeScale = 100;

// The divisor read once from the environment: 1 when unset or invalid.
int time_scale();

// `ms` divided by the time scale, at least 1 when `ms` is positive.
int64_t scaled_ms(int64_t ms);

}  // namespace zelto
