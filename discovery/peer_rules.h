// How a peer entry changes on each sign of life (or its absence). Callers
// hold the lock that guards the entry (PeerTable's); these do no input or
// output.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/datagram.h"
#include "discovery/peer.h"
#include "http/client.h"

namespace zelto {

// A beacon from `ip`: address, port, lock, os and name (or the default name
// when it carried none) are taken over; the manual flag stays as it was.
void apply_beacon(Peer& peer, const BeaconInfo& beacon, const std::string& ip, int64_t now_ms);

// A prober's GET /api/info answer. Success (2xx and the same id) refreshes
// name, locked and last seen and clears the failures; anything else counts
// one more failed probe. Returns whether the probe succeeded.
bool apply_probe_answer(Peer& peer, const ClientResponse& answer, int64_t now_ms);

}  // namespace zelto
