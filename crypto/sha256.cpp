/*
 * Implements SHA-256. update() fills a 64-byte buffer and hands whole blocks, straight from the
 * input where possible, to compress_blocks(). That picks the SHA-NI kernel when the CPU reports it
 * and the portable compression otherwise. final() pads the buffered tail with the bit length,
 * writes the chaining words big-endian and resets the object. The round constants defined here
 * serve both kernels.
 */
#include "crypto/sha256.h"

#include <algorithm>
#include <cstring>

#include "base/wipe.h"
#include "crypto/cpu_features.h"
#include "crypto/endian.h"
#include "crypto/kernels.h"

namespace zelto {

// FIPS 180-4 4.2.2: first 32 bits of the fractional parts of the cube roots
// of the first 64 primes.
alignas(64) const uint32_t kernels::kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

using kernels::kSha256RoundConstants;

constexpr size_t kLengthFieldSize = 8;
constexpr uint8_t kPadMarker = 0x80;

// n must be 1..31 or a shift reaches 32 bits; every call here passes a constant in that range.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// total_bytes_ is left as is; only chaining words and buffered bytes are wiped.
Sha256::~Sha256() {
    secure_wipe(h_.data(), sizeof(h_));
    secure_wipe(buf_.data(), buf_.size());
}

void Sha256::reset() {
    std::copy(std::begin(kernels::kSha256InitialHash), std::end(kernels::kSha256InitialHash), h_.begin());
    total_bytes_ = 0;
    // Clearing the buffer keeps the previous message's tail out of a reused or copied object.
    buf_.fill(0);
    buf_len_ = 0;
}

void Sha256::compress_blocks(const uint8_t* p, size_t n_blocks) {
    // update() passes zero when the input holds no whole block; the CPU check is repeated on each
    // call.
    if (n_blocks == 0) return;
    if (crypto_has(kCryptoShaNi)) {
        kernels::sha256_blocks_shani(h_.data(), p, n_blocks);
    } else {
        kernels::sha256_blocks_portable(h_.data(), p, n_blocks);
    }
}

// FIPS 180-4 6.2.2: the compression function, applied to whole blocks read
// straight from `p`.
void kernels::sha256_blocks_portable(uint32_t hash[8], const uint8_t* p, size_t n_blocks) {
    uint32_t w[64];
    for (; n_blocks > 0; --n_blocks, p += kSha256BlockSize) {
        // Message words are read big-endian.
        for (int t = 0; t < 16; ++t) w[t] = load_be32(p + 4 * t);
#pragma GCC unroll 16
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3];
        uint32_t e = hash[4], f = hash[5], g = hash[6], h = hash[7];
        // Unrolled so the eight working variables stay in registers instead
        // of being shifted down by moves each round.
#pragma GCC unroll 64
        for (int t = 0; t < 64; ++t) {
            uint32_t big_s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            uint32_t ch = (e & f) ^ (~e & g);
            uint32_t t1 = h + big_s1 + ch + kSha256RoundConstants[t] + w[t];
            uint32_t big_s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            uint32_t t2 = big_s0 + maj;
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the incoming chaining value, not stored over it.
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
        hash[5] += f;
        hash[6] += g;
        hash[7] += h;
    }
    secure_wipe(w, sizeof(w));
}

void Sha256::update(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Counts buffered bytes too; final() needs the full message length.
    total_bytes_ += len;
    if (buf_len_ > 0) {
        size_t take = std::min(len, kSha256BlockSize - buf_len_);
        std::memcpy(buf_.data() + buf_len_, p, take);
        buf_len_ += take;
        p += take;
        len -= take;
        // Still short of a block, e.g. 10 buffered plus 20 new gives 30, so nothing is compressed
        // yet.
        if (buf_len_ < kSha256BlockSize) return;
        compress_blocks(buf_.data(), 1);
        buf_len_ = 0;
    }
    size_t whole = len / kSha256BlockSize;
    // Whole blocks go straight from the caller's memory without copying.
    compress_blocks(p, whole);
    p += whole * kSha256BlockSize;
    len -= whole * kSha256BlockSize;
    // At most 63 bytes remain here, so buf_len_ stays below 64 between calls.
    if (len > 0) {
        std::memcpy(buf_.data(), p, len);
        buf_len_ = len;
    }
}

// FIPS 180-4 5.1.1: append 0x80, zeros up to 56 bytes in the last block,
// then the message length in bits as a 64-bit big-endian number.
Sha256Digest Sha256::final() {
    uint64_t bit_len = total_bytes_ * 8;
    // buf_len_ is below 64, so the marker always fits.
    buf_[buf_len_++] = kPadMarker;
    // Over 56 bytes leaves no room for the 8-byte length. E.g. 56 buffered becomes 57 with the
    // marker, so this block is zero-filled and compressed, and the length goes in a fresh block.
    // With 55 buffered the length just fits.
    if (buf_len_ > kSha256BlockSize - kLengthFieldSize) {
        std::memset(buf_.data() + buf_len_, 0, kSha256BlockSize - buf_len_);
        compress_blocks(buf_.data(), 1);
        buf_len_ = 0;
    }
    std::memset(buf_.data() + buf_len_, 0, kSha256BlockSize - kLengthFieldSize - buf_len_);
    // i = 0 writes the lowest byte at offset 63, giving big-endian bytes 56..63.
    for (size_t i = 0; i < kLengthFieldSize; ++i) {
        buf_[kSha256BlockSize - 1 - i] = static_cast<uint8_t>(bit_len >> (8 * i));
    }
    compress_blocks(buf_.data(), 1);

    Sha256Digest out;
    for (size_t i = 0; i < h_.size(); ++i) store_be32(out.data() + 4 * i, h_[i]);
    // Resetting clears the chaining words so the object can hash a new message.
    reset();
    return out;
}

Sha256Digest sha256(const void* data, size_t len) {
    Sha256 ctx;
    ctx.update(data, len);
    return ctx.final();
}

}  // namespace zelto
