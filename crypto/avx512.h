// <immintrin.h> and the function attributes shared by the AVX-512 kernels.
// Include only from x86-64 code.
#pragma once

// GCC 12 reports the placeholder vectors inside its own AVX-512 intrinsics
// (_mm512_undefined_epi32) as uninitialized; later releases do not.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#define ZELTO_AVX512 __attribute__((target("avx512f,avx512vl")))
// Helpers must melt into their loops: a call would spill every vector.
#define ZELTO_AVX512_INLINE __attribute__((target("avx512f,avx512vl"), always_inline)) inline
