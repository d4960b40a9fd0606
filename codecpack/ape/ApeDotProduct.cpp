// Kernels of the adaptive filters: 16-bit lanes with a 32-bit wrapping sum, the same arithmetic in
// every form, chosen once per filter by what the processor offers.
#include "ApeDotProduct.h"

#if defined(CODECPACK_X86)
#include <immintrin.h>
#endif

namespace codecpack::ape {

#if defined(CODECPACK_X86)
CODECPACK_TARGET_AVX2 int32_t dotAndAdaptAvx2(int16_t* c, const int16_t* h, const int16_t* d, int n,
                                              int sign) {
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 16) {
        const __m256i cv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + i));
        const __m256i hv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(cv, hv));
        if (sign != 0) {
            const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + i),
                                sign > 0 ? _mm256_add_epi16(cv, dv) : _mm256_sub_epi16(cv, dv));
        }
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}
#endif

#if defined(__SSE2__)
int32_t dotAndAdaptSse2(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign) {
    __m128i acc = _mm_setzero_si128();
    for (int i = 0; i < n; i += 8) {
        const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        const __m128i hv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(cv, hv));
        if (sign != 0) {
            const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i),
                             sign > 0 ? _mm_add_epi16(cv, dv) : _mm_sub_epi16(cv, dv));
        }
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(acc);
}
#endif

int32_t dotAndAdaptScalar(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += static_cast<uint32_t>(static_cast<int32_t>(c[i]) * h[i]);
        c[i] = static_cast<int16_t>(c[i] + sign * d[i]);
    }
    return static_cast<int32_t>(sum);
}

DotAndAdaptFn pickDotAndAdapt(int order) {
#if defined(CODECPACK_X86)
    if (order % 16 == 0 && cpuVectorLevel() >= VectorLevel::avx2) return dotAndAdaptAvx2;
#endif
#if defined(__SSE2__)
    if (order % 8 == 0) return dotAndAdaptSse2;
#endif
    return dotAndAdaptScalar;
}

}  // namespace codecpack::ape
