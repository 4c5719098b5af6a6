#include "transfer/offer_wait.h"

#include "platform/platform.h"

namespace zelto {

bool waiting_poll_enabled() {
    static const bool enabled = platform::get_env(kNoWaitPollEnvName) != "1";
    return enabled;
}

int offer_wait_ms(const std::string& param) {
    int ms = 0;
    for (char c : param) {
        if (c < '0' || c > '9') return 0;
        // Past the cap the exact value no longer matters (nor overflows).
        if (ms <= kMaxOfferWaitMs) ms = ms * 10 + (c - '0');
    }
    return ms < kMaxOfferWaitMs ? ms : kMaxOfferWaitMs;
}

}  // namespace zelto
