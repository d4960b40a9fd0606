// Mode 1 of the enhancement layer codes the positions the main layer left free: the search for free
// ranges, with the occupancy shared inside transform groups or taken from the first channel under
// the channel extension.
#pragma once

#include <cstdint>

#include "WmaDecoderContext.h"

namespace codecpack::wma {

struct WmaEnhancementLayer;
struct WmaExtChannel;

// What the free-range search of a subframe looks at besides the channels' masks.
struct WmaEnhRangeInputs {
    WmaChannelState* states = nullptr;  // the coded channels
    WmaExtChannel* parts = nullptr;     // their extension parts, in the same order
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
    // Per listed channel, the row of coefficient bits the main layer left (null: the occupiedMask of
    // the channel's extension part already holds its occupied positions). With rows, every channel
    // starts fully occupied and members take their row.
    const uint8_t* const* maskRows = nullptr;
};

// The free ranges of the subframe's channels (range pairs ended by (-1, -1), and rangeCount, in the
// channels' extension parts); returns
// the free share of the members' coded lengths in percent (0 when more than 31 ranges were needed:
// then no channel keeps any).
int32_t wma_enh_free_ranges(WmaEnhancementLayer& layer, const WmaEnhRangeInputs& inputs);

}  // namespace codecpack::wma
