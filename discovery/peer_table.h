// PeerTable: the devices this node knows of, heard on the LAN or added by
// address, shared by discovery, the prober, sending and the state snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "core/saved_peers.h"
#include "discovery/datagram.h"
#include "discovery/peer.h"
#include "http/client.h"

namespace zelto {

// Peers: a manual entry goes after this many failed probes in a row; a heard
// one when it has been silent for longer than this (before the time scale).
inline constexpr int kManualPeerMaxFailedProbes = 4;
inline constexpr int64_t kPeerSilenceMs = 12000;

// Owns: the entries, by id (guarded by mutex_, a leaf lock: nothing else is
// taken while it is held). Every call copies in or out.
// A saved device that failed its recent probes: still listed, not reachable.
inline bool is_away(const Peer& peer) {
    return peer.saved && peer.failed_probes >= kManualPeerMaxFailedProbes;
}

class PeerTable {
  public:
    PeerTable() = default;
    PeerTable(const PeerTable&) = delete;
    PeerTable& operator=(const PeerTable&) = delete;

    std::optional<Peer> find(const std::string& id) const EXCLUDES(mutex_);
    // Every entry, in byte-wise ascending id order.
    std::vector<Peer> list() const EXCLUDES(mutex_);
    size_t size() const EXCLUDES(mutex_);

    // A beacon heard from `ip`: a known device is updated; an unknown one is
    // added while the table has room (kMaxPeers). A saved device heard from
    // another address is not moved, since anyone can send a beacon: the
    // address is kept as its new_ip/new_port for the prober to check.
    enum class Heard { Updated, Added, Full };
    Heard apply_beacon(const BeaconInfo& beacon, const std::string& ip, int64_t now_ms) EXCLUDES(mutex_);

    // The prober's answer for entry `id`: whether it came from that device
    // (false too when the entry went meanwhile).
    bool apply_probe_answer(const std::string& id, const ClientResponse& answer, int64_t now_ms)
        EXCLUDES(mutex_);

    // The answer of `ip`:`port`, the new address a beacon named for entry
    // `id`: with the entry's id in it the entry moves there (true); else it
    // stays where it was. Either way that address is no longer pending.
    bool apply_new_address_answer(const std::string& id, const std::string& ip, int port,
                                  const ClientResponse& answer, int64_t now_ms) EXCLUDES(mutex_);

    // Adds or replaces the entry `peer.id` (a device added by address).
    void put(const Peer& peer) EXCLUDES(mutex_);
    void clear() EXCLUDES(mutex_);
    // Removes the entry `id`; false when there was none.
    bool remove(const std::string& id) EXCLUDES(mutex_);

    // A device kept in the settings, at start: listed as away until its
    // first probe answers; an entry already there is marked saved.
    void restore_saved(const SavedPeer& saved) EXCLUDES(mutex_);

    // Marks saved exactly the entries whose ids `saved` holds, after the
    // settings' list changed (an added device can push another one out).
    void mark_saved(const std::vector<SavedPeer>& saved) EXCLUDES(mutex_);

    // Drops the manual entries that failed too many probes and the heard
    // ones silent for too long (supervision, at monotonic `now_ms`); saved
    // entries stay, shown away (is_away) while they do not answer.
    void expire(int64_t now_ms) EXCLUDES(mutex_);

  private:
    mutable Mutex mutex_;
    std::map<std::string, Peer> peers_ GUARDED_BY(mutex_);
};

}  // namespace zelto
