// ChaCha20 (RFC 8439) sixteen blocks at a time with AVX-512: vector i holds
// state word i of sixteen consecutive blocks, so a round is plain lane-wise
// arithmetic and only the output needs a transpose.

#include "crypto/kernels.h"

#if defined(__x86_64__)

#include <cstring>

#include "base/wipe.h"
#include "crypto/avx512.h"
#include "crypto/endian.h"

namespace zelto::kernels {
namespace {

constexpr size_t kLanes = 16;
constexpr size_t kGroupBytes = kLanes * 64;
constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

template <int N>
ZELTO_AVX512_INLINE __m512i rotl(__m512i x) {
    return _mm512_rol_epi32(x, N);
}

ZELTO_AVX512_INLINE void quarter_round(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    a = _mm512_add_epi32(a, b);
    d = rotl<16>(_mm512_xor_si512(d, a));
    c = _mm512_add_epi32(c, d);
    b = rotl<12>(_mm512_xor_si512(b, c));
    a = _mm512_add_epi32(a, b);
    d = rotl<8>(_mm512_xor_si512(d, a));
    c = _mm512_add_epi32(c, d);
    b = rotl<7>(_mm512_xor_si512(b, c));
}

// XORs the keystream of blocks counter .. counter+15 into 1024 bytes at buf.
ZELTO_AVX512 void xor_group(const uint32_t s[16], uint32_t counter, uint8_t* buf) {
    // Lane k counts block counter + k; the 32-bit add wraps per lane, so the
    // counter never carries into the nonce word beside it.
    const __m512i counters =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(counter)),
                         _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    __m512i x[16];
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) x[i] = _mm512_set1_epi32(static_cast<int>(s[i]));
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
        x[i] = _mm512_add_epi32(x[i], i == 12 ? counters : _mm512_set1_epi32(static_cast<int>(s[i])));
    }

    // Transpose: interleaving 32- then 64-bit elements leaves, in each
    // 128-bit lane k of u[g][j], words 4g..4g+3 of block 4k+j.
    __m512i u[4][4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        const __m512i t0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
        const __m512i t1 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
        const __m512i t2 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
        const __m512i t3 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
        u[g][0] = _mm512_unpacklo_epi64(t0, t2);
        u[g][1] = _mm512_unpackhi_epi64(t0, t2);
        u[g][2] = _mm512_unpacklo_epi64(t1, t3);
        u[g][3] = _mm512_unpackhi_epi64(t1, t3);
    }
    // Then gather lane k of u[0..3][j] into the 64 bytes of block 4k+j.
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        const __m512i v0 = _mm512_shuffle_i32x4(u[0][j], u[1][j], 0x44);
        const __m512i v1 = _mm512_shuffle_i32x4(u[0][j], u[1][j], 0xee);
        const __m512i v2 = _mm512_shuffle_i32x4(u[2][j], u[3][j], 0x44);
        const __m512i v3 = _mm512_shuffle_i32x4(u[2][j], u[3][j], 0xee);
        const __m512i blocks[4] = {
            _mm512_shuffle_i32x4(v0, v2, 0x88),
            _mm512_shuffle_i32x4(v0, v2, 0xdd),
            _mm512_shuffle_i32x4(v1, v3, 0x88),
            _mm512_shuffle_i32x4(v1, v3, 0xdd),
        };
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            uint8_t* p = buf + 64 * (4 * k + j);
            _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), blocks[k]));
        }
    }
}

}  // namespace

ZELTO_AVX512 void chacha20_xor_avx512(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12],
                                      uint8_t* buf, size_t len) {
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
    secure_wipe(s, sizeof(s));
    // Every AVX-512 CPU has AVX2; its kernel finishes the short rest.
    if (len > 0) chacha20_xor_avx2(key, counter, nonce, buf, len);
}

}  // namespace zelto::kernels

#else  // other CPUs: detection never selects this kernel

namespace zelto::kernels {

void chacha20_xor_avx512(const uint8_t key[32], uint32_t counter, const uint8_t nonce[12], uint8_t* buf,
                         size_t len) {
    chacha20_xor_portable(key, counter, nonce, buf, len);
}

}  // namespace zelto::kernels
#endif
