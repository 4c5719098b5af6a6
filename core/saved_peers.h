// The devices the user added by address, as the settings file keeps them:
// one "saved_peers" line of comma-separated entries "ip:port/id/name", the
// name percent-encoded where it holds '%', ',', '/' or control bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelto {

// The settings file's key for the list.
inline constexpr const char kSavedPeersKey[] = "saved_peers";
// The list stops growing here; older entries stay, newer ones are refused.
inline constexpr size_t kMaxSavedPeers = 64;

struct SavedPeer {
    std::string ip;  // dotted decimal
    int port = 0;    // 1..65535
    std::string id;  // normalized device id, never empty
    std::string name;
};

// The entries of a "saved_peers" value. Entries that are not well formed
// (bad address or port, no id, duplicate id) are left out; the rest stay.
std::vector<SavedPeer> parse_saved_peers(std::string_view value);

// The value that parse_saved_peers reads back to the same entries.
std::string format_saved_peers(const std::vector<SavedPeer>& peers);

// Adds `peer`, replacing the entry with its id or its address; false when
// the list is full and it was neither.
bool remember_peer(std::vector<SavedPeer>& peers, const SavedPeer& peer);

// Removes the entry with `id`; false when there was none.
bool forget_peer(std::vector<SavedPeer>& peers, const std::string& id);

// Removes the entries at `ip` on `port`, or on any port when `port` is 0;
// the ids of those removed.
std::vector<std::string> forget_peers_at(std::vector<SavedPeer>& peers, const std::string& ip, int port);

}  // namespace zelto
