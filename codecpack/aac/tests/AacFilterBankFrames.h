// Frames for driving the AAC filter bank directly with spectra that streams seldom reach: every
// headroom guard (0 to 5), full-scale and peak spectra whose PCM saturates, window shape switches,
// every window sequence, and the PCM strides 1, 2, 3 and 6; and the finer core of SBR streams, whose
// core-rate PCM is written afterwards, should no SBR data replace it. The filter bank runs at the
// level set beforehand.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSbr.h"
#include "decoder_api.h"

extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

namespace aac_test {

using namespace codecpack::aac;

// How a frame's coefficients are made.
enum class Spectrum { Zero, Random, Peak, MinimumValue };

struct FrameCase {
    AacWindowSequence sequence;
    uint8_t shape;
    Spectrum spectrum;
    int32_t magnitude;            // largest |value| of Random and Peak spectra
    bool extremeOverlap = false;  // overlap buffers set near the 32-bit limits first
};

// Every guard (values below 2^27 need none, magnitudes up to 2^28 - 1 .. 2^31 - 1 give guards 1 .. 4
// and INT32_MIN gives 5), with the window sequences and shapes changing from frame to frame.
inline const FrameCase kFrames[] = {
    {kOnlyLong, 0, Spectrum::Random, 1000},
    {kOnlyLong, 1, Spectrum::Random, (1 << 26) - 1},  // shape switch: sine rising, KBD falling
    {kOnlyLong, 1, Spectrum::Random, (1 << 27) - 1},
    {kOnlyLong, 0, Spectrum::Random, (1 << 28) - 1},
    {kOnlyLong, 0, Spectrum::Random, (1 << 29) - 1},
    {kOnlyLong, 1, Spectrum::Random, (1 << 30) - 1},
    {kOnlyLong, 1, Spectrum::Random, INT32_MAX},
    {kOnlyLong, 0, Spectrum::MinimumValue, INT32_MAX},
    {kOnlyLong, 0, Spectrum::Peak, INT32_MAX},
    {kOnlyLong, 1, Spectrum::Peak, (1 << 28) - 1},
    {kLongStart, 1, Spectrum::Random, 1 << 20},
    {kEightShort, 0, Spectrum::Random, (1 << 29) - 1},
    {kEightShort, 1, Spectrum::Peak, INT32_MAX},
    {kEightShort, 1, Spectrum::MinimumValue, 1 << 24},
    {kEightShort, 0, Spectrum::Peak, INT32_MAX, true},  // overlap-adds leave 32 bits and saturate
    {kLongStart, 1, Spectrum::Random, INT32_MAX, true},
    {kLongStop, 0, Spectrum::Random, (1 << 27) - 1},
    {kOnlyLong, 0, Spectrum::Zero, 0},
    {kLongStart, 0, Spectrum::Peak, (1 << 30) - 1},
    {kLongStop, 1, Spectrum::Random, INT32_MAX},
    {kLongStop, 0, Spectrum::Peak, INT32_MAX, true},
    {kOnlyLong, 1, Spectrum::Random, 5000},
};

// Coefficients of one channel: for Peak the signs of the cosines of one output sample (so that the
// sample comes near its largest value), for MinimumValue random values with one INT32_MIN.
inline void fillSpectrum(const FrameCase& f, std::mt19937& rng, int32_t* x) {
    std::uniform_int_distribution<int64_t> value(-int64_t{f.magnitude}, f.magnitude);
    const bool isShort = f.sequence == kEightShort;
    const int32_t n = isShort ? 256 : 2048;
    const double n0 = (n / 2 + 1) / 2.0;
    const int32_t peakAt = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
    for (int32_t i = 0; i < 1024; ++i) {
        switch (f.spectrum) {
            case Spectrum::Zero:
                x[i] = 0;
                break;
            case Spectrum::Random:
            case Spectrum::MinimumValue:
                x[i] = static_cast<int32_t>(value(rng));
                break;
            case Spectrum::Peak: {
                const int32_t k = i % (n / 2);
                x[i] = std::cos(2 * M_PI / n * (peakAt + n0) * (k + 0.5)) < 0 ? -f.magnitude : f.magnitude;
                break;
            }
        }
    }
    if (f.spectrum == Spectrum::MinimumValue) x[rng() % 1024] = INT32_MIN;
}

struct FilterBankLayout {
    const char* name;
    int32_t channels;     // configured
    int32_t elementSize;  // channels per element
    int32_t channelMode;  // < 0: the default
    int32_t channelMask;  // 0xFFFF: all
    bool sbr = false;     // an SBR stream: the finer core, its PCM written when no SBR data comes
};

// What the filter bank leaves after each frame: the PCM block, the time values and the overlaps.
struct FilterBankOutput {
    std::vector<int32_t> values;
    int32_t saturatedSamples = 0;
};

inline FilterBankOutput runFilterBankFrames(const FilterBankLayout& layout) {
    DecoderApi api{};
    rbGetAACDecAPI(&api);
    DecoderHandle handle = nullptr;
    api.create(&handle);
    auto* d = static_cast<AacDecoder*>(handle);
    d->rate_index = 4;
    d->sample_rate = 44100;
    d->channel_count = layout.channels;
    if (layout.channelMode >= 0) d->channel_mode = layout.channelMode;
    d->channel_mask = layout.channelMask;
    aac_build_channel_map(d);
    if (layout.sbr) d->sbr = sbr_state_create();
    const int32_t stride = aac_pcm_stride(d);
    std::mt19937 rng(112);
    FilterBankOutput o;
    std::vector<int32_t>& seen = o.values;
    std::vector<FrameCase> frames(std::begin(kFrames), std::end(kFrames));
    // The finer core's long frames add to any overlap with saturation, as its other frames do.
    if (layout.sbr) frames.push_back({kOnlyLong, 1, Spectrum::Random, (1 << 29) - 1, true});
    for (const FrameCase& f : frames) {
        std::memset(d->pcm, 0x5A, static_cast<size_t>(kMaxPcmBytes));
        d->selected_count = 0;
        for (int32_t first = 0; first < layout.channels; first += layout.elementSize) {
            d->channels_so_far = first;
            for (int32_t j = 0; j < layout.elementSize; ++j) {
                d->state_index[j] = first + j;
                if (int32_t* overlap = d->overlap[first + j]; f.extremeOverlap && overlap != nullptr) {
                    for (int32_t n = 0; n < 1024; ++n)
                        overlap[n] = (n / 3) % 2 ? INT32_MAX - n : INT32_MIN + n;
                }
                d->ch[j].ics.window_sequence = f.sequence;
                d->ch[j].ics.window_shape = f.shape;
                fillSpectrum(f, rng, d->spectral + 1024 * j);
            }
            EXPECT_EQ(aac_filter_bank(d, layout.elementSize), DEC_OK);
            aac_write_core_pcm(d);
            const auto* time = reinterpret_cast<const int32_t*>(d->time_block);
            seen.insert(seen.end(), time, time + 1024 * layout.elementSize);
            d->selected_count += aac_count_selected(d, first, layout.elementSize);
        }
        const auto* pcm = reinterpret_cast<const int16_t*>(d->pcm);
        seen.insert(seen.end(), pcm, pcm + 1024 * stride);
        for (int32_t i = 0; i < 1024 * stride; ++i) o.saturatedSamples += pcm[i] == 32767 || pcm[i] == -32768;
        for (int32_t s = 0; s < layout.channels; ++s)
            if (d->overlap[s] != nullptr) seen.insert(seen.end(), d->overlap[s], d->overlap[s] + 1024);
    }
    api.destroy(handle);
    return o;
}

// The layouts the frames run in.
inline const FilterBankLayout kFilterBankLayouts[] = {
    {"mono", 1, 1, -1, 0xFFFF},
    {"mono_as_stereo", 1, 1, 2, 0xFFFF},
    {"stereo", 2, 2, -1, 0xFFFF},
    {"six", 6, 2, -1, 0xFFFF},
    {"six_masked", 6, 2, -1, 0x7},
    {"mono_sbr", 1, 1, -1, 0xFFFF, true},
    {"stereo_sbr", 2, 2, -1, 0xFFFF, true},
};

}  // namespace aac_test
