#include "crypto/poly1305.h"

#include <algorithm>
#include <cstring>

#include "base/wipe.h"
#include "crypto/cpu_features.h"
#include "crypto/endian.h"
#include "crypto/kernels.h"

namespace zelto {
namespace {

using u128 = unsigned __int128;

// Below this many blocks, preparing the key powers costs more than the
// vector kernel saves.
constexpr size_t kVectorMinBlocks = 24;
constexpr size_t kVectorLanes = 8;
constexpr uint64_t kLimb26 = 0x3ffffff;

// h = h * r mod 2^130 - 5, partly reduced (h[2] stays below 5). r1 is a
// multiple of 4 after clamping, so the product's bits from 2^128 fold back
// exactly as times 5/4: s1 = r1 + r1 / 4.
inline void multiply(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t r0, uint64_t r1, uint64_t s1) {
    const u128 d0 = u128{h0} * r0 + u128{h1} * s1;
    u128 d1 = u128{h0} * r1 + u128{h1} * r0 + u128{h2} * s1;
    uint64_t d2 = h2 * r0;
    d1 += static_cast<uint64_t>(d0 >> 64);
    d2 += static_cast<uint64_t>(d1 >> 64);
    // Bits from 2^130 up come back times 5, since 2^130 = 5 mod p.
    const uint64_t fold = (d2 >> 2) + (d2 & ~uint64_t{3});
    u128 t = u128{static_cast<uint64_t>(d0)} + fold;
    h0 = static_cast<uint64_t>(t);
    t = u128{static_cast<uint64_t>(d1)} + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    h2 = (d2 & 3) + static_cast<uint64_t>(t >> 64);
}

// h mod 2^130 - 5 for h below 2p, chosen by mask rather than a branch.
inline void reduce_fully(uint64_t& h0, uint64_t& h1, uint64_t& h2) {
    u128 t = u128{h0} + 5;
    const uint64_t g0 = static_cast<uint64_t>(t);
    t = u128{h1} + static_cast<uint64_t>(t >> 64);
    const uint64_t g1 = static_cast<uint64_t>(t);
    const uint64_t g2 = h2 + static_cast<uint64_t>(t >> 64);
    // h + 5 reaches 2^130 exactly when h >= p; then h - p = g - 2^130.
    const uint64_t use_g = 0 - (g2 >> 2);
    h0 = (h0 & ~use_g) | (g0 & use_g);
    h1 = (h1 & ~use_g) | (g1 & use_g);
    h2 = (h2 & ~use_g) | (g2 & 3 & use_g);
}

inline void to_limbs26(uint64_t h0, uint64_t h1, uint64_t h2, uint32_t out[5]) {
    out[0] = static_cast<uint32_t>(h0 & kLimb26);
    out[1] = static_cast<uint32_t>((h0 >> 26) & kLimb26);
    out[2] = static_cast<uint32_t>(((h0 >> 52) | (h1 << 12)) & kLimb26);
    out[3] = static_cast<uint32_t>((h1 >> 14) & kLimb26);
    out[4] = static_cast<uint32_t>((h1 >> 40) | (h2 << 24));
}

}  // namespace

Poly1305::Poly1305(const uint8_t key[kPoly1305KeySize]) {
    // RFC 8439 2.5: r is clamped with 0x0ffffffc0ffffffc0ffffffc0fffffff.
    r_[0] = load_le64(key) & 0x0ffffffc0fffffff;
    r_[1] = load_le64(key + 8) & 0x0ffffffc0ffffffc;
    s_[0] = load_le64(key + 16);
    s_[1] = load_le64(key + 24);
    h_[0] = h_[1] = h_[2] = 0;
    have_powers_ = false;
    wiped_ = false;
    buf_len_ = 0;
}

Poly1305::~Poly1305() {
    if (!wiped_) wipe();
}

void Poly1305::wipe() {
    secure_wipe(r_, sizeof(r_));
    secure_wipe(h_, sizeof(h_));
    secure_wipe(s_, sizeof(s_));
    if (have_powers_) secure_wipe(powers_, sizeof(powers_));
    have_powers_ = false;
    secure_wipe(buf_, sizeof(buf_));
    wiped_ = true;
}

// h = (h + block) * r mod 2^130 - 5, for each 16-byte block at p.
void Poly1305::blocks(const uint8_t* p, size_t n_blocks, uint64_t hibit) {
    if (hibit != 0 && n_blocks >= kVectorMinBlocks && crypto_has(kCryptoAvx512)) {
        if (!have_powers_) {
            uint64_t p0 = r_[0], p1 = r_[1], p2 = 0;
            for (auto& power : powers_) {
                uint64_t f0 = p0, f1 = p1, f2 = p2;
                reduce_fully(f0, f1, f2);
                to_limbs26(f0, f1, f2, power);
                multiply(p0, p1, p2, r_[0], r_[1], r_[1] + (r_[1] >> 2));
            }
            have_powers_ = true;
        }
        const size_t vector_blocks = n_blocks - n_blocks % kVectorLanes;
        kernels::poly1305_blocks_avx512(h_, powers_, p, vector_blocks);
        p += vector_blocks * kPoly1305BlockSize;
        n_blocks -= vector_blocks;
    }

    const uint64_t r0 = r_[0], r1 = r_[1], s1 = r1 + (r1 >> 2);
    uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
    for (; n_blocks > 0; --n_blocks, p += kPoly1305BlockSize) {
        u128 t = u128{h0} + load_le64(p);
        h0 = static_cast<uint64_t>(t);
        t = u128{h1} + load_le64(p + 8) + static_cast<uint64_t>(t >> 64);
        h1 = static_cast<uint64_t>(t);
        h2 += static_cast<uint64_t>(t >> 64) + hibit;
        multiply(h0, h1, h2, r0, r1, s1);
    }
    h_[0] = h0;
    h_[1] = h1;
    h_[2] = h2;
}

void Poly1305::update(const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (buf_len_ > 0) {
        size_t take = std::min(len, kPoly1305BlockSize - buf_len_);
        std::memcpy(buf_ + buf_len_, p, take);
        buf_len_ += take;
        p += take;
        len -= take;
        if (buf_len_ < kPoly1305BlockSize) return;
        blocks(buf_, 1, 1);
        buf_len_ = 0;
    }
    size_t whole = len / kPoly1305BlockSize;
    blocks(p, whole, 1);
    p += whole * kPoly1305BlockSize;
    len -= whole * kPoly1305BlockSize;
    if (len > 0) {
        std::memcpy(buf_, p, len);
        buf_len_ = len;
    }
}

std::array<uint8_t, kPoly1305TagSize> Poly1305::final() {
    if (buf_len_ > 0) {
        // RFC 8439 2.5: a short last block gets a 0x01 byte after its data
        // instead of bit 128.
        buf_[buf_len_] = 1;
        std::memset(buf_ + buf_len_ + 1, 0, kPoly1305BlockSize - buf_len_ - 1);
        blocks(buf_, 1, 0);
        buf_len_ = 0;
    }

    uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2];
    reduce_fully(h0, h1, h2);
    // The tag is (h + s) mod 2^128.
    std::array<uint8_t, kPoly1305TagSize> tag;
    const u128 t = u128{h0} + s_[0];
    store_le64(tag.data(), static_cast<uint64_t>(t));
    store_le64(tag.data() + 8, h1 + s_[1] + static_cast<uint64_t>(t >> 64));
    wipe();
    return tag;
}

}  // namespace zelto
