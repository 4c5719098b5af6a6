// SHA-256 (FIPS 180-4) with the SHA extensions: SHA256RNDS2 runs two rounds
// on the state split as (A,B,E,F) and (C,D,G,H); SHA256MSG1/MSG2 compute the
// message schedule four words at a time.

#include "crypto/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define ZELTO_SHANI __attribute__((target("sha,sse4.1")))
#define ZELTO_SHANI_INLINE __attribute__((target("sha,sse4.1"), always_inline)) inline

namespace zelto::kernels {
namespace {

// Reverses the bytes of each 32-bit word: message words are big-endian.
ZELTO_SHANI_INLINE __m128i load_be_words(const uint8_t* p) {
    const __m128i swap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), swap);
}

// Chaining words a..h to the instruction's layout: abef holds F,E,B,A from
// element 0 up, cdgh holds H,G,D,C.
ZELTO_SHANI_INLINE void to_rounds_layout(__m128i abcd, __m128i efgh, __m128i& abef, __m128i& cdgh) {
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xb1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
    abef = _mm_alignr_epi8(badc, hgfe, 8);
    cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);
}

ZELTO_SHANI_INLINE void from_rounds_layout(__m128i abef, __m128i cdgh, __m128i& abcd, __m128i& efgh) {
    const __m128i abef_rev = _mm_shuffle_epi32(abef, 0x1b);  // A,B,E,F
    const __m128i ghcd = _mm_shuffle_epi32(cdgh, 0xb1);      // G,H,C,D
    abcd = _mm_blend_epi16(abef_rev, ghcd, 0xf0);
    efgh = _mm_alignr_epi8(ghcd, abef_rev, 8);
}

// The 64 rounds of one block whose message words W0..W15 are in m0..m3,
// without the final addition of the chaining value.
ZELTO_SHANI_INLINE void rounds64(__m128i& abef, __m128i& cdgh, __m128i m0, __m128i m1, __m128i m2,
                                 __m128i m3) {
    __m128i m[4] = {m0, m1, m2, m3};
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        __m128i wk = _mm_add_epi32(
            m[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * i)));
        // Two rounds turn (A,B,E,F) into the next (C,D,G,H), so the two
        // registers swap roles each call and are back in place after two.
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
        wk = _mm_shuffle_epi32(wk, 0x0e);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        if (i < 12) {
            // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16] for the four
            // words that replace m[i & 3].
            const __m128i w_minus7 = _mm_alignr_epi8(m[(i + 3) & 3], m[(i + 2) & 3], 4);
            const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(m[i & 3], m[(i + 1) & 3]), w_minus7);
            m[i & 3] = _mm_sha256msg2_epu32(partial, m[(i + 3) & 3]);
        }
    }
}

}  // namespace

ZELTO_SHANI void sha256_blocks_shani(uint32_t h[8], const uint8_t* p, size_t n_blocks) {
    __m128i abef, cdgh;
    to_rounds_layout(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), abef, cdgh);
    for (; n_blocks > 0; --n_blocks, p += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        rounds64(abef, cdgh, load_be_words(p), load_be_words(p + 16), load_be_words(p + 32),
                 load_be_words(p + 48));
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    __m128i abcd, efgh;
    from_rounds_layout(abef, cdgh, abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), efgh);
}

ZELTO_SHANI void pbkdf2_sha256_rounds_shani(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8],
                                            uint32_t t[8], uint32_t count) {
    __m128i in_abef, in_cdgh, out_abef, out_cdgh;
    to_rounds_layout(_mm_loadu_si128(reinterpret_cast<const __m128i*>(inner)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(inner + 4)), in_abef, in_cdgh);
    to_rounds_layout(_mm_loadu_si128(reinterpret_cast<const __m128i*>(outer)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(outer + 4)), out_abef, out_cdgh);
    // Both HMAC halves hash one block: a 32-byte digest after the 64-byte
    // key block, so the padding words are fixed (0x80, then 96 bytes in bits).
    const __m128i pad_lo = _mm_setr_epi32(static_cast<int>(0x80000000u), 0, 0, 0);
    const __m128i pad_hi = _mm_setr_epi32(0, 0, 0, (64 + 32) * 8);

    __m128i u_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    __m128i u_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 4));
    __m128i t_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    __m128i t_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 4));
    for (; count > 0; --count) {
        __m128i abef = in_abef, cdgh = in_cdgh;
        rounds64(abef, cdgh, u_lo, u_hi, pad_lo, pad_hi);
        from_rounds_layout(_mm_add_epi32(abef, in_abef), _mm_add_epi32(cdgh, in_cdgh), u_lo, u_hi);
        abef = out_abef;
        cdgh = out_cdgh;
        rounds64(abef, cdgh, u_lo, u_hi, pad_lo, pad_hi);
        from_rounds_layout(_mm_add_epi32(abef, out_abef), _mm_add_epi32(cdgh, out_cdgh), u_lo, u_hi);
        t_lo = _mm_xor_si128(t_lo, u_lo);
        t_hi = _mm_xor_si128(t_hi, u_hi);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), u_lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 4), u_hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), t_lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4), t_hi);
}

}  // namespace zelto::kernels

#else  // other CPUs: detection never selects this kernel

namespace zelto::kernels {

void sha256_blocks_shani(uint32_t h[8], const uint8_t* p, size_t n_blocks) {
    sha256_blocks_portable(h, p, n_blocks);
}

void pbkdf2_sha256_rounds_shani(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8],
                                uint32_t t[8], uint32_t count) {
    pbkdf2_sha256_rounds_portable(inner, outer, u, t, count);
}

}  // namespace zelto::kernels
#endif
