// The AVX2 and AVX-512 forms of the one-pass 16-bit interleave and down-mix (WmaProKernels.h `mixRows16`).
// The words are clamped to 16 bits by the saturating pack, two channels' words of a frame share a 32-bit
// lane, and their products come from 16 x 16-bit multiply-adds. A Q23 gain r is cut into
// r = 2^12 rh + rl (rl in 0..4095) so that both halves are 16-bit factors; with A and B the frame's
// sums over rh and rl, floor((2^12 A + B) / 2^23) == (A + (B >> 12)) >> 11 exactly, and a range check
// of the rows at each call proves that A + (B >> 12) never leaves 32 bits. Rows it cannot prove take
// the plain form's 64-bit products.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "WmaProKernels.h"
#include "WmaX86.h"

namespace codecpack::wma {

using namespace x86;

namespace {

constexpr int32_t kMost = 8;  // channels on either side the vector form takes
constexpr int32_t kPairs = kMost / 2;

// Each output's gains as 16-bit factor pairs: lane word 0 multiplies channel 2p, word 1 channel 2p + 1.
struct SplitRows {
    int32_t high[kMost][kPairs];
    int32_t low[kMost][kPairs];
};

uint32_t pairWord(int32_t a, int32_t b) {
    return (static_cast<uint32_t>(a) & 0xFFFFu) | (static_cast<uint32_t>(b) << 16);
}

// The split factors of `rows`, when every partial sum stays inside 32 bits for any 16-bit words:
// |A| <= 2^15 sum|rh| and |B >> 12| <= 2^15 n, so sum|rh| + n < 2^16 keeps A + (B >> 12), its
// partial sums and every multiply-add's pair inside the signed 32-bit range.
bool splitRows(const int32_t* const* rows, int32_t in, int32_t out, SplitRows& s) {
    for (int32_t j = 0; j < out; ++j) {
        int64_t weight = in;
        int32_t high[kMost + 1] = {};
        int32_t low[kMost + 1] = {};
        for (int32_t k = 0; k < in; ++k) {
            const int32_t r = rows[j][k];
            high[k] = r >> 12;
            low[k] = r & 0xFFF;
            weight += std::abs(static_cast<int64_t>(high[k]));
        }
        if (weight >= 0xFFFF) return false;
        for (int32_t p = 0; p < kPairs; ++p) {
            s.high[j][p] = static_cast<int32_t>(pairWord(high[2 * p], high[2 * p + 1]));
            s.low[j][p] = static_cast<int32_t>(pairWord(low[2 * p], low[2 * p + 1]));
        }
    }
    return true;
}

}  // namespace

CODECPACK_TARGET_AVX2 void proMixRows16Avx2(uint8_t* pcm, const int32_t* const* x, int32_t frames, int32_t in,
                                            int32_t out, const int32_t* const* rows, int32_t lo, int32_t hi) {
    SplitRows split;
    if (in < 1 || in > kMost || out < 1 || out > kMost || frames < 8 || !splitRows(rows, in, out, split)) {
        wma_pro_mix_rows16_plain(pcm, x, frames, in, out, rows, lo, hi);
        return;
    }
    const int32_t pairs = (in + 1) / 2;
    // The pack gives a 128-bit lane's words as a0..a3 b0..b3; this puts a frame's two words together.
    const __m256i together = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                              9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m256i low = _mm256_set1_epi32(lo);
    const __m256i high = _mm256_set1_epi32(hi);
    __m256i factorHigh[kMost][kPairs];
    __m256i factorLow[kMost][kPairs];
    for (int32_t j = 0; j < out; ++j) {
        for (int32_t p = 0; p < pairs; ++p) {
            factorHigh[j][p] = _mm256_set1_epi32(split.high[j][p]);
            factorLow[j][p] = _mm256_set1_epi32(split.low[j][p]);
        }
    }
    int32_t f = 0;
    for (; f + 8 <= frames; f += 8) {
        // The pack's lanes hold frames 0..3 and 4..7 in order: the same order as the words loaded.
        __m256i pair[kPairs];
        for (int32_t p = 0; p < pairs; ++p) {
            const __m256i a = load(x[2 * p] + f);
            const __m256i b = 2 * p + 1 < in ? load(x[2 * p + 1] + f) : _mm256_setzero_si256();
            pair[p] = _mm256_shuffle_epi8(_mm256_packs_epi32(a, b), together);
        }
        __m256i result[kMost];
        for (int32_t j = 0; j < out; ++j) {
            __m256i a = _mm256_madd_epi16(pair[0], factorHigh[j][0]);
            __m256i b = _mm256_madd_epi16(pair[0], factorLow[j][0]);
            for (int32_t p = 1; p < pairs; ++p) {
                a = _mm256_add_epi32(a, _mm256_madd_epi16(pair[p], factorHigh[j][p]));
                b = _mm256_add_epi32(b, _mm256_madd_epi16(pair[p], factorLow[j][p]));
            }
            const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_srai_epi32(b, 12)), 11);
            result[j] = _mm256_min_epi32(_mm256_max_epi32(v, low), high);
        }
        uint8_t* dst = pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(out);
        if (out == 2) {
            // Two words a frame, eight frames in one store.
            const __m256i words = _mm256_blend_epi16(result[0], _mm256_slli_epi32(result[1], 16), 0xAA);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), words);
        } else {
            alignas(32) int32_t lanes[kMost][8];
            for (int32_t j = 0; j < out; ++j)
                _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[j]), result[j]);
            for (int32_t l = 0; l < 8; ++l) {
                for (int32_t j = 0; j < out; ++j) {
                    const auto w = static_cast<int16_t>(lanes[j][l]);
                    std::memcpy(dst + 2 * (l * out + j), &w, sizeof w);
                }
            }
        }
    }
    if (f < frames) {
        const int32_t* rest[kMost];
        for (int32_t k = 0; k < in; ++k) rest[k] = x[k] + f;
        wma_pro_mix_rows16_plain(pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(out), rest,
                                 frames - f, in, out, rows, lo, hi);
    }
}

