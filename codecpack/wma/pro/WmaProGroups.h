// Channel groups of a version-3 subframe: which channels each group holds, its transform type
// (identity, sum/difference, a fixed multichannel matrix or a rotation by angles and signs) and the
// bands it is switched on in. A resumable machine over groupParseState: 0x80040004 leaves it where
// it stopped, nothing of the interrupted field consumed.
#pragma once

#include <cstdint>

#include "WmaChannelTransform.h"

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaBitReader;
struct WmaChannelTransformRecord;

// groupParseState: 0 start, 1 layered flag, 2 next group, 3 angles, 4 signs, 5 band flags, 6 layer
// bit, 9 done.
inline constexpr int32_t kWmaGroupsDone = 9;

// Reads every group of the current subframe into the context's channelTransform records and sets
// channelGroupCount. 0, 0x80040004 (resume), or 0x80040002 for more groups than channels, an empty
// group, or a first layer that announces a group after every channel is grouped.
int32_t wma_read_channel_groups(WmaDecoderContext& context);

// The membership of the group at groupIndex, into its freshly reset record (the reader holds the
// bits). 0 or 0x80040002.
int32_t wma_read_group_members(WmaDecoderContext& context);

// The group's transform type (the reader holds the bits): 0 or a read error.
int32_t wma_read_transform_type(WmaDecoderContext& context);

// The group's per-band on/off flags; resumable over bandFlagState. 0 when done, 0x80040004.
int32_t wma_read_band_flags(WmaDecoderContext& context);

}  // namespace codecpack::wma
