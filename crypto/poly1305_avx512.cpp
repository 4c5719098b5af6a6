// Poly1305 (RFC 8439 2.5) eight blocks at a time with AVX-512. Lane j
// accumulates blocks j, j+8, j+16, ... in five 26-bit limbs, multiplied by
// r^8 per step; the last step multiplies lane j by r^(8-j) instead, so the
// sum of the lanes is the ordinary Horner result.

#include "crypto/kernels.h"

#if defined(__x86_64__)

#include "crypto/avx512.h"

namespace zelto::kernels {
namespace {

using u128 = unsigned __int128;

struct Limbs {
    __m512i v[5];
};

// Adds the 16-byte blocks p[0..7], one per lane, as 26-bit limbs with 2^128
// set in each.
ZELTO_AVX512_INLINE void add_blocks(Limbs& acc, const uint8_t* p) {
    const __m512i mask = _mm512_set1_epi64(0x3ffffff);
    const __m512i a = _mm512_loadu_si512(p);
    const __m512i b = _mm512_loadu_si512(p + 64);
    const __m512i lo = _mm512_permutex2var_epi64(a, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), b);
    const __m512i hi = _mm512_permutex2var_epi64(a, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), b);
    acc.v[0] = _mm512_add_epi64(acc.v[0], _mm512_and_si512(lo, mask));
    acc.v[1] = _mm512_add_epi64(acc.v[1], _mm512_and_si512(_mm512_srli_epi64(lo, 26), mask));
    acc.v[2] = _mm512_add_epi64(
        acc.v[2],
        _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 52), _mm512_slli_epi64(hi, 12)), mask));
    acc.v[3] = _mm512_add_epi64(acc.v[3], _mm512_and_si512(_mm512_srli_epi64(hi, 14), mask));
    acc.v[4] =
        _mm512_add_epi64(acc.v[4], _mm512_or_si512(_mm512_srli_epi64(hi, 40), _mm512_set1_epi64(1 << 24)));
}

ZELTO_AVX512_INLINE __m512i mul(__m512i x, __m512i y) { return _mm512_mul_epu32(x, y); }
ZELTO_AVX512_INLINE __m512i add(__m512i x, __m512i y) { return _mm512_add_epi64(x, y); }

// a = a * r mod 2^130 - 5 per lane, limbs left slightly above 26 bits.
// s holds 5 * r for limbs 1..4: limb products that reach 2^130 fold back
// times 5.
ZELTO_AVX512_INLINE void multiply(Limbs& a, const Limbs& r, const Limbs& s) {
    const __m512i mask = _mm512_set1_epi64(0x3ffffff);
    const __m512i *h = a.v, *rv = r.v, *sv = s.v;
    __m512i d0 = add(add(add(mul(h[0], rv[0]), mul(h[1], sv[4])), add(mul(h[2], sv[3]), mul(h[3], sv[2]))),
                     mul(h[4], sv[1]));
    __m512i d1 = add(add(add(mul(h[0], rv[1]), mul(h[1], rv[0])), add(mul(h[2], sv[4]), mul(h[3], sv[3]))),
                     mul(h[4], sv[2]));
    __m512i d2 = add(add(add(mul(h[0], rv[2]), mul(h[1], rv[1])), add(mul(h[2], rv[0]), mul(h[3], sv[4]))),
                     mul(h[4], sv[3]));
    __m512i d3 = add(add(add(mul(h[0], rv[3]), mul(h[1], rv[2])), add(mul(h[2], rv[1]), mul(h[3], rv[0]))),
                     mul(h[4], sv[4]));
    __m512i d4 = add(add(add(mul(h[0], rv[4]), mul(h[1], rv[3])), add(mul(h[2], rv[2]), mul(h[3], rv[1]))),
                     mul(h[4], rv[0]));

    // Two carry chains side by side (0->1->2, 3->4->0->1), then the last steps.
    __m512i c = _mm512_srli_epi64(d0, 26);
    d0 = _mm512_and_si512(d0, mask);
    d1 = add(d1, c);
    c = _mm512_srli_epi64(d3, 26);
    d3 = _mm512_and_si512(d3, mask);
    d4 = add(d4, c);

    c = _mm512_srli_epi64(d1, 26);
    d1 = _mm512_and_si512(d1, mask);
    d2 = add(d2, c);
    c = _mm512_srli_epi64(d4, 26);
    d4 = _mm512_and_si512(d4, mask);
    d0 = add(d0, add(c, _mm512_slli_epi64(c, 2)));

    c = _mm512_srli_epi64(d2, 26);
    d2 = _mm512_and_si512(d2, mask);
    d3 = add(d3, c);
    c = _mm512_srli_epi64(d0, 26);
    d0 = _mm512_and_si512(d0, mask);
    d1 = add(d1, c);

    c = _mm512_srli_epi64(d3, 26);
    d3 = _mm512_and_si512(d3, mask);
    d4 = add(d4, c);

    a.v[0] = d0;
    a.v[1] = d1;
    a.v[2] = d2;
    a.v[3] = d3;
    a.v[4] = d4;
}

}  // namespace

