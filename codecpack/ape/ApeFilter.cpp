// Adaptive filters of the APE cascade. The dot product runs on 16-bit lanes with a 32-bit wrapping
// sum, the same arithmetic in the vector and the scalar form.
#include "ApeFilter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define APE_FILTER_X86 1
#endif

namespace codecpack::ape {
namespace {

#if defined(APE_FILTER_X86)
// The same as dotAndAdapt below on 16 lanes; orders are multiples of 16.
__attribute__((target("avx2"))) int32_t dotAndAdaptAvx2(int16_t* c, const int16_t* h, const int16_t* d, int n,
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

// Returns the wrapping sum of c[i] * h[i] and then adds sign * d[i] to every c[i] (sign -1, 0 or 1).
int32_t dotAndAdapt(int16_t* c, const int16_t* h, const int16_t* d, int n, int sign) {
#if defined(__SSE2__)
    if ((n & 7) == 0) {
        __m128i acc = _mm_setzero_si128();
        for (int i = 0; i < n; i += 8) {
            const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
            const __m128i hv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(cv, hv));
            if (sign != 0) {
                const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
                const __m128i nv = sign > 0 ? _mm_add_epi16(cv, dv) : _mm_sub_epi16(cv, dv);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), nv);
            }
        }
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(acc);
    }
#endif
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        sum += static_cast<uint32_t>(static_cast<int32_t>(c[i]) * h[i]);
        c[i] = static_cast<int16_t>(c[i] + sign * d[i]);
    }
    return static_cast<int32_t>(sum);
}

int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

ApeFilter::DotFn pickDot(int order) {
#if defined(APE_FILTER_X86)
    if (order % 16 == 0 && __builtin_cpu_supports("avx2")) return dotAndAdaptAvx2;
#endif
    (void)order;
    return dotAndAdapt;
}

}  // namespace

void ApeFilter::configure(int order, int shift) {
    order_ = order;
    shift_ = shift;
    dot_ = pickDot(order);
    coeffs_.assign(static_cast<size_t>(order), 0);
    history_.assign(static_cast<size_t>(order + kWindow), 0);
    steps_.assign(static_cast<size_t>(order + kWindow), 0);
    reset();
}

void ApeFilter::reset() {
    std::fill(coeffs_.begin(), coeffs_.end(), int16_t{0});
    std::fill(history_.begin(), history_.end(), int16_t{0});
    std::fill(steps_.begin(), steps_.end(), int16_t{0});
    pos_ = order_;
    average_ = 0;
}

void ApeFilter::apply(int32_t* data, int count, bool runningAverage) {
    if (order_ == 0) return;
    const int64_t round = int64_t{1} << (shift_ - 1);
    for (int i = 0; i < count; ++i) {
        const int32_t x = data[i];
        int16_t* h = history_.data() + pos_;
        int16_t* d = steps_.data() + pos_;
        const int sign = x < 0 ? 1 : (x > 0 ? -1 : 0);
        const int32_t dot = dot_(coeffs_.data(), h - order_, d - order_, order_, sign);
        const int32_t prediction = static_cast<int32_t>((static_cast<int64_t>(dot) + round) >> shift_);
        const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(prediction));
        data[i] = y;
        h[0] = saturate16(y);
        if (runningAverage) {
            const uint32_t a = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
            int16_t step = 0;
            if (a != 0) {
                const int64_t avg = average_;
                const int16_t magnitude =
                    static_cast<int64_t>(a) > 3 * avg ? 32 : (3 * static_cast<int64_t>(a) > 4 * avg ? 16 : 8);
                step = y < 0 ? magnitude : static_cast<int16_t>(-magnitude);
            }
            d[0] = step;
            average_ += static_cast<int32_t>(a - static_cast<uint32_t>(average_)) / 16;
            d[-1] = static_cast<int16_t>(d[-1] >> 1);
            d[-2] = static_cast<int16_t>(d[-2] >> 1);
            d[-8] = static_cast<int16_t>(d[-8] >> 1);
        } else {
            d[0] = y == 0 ? 0 : (y < 0 ? 4 : -4);
            d[-4] = static_cast<int16_t>(d[-4] >> 1);
            d[-8] = static_cast<int16_t>(d[-8] >> 1);
        }
        if (++pos_ == order_ + kWindow) {
            std::memmove(history_.data(), history_.data() + kWindow, sizeof(int16_t) * static_cast<size_t>(order_));
            std::memmove(steps_.data(), steps_.data() + kWindow, sizeof(int16_t) * static_cast<size_t>(order_));
            pos_ = order_;
        }
    }
}

}  // namespace codecpack::ape
