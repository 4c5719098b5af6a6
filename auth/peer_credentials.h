// PeerCredentials: what this node holds to log in to other devices, the
// session token each one gave it and the password verifier the user entered
// for a protected one, and the challenge and login exchange that gets a
// token.
#pragma once

#include <map>
#include <string>

#include "base/thread_annotations.h"
#include "core/settings_store.h"
#include "discovery/peer.h"

namespace zelto {

// Owns: tokens and verifiers by peer id, guarded by mutex_ (a leaf lock:
// nothing else is taken while it is held).
class PeerCredentials {
  public:
    explicit PeerCredentials(SettingsStore& settings) : settings_(settings) {}
    PeerCredentials(const PeerCredentials&) = delete;
    PeerCredentials& operator=(const PeerCredentials&) = delete;

    // Our token at `peer_id`, or empty.
    std::string token(const std::string& peer_id) const EXCLUDES(mutex_);
    void put_token(const std::string& peer_id, const std::string& token) EXCLUDES(mutex_);
    // After the device refused the token (it restarted, say).
    void forget_token(const std::string& peer_id) EXCLUDES(mutex_);

    // The verifier stored for `peer_id`, or empty.
    std::string password(const std::string& peer_id) const EXCLUDES(mutex_);
    bool has_password(const std::string& peer_id) const EXCLUDES(mutex_);
    // Stores `verifier` (an empty one removes the entry); returns the one
    // it replaces (empty when none).
    std::string put_password(const std::string& peer_id, const std::string& verifier) EXCLUDES(mutex_);

    // The challenge and login exchange with `peer`, with its stored
    // password or else our own. On success stores the token and returns it;
    // on failure `status` is the HTTP status (0 when nothing answered).
    // Network work: call without any lock held.
    bool login_to_peer(const Peer& peer, std::string& token, std::string& error, int& status)
        EXCLUDES(mutex_);

  private:
    SettingsStore& settings_;
    mutable Mutex mutex_;
    std::map<std::string, std::string> tokens_ GUARDED_BY(mutex_);     // peer id -> our token there
    std::map<std::string, std::string> passwords_ GUARDED_BY(mutex_);  // peer id -> verifier
};

}  // namespace zelto
