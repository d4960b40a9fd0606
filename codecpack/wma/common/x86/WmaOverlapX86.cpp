// The AVX2 forms of the overlap's kernels (WmaKernels.h): the cross-fade eight samples a side a step
// (the far side's eight read and written reversed), each 32 x 32-bit product exact in 64 bits and
// shifted and cut to 32 bits as the plain code does; and the reversal eight words an end a step. The
// tails shorter than a step run as the plain form. So both give the plain forms' bits. The AVX-512
// cross-fade takes sixteen samples a side a step and leaves its tail to the AVX2 one.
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

WMA_AVX512_INLINE __m512i reversedWide(__m512i v) {
    return _mm512_permutexvar_epi32(_mm512_setr_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                    v);
}

// (a b) >> 30 cut to 32 bits in every lane: the odd lanes' products reach their words from the high
// halves of the products shifted left by 2 (the same bits), which saves the shifts back.
WMA_AVX512_INLINE __m512i mul30Wide(__m512i a, __m512i b) {
    const __m512i even = _mm512_srli_epi64(_mm512_mul_epi32(a, b), 30);
    const __m512i odd = _mm512_slli_epi64(
        _mm512_mul_epi32(_mm512_shuffle_epi32(a, _MM_PERM_DDBB), _mm512_shuffle_epi32(b, _MM_PERM_DDBB)), 2);
    return _mm512_mask_blend_epi32(0xAAAA, even, odd);
}

// The cross-fade steps that the vector loops of the one-pass overlap left, from step k on: the words
// those steps swap are x[0 .. n-k-1] and their mirrors at x[cur-1-j]; swapped, the steps are the plain
// cross-fade of n - k around the same point, with the tables from step k on.
inline void fadeTail(int32_t* x, int32_t cur, int32_t n, int32_t k, const int32_t* cosines,
                     const int32_t* sines, int32_t g) {
    if (k >= n) return;
    for (int32_t j = 0; j < n - k; ++j) std::swap(x[j], x[cur - 1 - j]);
    wma_cross_fade_plain(x, n - k, cosines + k, sines + k, g);
}

// The swap of x[i] and x[cur-1-i] for i from `from` up to cur/2 - 1, the words landing in the lower
// half shifted right by g.
inline void middleTail(int32_t* x, int32_t cur, int32_t from, int32_t g) {
    for (int32_t i = from; i < cur / 2; ++i) {
        const int32_t a = x[i];
        x[i] = x[cur - 1 - i] >> g;
        x[cur - 1 - i] = a;
    }
}

}  // namespace

// The one-pass overlap (wma_reverse_fade_plain). Each step of the cross-fade reads its far sample at
// x[-n+k], its near one where the reversal would take it from (x[cur-n+k], in order), and the word at
// x[n-1-k] that the reversal moves there; the vectors take sixteen steps at once, the near words
// written back reversed. The words between the transitions are swapped in mirrored vectors.
CODECPACK_TARGET_AVX512 void reverseFadeAvx512(int32_t* x, int32_t cur, int32_t n, const int32_t* cosines,
                                               const int32_t* sines, int32_t g) {
    const __m128i shift = _mm_cvtsi32_si128(g);
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512i lo = _mm512_loadu_si512(x - n + k);
        const __m512i hi = _mm512_loadu_si512(x + cur - n + k);
        const __m512i moved = _mm512_loadu_si512(x + n - 16 - k);
        const __m512i c = _mm512_loadu_si512(cosines + k);
        const __m512i s = _mm512_loadu_si512(sines + k);
        const __m512i minusS = _mm512_sub_epi32(_mm512_setzero_si512(), s);
        const __m512i newLo =
            _mm512_sra_epi32(_mm512_add_epi32(mul30Wide(c, lo), mul30Wide(minusS, hi)), shift);
        const __m512i newHi = _mm512_sra_epi32(_mm512_add_epi32(mul30Wide(s, lo), mul30Wide(c, hi)), shift);
        _mm512_storeu_si512(x + cur - n + k, reversedWide(moved));
        _mm512_storeu_si512(x - n + k, newLo);
        _mm512_storeu_si512(x + n - 16 - k, reversedWide(newHi));
    }
    fadeTail(x, cur, n, k, cosines, sines, g);
    int32_t i = n;
    for (; i + 16 <= cur / 2; i += 16) {
        const __m512i a = _mm512_loadu_si512(x + i);
        const __m512i b = _mm512_loadu_si512(x + cur - 16 - i);
        _mm512_storeu_si512(x + i, _mm512_sra_epi32(reversedWide(b), shift));
        _mm512_storeu_si512(x + cur - 16 - i, reversedWide(a));
    }
    middleTail(x, cur, i, g);
}

// The AVX2 form of the one-pass overlap, eight steps at once.
CODECPACK_TARGET_AVX2 void reverseFadeAvx2(int32_t* x, int32_t cur, int32_t n, const int32_t* cosines,
                                           const int32_t* sines, int32_t g) {
    const __m128i shift = _mm_cvtsi32_si128(g);
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i lo = load(x - n + k);
        const __m256i hi = load(x + cur - n + k);
        const __m256i moved = load(x + n - 8 - k);
        const __m256i c = load(cosines + k);
        const __m256i s = load(sines + k);
        const __m256i minusS = _mm256_sub_epi32(_mm256_setzero_si256(), s);
        const __m256i newLo = _mm256_sra_epi32(_mm256_add_epi32(mul30(c, lo), mul30(minusS, hi)), shift);
        const __m256i newHi = _mm256_sra_epi32(_mm256_add_epi32(mul30(s, lo), mul30(c, hi)), shift);
        store(x + cur - n + k, reversed(moved));
        store(x - n + k, newLo);
        store(x + n - 8 - k, reversed(newHi));
    }
    fadeTail(x, cur, n, k, cosines, sines, g);
    int32_t i = n;
    for (; i + 8 <= cur / 2; i += 8) {
        const __m256i a = load(x + i);
        const __m256i b = load(x + cur - 8 - i);
        store(x + i, _mm256_sra_epi32(reversed(b), shift));
        store(x + cur - 8 - i, reversed(a));
    }
    middleTail(x, cur, i, g);
}

CODECPACK_TARGET_AVX512 void crossFadeAvx512(int32_t* x, int32_t n, const int32_t* cosines,
                                             const int32_t* sines, int32_t g) {
    const __m128i shift = _mm_cvtsi32_si128(g);
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512i lo = _mm512_loadu_si512(x - n + k);
        const __m512i hi = reversedWide(_mm512_loadu_si512(x + n - 16 - k));
        const __m512i c = _mm512_loadu_si512(cosines + k);
        const __m512i s = _mm512_loadu_si512(sines + k);
        const __m512i minusS = _mm512_sub_epi32(_mm512_setzero_si512(), s);
        const __m512i newLo =
            _mm512_sra_epi32(_mm512_add_epi32(mul30Wide(c, lo), mul30Wide(minusS, hi)), shift);
        const __m512i newHi = _mm512_sra_epi32(_mm512_add_epi32(mul30Wide(s, lo), mul30Wide(c, hi)), shift);
        _mm512_storeu_si512(x - n + k, newLo);
        _mm512_storeu_si512(x + n - 16 - k, reversedWide(newHi));
    }
    if (k < n) crossFadeAvx2(x, n - k, cosines + k, sines + k, g);
}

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
