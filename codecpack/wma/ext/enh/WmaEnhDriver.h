// The reconstruction of one subframe's enhancement layer: which coefficient positions hold values
// (marked in the extension's coefficient bitmaps), then per group of the layer the band scaling,
// the scaling of mode 1's ranges and the inverse channel transform, in the order the layer's mode
// fixes.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelTransformRecord;
using WmaChannelGroup = WmaChannelTransformRecord;
struct WmaDecoderContext;
struct WmaChannelState;
struct WmaEnhancementLayer;
struct WmaExtChannel;

// Mode 1's band scaling of one channel over its ranges: the channel's scale step, largest scale
// factor and step modifier take the layer's places, and each coefficient of a range takes the gain
// of the main-layer band it lies in (the coefficients, ranges and band values of the channel's
// extension part `part`).
void wma_enh_band_gains_ranges(WmaEnhancementLayer& layer, const WmaChannelState& channel,
                               WmaExtChannel& part);

// The bitmap row (0 without the frequency extension) whose bits say where channel `channel` holds
// coefficients: its extension group + 1 in mode 1, in modes 2 and 3 the channel itself or, under an
// active channel extension, the leader of its group.
int32_t wma_enh_mask_row(const WmaDecoderContext& context, int32_t channel);

// The frequency extension's channel grouping rebuilt from the layer's `count` groups (a subframe the
// main layer left empty): the extension keeps the group count, the group ids of every channel and
// how many extension groups there are; in modes 2 and 3 the subframe's channels get their group bits.
void wma_enh_fex_regroup(WmaAudioObject& audio, const WmaChannelGroup* groups, int32_t count);

// The subframe's enhancement reconstruction (context.audio's subframe channels, the layer's groups).
// `mainCoded`: some channel of the subframe was coded in the main layer. 0, or 0x80040002 when the
// channel extension is on and the layer's grouping is not one predefined group of every channel.
int32_t wma_enh_reconstruct(WmaDecoderContext& context, WmaEnhancementLayer& layer, int32_t mainCoded);

}  // namespace codecpack::wma
