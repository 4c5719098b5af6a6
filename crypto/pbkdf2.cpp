/*
 * Derives one 32-byte PBKDF2-HMAC-SHA256 block. The first HMAC is computed in one shot. The
 * password then becomes a 64-byte HMAC key block whose inner and outer padded forms are each
 * compressed once. The remaining iterations run in the SHA-NI kernel when the CPU reports it, or
 * the portable one otherwise, on digests held as big-endian words. Key material and intermediate
 * digests are wiped before a multi-iteration return.
 */
#include "crypto/pbkdf2.h"

#include <cstring>

#include "base/wipe.h"
#include "crypto/cpu_features.h"
#include "crypto/endian.h"
#include "crypto/hmac.h"
#include "crypto/kernels.h"
#include "crypto/sha256.h"

namespace zelto {
namespace {

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5c;
constexpr size_t kDigestWords = 8;

// Chaining words after hashing the one block (key ^ pad).
void keyed_state(const uint8_t block_key[kSha256BlockSize], uint8_t pad, uint32_t state[kDigestWords]) {
    uint8_t block[kSha256BlockSize];
    for (size_t i = 0; i < kSha256BlockSize; ++i) block[i] = block_key[i] ^ pad;
    // Starting from the standard initial hash yields exactly SHA-256's state after this one
    // unpadded block.
    std::memcpy(state, kernels::kSha256InitialHash, sizeof(kernels::kSha256InitialHash));
    kernels::sha256_blocks_portable(state, block, 1);
    secure_wipe(block, sizeof(block));
}

}  // namespace

// Each HMAC half is one block: the 32-byte digest and fixed padding.
void kernels::pbkdf2_sha256_rounds_portable(const uint32_t inner[kDigestWords],
                                            const uint32_t outer[kDigestWords], uint32_t u[kDigestWords],
                                            uint32_t t[kDigestWords], uint32_t count) {
    // Bytes 32..63 hold fixed padding for a 96-byte message (key block plus digest); each round
    // rewrites only bytes 0..31.
    uint8_t block[kSha256BlockSize] = {};
    block[32] = 0x80;
    // (64 + 32) * 8 = 768 bits; the length field's upper four bytes stay zero, so a 32-bit store
    // at offset 60 suffices.
    store_be32(block + 60, (kSha256BlockSize + kSha256DigestSize) * 8);
    uint32_t state[kDigestWords];
    for (; count > 0; --count) {
        for (size_t i = 0; i < kDigestWords; ++i) store_be32(block + 4 * i, u[i]);
        std::memcpy(state, inner, sizeof(state));
        kernels::sha256_blocks_portable(state, block, 1);
        // The inner digest is the outer hash's message; it is also 32 bytes, so the same padding
        // block serves.
        for (size_t i = 0; i < kDigestWords; ++i) store_be32(block + 4 * i, state[i]);
        std::memcpy(state, outer, sizeof(state));
        kernels::sha256_blocks_portable(state, block, 1);
        for (size_t i = 0; i < kDigestWords; ++i) {
            u[i] = state[i];
            t[i] ^= state[i];
        }
    }
    secure_wipe(block, sizeof(block));
    secure_wipe(state, sizeof(state));
}

std::array<uint8_t, 32> pbkdf2_sha256(const std::string& password, const std::string& salt,
                                      int32_t iterations) {
    // RFC 8018 5.2: U1 = PRF(P, S || INT(1)); only block 1 is ever needed.
    std::string first_message = salt;
    // INT(1): block index 1 as four big-endian bytes.
    first_message.append({'\0', '\0', '\0', '\1'});
    std::array<uint8_t, 32> u1 =
        hmac_sha256(password.data(), password.size(), first_message.data(), first_message.size());
    // Zero and negative counts also return U1 alone.
    if (iterations <= 1) return u1;

    // RFC 2104: the padded key blocks are hashed once; every later HMAC
    // starts from these two chaining values.
    uint8_t block_key[kSha256BlockSize] = {};
    // Over 64 bytes the key becomes its digest; otherwise it is copied. Either way the rest is
    // zero-padded, and an empty password leaves all zeros.
    if (password.size() > kSha256BlockSize) {
        Sha256Digest hashed = sha256(password.data(), password.size());
        std::memcpy(block_key, hashed.data(), hashed.size());
        secure_wipe(hashed.data(), hashed.size());
    } else if (!password.empty()) {
        std::memcpy(block_key, password.data(), password.size());
    }
    uint32_t inner[kDigestWords], outer[kDigestWords], u[kDigestWords], t[kDigestWords];
    keyed_state(block_key, kInnerPad, inner);
    keyed_state(block_key, kOuterPad, outer);
    // t starts as U1 and then collects the XOR of every later U.
    for (size_t i = 0; i < kDigestWords; ++i) u[i] = t[i] = load_be32(u1.data() + 4 * i);

    // iterations is at least 2 here, so count >= 1; e.g. 1000 iterations leave 999 rounds.
    const uint32_t count = static_cast<uint32_t>(iterations) - 1;
    if (crypto_has(kCryptoShaNi)) {
        kernels::pbkdf2_sha256_rounds_shani(inner, outer, u, t, count);
    } else {
        kernels::pbkdf2_sha256_rounds_portable(inner, outer, u, t, count);
    }

    std::array<uint8_t, 32> out;
    for (size_t i = 0; i < kDigestWords; ++i) store_be32(out.data() + 4 * i, t[i]);
    secure_wipe(block_key, sizeof(block_key));
    secure_wipe(inner, sizeof(inner));
    secure_wipe(outer, sizeof(outer));
    secure_wipe(u, sizeof(u));
    secure_wipe(t, sizeof(t));
    secure_wipe(u1.data(), u1.size());
    return out;
}

}  // namespace zelto
