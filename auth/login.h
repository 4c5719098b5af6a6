// Logins to this node: the records behind session tokens and failed-login
// counts, and the password verifier and proof that both ends compute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelto {

// Sessions kept at once. Every login makes one, and a node without a
// password lets anybody log in, so the table needs a bound; beyond it the
// session used least recently goes, which is almost always one nobody holds
// any more (an honest device uses its token every time it offers).
inline constexpr size_t kMaxLoginSessions = 512;

// A device logged in to this node.
struct LoginSession {
    std::string token;         // 48 lowercase hex digits
    std::string id;            // caller's device id (normalised)
    std::string name;          // caller's device name, at most 48 bytes
    std::string os;            // caller's operating-system word, at most 16 bytes
    std::string ip;            // address the session was last used from
    int64_t last_used_ms = 0;  // monotonic ms of the login or the last use
};

// Wrong proofs from one caller address.
struct LoginFailures {
    int32_t failures = 0;          // since the record was made or the last block began
    int64_t blocked_until_ms = 0;  // monotonic ms; 0 when never blocked
};

// The verifier stored instead of the network password: 64 hex digits.
std::string password_verifier(const std::string& password);

// The proof that a caller knows the password behind `verifier` for one
// challenge: 64 lowercase hex digits.
std::string login_proof(const std::string& verifier, const std::string& challenge);

}  // namespace zelto
