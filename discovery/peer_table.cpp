/*
 * Keeps the known peers in an id-ordered map behind one mutex; each method locks it once and
 * copies entries in or out, never handing out references. Beacons arrive through apply_beacon and
 * prober answers through the two answer methods, which hand each entry to the per-entry rules in
 * peer_rules. Saved entries are pinned: a beacon from elsewhere only records a candidate address,
 * and expire never drops them.
 */
#include "discovery/peer_table.h"

#include <algorithm>

#include "core/time_scale.h"
#include "discovery/flood_limits.h"
#include "discovery/peer_rules.h"

namespace zelto {

std::optional<Peer> PeerTable::find(const std::string& id) const {
    MutexLock lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return std::nullopt;
    return it->second;
}

std::vector<Peer> PeerTable::list() const {
    MutexLock lock(mutex_);
    std::vector<Peer> out;
    out.reserve(peers_.size());
    for (const auto& [id, peer] : peers_) out.push_back(peer);
    return out;
}

size_t PeerTable::size() const {
    MutexLock lock(mutex_);
    return peers_.size();
}

PeerTable::Heard PeerTable::apply_beacon(const BeaconInfo& beacon, const std::string& ip, int64_t now_ms) {
    MutexLock lock(mutex_);
    Heard heard = Heard::Updated;
    auto it = peers_.find(beacon.id);
    if (it == peers_.end()) {
        if (peers_.size() >= kMaxPeers) return Heard::Full;  // known devices keep their places
        it = peers_.try_emplace(beacon.id).first;
        heard = Heard::Added;
    }
    Peer& peer = it->second;
    // Returning here leaves ip, port, name, failures and last seen untouched, so such a beacon can
    // neither move nor revive the entry; a later beacon simply overwrites the candidate.
    if (peer.saved && (peer.ip != ip || peer.port != beacon.port)) {
        peer.new_ip = ip;
        peer.new_port = beacon.port;
        return heard;
    }
    zelto::apply_beacon(peer, beacon, ip, now_ms);
    return heard;
}

bool PeerTable::apply_probe_answer(const std::string& id, const ClientResponse& answer, int64_t now_ms) {
    MutexLock lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return false;  // removed while the prober was asking
    return zelto::apply_probe_answer(it->second, answer, now_ms);
}

bool PeerTable::apply_new_address_answer(const std::string& id, const std::string& ip, int port,
                                         const ClientResponse& answer, int64_t now_ms) {
    MutexLock lock(mutex_);
    auto it = peers_.find(id);
    if (it == peers_.end()) return false;
    Peer& peer = it->second;
    // A later beacon may have named yet another address meanwhile.
    if (peer.new_ip == ip && peer.new_port == port) {
        peer.new_ip.clear();
        peer.new_port = 0;
    }
    // The rule runs on a copy, so a failed answer leaves the entry's failure count as it was. Only
    // on success is the entry replaced, with ip and port set afterwards because the rule does not
    // touch them.
    Peer moved = peer;
    if (!zelto::apply_probe_answer(moved, answer, now_ms)) return false;
    moved.ip = ip;
    moved.port = port;
    peer = std::move(moved);
    return true;
}

void PeerTable::put(const Peer& peer) {
    MutexLock lock(mutex_);
    peers_[peer.id] = peer;
}

void PeerTable::clear() {
    MutexLock lock(mutex_);
    peers_.clear();
}

bool PeerTable::remove(const std::string& id) {
    MutexLock lock(mutex_);
    return peers_.erase(id) != 0;
}

void PeerTable::restore_saved(const SavedPeer& saved) {
    MutexLock lock(mutex_);
    auto [it, added] = peers_.try_emplace(saved.id);
    Peer& peer = it->second;
    // try_emplace keeps an existing entry's fields; only a new one takes the saved address. Its
    // failures start at the limit, which is_away reports as away, and an empty saved name falls
    // back to the ip.
    if (added) {
        peer.id = saved.id;
        peer.name = saved.name.empty() ? saved.ip : saved.name;
        peer.ip = saved.ip;
        peer.port = saved.port;
        peer.failed_probes = kManualPeerMaxFailedProbes;
    }
    peer.manual = true;
    peer.saved = true;
}

void PeerTable::mark_saved(const std::vector<SavedPeer>& saved) {
    MutexLock lock(mutex_);
    for (auto& entry : peers_) {
        const std::string& id = entry.first;
        entry.second.saved =
            std::any_of(saved.begin(), saved.end(), [&](const SavedPeer& s) { return s.id == id; });
    }
}

void PeerTable::expire(int64_t now_ms) {
    const int64_t silence = scaled_ms(kPeerSilenceMs);
    MutexLock lock(mutex_);
    // Saved is checked first, so a saved manual entry stays whatever its failures. For heard
    // entries the silence must be exceeded strictly: with silence 12000, a peer last seen at 1000
    // stays at 13000 and goes at 13001.
    std::erase_if(peers_, [&](const auto& entry) {
        const Peer& p = entry.second;
        if (p.saved) return false;
        if (p.manual) return p.failed_probes >= kManualPeerMaxFailedProbes;
        return now_ms - p.last_seen_ms > silence;
    });
}

}  // namespace zelto