CODECPACK_TARGET_AVX512 void proMixRows16Avx512(uint8_t* pcm, const int32_t* const* x, int32_t frames,
                                                int32_t in, int32_t out, const int32_t* const* rows,
                                                int32_t lo, int32_t hi) {
    // The AVX2 form's arithmetic on sixteen frames a step; fewer frames and other shapes take it.
    SplitRows split;
    if (out != 2 || in < 1 || in > kMost || frames < 16 || !splitRows(rows, in, out, split)) {
        proMixRows16Avx2(pcm, x, frames, in, out, rows, lo, hi);
        return;
    }
    const int32_t pairs = (in + 1) / 2;
    const __m512i together =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    const __m512i low = _mm512_set1_epi32(lo);
    const __m512i high = _mm512_set1_epi32(hi);
    __m512i factorHigh[2][kPairs];
    __m512i factorLow[2][kPairs];
    for (int32_t j = 0; j < 2; ++j) {
        for (int32_t p = 0; p < pairs; ++p) {
            factorHigh[j][p] = _mm512_set1_epi32(split.high[j][p]);
            factorLow[j][p] = _mm512_set1_epi32(split.low[j][p]);
        }
    }
    int32_t f = 0;
    for (; f + 16 <= frames; f += 16) {
        // Each 128-bit lane of the pack holds four frames of both channels, in the loaded order.
        __m512i pair[kPairs];
        for (int32_t p = 0; p < pairs; ++p) {
            const __m512i a = _mm512_loadu_si512(x[2 * p] + f);
            const __m512i b = 2 * p + 1 < in ? _mm512_loadu_si512(x[2 * p + 1] + f) : _mm512_setzero_si512();
            pair[p] = _mm512_shuffle_epi8(_mm512_packs_epi32(a, b), together);
        }
        __m512i result[2];
        for (int32_t j = 0; j < 2; ++j) {
            __m512i a = _mm512_madd_epi16(pair[0], factorHigh[j][0]);
            __m512i b = _mm512_madd_epi16(pair[0], factorLow[j][0]);
            for (int32_t p = 1; p < pairs; ++p) {
                a = _mm512_add_epi32(a, _mm512_madd_epi16(pair[p], factorHigh[j][p]));
                b = _mm512_add_epi32(b, _mm512_madd_epi16(pair[p], factorLow[j][p]));
            }
            const __m512i v = _mm512_srai_epi32(_mm512_add_epi32(a, _mm512_srai_epi32(b, 12)), 11);
            result[j] = _mm512_min_epi32(_mm512_max_epi32(v, low), high);
        }
        // Two words a frame, sixteen frames in one store.
        const __m512i words =
            _mm512_mask_blend_epi16(0xAAAAAAAA, result[0], _mm512_slli_epi32(result[1], 16));
        _mm512_storeu_si512(pcm + 4 * static_cast<size_t>(f), words);
    }
    if (f < frames) {
        const int32_t* rest[kMost];
        for (int32_t k = 0; k < in; ++k) rest[k] = x[k] + f;
        proMixRows16Avx2(pcm + 4 * static_cast<size_t>(f), rest, frames - f, in, out, rows, lo, hi);
    }
}

}  // namespace codecpack::wma

#endif
