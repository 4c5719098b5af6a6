/*
 * Computes HMAC-SHA256. The constructor absorbs the padded key into an inner and an outer SHA-256
 * context once, and each mac() call copies those contexts and finishes them for one message.
 */
#include "crypto/hmac.h"

#include <cstring>

#include "base/wipe.h"

namespace zelto {
namespace {

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5c;

}  // namespace

HmacSha256::HmacSha256(const void* key, size_t key_len) {
    uint8_t block_key[kSha256BlockSize] = {};
    // Keys longer than 64 bytes become their 32-byte digest, and the rest of block_key stays zero.
    if (key_len > kSha256BlockSize) {
        Sha256Digest hashed = sha256(key, key_len);
        std::memcpy(block_key, hashed.data(), hashed.size());
        secure_wipe(hashed.data(), hashed.size());
    } else if (key_len > 0) {
        std::memcpy(block_key, key, key_len);
    }

    uint8_t pad[kSha256BlockSize];
    for (size_t i = 0; i < kSha256BlockSize; ++i) pad[i] = block_key[i] ^ kInnerPad;
    inner_.update(pad, sizeof(pad));
    for (size_t i = 0; i < kSha256BlockSize; ++i) pad[i] = block_key[i] ^ kOuterPad;
    outer_.update(pad, sizeof(pad));

    secure_wipe(block_key, sizeof(block_key));
    secure_wipe(pad, sizeof(pad));
}

std::array<uint8_t, 32> HmacSha256::mac(const void* msg, size_t msg_len) const {
    // Working on copies keeps mac() const and lets one object authenticate many messages.
    Sha256 inner = inner_;
    inner.update(msg, msg_len);
    Sha256Digest inner_digest = inner.final();

    Sha256 outer = outer_;
    outer.update(inner_digest.data(), inner_digest.size());
    secure_wipe(inner_digest.data(), inner_digest.size());
    return outer.final();
}

std::array<uint8_t, 32> hmac_sha256(const void* key, size_t key_len, const void* msg, size_t msg_len) {
    return HmacSha256(key, key_len).mac(msg, msg_len);
}

std::array<uint8_t, 32> hmac_sha256(const std::vector<uint8_t>& key, const std::string& message) {
    return hmac_sha256(key.data(), key.size(), message.data(), message.size());
}

}  // namespace zelto
