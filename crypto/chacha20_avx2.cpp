// ChaCha20 (RFC 8439) eight blocks at a time with AVX2: vector i holds state
// word i of eight consecutive blocks.

#include "crypto/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "base/wipe.h"
#include "crypto/endian.h"

#define ZELTO_AVX2 __attribute__((target("avx2")))
#define ZELTO_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace zelto::kernels {
namespace {

constexpr size_t kLanes = 8;
constexpr size_t kGroupBytes = kLanes * 64;
// Below this a rest is cheaper block by block than as a group of eight.
constexpr size_t kPortableTail = 128;
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// Rotations by 16 and 8 move whole bytes, so one byte shuffle does them.
ZELTO_AVX2_INLINE __m256i rotl16(__m256i x) {
    const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                                       4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    return _mm256_shuffle_epi8(x, m);
}

ZELTO_AVX2_INLINE __m256i rotl8(__m256i x) {
    const __m256i m = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4,
                                       5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    return _mm256_shuffle_epi8(x, m);
}

template <int N>
ZELTO_AVX2_INLINE __m256i rotl(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
}

ZELTO_AVX2_INLINE void quarter_round(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    a = _mm256_add_epi32(a, b);
    d = rotl16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d);
    b = rotl<12>(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b);
    d = rotl8(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d);
    b = rotl<7>(_mm256_xor_si256(b, c));
}

// XORs the keystream of blocks counter .. counter+7 into 512 bytes at buf.
ZELTO_AVX2 void xor_group(const uint32_t s[16], uint32_t counter, uint8_t* buf) {
    // The 32-bit lane add wraps, so the counter never carries into the nonce.
    const __m256i counters = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256i x[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) x[i] = _mm256_set1_epi32(static_cast<int>(s[i]));
    x[12] = counters;

    for (int r = 0; r < 10; ++r) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        x[i] = _mm256_add_epi32(x[i], i == 12 ? counters : _mm256_set1_epi32(static_cast<int>(s[i])));
    }

    // Interleaving 32- then 64-bit elements leaves, in 128-bit lane k of
    // u[g][j], words 4g..4g+3 of block 4k+j.
    __m256i u[4][4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        const __m256i t0 = _mm256_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
        const __m256i t1 = _mm256_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
        const __m256i t2 = _mm256_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
        const __m256i t3 = _mm256_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
        u[g][0] = _mm256_unpacklo_epi64(t0, t2);
        u[g][1] = _mm256_unpackhi_epi64(t0, t2);
        u[g][2] = _mm256_unpacklo_epi64(t1, t3);
        u[g][3] = _mm256_unpackhi_epi64(t1, t3);
    }
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        // Block j: low lanes of u[0..3][j]; block 4+j: the high lanes.
        const __m256i out[4] = {
            _mm256_permute2x128_si256(u[0][j], u[1][j], 0x20),
            _mm256_permute2x128_si256(u[2][j], u[3][j], 0x20),
            _mm256_permute2x128_si256(u[0][j], u[1][j], 0x31),
            _mm256_permute2x128_si256(u[2][j], u[3][j], 0x31),
        };
#pragma GCC unroll 4
        for (int h = 0; h < 4; ++h) {
            uint8_t* p = buf + 64 * (j + 4 * (h / 2)) + 32 * (h % 2);
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_xor_si256(v, out[h]));
        }
    }
}

}  // namespace

ZELTO_AVX2 void chacha20_xor_avx2(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12],
                                  uint8_t* buf, size_t len) {
    if (len == 0) return;
    uint32_t s[16];
    for (int i = 0; i < 4; ++i) s[i] = kSigma[i];
    for (int i = 0; i < 8; ++i) s[4 + i] = load_le32(key + 4 * i);
    s[12] = 0;
    for (int i = 0; i < 3; ++i) s[13 + i] = load_le32(nonce + 4 * i);

    while (len >= kGroupBytes) {
        xor_group(s, counter, buf);
        counter += kLanes;
        buf += kGroupBytes;
        len -= kGroupBytes;
    }
    if (len > 0 && len <= kPortableTail) {
        chacha20_xor_portable(key, counter, nonce, buf, len);
    } else if (len > 0) {
        // The short rest goes through a copy so nothing past the caller's
        // buffer is read or written.
        uint8_t tail[kGroupBytes] = {};
        std::memcpy(tail, buf, len);
        xor_group(s, counter, tail);
        std::memcpy(buf, tail, len);
        secure_wipe(tail, sizeof(tail));
    }
    secure_wipe(s, sizeof(s));
}

}  // namespace zelto::kernels

#else  // other CPUs: detection never selects this kernel

namespace zelto::kernels {

void chacha20_xor_avx2(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t* buf,
                       size_t len) {
    chacha20_xor_portable(key, counter, nonce, buf, len);
}

}  // namespace zelto::kernels
#endif
