// Logging in to other devices: the tokens and passwords held for them, and
// the challenge and login exchange.
#include "auth/login.h"
#include "auth/peer_credentials.h"
#include "http/client.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"

namespace zelto {

namespace {

// Deadlines in milliseconds for the two requests of login_to_peer: fetching the challenge, then
// posting the login.
inline constexpr int kChallengeTimeoutMs = 4000;
inline constexpr int kLoginTimeoutMs = 5000;

}  // namespace

// Returns a copy, so the value stays valid after the lock is released.
std::string PeerCredentials::token(const std::string& peer_id) const {
    MutexLock lock(mutex_);
    auto it = tokens_.find(peer_id);
    return it != tokens_.end() ? it->second : std::string();
}

void PeerCredentials::put_token(const std::string& peer_id, const std::string& token) {
    MutexLock lock(mutex_);
    tokens_[peer_id] = token;
}

void PeerCredentials::forget_token(const std::string& peer_id) {
    MutexLock lock(mutex_);
    tokens_.erase(peer_id);
}

std::string PeerCredentials::password(const std::string& peer_id) const {
    MutexLock lock(mutex_);
    auto it = passwords_.find(peer_id);
    return it != passwords_.end() ? it->second : std::string();
}

bool PeerCredentials::has_password(const std::string& peer_id) const {
    MutexLock lock(mutex_);
    return passwords_.count(peer_id) > 0;
}

// Both removal and replacement report the earlier verifier, so a caller can put it back if a login
// with the new one fails.
std::string PeerCredentials::put_password(const std::string& peer_id, const std::string& verifier) {
    MutexLock lock(mutex_);
    std::string previous;
    auto it = passwords_.find(peer_id);
    if (it != passwords_.end()) previous = it->second;
    if (verifier.empty()) {
        passwords_.erase(peer_id);
    } else {
        passwords_[peer_id] = verifier;
    }
    return previous;
}

bool PeerCredentials::login_to_peer(const Peer& peer, std::string& token, std::string& error, int& status) {
    ClientResponse challenge_answer =
        http_request(peer.ip, peer.port, "GET", api_path(kChallengeEndpoint), "", {}, kChallengeTimeoutMs);
    // If the challenge fetch fails, the login is never posted and no token is stored.
    if (!succeeded(challenge_answer)) {
        status = challenge_answer.status;
        error = describe_failure(challenge_answer);
        return false;
    }
    const std::string challenge = response_json(challenge_answer).get(login_key::kNonce).as_string();

    std::string verifier;
    JsonValue body = JsonValue::object();
    {
        // Settings are copied before password() takes this class's own lock, so no SettingsStore
        // lock is held at that point. The verifier stored for this peer wins, and our own verifier
        // is the fallback, which lets devices with the same password log in without a prompt.
        const Settings settings = settings_.snapshot();
        verifier = password(peer.id);
        if (verifier.empty()) verifier = settings.auth_key;
        body[login_key::kId] = settings.id;
        body[login_key::kName] = settings.name;
    }
    body[login_key::kNonce] = challenge;
    // With no verifier at all an empty proof is sent, which a node without a password accepts.
    body[login_key::kProof] = verifier.empty() ? std::string() : login_proof(verifier, challenge);
    body[login_key::kOs] = platform::os_word();

    ClientResponse login_answer =
        http_request(peer.ip, peer.port, "POST", api_path(kLoginEndpoint), body.dump(), {}, kLoginTimeoutMs);
    if (succeeded(login_answer)) {
        token = response_json(login_answer).get(login_key::kToken).as_string();
        put_token(peer.id, token);
        return true;
    }
    status = login_answer.status;
    // A 401 is turned into the prompt asking for the device's network password; other failures
    // keep describe_failure's text.
    error = status == 401 ? peer.name + " is password protected. Enter its network password."
                          : describe_failure(login_answer);
    return false;
}

}  // namespace zelto
