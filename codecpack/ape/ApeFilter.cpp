// Adaptive filters of the APE cascade.
#include "ApeFilter.h"

#include <algorithm>
#include <cstring>

#include "cpu.h"

#if defined(CODECPACK_X86)
#include <immintrin.h>
#endif

namespace codecpack::ape {
namespace {

int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

bool ApeFilter::configure(int order, int shift, VectorLevel level) {
    order_ = 0;
    shift_ = shift;
    dot_ = level == VectorLevel::plain ? dotAndAdaptScalar : pickDotAndAdapt(order);
    registers_ = 0;
#if defined(CODECPACK_X86)
    if ((order == 16 || order == 32) && level >= VectorLevel::avx2 && cpuVectorLevel() >= VectorLevel::avx2)
        registers_ = order / 16;
#endif
    coeffs_.reset();
    history_.reset();
    steps_.reset();
    if (order > 0) {
        const size_t window = static_cast<size_t>(order + kWindow);
        if (coeffs_.allocate(static_cast<size_t>(order)) == nullptr || history_.allocate(window) == nullptr ||
            steps_.allocate(window) == nullptr)
            return false;
    }
    order_ = order;
    reset();
    return true;
}

void ApeFilter::reset() {
    coeffs_.clear();
    history_.clear();
    steps_.clear();
    pos_ = order_;
    average_ = 0;
}

void ApeFilter::apply(int32_t* data, int count, bool runningAverage) {
    if (order_ == 0) return;
    if (registers_ != 0) {
        if (runningAverage)
            runInRegisters<true>(data, count);
        else
            runInRegisters<false>(data, count);
        return;
    }
    if (runningAverage) {
        run<true>(data, count);
    } else {
        run<false>(data, count);
    }
}

// The state lives in locals during the loop: the stores of samples and histories could otherwise
// alias the members and force them through memory on every sample.
template <bool kRunningAverage>
void ApeFilter::run(int32_t* data, int count) {
    const int order = order_;
    const int shift = shift_;
    const int64_t round = int64_t{1} << (shift - 1);
    const DotAndAdaptFn dot = dot_;
    int16_t* const coeffs = coeffs_.data();
    int16_t* const history = history_.data();
    int16_t* const steps = steps_.data();
    int pos = pos_;
    int32_t average = average_;
    for (int i = 0; i < count; ++i) {
        const int32_t x = data[i];
        int16_t* h = history + pos;
        int16_t* d = steps + pos;
        const int sign = x < 0 ? 1 : (x > 0 ? -1 : 0);
        const int32_t sum = dot(coeffs, h - order, d - order, order, sign);
        const int32_t prediction = static_cast<int32_t>((static_cast<int64_t>(sum) + round) >> shift);
        const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(prediction));
        data[i] = y;
        h[0] = saturate16(y);
        if constexpr (kRunningAverage) {
            const uint32_t a = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
            int16_t step = 0;
            if (a != 0) {
                const int64_t avg = average;
                const int16_t magnitude =
                    static_cast<int64_t>(a) > 3 * avg ? 32 : (3 * static_cast<int64_t>(a) > 4 * avg ? 16 : 8);
                step = y < 0 ? magnitude : static_cast<int16_t>(-magnitude);
            }
            d[0] = step;
            average += static_cast<int32_t>(a - static_cast<uint32_t>(average)) / 16;
            d[-1] = static_cast<int16_t>(d[-1] >> 1);
            d[-2] = static_cast<int16_t>(d[-2] >> 1);
            d[-8] = static_cast<int16_t>(d[-8] >> 1);
        } else {
            d[0] = y == 0 ? 0 : (y < 0 ? 4 : -4);
            d[-4] = static_cast<int16_t>(d[-4] >> 1);
            d[-8] = static_cast<int16_t>(d[-8] >> 1);
        }
        if (++pos == order + kWindow) {
            std::memmove(history, history + kWindow, sizeof(int16_t) * static_cast<size_t>(order));
            std::memmove(steps, steps + kWindow, sizeof(int16_t) * static_cast<size_t>(order));
            pos = order;
        }
    }
    pos_ = pos;
    average_ = average;
}

#if defined(CODECPACK_X86)
namespace {

// A window of 16 * R 16-bit values moved down one place, `v` entering at its newest end.
template <int R>
CODECPACK_TARGET_AVX2 inline void shiftIn(__m256i* w, int16_t v) {
    const __m256i entering = _mm256_castsi128_si256(_mm_cvtsi32_si128(static_cast<uint16_t>(v)));
    for (int r = 0; r < R; ++r) {
        const __m256i next = r + 1 < R ? w[r + 1] : entering;
        w[r] = _mm256_alignr_epi8(_mm256_permute2x128_si256(w[r], next, 0x21), w[r], 2);
    }
}

// The scalar run's steps with the window in registers: the dot product and adaptation over the
// registers, the new history and step shifted in, the decayed steps halved in place. `history` and
// `steps` hold the window's values just below `pos`; they come back at the start, with pos = order.
template <int R, bool kRunningAverage>
CODECPACK_TARGET_AVX2 void runInRegistersAvx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos,
                                              int32_t& averageState, int shift, int32_t* data, int count) {
    constexpr int order = 16 * R;
    const int64_t round = int64_t{1} << (shift - 1);
    const int16_t* const h = history + pos - order;
    const int16_t* const d = steps + pos - order;
    __m256i c[R], hw[R], dw[R];
    for (int r = 0; r < R; ++r) {
        c[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeffs + 16 * r));
        hw[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 16 * r));
        dw[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 16 * r));
    }
    // The steps one, two and eight (or four and eight) places behind the newest are halved.
    const __m256i halve = kRunningAverage
                              ? _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, -1, 0)
                              : _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0);
    int32_t average = averageState;
    for (int i = 0; i < count; ++i) {
        const int32_t x = data[i];
        __m256i acc = _mm256_madd_epi16(c[0], hw[0]);
        for (int r = 1; r < R; ++r) acc = _mm256_add_epi32(acc, _mm256_madd_epi16(c[r], hw[r]));
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
        const int32_t sum = _mm_cvtsi128_si32(s);
        const int sign = x < 0 ? 1 : (x > 0 ? -1 : 0);
        const __m256i direction = _mm256_set1_epi16(static_cast<int16_t>(sign));
        for (int r = 0; r < R; ++r) c[r] = _mm256_add_epi16(c[r], _mm256_sign_epi16(dw[r], direction));
        const int32_t prediction = static_cast<int32_t>((static_cast<int64_t>(sum) + round) >> shift);
        const int32_t y = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(prediction));
        data[i] = y;
        int16_t step;
        if constexpr (kRunningAverage) {
            const uint32_t a = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
            step = 0;
            if (a != 0) {
                const int64_t avg = average;
                const int16_t magnitude =
                    static_cast<int64_t>(a) > 3 * avg ? 32 : (3 * static_cast<int64_t>(a) > 4 * avg ? 16 : 8);
                step = y < 0 ? magnitude : static_cast<int16_t>(-magnitude);
            }
            average += static_cast<int32_t>(a - static_cast<uint32_t>(average)) / 16;
        } else {
            step = y == 0 ? 0 : (y < 0 ? 4 : -4);
        }
        shiftIn<R>(hw, saturate16(y));
        shiftIn<R>(dw, step);
        dw[R - 1] = _mm256_blendv_epi8(dw[R - 1], _mm256_srai_epi16(dw[R - 1], 1), halve);
    }
    // Back to memory as the general run keeps it: the window's newest values just below pos.
    for (int r = 0; r < R; ++r) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coeffs + 16 * r), c[r]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(history + 16 * r), hw[r]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(steps + 16 * r), dw[r]);
    }
    pos = order;
    averageState = average;
}

}  // namespace
#endif

template <bool kRunningAverage>
void ApeFilter::runInRegisters(int32_t* data, int count) {
#if defined(CODECPACK_X86)
    if (registers_ == 1)
        runInRegistersAvx2<1, kRunningAverage>(coeffs_.data(), history_.data(), steps_.data(), pos_, average_,
                                               shift_, data, count);
    else
        runInRegistersAvx2<2, kRunningAverage>(coeffs_.data(), history_.data(), steps_.data(), pos_, average_,
                                               shift_, data, count);
#else
    run<kRunningAverage>(data, count);
#endif
}

}  // namespace codecpack::ape
