// What the WMA decoder's AVX2 and AVX-512 kernels share beyond codecpack's x86_kernels.h: the Q30
// product of 32-bit lanes. Included only by the files of this folder, which build on x86-64 alone.
#pragma once

#include <cstdint>

#include "x86_kernels.h"

// The shared helpers' attributes under this folder's names.
#define WMA_AVX2_INLINE CODECPACK_AVX2_INLINE
#define WMA_AVX512_INLINE CODECPACK_AVX512_INLINE

namespace codecpack::wma::x86 {

using codecpack::x86::joinHalves;
using codecpack::x86::load;
using codecpack::x86::store;

// (a b) >> 30 in every lane on the exact 64-bit product, cut to 32 bits: the logical shift leaves the
// same low 32 bits as the arithmetic one. The odd lanes' products reach their words from the high
// halves of the products shifted left by 2 (the same bits), the odd words moved down by shuffles,
// which spares two of the shifts.
WMA_AVX2_INLINE __m256i mul30(__m256i a, __m256i b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 30);
    const __m256i odd =
        _mm256_slli_epi64(_mm256_mul_epi32(_mm256_shuffle_epi32(a, 0xF5), _mm256_shuffle_epi32(b, 0xF5)), 2);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

}  // namespace codecpack::wma::x86
