// Band edges and band maps.
#include "WmaBandLayout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaFraction.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// Rates map to the highest class they reach, so 48000 looks up the 44100 tables. A rate below
// 22050, or a class without an entry for this size, gives null, and levelEdges then computes the
// edges itself.
const WmaFixedBandLayout* fixedLayout(int32_t rate, int32_t size) {
    int32_t rateClass;
    if (rate >= 44100) {
        rateClass = 44100;
    } else if (rate >= 32000) {
        rateClass = 32000;
    } else if (rate >= 22050) {
        rateClass = 22050;
    } else {
        return nullptr;
    }
    for (const WmaFixedBandLayout& t : kWmaFixedBandLayouts) {
        if (t.rateClass == rateClass && t.size == size) return &t;
    }
    return nullptr;
}

// Version 1: one level, edges straight from the critical frequencies.
void versionOneEdges(WmaAudioObject& audio) {
    int32_t* edges = audio.levelBandEdges.data();
    const int32_t w = audio.windowLength;
    const float reciprocal = 1.0f / static_cast<float>(audio.sampleRate);
    edges[0] = 0;
    int32_t count = 25;
    for (int i = 0; i < 25; ++i) {
        const uint32_t product =
            static_cast<uint32_t>(w) * static_cast<uint32_t>(kWmaCriticalFrequenciesV12[i]);
        // Adding 0.5 before the truncating cast rounds to the nearest coefficient index.
        const int32_t e = static_cast<int32_t>(static_cast<float>(product) * reciprocal + 0.5f);
        edges[i + 1] = e;
        if (e > w / 2) {
            // The first edge past half the window is pulled back to it and ends the list, so the
            // entries after it stay unwritten and only count + 1 of them may be read.
            edges[i + 1] = w / 2;
            count = i + 1;
            break;
        }
    }
    audio.levelBandCounts.data()[0] = count;
}

// Versions 2 and 3: one layout per subframe size.
void levelEdges(WmaAudioObject& audio, int32_t level) {
    // Each level owns a fixed row of 29 entries, whatever its band count, so a row is found by
    // multiplication alone.
    int32_t* edges = audio.levelBandEdges.data() + level * kWmaMaxBandEdges;
    const int32_t d = audio.windowLength >> level;
    const int32_t n = d / 2;
    const int32_t rate = audio.sampleRate;
    if (audio.version == 2) {
        if (const WmaFixedBandLayout* t = fixedLayout(rate, n)) {
            std::memcpy(edges, t->edges, sizeof(t->edges));
            audio.levelBandCounts.data()[static_cast<size_t>(level)] = t->count;
            return;
        }
    }
    const int32_t* freqs = audio.version >= 3 ? kWmaCriticalFrequenciesV3 : kWmaCriticalFrequenciesV12;
    const int32_t freqCount = audio.version >= 3 ? 28 : 25;
    // The reciprocal is taken first and the product formed in single precision. Another order of
    // operations can round differently and move an edge.
    const float step = static_cast<float>(d) * (1.0f / static_cast<float>(rate));
    // Counts the edges written, the leading 0 included. The last one is therefore edges[kept - 1],
    // the bands number kept - 1, and 28 frequencies fill at most the 29 entries of the row.
    int32_t kept = 1;
    edges[0] = 0;
    for (int j = 0; j < freqCount && edges[kept - 1] < n; ++j) {
        int32_t e;
        if (audio.version >= 3) {
            const uint32_t q =
                static_cast<uint32_t>(freqs[j]) * static_cast<uint32_t>(d) / static_cast<uint32_t>(rate);
            // Rounds to the nearest multiple of 4, with halves going up: 37 becomes 36 and 38
            // becomes 40. The floating-point branch reaches a multiple of 4 by adding 2, dividing
            // by 4 and truncating.
            e = static_cast<int32_t>((q + 2) & ~3u);
        } else {
            const float quarter = (static_cast<float>(freqs[j]) * step + 2.0f) * 0.25f;
            e = static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(quarter)) * 4.0f);
        }
        // At small sizes neighbouring low frequencies round to the same index. Dropping the
        // repeats keeps the edges strictly rising, so no band is empty, and leaves fewer bands
        // than frequencies.
        if (e > edges[kept - 1]) edges[kept++] = e;
    }
    // The last kept edge is moved onto the coefficient count whether it overshot or the table ran
    // out first. With n = 128, a final 132 is cut to 128 and a final 120 is stretched to it.
    edges[kept - 1] = n;
    audio.levelBandCounts.data()[static_cast<size_t>(level)] = kept - 1;
}

