/*
 * Parses and checks the pairing message bodies each side reads, filling the structs from
 * pair_messages.h and setting `error` to a reason that names the first bad member. Nonces, shares
 * and tags go through hex_member, which needs text exactly twice as long as the byte count. The
 * two numbers must be whole and within a fixed range. Each parser stops at the first failure, so
 * `out` may be partly filled when false comes back.
 */
#include "pair/pair_messages.h"

#include <algorithm>
#include <cmath>

#include "base/hex.h"
#include "http/peer_protocol.h"

namespace zelto {
namespace {

// `bytes` bytes written as hex in member `key`.
bool hex_member(const JsonValue& body, const char* key, size_t bytes, uint8_t* out, std::string& error) {
    // A missing or non-string member becomes empty text, and text whose length is not exactly 2 *
    // bytes is never decoded, so every such case reaches the one size check below. For example, a
    // 16-byte nonce needs 32 characters.
    const JsonValue& value = body.get(key);
    const std::string text = value.kind() == JsonKind::String ? value.as_string() : std::string();
    const std::vector<uint8_t> decoded = text.size() == bytes * 2 ? from_hex(text) : std::vector<uint8_t>{};
    if (decoded.size() != bytes) {
        error = std::string("Bad pairing message: ") + key;
        return false;
    }
    // `out` must hold `bytes` bytes, and it is written only on success.
    std::copy(decoded.begin(), decoded.end(), out);
    return true;
}

// Sizes `out` first and decodes straight into its buffer. Because hex_member copies only on
// success, a refused nonce leaves kPairNonceBytes zero bytes.
bool nonce_member(const JsonValue& body, const char* key, std::string& out, std::string& error) {
    out.assign(kPairNonceBytes, '\0');
    return hex_member(body, key, kPairNonceBytes, reinterpret_cast<uint8_t*>(out.data()), error);
}

// Refuses NaN, infinities, fractions such as 2.5, and anything outside [low, high]. `out` is set
// even when false is returned.
bool whole_number(const JsonValue& value, double low, double high, double& out) {
    if (value.kind() != JsonKind::Number) return false;
    out = value.as_number();
    return std::isfinite(out) && out == std::floor(out) && out >= low && out <= high;
}

}  // namespace

bool parse_pair_start(const JsonValue& body, PairStartMessage& out, std::string& error) {
    return nonce_member(body, pair_key::kNonce, out.nonce, error);
}

bool parse_pair_share(const JsonValue& body, PairShareMessage& out, std::string& error) {
    return nonce_member(body, pair_key::kNonce, out.nonce, error) &&
           hex_member(body, pair_key::kShare, out.share.size(), out.share.data(), error);
}

bool parse_pair_confirm(const JsonValue& body, PairConfirmMessage& out, std::string& error) {
    return nonce_member(body, pair_key::kNonce, out.nonce, error) &&
           hex_member(body, pair_key::kTag, out.tag.size(), out.tag.data(), error);
}

bool parse_pair_start_answer(const JsonValue& body, PairStartAnswer& out, std::string& error) {
    if (!nonce_member(body, pair_key::kSession, out.session, error)) return false;
    double expires = 0;
    // 0 ms and anything above kPairCodeLifeMs are refused; handle_peer_start caps what it sends to
    // this same bound.
    if (!whole_number(body.get(pair_key::kExpiresMs), 1, static_cast<double>(kPairCodeLifeMs), expires)) {
        error = "Bad pairing message: expiresMs";
        return false;
    }
    out.expires_ms = static_cast<int64_t>(expires);
    return true;
}

bool parse_pair_share_answer(const JsonValue& body, PairShareAnswer& out, std::string& error) {
    if (!hex_member(body, pair_key::kShare, out.share.size(), out.share.data(), error) ||
        !hex_member(body, pair_key::kTag, out.tag.size(), out.tag.data(), error)) {
        return false;
    }
    double tries = 0;
    // Checked after the share and tag, so a body that is bad in several places reports the earlier
    // member.
    if (!whole_number(body.get(pair_key::kTriesLeft), 0, kPairTries, tries)) {
        error = "Bad pairing message: triesLeft";
        return false;
    }
    out.tries_left = static_cast<int>(tries);
    return true;
}

bool is_pair_session_text(const std::string& text) {
    // Unlike hex_member, this tests each character, and uppercase letters are refused.
    return text.size() == kPairNonceBytes * 2 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace zelto
