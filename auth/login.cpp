// The device password: its verifier, the login proof, and the two open
// endpoints through which another device obtains a session token.
#include "auth/login.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "auth/logins.h"
#include "base/hex.h"
#include "core/log.h"
#include "core/text.h"
#include "crypto/hmac.h"
#include "crypto/labels.h"
#include "crypto/pbkdf2.h"
#include "http/peer_protocol.h"
#include "platform/platform.h"

namespace zelto {

namespace {

constexpr int32_t kVerifierIterations = 20000;
constexpr size_t kVerifierBytes = 32;
constexpr size_t kChallengeBytes = 16;
constexpr size_t kTokenBytes = 24;
constexpr int64_t kChallengeLifetimeMs = 60000;
// Beyond this many outstanding challenges the whole map is dropped.
constexpr size_t kMaxChallenges = 2000;
// Wrong proofs from one address that start a block, and its length.
constexpr int32_t kFailuresBeforeBlock = 5;
constexpr int64_t kLoginBlockMs = 60000;
// A failure record outlives the end of its block by this much.
constexpr int64_t kLoginFailureKeepMs = 600000;
// A session unused for longer than this is dropped.
constexpr int64_t kSessionIdleMs = 86400000;

// Compares every byte whatever the first difference, so the time taken does
// not tell a caller how much of a guessed proof was right. Only the lengths
// (which are public) end the comparison early.
bool texts_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    }
    return diff == 0;
}

}  // namespace

std::string password_verifier(const std::string& password) {
    std::array<uint8_t, 32> derived =
        pbkdf2_sha256(password, std::string(kPasswordVerifierLabel), kVerifierIterations);
    return to_hex(derived.data(), derived.size());
}

std::string login_proof(const std::string& verifier, const std::string& challenge) {
    std::vector<uint8_t> key = from_hex(verifier);
    std::string message(kLoginLabel);
    message += challenge;
    std::array<uint8_t, 32> mac = hmac_sha256(key, message);
    return to_hex(mac.data(), mac.size());
}

HttpResponse Logins::handle_challenge() {
    const bool locked = !settings_.snapshot().auth_key.empty();
    MutexLock lock(mutex_);
    if (challenges_.size() > kMaxChallenges) challenges_.clear();
    std::string challenge = random_hex(kChallengeBytes);
    challenges_[challenge] = platform::monotonic_ms() + kChallengeLifetimeMs;

    JsonValue answer = JsonValue::object();
    answer[login_key::kNonce] = challenge;
    answer["locked"] = locked;
    return json_response(answer, 200);
}

HttpResponse Logins::handle_login(const JsonValue& body, const HttpRequest& request) {
    const std::string& address = request.remote_addr;
    MutexLock lock(mutex_);
    // Read under the login lock: a password change clears the sessions under
    // it too (change_password), so no session made with the old password
    // survives the change.
    const Settings settings = settings_.snapshot();
    const int64_t now = platform::monotonic_ms();

    // A missing record behaves like a fresh one, so none is made until a
    // wrong proof needs counting.
    auto failures = failures_.find(address);
    if (failures != failures_.end() && now < failures->second.blocked_until_ms) {
        return json_error(429, "Too many wrong passwords. Try again in a minute.", "ratelimit");
    }

    const std::string& verifier = settings.auth_key;
    if (!verifier.empty()) {
        std::string challenge = body.get(login_key::kNonce).as_string();
        auto found = challenges_.find(challenge);
        if (found == challenges_.end() || found->second < now) {
            return json_error(401, "Login expired, try again", "auth");
        }
        challenges_.erase(found);  // one attempt per challenge, right or wrong

        std::string expected = login_proof(verifier, challenge);
        std::string proof = ascii_lower(body.get(login_key::kProof).as_string());
        // A damaged verifier would key the proof with nothing that is secret;
        // then no proof is right and only a new password lets devices in.
        bool right = from_hex(verifier).size() == kVerifierBytes;
        right = texts_equal(proof, expected) && right;
        if (!right) {
            LoginFailures& record = failures_[address];
            record.failures += 1;
            if (record.failures >= kFailuresBeforeBlock) {
                record.failures = 0;
                record.blocked_until_ms = now + kLoginBlockMs;
            }
            log_line("Rejected a login with the wrong password from " + address);
            return json_error(401, "Wrong password", "auth");
        }
    }

    if (failures != failures_.end()) failures_.erase(failures);

    std::string token = random_hex(kTokenBytes);
    std::string id = normalize_id(body.get(login_key::kId).as_string());
    if (id.empty()) return json_error(400, "Missing id");

    LoginSession session;
    session.token = token;
    session.id = id;
    session.name = clean_text(body.get(login_key::kName).as_string(), kDeviceNameLimit);
    session.os = clean_text(body.get(login_key::kOs).as_string(), kOsWordLimit);
    session.ip = address;
    session.last_used_ms = now;
    while (sessions_.size() >= kMaxLoginSessions) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if (it->second.last_used_ms < oldest->second.last_used_ms) oldest = it;
        }
        sessions_.erase(oldest);
    }
    sessions_[token] = session;

    JsonValue answer = JsonValue::object();
    answer[login_key::kToken] = token;
    answer["name"] = settings.name;
    return json_response(answer, 200);
}

std::optional<LoginSession> Logins::use_session(const std::string& token, const std::string& ip) {
    MutexLock lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    it->second.last_used_ms = platform::monotonic_ms();
    it->second.ip = ip;
    return it->second;
}

void Logins::change_password(const std::function<void()>& change) {
    MutexLock lock(mutex_);
    change();
    sessions_.clear();
}

void Logins::sweep(int64_t mono) {
    MutexLock lock(mutex_);
    std::erase_if(challenges_, [mono](const auto& entry) { return entry.second < mono; });
    std::erase_if(failures_, [mono](const auto& entry) {
        const int64_t until = entry.second.blocked_until_ms;
        return until != 0 && until < mono && mono - until > kLoginFailureKeepMs;
    });
    std::erase_if(sessions_,
                  [mono](const auto& entry) { return mono - entry.second.last_used_ms > kSessionIdleMs; });
}

std::map<std::string, LoginSession> Logins::sessions() const {
    MutexLock lock(mutex_);
    return sessions_;
}

std::map<std::string, int64_t> Logins::challenges() const {
    MutexLock lock(mutex_);
    return challenges_;
}

std::map<std::string, LoginFailures> Logins::failures() const {
    MutexLock lock(mutex_);
    return failures_;
}

void Logins::put_session(const LoginSession& session) {
    MutexLock lock(mutex_);
    sessions_[session.token] = session;
}

void Logins::put_challenge(const std::string& challenge, int64_t expiry_ms) {
    MutexLock lock(mutex_);
    challenges_[challenge] = expiry_ms;
}

void Logins::put_failures(const std::string& address, const LoginFailures& record) {
    MutexLock lock(mutex_);
    failures_[address] = record;
}

void Logins::clear_sessions() {
    MutexLock lock(mutex_);
    sessions_.clear();
}

void Logins::clear() {
    MutexLock lock(mutex_);
    sessions_.clear();
    challenges_.clear();
    failures_.clear();
}

}  // namespace zelto
