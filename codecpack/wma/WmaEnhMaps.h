// Mode 1 of the enhancement layer works on the main layer's channel groups and bands and on the
// positions the main layer left free: the copy of the groups into the layer, the layer's band starts,
// and the search for free ranges with the occupancy shared inside transform groups.
#pragma once

#include <cstdint>

#include "WmaDecoderContext.h"

namespace codecpack::wma {

struct WmaEnhancementLayer;

// The audio object's channel groups (counts, flags, band flags, membership, angles, signs, matrix)
// into the layer's slots. 0x80040002 when the groups do not fit the slots.
int32_t wma_enh_copy_main_groups(WmaEnhancementLayer& layer, const WmaAudioObject& audio);

// The layer's bands become the main layer's: valueCount = bandCount, and the main edges (bandCount
// starts and the end) become the layer's 16-bit band edges. 0x80040002 for a band count the layer's
// arrays cannot hold.
int32_t wma_enh_band_starts(WmaEnhancementLayer& layer, const WmaAudioObject& audio);

// What the free-range search of a subframe looks at besides the channels' masks.
struct WmaEnhRangeInputs {
    WmaChannelState* states = nullptr;  // the coded channels
    const int16_t* list = nullptr;      // the subframe's channels (indices into states)
    int32_t count = 0;
    int32_t codedLimit = 0;
    int32_t sampleRate = 0;
    // The layer's groups: members are searched (all listed channels when there are none), and,
    // without the channel extension, a position occupied in one member inside a band where the
    // group's transform is on becomes occupied in every member.
    const WmaChannelGroup* groups = nullptr;
    int32_t groupCount = 0;
    const int32_t* mainEdges = nullptr;
    int32_t mainBandCount = 0;
    // With the channel extension the first channel's ranges serve every channel.
    int32_t chexOn = 0;
    // Per listed channel, the row of coefficient bits the main layer left (null: the channel's
    // occupiedMask already holds its occupied positions). With rows, every channel starts fully
    // occupied and members take their row.
    const uint8_t* const* maskRows = nullptr;
};

// The free ranges of the subframe's channels (range pairs ended by (-1, -1), rangeCount); returns
// the free share of the members' coded lengths in percent (0 when more than 31 ranges were needed:
// then no channel keeps any).
int32_t wma_enh_free_ranges(WmaEnhancementLayer& layer, const WmaEnhRangeInputs& inputs);

}  // namespace codecpack::wma