ZELTO_AVX512 void poly1305_blocks_avx512(uint64_t h[3], const uint32_t powers[8][5], const uint8_t* p,
                                         size_t n_blocks) {
    if (n_blocks == 0) return;
    Limbs r8, s8, r_last, s_last;
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) {
        r8.v[i] = _mm512_set1_epi64(powers[7][i]);
        s8.v[i] = _mm512_set1_epi64(uint64_t{powers[7][i]} * 5);
        // Lane j takes r^(8-j) = powers[7-j].
        r_last.v[i] = _mm512_set_epi64(powers[0][i], powers[1][i], powers[2][i], powers[3][i], powers[4][i],
                                       powers[5][i], powers[6][i], powers[7][i]);
        s_last.v[i] = _mm512_add_epi64(r_last.v[i], _mm512_slli_epi64(r_last.v[i], 2));
    }

    // The running accumulator enters lane 0, in front of block 0.
    const uint64_t mask = 0x3ffffff;
    const uint64_t start[5] = {h[0] & mask, (h[0] >> 26) & mask, ((h[0] >> 52) | (h[1] << 12)) & mask,
                               (h[1] >> 14) & mask, (h[1] >> 40) | (h[2] << 24)};
    Limbs a;
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) a.v[i] = _mm512_maskz_set1_epi64(1, static_cast<long long>(start[i]));

    for (; n_blocks > 8; n_blocks -= 8, p += 128) {
        add_blocks(a, p);
        multiply(a, r8, s8);
    }
    add_blocks(a, p);
    multiply(a, r_last, s_last);

    // Each lane's limbs are below 2^27, so their sums fit easily; rebuild
    // radix 2^64 and fold anything from 2^130 up back in as times 5.
    uint64_t sum[5];
#pragma GCC unroll 5
    for (int i = 0; i < 5; ++i) sum[i] = static_cast<uint64_t>(_mm512_reduce_add_epi64(a.v[i]));
    u128 t = u128{sum[0]} + (u128{sum[1]} << 26) + (u128{sum[2]} << 52);
    uint64_t h0 = static_cast<uint64_t>(t);
    t = (t >> 64) + (u128{sum[3]} << 14) + (u128{sum[4]} << 40);
    uint64_t h1 = static_cast<uint64_t>(t);
    uint64_t h2 = static_cast<uint64_t>(t >> 64);
    const uint64_t fold = (h2 >> 2) * 5;
    h2 &= 3;
    t = u128{h0} + fold;
    h[0] = static_cast<uint64_t>(t);
    t = u128{h1} + static_cast<uint64_t>(t >> 64);
    h[1] = static_cast<uint64_t>(t);
    h[2] = h2 + static_cast<uint64_t>(t >> 64);
}

}  // namespace zelto::kernels

#else  // other CPUs: detection never selects this kernel

namespace zelto::kernels {

// Unreachable: Poly1305 calls this only when the CPU reports AVX-512.
void poly1305_blocks_avx512(uint64_t[3], const uint32_t[8][5], const uint8_t*, size_t) { __builtin_trap(); }

}  // namespace zelto::kernels
#endif
