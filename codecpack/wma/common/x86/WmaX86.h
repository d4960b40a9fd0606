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
// same low 32 bits as the arithmetic one.
WMA_AVX2_INLINE __m256i mul30(__m256i a, __m256i b) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 30);
    const __m256i odd =
        _mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32)), 30);
    return joinHalves(even, odd);
}

}  // namespace codecpack::wma::x86
