// What the node can tell about its own discovery, so that an empty Nearby
// can say why: network access off, the discovery port taken, no adapter to
// broadcast on, or beacons going out with nothing heard back.
#pragma once

#include <cstdint>

#include "base/thread_annotations.h"

namespace zelto {

// Beacons out and nothing heard for this long reads as "quiet" (before the
// time scale).
inline constexpr int64_t kDiscoveryQuietMs = 30000;

enum class DiscoveryState { Off, PortBusy, NoNetwork, Quiet, Ok };

// "off", "portBusy", "noNetwork", "quiet", "ok": the words of /api/state.
const char* discovery_state_word(DiscoveryState state);

struct DiscoveryFacts {
    bool network_on = false;      // the node may use the network at all
    bool port_busy = false;       // the discovery port could not be bound
    bool have_adapters = true;    // some interface has a broadcast address
    int64_t first_beacon_ms = 0;  // monotonic; 0 while none has gone out
    int64_t last_heard_ms = 0;    // monotonic; 0 while nothing was heard
};

// The first that holds of: off, portBusy, noNetwork, quiet (beacons out for
// `quiet_ms` and nothing heard from another node in the last `quiet_ms`),
// else ok.
DiscoveryState decide_discovery_state(const DiscoveryFacts& facts, int64_t now_ms, int64_t quiet_ms);

// Owns: the facts the discovery thread reports and the state last shown
// with the moment it began (guarded by mutex_, a leaf lock).
class DiscoveryHealth {
  public:
    void set_port_busy(bool busy) EXCLUDES(mutex_);
    void set_have_adapters(bool have) EXCLUDES(mutex_);
    void beacon_sent(int64_t now_ms) EXCLUDES(mutex_);
    // A datagram from another node arrived.
    void heard(int64_t now_ms) EXCLUDES(mutex_);

    struct Report {
        DiscoveryState state = DiscoveryState::Ok;
        int64_t since_unix_ms = 0;  // when this state was first reported
    };
    // The state now; `network_on` comes from the settings the caller holds.
    Report report(bool network_on, int64_t now_ms, int64_t now_unix_ms) EXCLUDES(mutex_);

  private:
    Mutex mutex_;
    DiscoveryFacts facts_ GUARDED_BY(mutex_);
    bool reported_ GUARDED_BY(mutex_) = false;
    Report last_ GUARDED_BY(mutex_);
};

}  // namespace zelto
