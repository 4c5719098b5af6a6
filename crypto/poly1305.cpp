#include "crypto/endian.h"
#include "crypto/poly1305.h"

#include <algorithm>
#include <cstring>

#include "crypto/wipe.h"

namespace zelto {
namespace {

constexpr uint32_t kLimbMask = 0x3ffffff;     // 26 bits
constexpr uint32_t kFullBlockBit = 1u << 24;  // bit 128 of the block, in limb 4

}  // namespace

Poly1305::Poly1305(const uint8_t key[kPoly1305KeySize]) {
    // RFC 8439 2.5: r is clamped with 0x0ffffffc0ffffffc0ffffffc0fffffff;
    // the masks below apply that clamp while splitting r into 26-bit limbs.
    r_[0] = load_le32(key + 0) & 0x3ffffff;
    r_[1] = (load_le32(key + 3) >> 2) & 0x3ffff03;
    r_[2] = (load_le32(key + 6) >> 4) & 0x3ffc0ff;
    r_[3] = (load_le32(key + 9) >> 6) & 0x3f03fff;
    r_[4] = (load_le32(key + 12) >> 8) & 0x00fffff;
    for (int i = 0; i < 4; ++i) s_[i] = load_le32(key + 16 + 4 * i);
    std::memset(h_, 0, sizeof(h_));
    std::memset(buf_, 0, sizeof(buf_));
    buf_len_ = 0;
}

Poly1305::~Poly1305() { wipe(); }

void Poly1305::wipe() {
    secure_wipe(r_, sizeof(r_));
    secure_wipe(h_, sizeof(h_));
    secure_wipe(s_, sizeof(s_));
    secure_wipe(buf_, sizeof(buf_));
}

// h = (h + block) * r mod 2^130 - 5, for each 16-byte block at p.
void Poly1305::blocks(const uint8_t* p, size_t n_blocks, uint32_t hibit) {
    const uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2], r3 = r_[3], r4 = r_[4];
    // 2^130 = 5 mod p, so products that overflow limb 4 fold back times 5.
    const uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
    uint32_t h0 = h_[0], h1 = h_[1], h2 = h_[2], h3 = h_[3], h4 = h_[4];

    for (; n_blocks > 0; --n_blocks, p += kPoly1305BlockSize) {
        h0 += load_le32(p + 0) & kLimbMask;
        h1 += (load_le32(p + 3) >> 2) & kLimbMask;
        h2 += (load_le32(p + 6) >> 4) & kLimbMask;
        h3 += (load_le32(p + 9) >> 6) & kLimbMask;
        h4 += (load_le32(p + 12) >> 8) | hibit;

        uint64_t d0 = h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + h4 * s1;
        uint64_t d1 = h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + h4 * s2;
        uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + h4 * s3;
        uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + h4 * s4;
        uint64_t d4 = h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + h4 * r0;

        // Partial carry: leaves every limb within 26 bits plus a small excess.
        d1 += d0 >> 26;
        h0 = static_cast<uint32_t>(d0) & kLimbMask;
        d2 += d1 >> 26;
        h1 = static_cast<uint32_t>(d1) & kLimbMask;
        d3 += d2 >> 26;
        h2 = static_cast<uint32_t>(d2) & kLimbMask;
        d4 += d3 >> 26;
        h3 = static_cast<uint32_t>(d3) & kLimbMask;
        uint64_t c = d4 >> 26;
        h4 = static_cast<uint32_t>(d4) & kLimbMask;
        uint64_t t0 = h0 + c * 5;
        h0 = static_cast<uint32_t>(t0) & kLimbMask;
        h1 += static_cast<uint32_t>(t0 >> 26);
    }
    h_[0] = h0;
    h_[1] = h1;
    h_[2] = h2;
    h_[3] = h3;
    h_[4] = h4;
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
        blocks(buf_, 1, kFullBlockBit);
        buf_len_ = 0;
    }
    size_t whole = len / kPoly1305BlockSize;
    blocks(p, whole, kFullBlockBit);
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

    uint32_t h0 = h_[0], h1 = h_[1], h2 = h_[2], h3 = h_[3], h4 = h_[4];
    // Full carry so every limb is below 2^26.
    uint32_t c = h1 >> 26;
    h1 &= kLimbMask;
    h2 += c;
    c = h2 >> 26;
    h2 &= kLimbMask;
    h3 += c;
    c = h3 >> 26;
    h3 &= kLimbMask;
    h4 += c;
    c = h4 >> 26;
    h4 &= kLimbMask;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= kLimbMask;
    h1 += c;

    // g = h - p = h + 5 - 2^130; take g when it does not go negative, chosen
    // by mask rather than a branch.
    uint32_t g0 = h0 + 5;
    c = g0 >> 26;
    g0 &= kLimbMask;
    uint32_t g1 = h1 + c;
    c = g1 >> 26;
    g1 &= kLimbMask;
    uint32_t g2 = h2 + c;
    c = g2 >> 26;
    g2 &= kLimbMask;
    uint32_t g3 = h3 + c;
    c = g3 >> 26;
    g3 &= kLimbMask;
    uint32_t g4 = h4 + c - (1u << 26);

    uint32_t use_g = (g4 >> 31) - 1;  // all ones when g4 did not borrow
    h0 = (h0 & ~use_g) | (g0 & use_g);
    h1 = (h1 & ~use_g) | (g1 & use_g);
    h2 = (h2 & ~use_g) | (g2 & use_g);
    h3 = (h3 & ~use_g) | (g3 & use_g);
    h4 = (h4 & ~use_g) | (g4 & use_g);

    // Repack into four 32-bit words and add s modulo 2^128.
    uint32_t w0 = h0 | (h1 << 26);
    uint32_t w1 = (h1 >> 6) | (h2 << 20);
    uint32_t w2 = (h2 >> 12) | (h3 << 14);
    uint32_t w3 = (h3 >> 18) | (h4 << 8);

    std::array<uint8_t, kPoly1305TagSize> tag;
    uint64_t f = uint64_t{w0} + s_[0];
    store_le32(tag.data() + 0, static_cast<uint32_t>(f));
    f = uint64_t{w1} + s_[1] + (f >> 32);
    store_le32(tag.data() + 4, static_cast<uint32_t>(f));
    f = uint64_t{w2} + s_[2] + (f >> 32);
    store_le32(tag.data() + 8, static_cast<uint32_t>(f));
    f = uint64_t{w3} + s_[3] + (f >> 32);
    store_le32(tag.data() + 12, static_cast<uint32_t>(f));

    wipe();
    return tag;
}

}  // namespace zelto
