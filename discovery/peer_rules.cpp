/*
 * Applies one sign of life to a single Peer entry, with the caller holding the table's lock: a
 * beacon overwrites its address and description, and a probe answer either refreshes the entry or
 * counts one failure.
 */
#include "discovery/peer_rules.h"

#include "core/text.h"

namespace zelto {

void apply_beacon(Peer& peer, const BeaconInfo& beacon, const std::string& ip, int64_t now_ms) {
    peer.id = beacon.id;
    peer.ip = ip;
    peer.port = beacon.port;
    peer.locked = beacon.locked;
    peer.os = beacon.os;
    peer.name = beacon.name.empty() ? std::string(kDefaultPeerName) : beacon.name;
    peer.last_seen_ms = now_ms;
    peer.failed_probes = 0;
}

bool apply_probe_answer(Peer& peer, const ClientResponse& answer, int64_t now_ms) {
    JsonValue info = response_json(answer);
    // A 2xx answer from another device, such as one now at a reused address, still counts as a
    // failure here.
    bool ok = succeeded(answer) && info.get("id").as_string() == peer.id;
    if (!ok) {
        ++peer.failed_probes;
        return false;
    }
    peer.name = clean_text(info.get("name").as_string(), kDeviceNameLimit);
    peer.locked = info.get("locked").as_bool();
    peer.last_seen_ms = now_ms;
    peer.failed_probes = 0;
    return true;
}

}  // namespace zelto
