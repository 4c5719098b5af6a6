// Internal: the instruction-set kernels behind the public crypto functions.
// The public functions pick one through active_crypto_features(); tests call
// them through that switch. A kernel may only be called when the CPU offers
// its instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelto::kernels {

// Same contract as chacha20_xor (any length, in place, the 32-bit counter
// wraps without carrying into the nonce).
void chacha20_xor_portable(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t* buf,
                           size_t len);
void chacha20_xor_avx2(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t* buf,
                       size_t len);
void chacha20_xor_avx512(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t* buf,
                         size_t len);

// FIPS 180-4 5.3.3 initial hash value and 4.2.2 round constants.
inline constexpr uint32_t kSha256InitialHash[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};
extern const uint32_t kSha256RoundConstants[64];

// SHA-256 compression of n whole 64-byte blocks into the chaining words h.
void sha256_blocks_portable(uint32_t h[8], const uint8_t* p, size_t n_blocks);
void sha256_blocks_shani(uint32_t h[8], const uint8_t* p, size_t n_blocks);

// PBKDF2-HMAC-SHA256 iterations 2..: with the chaining words of the keyed
// inner and outer hashes, runs `count` rounds of u = HMAC(u), t ^= u on the
// digests held as eight big-endian words.
void pbkdf2_sha256_rounds_portable(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8],
                                   uint32_t t[8], uint32_t count);
void pbkdf2_sha256_rounds_shani(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8],
                                uint32_t t[8], uint32_t count);

// Poly1305 over n_blocks full 16-byte blocks (n_blocks a multiple of 8) with
// the accumulator h in radix 2^64 (h[2] small) and the powers r^1..r^8 of the
// clamped key, each as five 26-bit limbs (powers[i] = r^(i+1)).
void poly1305_blocks_avx512(uint64_t h[3], const uint32_t powers[8][5], const uint8_t* p, size_t n_blocks);

}  // namespace zelto::kernels
