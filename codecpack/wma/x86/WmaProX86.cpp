// The AVX2 forms of the version-3 kernels (WmaProKernels.h): eight words a step, products on exact
// 64-bit lanes cut to their low 32 bits as the plain forms cut them, sums wrapping in 32-bit lanes as
// the plain forms' do. The down-mix gathers a channel's words of eight frames and sums its products
// in 64-bit lanes. Each leaves the words the plain form leaves; the tails take the plain forms.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "WmaDecoderContext.h"
#include "WmaProKernels.h"
#include "WmaX86.h"

namespace codecpack::wma {

using namespace x86;

CODECPACK_TARGET_AVX2 uint64_t proMagnitudeAvx2(const int32_t* x, int32_t count) {
    const __m256i smallest = _mm256_set1_epi32(INT_MIN);
    __m256i bits = _mm256_setzero_si256();
    __m256i hit = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = load(x + i);
        // |-2^31| stays 0x80000000 in the lane: its low word; its high word comes from `hit`.
        bits = _mm256_or_si256(bits, _mm256_abs_epi32(v));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(v, smallest));
    }
    __m128i b = _mm_or_si128(_mm256_castsi256_si128(bits), _mm256_extracti128_si256(bits, 1));
    b = _mm_or_si128(b, _mm_shuffle_epi32(b, 0x4E));
    b = _mm_or_si128(b, _mm_shuffle_epi32(b, 0xB1));
    uint64_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(b));
    if (!_mm256_testz_si256(hit, hit)) v |= 0xFFFFFFFF00000000ull;
    return v | wma_pro_magnitude_plain(x + i, count - i);
}

CODECPACK_TARGET_AVX2 void proShiftWordsAvx2(int32_t* x, int32_t count, int32_t e) {
    if (e == 0 || e >= 32) {
        wma_pro_shift_words_plain(x, count, e);
        return;
    }
    const __m128i by = _mm_cvtsi32_si128(e > 0 ? e : std::min(-e, 31));
    int32_t i = 0;
    if (e > 0) {
        for (; i + 8 <= count; i += 8) store(x + i, _mm256_sll_epi32(load(x + i), by));
    } else {
        for (; i + 8 <= count; i += 8) store(x + i, _mm256_sra_epi32(load(x + i), by));
    }
    wma_pro_shift_words_plain(x + i, count - i, e);
}

CODECPACK_TARGET_AVX2 void proScaleWordsAvx2(int32_t* x, int32_t count, int32_t mantissa, int32_t shift) {
    const __m256i m = _mm256_set1_epi32(mantissa);
    const __m128i by = _mm_cvtsi32_si128(shift);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i v = load(x + i);
        // The logical shift of the 64-bit product leaves the arithmetic one's low 32 bits (shift <= 32).
        const __m256i even = _mm256_srl_epi64(_mm256_mul_epi32(v, m), by);
        const __m256i odd = _mm256_srl_epi64(_mm256_mul_epi32(_mm256_srli_epi64(v, 32), m), by);
        store(x + i, joinHalves(even, odd));
    }
    wma_pro_scale_words_plain(x + i, count - i, mantissa, shift);
}

CODECPACK_TARGET_AVX2 void proGroupTransformAvx2(int32_t* const* x, int32_t n, const int32_t* matrix,
                                                 int32_t from, int32_t to) {
    __m256i in[kWmaMaxCodedChannels];
    __m256i out[kWmaMaxCodedChannels];
    int32_t i = from;
    for (; i + 8 <= to; i += 8) {
        for (int32_t j = 0; j < n; ++j) in[j] = load(x[j] + i);
        for (int32_t r = 0; r < n; ++r) {
            const int32_t* row = matrix + r * n;
            __m256i sum = _mm256_setzero_si256();
            for (int32_t j = 0; j < n; ++j)
                sum = _mm256_add_epi32(sum, mul30(_mm256_set1_epi32(row[j]), in[j]));
            out[r] = sum;
        }
        for (int32_t r = 0; r < n; ++r) store(x[r] + i, out[r]);
    }
    wma_pro_group_transform_plain(x, n, matrix, i, to);
}

