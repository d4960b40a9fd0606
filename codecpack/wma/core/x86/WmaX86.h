// What the WMA decoder's AVX2 and AVX-512 kernels share: the intrinsics, the inline attributes of
// their helpers, unaligned loads and stores, and the Q30 product of 32-bit lanes. Included only by the
// files of this folder, which build on x86-64 alone.
#pragma once

#include <cstdint>

// GCC 12 takes the AVX-512 intrinsics' deliberately undefined pass-through operand for an
// uninitialised read once they are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a GCC-only warning group, unknown to clang
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "cpu.h"

#define WMA_AVX2_INLINE __attribute__((always_inline, target(CODECPACK_AVX2_FEATURES))) inline
#define WMA_AVX512_INLINE __attribute__((always_inline, target(CODECPACK_AVX512_FEATURES))) inline

namespace codecpack::wma::x86 {

WMA_AVX2_INLINE __m256i load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
WMA_AVX2_INLINE void store(int32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The words of the low halves of the 64-bit lanes (even) and of the high halves (odd) put back into
// their lanes.
WMA_AVX2_INLINE __m256i joinHalves(__m256i even, __m256i odd) {
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// (a b) >> 30 in every lane on the exact 64-bit product, cut to 32 bits: the logical shift leaves the
// same low 32 bits as the arithmetic one.
WMA_AVX2_INLINE __m256i mul30(__m256i a, __m256i b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 30);
    const __m256i odd =
        _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 30);
    return joinHalves(even, odd);
}

}  // namespace codecpack::wma::x86
