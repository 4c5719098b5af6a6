/*
 * Turns the facts the discovery thread records into one state for the page, and remembers when
 * that state began. The setters and heard() write facts under the leaf lock. report() copies them,
 * adds the caller's network_on and ranks them through decide_discovery_state.
 */
#include "discovery/discovery_health.h"

#include <algorithm>

#include "core/time_scale.h"

namespace zelto {

const char* discovery_state_word(DiscoveryState state) {
    switch (state) {
        case DiscoveryState::Off:
            return "off";
        case DiscoveryState::PortBusy:
            return "portBusy";
        case DiscoveryState::NoNetwork:
            return "noNetwork";
        case DiscoveryState::Quiet:
            return "quiet";
        case DiscoveryState::Ok:
            break;
    }
    // Ok breaks out of the switch to reach this line, as does any value outside the enum.
    return "ok";
}

DiscoveryState decide_discovery_state(const DiscoveryFacts& facts, int64_t now_ms, int64_t quiet_ms) {
    if (!facts.network_on) return DiscoveryState::Off;
    if (facts.port_busy) return DiscoveryState::PortBusy;
    if (!facts.have_adapters) return DiscoveryState::NoNetwork;
    if (facts.first_beacon_ms != 0) {
        // Quiet counts from the later of the first beacon and the last datagram heard. With
        // quiet_ms 30000, a first beacon at 1000 and nothing heard, a now of 31000 gives 30000 and
        // reads quiet. A datagram heard at 20000 keeps it ok until 50000.
        const int64_t last_sign = std::max(facts.first_beacon_ms, facts.last_heard_ms);
        if (now_ms - last_sign >= quiet_ms) return DiscoveryState::Quiet;
    }
    return DiscoveryState::Ok;
}

void DiscoveryHealth::set_port_busy(bool busy) {
    MutexLock lock(mutex_);
    facts_.port_busy = busy;
}

void DiscoveryHealth::set_have_adapters(bool have) {
    MutexLock lock(mutex_);
    facts_.have_adapters = have;
}

void DiscoveryHealth::beacon_sent(int64_t now_ms) {
    MutexLock lock(mutex_);
    if (facts_.first_beacon_ms == 0) facts_.first_beacon_ms = now_ms;
}

void DiscoveryHealth::heard(int64_t now_ms) {
    MutexLock lock(mutex_);
    facts_.last_heard_ms = now_ms;
}

DiscoveryHealth::Report DiscoveryHealth::report(bool network_on, int64_t now_ms, int64_t now_unix_ms) {
    MutexLock lock(mutex_);
    DiscoveryFacts facts = facts_;
    facts.network_on = network_on;
    const DiscoveryState state = decide_discovery_state(facts, now_ms, scaled_ms(kDiscoveryQuietMs));
    // The first report always stamps since_unix_ms; later ones do so only when the state differs,
    // so repeated polls of one state keep its start time.
    if (!reported_ || state != last_.state) {
        last_.state = state;
        last_.since_unix_ms = now_unix_ms;
        reported_ = true;
    }
    return last_;
}

}  // namespace zelto