// A size of zero or less yields -1, which avoids dividing by zero and which wma_map_bands rejects.
int32_t levelOf(const WmaAudioObject& audio, int32_t size) {
    if (size <= 0) return -1;
    // Sizes are powers of two: the quotient is a shift (the frame size is never negative).
    const auto d = static_cast<uint32_t>(size);
    if ((d & (d - 1)) == 0 && audio.frameSize >= 0)
        return wma_bit_length(static_cast<uint32_t>(audio.frameSize) >> std::countr_zero(d));
    return wma_bit_length(static_cast<uint32_t>(audio.frameSize / size));
}

}  // namespace

void wma_compute_band_edges(WmaAudioObject& audio) {
    if (audio.version == 1) {
        versionOneEdges(audio);
    } else {
        for (int32_t level = 0; level < audio.sizeLevelCount; ++level) levelEdges(audio, level);
    }
    // This points into levelBandEdges instead of copying it, so reallocating that buffer would
    // leave bandEdges dangling.
    audio.bandEdges = audio.levelBandEdges.data();
    audio.bandCount = audio.levelBandCounts.data()[0];
}

// Reads the finished edges and counts of all levels, so it has to run after
// wma_compute_band_edges. Without allocated maps it does nothing.
void wma_compute_band_maps(WmaAudioObject& audio) {
    if (audio.bandMaps == nullptr) return;
    const int32_t levels = audio.sizeLevelCount;
    for (int32_t i = 0; i < levels; ++i) {
        // Entries beyond a level's band count keep this 0, so a lookup there picks the source's
        // first band.
        for (int32_t k = 0; k < levels; ++k) std::memset(audio.bandMaps[i][k], 0, kWmaMaxBands);
    }
    for (int32_t i = 0; i < levels; ++i) {
        const int32_t* from = audio.levelBandEdges.data() + i * kWmaMaxBandEdges;
        for (int32_t j = 0; j < audio.levelBandCounts.data()[static_cast<size_t>(i)]; ++j) {
            // The centre is expressed in level 0 coefficients so that layouts of different sizes
            // compare directly. A level 1 band with edges 8 and 12 covers 8 to 11, and ((8 + 12 -
            // 1) << 1) / 2 gives 19. Shifting before halving keeps the half that would be lost at
            // levels above 0.
            const int64_t centre = ((static_cast<int64_t>(from[j]) + from[j + 1] - 1) << i) / 2;
            for (int32_t k = 0; k < levels; ++k) {
                const int32_t* to = audio.levelBandEdges.data() + k * kWmaMaxBandEdges;
                const int32_t last = audio.levelBandCounts.data()[static_cast<size_t>(k)] - 1;
                // Walks to the first band whose scaled end is not below the centre, stopping at
                // the last band. For centre 19 and level 0 edges 0, 8, 16, 24 it passes 8 and 16
                // and settles on band 2.
                int32_t n = 0;
                while (n < last && (static_cast<int64_t>(to[n + 1]) << k) < centre) ++n;
                audio.bandMaps[i][k][j] = static_cast<uint8_t>(n < 0 ? 0 : n);
            }
        }
    }
}

int32_t wma_map_bands(const WmaAudioObject& audio, const int32_t* source, int32_t sourceSize,
                      int32_t* destination, int32_t destinationSize, int32_t count) {
    const int32_t from = levelOf(audio, sourceSize);
    const int32_t to = levelOf(audio, destinationSize);
    if (audio.bandMaps == nullptr || from < 0 || to < 0 || from >= audio.sizeLevelCount ||
        to >= audio.sizeLevelCount) {
        // An unusable size or absent maps leave the destination as it was, and the return value
        // does not tell this apart from a completed copy.
        return 0;
    }
    // The first index is the layout whose bands are being filled and the second the layout
    // searched for their centres, hence destination before source.
    const uint8_t* map = audio.bandMaps[to][from];
    for (int32_t k = 0; k < count && k < kWmaMaxBands; ++k) destination[k] = source[map[k]];
    return 0;
}

// The mapping starts from scaleFactors and the size recorded with them, and writes only
// savedScaleFactors. Repeated size changes therefore do not pile one remapping on another.
int32_t wma_carry_scale_factors(WmaAudioObject& audio, WmaChannelState& channel) {
    if (channel.hasScaleFactors == 0) return kWmaOk;
    wma_map_bands(audio, channel.scaleFactors, channel.scaleFactorSize, channel.savedScaleFactors,
                  channel.subframeSize, audio.bandCount);
    // Starting from the first band instead of 0 gives the right maximum when every factor is
    // negative.
    int32_t largest = channel.savedScaleFactors[0];
    for (int32_t b = 1; b < audio.bandCount && b < kWmaMaxBands; ++b) {
        largest = std::max(largest, channel.savedScaleFactors[b]);
    }
    channel.maxScaleFactor = largest;
    if (channel.tile != nullptr && channel.tile->scaleFactorSent != nullptr)
        *channel.tile->scaleFactorSent = 0;
    return kWmaOk;
}

}  // namespace codecpack::wma
