// The x86 forms of the filters' kernels (ApeKernels.h): the dot product and coefficient update in
// SSE2, AVX2 and AVX-512 lanes, and the whole runs of 16 and 32 taps with the window in AVX2 registers.
// Every form does the plain form's 16-bit products, 32-bit wrapping sums and 16-bit wrapping updates,
// so all give the same bits.
#include "x86_kernels.h"

#if defined(CODECPACK_X86)

#include <algorithm>

#include "ApeKernels.h"

namespace codecpack::ape {
namespace {

int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

// A window of 16 * R 16-bit values moved down one place, `v` entering at its newest end.
template <int R>
CODECPACK_AVX2_INLINE void shiftIn(__m256i* w, int16_t v) {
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
        c[r] = x86::load(coeffs + 16 * r);
        hw[r] = x86::load(h + 16 * r);
        dw[r] = x86::load(d + 16 * r);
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
        x86::store(coeffs + 16 * r, c[r]);
        x86::store(history + 16 * r, hw[r]);
        x86::store(steps + 16 * r, dw[r]);
    }
    pos = order;
    averageState = average;
}

}  // namespace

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

CODECPACK_TARGET_AVX2 int32_t dotAndAdaptAvx2(int16_t* c, const int16_t* h, const int16_t* d, int n,
                                              int sign) {
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 16) {
        const __m256i cv = x86::load(c + i);
        const __m256i hv = x86::load(h + i);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(cv, hv));
        if (sign != 0) {
            const __m256i dv = x86::load(d + i);
            x86::store(c + i, sign > 0 ? _mm256_add_epi16(cv, dv) : _mm256_sub_epi16(cv, dv));
        }
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

CODECPACK_TARGET_AVX512 int32_t dotAndAdaptAvx512(int16_t* c, const int16_t* h, const int16_t* d, int n,
                                                  int sign) {
    __m512i acc = _mm512_setzero_si512();
    for (int i = 0; i < n; i += 32) {
        const __m512i cv = x86::loadWide(c + i);
        const __m512i hv = x86::loadWide(h + i);
        acc = _mm512_add_epi32(acc, _mm512_madd_epi16(cv, hv));
        if (sign != 0) {
            const __m512i dv = x86::loadWide(d + i);
            x86::storeWide(c + i, sign > 0 ? _mm512_add_epi16(cv, dv) : _mm512_sub_epi16(cv, dv));
        }
    }
    // Reduced in lanes, wrapping as the plain sum does (the library's reduction adds as signed ints).
    const __m256i half = _mm256_add_epi32(_mm512_castsi512_si256(acc), _mm512_extracti64x4_epi64(acc, 1));
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sum);
}

void run16Avx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average, int shift,
               int32_t* data, int count) {
    runInRegistersAvx2<1, false>(coeffs, history, steps, pos, average, shift, data, count);
}
void run16AverageAvx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average,
                      int shift, int32_t* data, int count) {
    runInRegistersAvx2<1, true>(coeffs, history, steps, pos, average, shift, data, count);
}
void run32Avx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average, int shift,
               int32_t* data, int count) {
    runInRegistersAvx2<2, false>(coeffs, history, steps, pos, average, shift, data, count);
}
void run32AverageAvx2(int16_t* coeffs, int16_t* history, int16_t* steps, int& pos, int32_t& average,
                      int shift, int32_t* data, int count) {
    runInRegistersAvx2<2, true>(coeffs, history, steps, pos, average, shift, data, count);
}

}  // namespace codecpack::ape

#endif
