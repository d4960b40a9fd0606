// The AVX2 forms of the lossless filters' kernels (WmaKernels.h): the sign-LMS dot products (16-bit
// history through pairwise 16-bit products, 24-bit history through 32-bit products), the coefficient
// update sixteen 16-bit lanes at a time, and the step scaling eight words at a time. Every sum and
// product wraps modulo 2^32 (or 2^16) exactly as the plain forms', so both give the same bits.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <cstdint>

#include "WmaKernels.h"
#include "WmaLossless.h"
#include "WmaX86.h"

namespace codecpack::wma {

using namespace x86;

namespace {

WMA_AVX2_INLINE uint32_t horizontalSum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

}  // namespace

CODECPACK_TARGET_AVX2 uint32_t cdlmsDot16Avx2(const int16_t* coefs, const int16_t* history, int32_t n) {
    __m256i sum = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefs + k));
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(history + k));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(c, h));
    }
    uint32_t s = horizontalSum(sum);
    for (; k < n; ++k) s += static_cast<uint32_t>(coefs[k]) * static_cast<uint32_t>(history[k]);
    return s;
}

CODECPACK_TARGET_AVX2 uint32_t cdlmsDot32Avx2(const int16_t* coefs, const int32_t* history, int32_t n) {
    __m256i sum = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + k)));
        sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(c, load(history + k)));
    }
    uint32_t s = horizontalSum(sum);
    for (; k < n; ++k) s += static_cast<uint32_t>(coefs[k]) * static_cast<uint32_t>(history[k]);
    return s;
}

CODECPACK_TARGET_AVX2 void cdlmsUpdateAvx2(int16_t* coefs, const int16_t* updates, int32_t n, int32_t sign) {
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        __m256i* c = reinterpret_cast<__m256i*>(coefs + k);
        const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(updates + k));
        const __m256i v = _mm256_loadu_si256(c);
        _mm256_storeu_si256(c, sign > 0 ? _mm256_add_epi16(v, u) : _mm256_sub_epi16(v, u));
    }
    for (; k < n; ++k)
        coefs[k] = static_cast<int16_t>(sign > 0 ? coefs[k] + updates[k] : coefs[k] - updates[k]);
}

CODECPACK_TARGET_AVX2 void scaleByStepAvx2(int32_t* values, int32_t count, int32_t step) {
    const __m256i s = _mm256_set1_epi32(step);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) store(values + i, _mm256_mullo_epi32(load(values + i), s));
    wma_scale_by_step_plain(values + i, count - i, step);
}

}  // namespace codecpack::wma

#endif
