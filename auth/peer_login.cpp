// Logging in to other devices: the challenge and login exchange, and the
// local endpoint that stores a protected device's password.
#include <thread>

#include "auth/login.h"
#include "auth/peer_credentials.h"
#include "node/node.h"
#include "http/client.h"
#include "platform/platform.h"

namespace zelto {

namespace {

inline constexpr int kChallengeTimeoutMs = 4000;
inline constexpr int kLoginTimeoutMs = 5000;


}  // namespace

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
        http_request(peer.ip, peer.port, "GET", "/api/challenge", "", {}, kChallengeTimeoutMs);
    if (!succeeded(challenge_answer)) {
        status = challenge_answer.status;
        error = describe_failure(challenge_answer);
        return false;
    }
    const std::string challenge = response_json(challenge_answer).get("nonce").as_string();

    std::string verifier;
    JsonValue body = JsonValue::object();
    {
        const Settings settings = settings_.snapshot();
        verifier = password(peer.id);
        if (verifier.empty()) verifier = settings.auth_key;
        body["id"] = settings.id;
        body["name"] = settings.name;
    }
    body["nonce"] = challenge;
    body["proof"] = verifier.empty() ? std::string() : login_proof(verifier, challenge);
    body["os"] = platform::os_word();

    ClientResponse login_answer =
        http_request(peer.ip, peer.port, "POST", "/api/login", body.dump(), {}, kLoginTimeoutMs);
    if (succeeded(login_answer)) {
        token = response_json(login_answer).get("token").as_string();
        put_token(peer.id, token);
        return true;
    }
    status = login_answer.status;
    error = status == 401 ? peer.name + " is password protected. Enter its network password."
                          : describe_failure(login_answer);
    return false;
}

HttpResponse Node::handle_peerpass(const JsonValue& body) {
    const std::string password = body.get("password").as_string();
    if (password.empty()) return json_error(400, "Enter the password");
    const std::string peer_id = body.get("peer").as_string();

    // Derived before the lock: the derivation is slow and needs no state.
    const std::string verifier = password_verifier(password);
    const std::optional<Peer> found = peers_.find(peer_id);
    if (!found) return json_error(404, "That device is no longer available");
    const Peer peer = *found;
    const std::string previous = credentials_.put_password(peer.id, verifier);
    credentials_.forget_token(peer.id);

    std::string token, error;
    int status = 0;
    if (!credentials_.login_to_peer(peer, token, error, status)) {
        credentials_.put_password(peer.id, previous);
        if (status == 401) return json_error(401, "Wrong password for " + peer.name, "auth");
        return json_error(400, error, "auth");
    }

    const std::string retry = body.get("retry").as_string();
    const std::string key = body.get("key").as_string();
    TransferPtr restart;
    {
        MutexLock lock(transfers_.mutex());
        TransferPtr transfer = transfers_.find_locked(retry);
        if (transfer && !transfer->incoming && transfer->status == status::kAuth) {
            if (key.empty()) {
                set_status(*transfer, status::kFailed, "Send again with your encryption key");
            } else {
                set_status(*transfer, status::kScanning, "");
                restart = transfer;
            }
        }
    }
    if (restart && !start_send_run(restart, key)) {
        MutexLock lock(transfers_.mutex());
        set_status(*restart, status::kFailed, "Zelto is shutting down");
    }
    return ok_response();
}

}  // namespace zelto
