// The AVX2 form of the 16-bit PCM writer (WmaKernels.h): mono and stereo rows, shifted right by the
// given count, saturated to 16 bits by
// the packing instruction and interleaved by shuffles, sixteen values a step; three to eight rows
// packed eight values a step and laid out frame by frame; other channel counts and the rows' tails as
// the plain form. Saturating packs clip exactly as the plain clamp does.
#include "cpu.h"

#if defined(CODECPACK_X86)

#include <cstdint>
#include <cstring>

#include "WmaKernels.h"
#include "WmaPcmOutput.h"
#include "WmaX86.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kMostRows = 8;

// Three to eight rows: each row's next eight values saturated to 16 bits by one pack, then laid out
// frame by frame.
CODECPACK_TARGET_AVX2 void interleaveMany(uint8_t* out, const int32_t* const* rows, int32_t channels,
                                          int32_t frames, int32_t shift) {
    const __m128i by = _mm_cvtsi32_si128(shift);
    alignas(16) int16_t packed[kMostRows][8];
    int32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        for (int32_t c = 0; c < channels; ++c) {
            const __m128i lo =
                _mm_sra_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[c] + j)), by);
            const __m128i hi =
                _mm_sra_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[c] + j + 4)), by);
            _mm_store_si128(reinterpret_cast<__m128i*>(packed[c]), _mm_packs_epi32(lo, hi));
        }
        uint8_t* p = out + 2 * static_cast<size_t>(j) * static_cast<size_t>(channels);
        for (int32_t f = 0; f < 8; ++f) {
            for (int32_t c = 0; c < channels; ++c) {
                std::memcpy(p, &packed[c][f], 2);
                p += 2;
            }
        }
    }
    if (j < frames) {
        const int32_t* tail[kMostRows];
        for (int32_t c = 0; c < channels; ++c) tail[c] = rows[c] + j;
        wma_interleave16_plain(out + 2 * static_cast<size_t>(j) * static_cast<size_t>(channels), tail,
                               channels, frames - j, shift);
    }
}

}  // namespace

CODECPACK_TARGET_AVX2 void interleave16Avx2(uint8_t* out, const int32_t* const* rows, int32_t channels,
                                            int32_t frames, int32_t shift) {
    if (channels > 2 && channels <= kMostRows) {
        interleaveMany(out, rows, channels, frames, shift);
        return;
    }
    if (channels != 1 && channels != 2) {
        wma_interleave16_plain(out, rows, channels, frames, shift);
        return;
    }
    const __m128i by = _mm_cvtsi32_si128(shift);
    int32_t j = 0;
    if (channels == 1) {
        const int32_t* a = rows[0];
        for (; j + 16 <= frames; j += 16) {
            const __m256i x =
                _mm256_sra_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j)), by);
            const __m256i y =
                _mm256_sra_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j + 8)), by);
            const __m256i packed =
                _mm256_permute4x64_epi64(_mm256_packs_epi32(x, y), _MM_SHUFFLE(3, 1, 2, 0));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * static_cast<size_t>(j)), packed);
        }
    } else {
        const int32_t* l = rows[0];
        const int32_t* r = rows[1];
        // Per 128-bit lane the pack gives L0..L3 R0..R3; the shuffle interleaves them.
        const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                               9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        for (; j + 8 <= frames; j += 8) {
            const __m256i x =
                _mm256_sra_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + j)), by);
            const __m256i y =
                _mm256_sra_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + j)), by);
            const __m256i packed = _mm256_shuffle_epi8(_mm256_packs_epi32(x, y), pairs);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * static_cast<size_t>(j)), packed);
        }
    }
    if (j < frames) {
        const int32_t* tail[2] = {rows[0] + j, channels == 2 ? rows[1] + j : nullptr};
        wma_interleave16_plain(out + 2 * static_cast<size_t>(j) * static_cast<size_t>(channels), tail,
                               channels, frames - j, shift);
    }
}

}  // namespace codecpack::wma

#endif  // CODECPACK_X86
