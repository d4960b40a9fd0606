// The version-3 kernels' plain forms and the table of each vector level.
#include "WmaProKernels.h"

#include <algorithm>
#include <cstring>

#include "WmaDecoderContext.h"

namespace codecpack::wma {
namespace {

// Holds the scalar kernels that the header does not define inline, and one constant table of
// function pointers for each vector level, from which wmaProKernels picks. The scalar forms work
// in place or straight into the PCM buffer, one bin or frame at a time. They gather that bin or
// frame in stack arrays of kWmaMaxCodedChannels entries, so no caller may pass more channels than
// that. Sums that must wrap are added as unsigned words, because signed overflow is undefined in
// C++.
inline int32_t proKernelsWrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// The shift rounds towards minus infinity, so -1 times 2^29 (a half) gives -1, not 0.
inline int32_t proKernelsMul30(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 30);
}

// The null slot is shiftScaleMagnitude: a caller at this level tests it and runs the three
// separate kernels instead.
constexpr WmaProKernels kPlain{
    wma_pro_magnitude_plain,       wma_pro_shift_words_plain, wma_pro_scale_words_plain, nullptr,
    wma_pro_group_transform_plain, wma_pro_mix16_plain,       wma_pro_mix_rows16_plain};
#if defined(CODECPACK_X86)
constexpr WmaProKernels kAvx2{
    proMagnitudeAvx2,      proShiftWordsAvx2, proScaleWordsAvx2, proShiftScaleMagnitudeAvx2,
    proGroupTransformAvx2, proMix16Avx2,      proMixRows16Avx2};
// The AVX-512 level: the AVX2 forms of the band scaling and the 16-bit down-mix in place.
constexpr WmaProKernels kAvx512{
    proMagnitudeAvx512,      proShiftWordsAvx512, proScaleWordsAvx2, proShiftScaleMagnitudeAvx512,
    proGroupTransformAvx512, proMix16Avx2,        proMixRows16Avx512};
#endif

#if defined(CODECPACK_X86)
constexpr KernelTables<WmaProKernels> kTables{kPlain, kAvx2, kAvx512};
#else
constexpr KernelTables<WmaProKernels> kTables{kPlain};
#endif

}  // namespace

// The edges array needs bands + 1 entries. Words outside every band are shifted but not scaled,
// and still count in the answer.
uint64_t wma_pro_shift_scale_magnitude_plain(int32_t* x, int32_t count, int32_t e, const int32_t* edges,
                                             int32_t bands, const int32_t* mantissas, const int32_t* shifts,
                                             int32_t limit) {
    wma_pro_shift_words_plain(x, count, e);
    for (int32_t b = 0; b < bands; ++b) {
        // With edges {-4, 8, 20} and limit 16, band 0 scales words 0 to 7 and band 1 words 8 to
        // 15.
        const int32_t from = std::max(edges[b], 0);
        const int32_t to = std::min(limit, edges[b + 1]);
        if (from < to) wma_pro_scale_words_plain(x + from, to - from, mantissas[b], shifts[b]);
    }
    return wma_pro_magnitude_plain(x, count);
}

void wma_pro_group_transform_plain(int32_t* const* x, int32_t n, const int32_t* matrix, int32_t from,
                                   int32_t to) {
    int32_t acc[kWmaMaxCodedChannels];
    for (int32_t i = from; i < to; ++i) {
        for (int32_t r = 0; r < n; ++r) {
            int32_t sum = 0;
            const int32_t* row = matrix + r * n;
            // Each product loses its fraction before it is added: two products of one half sum to
            // 0, not 1.
            for (int32_t j = 0; j < n; ++j) sum = proKernelsWrapAdd(sum, proKernelsMul30(row[j], x[j][i]));
            acc[r] = sum;
        }
        // Written back only after all rows are summed, since every row reads the bin's old values.
        for (int32_t r = 0; r < n; ++r) x[r][i] = acc[r];
    }
}

void wma_pro_mix16_plain(uint8_t* pcm, int32_t frames, int32_t in, int32_t out, const int32_t* const* rows,
                         int32_t lo, int32_t hi) {
    int64_t values[kWmaMaxCodedChannels];
    // The words go through memcpy: the caller's buffer need not be aligned for them.
    auto frame = [&](int32_t f) {
        const uint8_t* src = pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(in);
        for (int32_t k = 0; k < in; ++k) {
            int16_t w;
            std::memcpy(&w, src + 2 * k, sizeof w);
            values[k] = w;
        }
        uint8_t* dst = pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(out);
        for (int32_t j = 0; j < out; ++j) {
            int64_t sum = 0;
            for (int32_t k = 0; k < in; ++k) sum += values[k] * rows[j][k];
            // Clamped while still 64 bits wide; narrowing first would wrap a loud sum to the
            // opposite sign.
            const auto w = static_cast<int16_t>(std::clamp<int64_t>(sum >> 23, lo, hi));
            std::memcpy(dst + 2 * j, &w, sizeof w);
        }
    };
    // With 2 channels in and 6 out, frame 0 writes bytes 0 to 11 over frame 1's input at bytes 4
    // to 7, so the last frame must go first.
    if (in < out) {
        for (int32_t f = frames - 1; f >= 0; --f) frame(f);
    } else {
        for (int32_t f = 0; f < frames; ++f) frame(f);
    }
}

void wma_pro_mix_rows16_plain(uint8_t* pcm, const int32_t* const* x, int32_t frames, int32_t in, int32_t out,
                              const int32_t* const* rows, int32_t lo, int32_t hi) {
    int64_t values[kWmaMaxCodedChannels];
    for (int32_t f = 0; f < frames; ++f) {
        // Clamping before the mix changes the result: a word of 40000 at gain one half gives
        // 16383, not 20000.
        for (int32_t k = 0; k < in; ++k) values[k] = std::clamp(x[k][f], -32768, 32767);
        uint8_t* dst = pcm + 2 * static_cast<size_t>(f) * static_cast<size_t>(out);
        for (int32_t j = 0; j < out; ++j) {
            int64_t sum = 0;
            for (int32_t k = 0; k < in; ++k) sum += values[k] * rows[j][k];
            const auto w = static_cast<int16_t>(std::clamp<int64_t>(sum >> 23, lo, hi));
            std::memcpy(dst + 2 * j, &w, sizeof w);
        }
    }
}

const WmaProKernels& wmaProKernels(VectorLevel level) { return kTables.at(level); }

}  // namespace codecpack::wma
