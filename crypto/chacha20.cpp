/*
 * Computes ChaCha20 blocks and XORs the ChaCha20 keystream into buffers in place. chacha20_block
 * and the portable kernel both build the 16-word state with init_state and run block_words on it.
 * chacha20_xor reads active_crypto_features and picks the AVX-512 kernel first, then AVX2, then
 * the portable loop. Every temporary state, keystream and tail buffer is cleared with secure_wipe
 * before return.
 */
#include "crypto/chacha20.h"

#include "base/wipe.h"
#include "crypto/cpu_features.h"
#include "crypto/endian.h"
#include "crypto/kernels.h"

namespace zelto {
namespace {

// Sixteen 32-bit words make up one 64-byte block.
constexpr size_t kStateWords = 16;
// Each pass of the loop does four column and four diagonal quarter rounds, so ten passes give the
// 20 rounds of RFC 8439.
constexpr int kDoubleRounds = 10;

// RFC 8439 2.3: the constant words spell "expand 32-byte k" little-endian.
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// Callers pass only 16, 12, 8 or 7, so neither shift count is 0 or 32, which would be undefined
// for a 32-bit value.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

// Word layout: 0-3 constants, 4-11 the key as eight little-endian words, 12 the block counter,
// 13-15 the nonce as three little-endian words; load_le32 keeps this the same on any host byte
// order.
void init_state(uint32_t* s, const uint8_t* key, uint32_t counter, const uint8_t* nonce) {
    for (int i = 0; i < 4; ++i) s[i] = kSigma[i];
    for (int i = 0; i < 8; ++i) s[4 + i] = load_le32(key + 4 * i);
    s[12] = counter;
    for (int i = 0; i < 3; ++i) s[13 + i] = load_le32(nonce + 4 * i);
}

// RFC 8439 2.3: 20 rounds, then add the input state word by word.
void block_words(const uint32_t* in, uint32_t* out) {
    // The rounds work on a copy so the untouched input is still there for the final addition.
    for (size_t i = 0; i < kStateWords; ++i) out[i] = in[i];
    for (int r = 0; r < kDoubleRounds; ++r) {
        quarter_round(out, 0, 4, 8, 12);
        quarter_round(out, 1, 5, 9, 13);
        quarter_round(out, 2, 6, 10, 14);
        quarter_round(out, 3, 7, 11, 15);
        quarter_round(out, 0, 5, 10, 15);
        quarter_round(out, 1, 6, 11, 12);
        quarter_round(out, 2, 7, 8, 13);
        quarter_round(out, 3, 4, 9, 14);
    }
    // Adding the input back is the feed-forward; without it the rounds could be run backwards from
    // the output to the key.
    for (size_t i = 0; i < kStateWords; ++i) out[i] += in[i];
}

}  // namespace

void chacha20_block(const uint8_t key[kChaCha20KeySize], uint32_t counter,
                    const uint8_t nonce[kChaCha20NonceSize], uint8_t out[kChaCha20BlockSize]) {
    uint32_t state[kStateWords];
    uint32_t ks[kStateWords];
    init_state(state, key, counter, nonce);
    block_words(state, ks);
    for (size_t i = 0; i < kStateWords; ++i) store_le32(out + 4 * i, ks[i]);
    secure_wipe(state, sizeof(state));
    secure_wipe(ks, sizeof(ks));
}

void chacha20_xor(const uint8_t key[kChaCha20KeySize], uint32_t counter,
                  const uint8_t nonce[kChaCha20NonceSize], uint8_t* buf, size_t len) {
    // Returns before feature detection, so a null buffer with length 0 is never touched.
    if (len == 0) return;
    const uint32_t features = active_crypto_features();
    if (features & kCryptoAvx512) {
        kernels::chacha20_xor_avx512(key, counter, nonce, buf, len);
    } else if (features & kCryptoAvx2) {
        kernels::chacha20_xor_avx2(key, counter, nonce, buf, len);
    } else {
        kernels::chacha20_xor_portable(key, counter, nonce, buf, len);
    }
}

namespace kernels {

void chacha20_xor_portable(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t* buf,
                           size_t len) {
    if (len == 0) return;
    uint32_t state[kStateWords];
    uint32_t ks[kStateWords];
    init_state(state, key, counter, nonce);

    // Whole blocks are XORed word by word straight in the caller's buffer.
    while (len >= kChaCha20BlockSize) {
        block_words(state, ks);
        // Each keystream word is XORed into four buffer bytes read and written little-endian, so
        // the buffer needs no alignment.
        for (size_t i = 0; i < kStateWords; ++i) store_le32(buf + 4 * i, load_le32(buf + 4 * i) ^ ks[i]);
        ++state[12];  // wraps modulo 2^32; the nonce words stay as they are
        buf += kChaCha20BlockSize;
        len -= kChaCha20BlockSize;
    }
    // A partial last block gets a full keystream block in tail, and only len bytes are XORed; e.g.
    // 100 bytes take one whole block, then 36 bytes from block counter+1, and nothing past buf is
    // written.
    if (len > 0) {
        uint8_t tail[kChaCha20BlockSize];
        block_words(state, ks);
        for (size_t i = 0; i < kStateWords; ++i) store_le32(tail + 4 * i, ks[i]);
        for (size_t i = 0; i < len; ++i) buf[i] ^= tail[i];
        secure_wipe(tail, sizeof(tail));
    }
    secure_wipe(state, sizeof(state));
    secure_wipe(ks, sizeof(ks));
}

}  // namespace kernels
}  // namespace zelto