namespace {

constexpr int32_t kMixMost = 8;

// clamp(s >> 23, lo, hi) is the shift of s clamped to [lo 2^23, hi 2^23 + 2^23 - 1]; after the clamp
// the logical shift leaves the arithmetic one's low 32 bits.
struct MixBounds {
    __m256i low;
    __m256i high;
};

WMA_AVX2_INLINE MixBounds mixBounds(int32_t lo, int32_t hi) {
    return {_mm256_set1_epi64x(static_cast<int64_t>(lo) * (int64_t{1} << 23)),
            _mm256_set1_epi64x(static_cast<int64_t>(hi) * (int64_t{1} << 23) + ((1 << 23) - 1))};
}

// Eight frames whose channel words (sign-extended, frame l in lane l) are in `words`, mixed and
// written at dst (in place: their input is read already).
WMA_AVX2_INLINE void mixEightFrames(const __m256i* words, int32_t in, int32_t out, const int32_t* const* rows,
                                    const MixBounds& b, uint8_t* dst) {
    __m256i odd[kMixMost];
    for (int32_t k = 0; k < in; ++k) odd[k] = _mm256_srli_epi64(words[k], 32);
    alignas(32) int32_t result[kMixMost][8];
    for (int32_t j = 0; j < out; ++j) {
        __m256i e = _mm256_setzero_si256();
        __m256i o = _mm256_setzero_si256();
        for (int32_t k = 0; k < in; ++k) {
            const __m256i g = _mm256_set1_epi32(rows[j][k]);
            e = _mm256_add_epi64(e, _mm256_mul_epi32(words[k], g));
            o = _mm256_add_epi64(o, _mm256_mul_epi32(odd[k], g));
        }
        e = _mm256_blendv_epi8(e, b.high, _mm256_cmpgt_epi64(e, b.high));
        e = _mm256_blendv_epi8(e, b.low, _mm256_cmpgt_epi64(b.low, e));
        o = _mm256_blendv_epi8(o, b.high, _mm256_cmpgt_epi64(o, b.high));
        o = _mm256_blendv_epi8(o, b.low, _mm256_cmpgt_epi64(b.low, o));
        _mm256_store_si256(reinterpret_cast<__m256i*>(result[j]),
                           joinHalves(_mm256_srli_epi64(e, 23), _mm256_srli_epi64(o, 23)));
    }
    if (out == 2) {
        // Two clamped words a frame, eight frames in one store.
        const __m256i left = _mm256_load_si256(reinterpret_cast<const __m256i*>(result[0]));
        const __m256i right = _mm256_load_si256(reinterpret_cast<const __m256i*>(result[1]));
        const __m256i pairs =
            _mm256_or_si256(_mm256_and_si256(left, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(right, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), pairs);
        return;
    }
    for (int32_t l = 0; l < 8; ++l) {
        for (int32_t j = 0; j < out; ++j) {
            const auto w = static_cast<int16_t>(result[j][l]);
            std::memcpy(dst + 2 * (l * out + j), &w, sizeof w);
        }
    }
}

// Frames from..frames one by one, as the plain form takes them.
void mixTail(uint8_t* pcm, int32_t from, int32_t frames, int32_t in, int32_t out, const int32_t* const* rows,
             int32_t lo, int32_t hi) {
    for (int32_t f = from; f < frames; ++f) {
        int64_t values[kMixMost];
        for (int32_t k = 0; k < in; ++k) {
            int16_t w;
            std::memcpy(&w,
                        pcm + 2 * (static_cast<size_t>(f) * static_cast<size_t>(in) + static_cast<size_t>(k)),
                        sizeof w);
            values[k] = w;
        }
        for (int32_t j = 0; j < out; ++j) {
            int64_t sum = 0;
            for (int32_t k = 0; k < in; ++k) sum += values[k] * rows[j][k];
            const auto w = static_cast<int16_t>(std::clamp<int64_t>(sum >> 23, lo, hi));
            std::memcpy(
                pcm + 2 * (static_cast<size_t>(f) * static_cast<size_t>(out) + static_cast<size_t>(j)), &w,
                sizeof w);
        }
    }
}

}  // namespace

CODECPACK_TARGET_AVX2 void proMix16Avx2(uint8_t* pcm, int32_t frames, int32_t in, int32_t out,
                                        const int32_t* const* rows, int32_t lo, int32_t hi) {
    // Eight frames a step, forwards in place: only when the output is no wider than the input, so that
    // a step's words land on input already read. The gathers read two bytes past a step's last word,
    // so a step needs a frame after it.
    if (in < out || in > kMixMost || out > kMixMost || out <= 0) {
        wma_pro_mix16_plain(pcm, frames, in, out, rows, lo, hi);
        return;
    }
    const MixBounds bounds = mixBounds(lo, hi);
    const __m256i lanes =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(2 * in));
    __m256i words[kMixMost];
    int32_t f = 0;
    for (; f + 8 < frames; f += 8) {
        const uint8_t* src = pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(in);
        for (int32_t k = 0; k < in; ++k) {
            const __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(src + 2 * k), lanes, 1);
            words[k] = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);
        }
        mixEightFrames(words, in, out, rows, bounds,
                       pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(out));
    }
    mixTail(pcm, f, frames, in, out, rows, lo, hi);
}

}  // namespace codecpack::wma

#endif
