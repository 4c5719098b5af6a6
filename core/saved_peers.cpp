/*
 * Parses, writes and edits the list of peers added by address. Each comma-separated entry splits
 * at its first two slashes into address, id and name, and the address splits at its last colon
 * into an IPv4 dotted quad and a port. An entry is kept only when all checks pass and its id is
 * new. remember_peer keeps at most one entry per id and per address, and the forget functions
 * remove entries by id or by address.
 */
#include "core/saved_peers.h"

#include <algorithm>

#include "core/setting_escape.h"
#include "core/text.h"

namespace zelto {
namespace {

constexpr int kMaxPortNumber = 65535;
constexpr char kEntrySeparator = ',';
constexpr char kFieldSeparator = '/';

// Digits only, no leading zero, 0..255, four parts.
bool is_dotted_quad(std::string_view text) {
    int parts = 0;
    size_t pos = 0;
    while (true) {
        size_t dot = text.find('.', pos);
        std::string_view part =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // Rejects "", "1234" and "01"; a single "0" passes.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        int n = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            n = n * 10 + (c - '0');
        }
        if (n > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    // A fifth part fails here, and a trailing dot fails above as an empty part.
    return parts == 4;
}

int parse_port_number(std::string_view text) {
    // Five digits at most, so n stays within int before the range check; both 0 and anything above
    // 65535 come back as 0, which parse_entry treats as invalid.
    if (text.empty() || text.size() > 5) return 0;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= kMaxPortNumber ? n : 0;
}

bool parse_entry(std::string_view entry, SavedPeer& out) {
    size_t slash = entry.find(kFieldSeparator);
    if (slash == std::string_view::npos) return false;
    std::string_view address = entry.substr(0, slash);
    std::string_view rest = entry.substr(slash + 1);
    size_t slash2 = rest.find(kFieldSeparator);
    std::string_view id = rest.substr(0, slash2);
    std::string_view name = slash2 == std::string_view::npos ? std::string_view() : rest.substr(slash2 + 1);

    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return false;
    // The fields are filled before they are checked; on false the caller discards `out`.
    out.ip = std::string(address.substr(0, colon));
    out.port = parse_port_number(address.substr(colon + 1));
    out.id = normalize_id(id);
    out.name = clean_text(unescape_setting_field(name), kDeviceNameLimit);
    // The id must equal its normalized form, so an id that normalization would change is refused
    // rather than rewritten.
    return is_dotted_quad(out.ip) && out.port > 0 && !out.id.empty() && out.id == id;
}

}  // namespace

std::vector<SavedPeer> parse_saved_peers(std::string_view value) {
    std::vector<SavedPeer> peers;
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t end = value.find(kEntrySeparator, pos);
        if (end == std::string_view::npos) end = value.size();
        SavedPeer peer;
        // Once the list is full, the remaining entries are still stepped over but none is parsed
        // or kept.
        if (peers.size() < kMaxSavedPeers && parse_entry(trim(value.substr(pos, end - pos)), peer)) {
            bool duplicate =
                std::any_of(peers.begin(), peers.end(), [&](const SavedPeer& p) { return p.id == peer.id; });
            if (!duplicate) peers.push_back(std::move(peer));
        }
        pos = end + 1;
    }
    return peers;
}

std::string format_saved_peers(const std::vector<SavedPeer>& peers) {
    std::string out;
    for (const SavedPeer& p : peers) {
        if (!out.empty()) out.push_back(kEntrySeparator);
        // Only the name is escaped; the ip and id go out as stored.
        out += p.ip + ":" + std::to_string(p.port) + kFieldSeparator + p.id + kFieldSeparator +
               escape_setting_field(p.name);
    }
    return out;
}

bool remember_peer(std::vector<SavedPeer>& peers, const SavedPeer& peer) {
    auto same = [&](const SavedPeer& p) {
        return p.id == peer.id || (p.ip == peer.ip && p.port == peer.port);
    };
    auto it = std::find_if(peers.begin(), peers.end(), same);
    // An entry matches by id or by address; the first match takes the new entry and every later
    // match is dropped, e.g. remembering id "c" at b's address replaces b in b's position.
    if (it != peers.end()) {
        *it = peer;
        // The same device under an older address, or another device that
        // used this address before: one entry is left.
        peers.erase(std::remove_if(it + 1, peers.end(), same), peers.end());
        return true;
    }
    // The limit applies only to a peer that matched no entry.
    if (peers.size() >= kMaxSavedPeers) return false;
    peers.push_back(peer);
    return true;
}

bool forget_peer(std::vector<SavedPeer>& peers, const std::string& id) {
    size_t before = peers.size();
    std::erase_if(peers, [&](const SavedPeer& p) { return p.id == id; });
    // Every entry with the id is removed; the size comparison reports whether any went.
    return peers.size() != before;
}

std::vector<std::string> forget_peers_at(std::vector<SavedPeer>& peers, const std::string& ip, int port) {
    std::vector<std::string> ids;
    std::erase_if(peers, [&](const SavedPeer& p) {
        // Port 0 matches any port; removed ids are collected in list order.
        if (p.ip != ip || (port != 0 && p.port != port)) return false;
        ids.push_back(p.id);
        return true;
    });
    return ids;
}

}  // namespace zelto
