// The kernels of the version-3 reconstruction and of the down-mix: the magnitude of a channel's words,
// their normalising shift, the band scaling (alone, and fused with the shift before it and the
// magnitude after it), the n-channel group transform and the 16-bit down-mix,
// as a table each decoder takes once, when it is created, for its vector level. The plain forms live
// in WmaProKernels.cpp, the AVX2 forms in x86/WmaProX86.cpp; every vector form gives the plain form's
// exact bits, and the tests run each level the processor has against the plain one.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernel_table.h"

namespace codecpack::wma {

struct WmaProKernels {
    // The OR of |x[i]| as 64-bit words: -2^31 keeps its sign-extended high word.
    uint64_t (*magnitude)(const int32_t* x, int32_t count);
    // x[i] shifted left by e (e >= 32 gives 0) or, for e < 0, right by min(-e, 31); e == 0 is a no-op.
    void (*shiftWords)(int32_t* x, int32_t count, int32_t e);
    // x[i] = low 32 bits of (x[i] * mantissa) >> shift on the exact 64-bit product, shift 0..32.
    void (*scaleWords)(int32_t* x, int32_t count, int32_t mantissa, int32_t shift);
    // The shift, the band scaling and the magnitude in one pass: the first `count` words shifted by e
    // as shiftWords shifts them, then each word below `limit` (limit <= count) of band b, edges[b] <=
    // i < edges[b + 1] for b < bands (and i >= 0), times gain b as scaleWords scales it (mantissas[b],
    // shifts[b] 0..32); answers the magnitude of the first `count` words as magnitude gives it. The same
    // words and answer as the three kernels in turn. Null at the levels where the three passes take less time
    // (the plain form is wma_pro_shift_scale_magnitude_plain).
    uint64_t (*shiftScaleMagnitude)(int32_t* x, int32_t count, int32_t e, const int32_t* edges, int32_t bands,
                                    const int32_t* mantissas, const int32_t* shifts, int32_t limit);
    // Bins from..to of n channels (3..32) through the n x n Q30 matrix, rows summed in 32 bits with
    // two's complement wrap.
    void (*groupTransform)(int32_t* const* x, int32_t n, const int32_t* matrix, int32_t from, int32_t to);
    // 16-bit frames of `in` channels to `out` channels through Q23 rows, clamped to [lo, hi], in place
    // (the frames walk backwards when out > in).
    void (*mix16)(uint8_t* pcm, int32_t frames, int32_t in, int32_t out, const int32_t* const* rows,
                  int32_t lo, int32_t hi);
    // The 16-bit interleave and the down-mix in one pass: frames of `in` channels of 32-bit words
    // (x[k][f]), each word clamped to 16 bits, mixed through Q23 rows into `out` interleaved 16-bit
    // channels clamped to [lo, hi]. The same words as the interleave followed by mix16.
    void (*mixRows16)(uint8_t* pcm, const int32_t* const* x, int32_t frames, int32_t in, int32_t out,
                      const int32_t* const* rows, int32_t lo, int32_t hi);
};

// The table of a vector level; levels the build or processor lacks give the best one below.
const WmaProKernels& wmaProKernels(VectorLevel level);

// The plain forms. The first three are defined here so the vector forms' last words (fewer than a
// register) take the same arithmetic without a call.
inline uint64_t wma_pro_magnitude_plain(const int32_t* x, int32_t count) {
    uint64_t v = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t w = x[i];
        v |= static_cast<uint64_t>(
            static_cast<int64_t>(w < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(w)) : w));
    }
    return v;
}

inline void wma_pro_shift_words_plain(int32_t* x, int32_t count, int32_t e) {
    if (e == 0) return;
    if (e >= 32) {
        std::fill(x, x + std::max(count, 0), 0);
    } else if (e > 0) {
        for (int32_t i = 0; i < count; ++i) x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) << e);
    } else {
        const int32_t r = std::min(-e, 31);
        for (int32_t i = 0; i < count; ++i) x[i] >>= r;
    }
}

inline void wma_pro_scale_words_plain(int32_t* x, int32_t count, int32_t mantissa, int32_t shift) {
    for (int32_t i = 0; i < count; ++i)
        x[i] = static_cast<int32_t>((static_cast<int64_t>(x[i]) * mantissa) >> shift);
}

uint64_t wma_pro_shift_scale_magnitude_plain(int32_t* x, int32_t count, int32_t e, const int32_t* edges,
                                             int32_t bands, const int32_t* mantissas, const int32_t* shifts,
                                             int32_t limit);
void wma_pro_group_transform_plain(int32_t* const* x, int32_t n, const int32_t* matrix, int32_t from,
                                   int32_t to);
void wma_pro_mix16_plain(uint8_t* pcm, int32_t frames, int32_t in, int32_t out, const int32_t* const* rows,
                         int32_t lo, int32_t hi);
void wma_pro_mix_rows16_plain(uint8_t* pcm, const int32_t* const* x, int32_t frames, int32_t in, int32_t out,
                              const int32_t* const* rows, int32_t lo, int32_t hi);

#if defined(CODECPACK_X86)
// x86/WmaProX86.cpp.
uint64_t proMagnitudeAvx2(const int32_t* x, int32_t count);
void proShiftWordsAvx2(int32_t* x, int32_t count, int32_t e);
void proScaleWordsAvx2(int32_t* x, int32_t count, int32_t mantissa, int32_t shift);
uint64_t proShiftScaleMagnitudeAvx2(int32_t* x, int32_t count, int32_t e, const int32_t* edges, int32_t bands,
                                    const int32_t* mantissas, const int32_t* shifts, int32_t limit);
uint64_t proMagnitudeAvx512(const int32_t* x, int32_t count);
void proShiftWordsAvx512(int32_t* x, int32_t count, int32_t e);
uint64_t proShiftScaleMagnitudeAvx512(int32_t* x, int32_t count, int32_t e, const int32_t* edges,
                                      int32_t bands, const int32_t* mantissas, const int32_t* shifts,
                                      int32_t limit);
void proGroupTransformAvx2(int32_t* const* x, int32_t n, const int32_t* matrix, int32_t from, int32_t to);
void proGroupTransformAvx512(int32_t* const* x, int32_t n, const int32_t* matrix, int32_t from, int32_t to);
void proMix16Avx2(uint8_t* pcm, int32_t frames, int32_t in, int32_t out, const int32_t* const* rows,
                  int32_t lo, int32_t hi);
// x86/WmaProMixX86.cpp.
void proMixRows16Avx2(uint8_t* pcm, const int32_t* const* x, int32_t frames, int32_t in, int32_t out,
                      const int32_t* const* rows, int32_t lo, int32_t hi);
void proMixRows16Avx512(uint8_t* pcm, const int32_t* const* x, int32_t frames, int32_t in, int32_t out,
                        const int32_t* const* rows, int32_t lo, int32_t hi);
#endif

}  // namespace codecpack::wma
