// The enhancement layer's record: its configuration, its four band-layout sets (made once from
// band-edge frequencies in hertz), the per-subframe band layout with its reorder marks, the remap of
// band values between subframe sizes, the band tables of the nonlinear reconstruction and the
// decibel gains of the reconstruction.
#pragma once

#include <cstdint>

#include "WmaDecoderContext.h"
#include "WmaFraction.h"
#include "WmaMemory.h"

namespace codecpack::wma {

struct WmaAudioObject;

inline constexpr int32_t kWmaEnhMaxValues = 162;  // band values per channel
inline constexpr int32_t kWmaEnhMaxRanges = 32;   // coded ranges per channel

struct WmaEnhancementLayer {
    uint32_t enhMode = 0;  // 0: own coefficient coder, 1: masked coder over ranges
    uint32_t frameUpdates = 0;
    uint32_t overlapLimitOn = 0;
    uint32_t overlapLimit = 1;  // hundredths of a second: 1, 2 or 4
    uint32_t defaultValueTable = 0;
    int32_t valueCount = 0;
    int32_t bandTableFixed = 1;
    int32_t layerQuantStep = 0;
    int32_t groupCount = 0;
    int32_t extraFlag = 0;
    int32_t reorderAllowed = 3;  // also the band-layout set
    int32_t headerPending = 0;
    int32_t valueStep = 1;
    uint32_t modeOneA = 0;
    uint32_t modeOneB = 0;
    int32_t rangeStep = 1;
    uint32_t rangesAsBits = 1;
    uint32_t rangesPerChannel = 0;
    int32_t bandTableIndex = 1;
    uint16_t bandTableSize = 0;
    const int32_t* bandTable = nullptr;
    int32_t startIndex = 0;
    int32_t rangeSize = 0;
    int32_t rangeHalf = 0;

    // Band layouts: per set the band count of every size level and the level-0 edges.
    int32_t setEntries[4] = {};
    AlignedBuffer<int32_t> setBandCounts[4];
    AlignedBuffer<int16_t> setBandEdges[4];
    const int16_t* bandEdges = nullptr;  // the current subframe's layout (valueCount + 1 edges)
    AlignedBuffer<int16_t> bandEdgeScratch;
    AlignedBuffer<int16_t> bandEdgeScratch2;
    AlignedBuffer<uint8_t> reorderFlags;  // per band value: 1 = coded first when reordering
    AlignedBuffer<int32_t> layerValueStore;
    AlignedBuffer<int32_t> layerValuePrevStore;
    AlignedBuffer<int32_t> rangeListStore;
    AlignedBuffer<int16_t> rangePairStore;

    // The layer's channel groups (one slot per channel, each with channels x channels matrix words),
    // the per-channel "already grouped" marks, the scratch that holds the interleave and peak orders
    // or the channels' occupied masks, and one coefficient pointer per channel.
    int32_t channelCapacity = 0;  // channels the per-channel buffers hold
    AlignedBuffer<WmaChannelGroup> groups;
    AlignedBuffer<int32_t> groupMatrices;
    AlignedBuffer<int32_t> grouped;
    AlignedBuffer<uint8_t> scratch;
    AlignedBuffer<int32_t*> coefficientPointers;
    int16_t* interleaveStarts = nullptr;
    int16_t* interleavePositions = nullptr;
    int16_t* peakOrder = nullptr;
};

// The band-edge frequencies in hertz of the four sets (28, 54, 89 and 162 entries).
const int32_t* wma_enh_band_hz(int32_t set, int32_t* entries);
// The band tables of the nonlinear reconstruction by index (18, 18, 12 and 12 values, 1/65536).
const int32_t* wma_enh_band_table(int32_t index, uint16_t* size);

// One set's layouts: level-0 edges (entries + 1 room) and the band count of every size level.
void wma_enh_band_layouts(int32_t frameSize, int32_t sampleRate, int32_t sizeLevelCount, const int32_t* hz,
                          int32_t entries, int16_t* edges, int32_t* counts);
// The record's buffers, defaults and layouts (0x80070057 without a record; nothing for versions 1
// and 2; 0x8007000E when memory runs out).
int32_t wma_enh_setup(const WmaAudioObject& audio, WmaEnhancementLayer* layer);

// The current set's edges at size level `level` into `edges`; returns the band count.
int32_t wma_enh_edges_for_level(const WmaEnhancementLayer& layer, int32_t level, int16_t* edges);
// The layout of a subframe of `subframeSize` and its reorder marks against the main layer's bands.
int32_t wma_enh_subframe_layout(WmaEnhancementLayer& layer, int32_t frameSize, int32_t subframeSize,
                                const int32_t* mainEdges, int32_t mainBandCount);
// Band values coded at `sizeIn` carried onto the current layout (coded at `sizeOut`).
void wma_enh_remap_values(const WmaEnhancementLayer& layer, int32_t frameSize, const int32_t* in,
                          int32_t sizeIn, int32_t* out, int32_t sizeOut);
void wma_enh_choose_band_table(WmaEnhancementLayer& layer);

// 10^(x/20) as a normalised fraction: a table for -32..257, computed the same way outside it.
WmaFraction wma_enh_db_gain(int32_t x);
// c scaled by the gain with headroom h (64-bit product, saturated to 32 bits).
int32_t wma_enh_apply_gain(int32_t c, WmaFraction gain, int32_t headroom);

}  // namespace codecpack::wma

namespace codecpack::wma {

struct WmaChannelState;
struct WmaExtChannel;

// Mode 1's range granularity: subframe size x (400, or 800 with modeOneA) / (rate / 2), at least 4.
int32_t wma_enh_range_size(int32_t subframeSize, int32_t sampleRate, uint32_t modeOneA);
// Mode 1's free ranges of the subframe's channels (`parts` their extension parts, in the same order).
// Each part's occupiedMask holds the channel's occupied positions on entry (the frequency extension's
// coefficient bitmap); positions from codedLimit on become occupied, free runs shorter than rangeSize
// are absorbed, and the runs left become range pairs (rangeHalf long at most, the last of a run taking
// the rest), ended by (-1, -1). More than 31 pairs in a channel clear every channel's ranges. Returns
// the free share in percent.
int32_t wma_enh_free_ranges(WmaEnhancementLayer& layer, WmaChannelState* const* channels,
                            WmaExtChannel* const* parts, int32_t count, int32_t codedLimit,
                            int32_t sampleRate);

}  // namespace codecpack::wma
