// The AVX2 forms of the overlap's kernels (WmaKernels.h): the cross-fade eight samples a side a step
// (the far side's eight read and written reversed), each 32 x 32-bit product exact in 64 bits and
// shifted and cut to 32 bits as the plain code does; and the reversal eight words an end a step. The
// tails shorter than a step run as the plain form. So both give the plain forms' bits.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <cstdint>

#include "WmaKernels.h"
#include "WmaOverlap.h"
#include "WmaX86.h"

namespace codecpack::wma {
namespace {

using namespace x86;

WMA_AVX2_INLINE __m256i reversed(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

}  // namespace

CODECPACK_TARGET_AVX2 void crossFadeAvx2(int32_t* x, int32_t n, const int32_t* cosines, const int32_t* sines,
                                         int32_t g) {
    const __m128i shift = _mm_cvtsi32_si128(g);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i lo = load(x - n + k);
        const __m256i hi = reversed(load(x + n - 8 - k));
        const __m256i c = load(cosines + k);
        const __m256i s = load(sines + k);
        const __m256i minusS = _mm256_sub_epi32(_mm256_setzero_si256(), s);
        const __m256i newLo = _mm256_sra_epi32(_mm256_add_epi32(mul30(c, lo), mul30(minusS, hi)), shift);
        const __m256i newHi = _mm256_sra_epi32(_mm256_add_epi32(mul30(s, lo), mul30(c, hi)), shift);
        store(x - n + k, newLo);
        store(x + n - 8 - k, reversed(newHi));
    }
    // The pairs left are the cross-fade of n - k samples around the same point, with the values from
    // step k on.
    if (k < n) wma_cross_fade_plain(x, n - k, cosines + k, sines + k, g);
}

CODECPACK_TARGET_AVX2 void reverseAvx2(int32_t* x, int32_t count) {
    int32_t i = 0;
    int32_t j = count;
    for (; j - i >= 16; i += 8, j -= 8) {
        const __m256i a = load(x + i);
        const __m256i b = load(x + j - 8);
        store(x + i, reversed(b));
        store(x + j - 8, reversed(a));
    }
    std::reverse(x + i, x + j);
}

}  // namespace codecpack::wma

#endif  // CODECPACK_X86
