// The enhancement layer's tile: per subframe, its channel groups, band values, quantisation step and
// step modifiers, then each channel's extra coefficients (mode 0: the layer's own coefficient coder
// from the start index upward; mode 1: the main layer's masked coder over the positions the main
// layer left free), the peak steps and the reconstruction. Everything is read on the second reader,
// so a missing bit is damaged data (0x80040002), never a wait for input.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaAudioObject;
struct WmaChannelState;
struct WmaEnhancementLayer;

// Points the layer slices (band values, ranges, range pairs, occupied mask) of every channel's extension
// part into the layer's buffers and clears the part's layer flags. Nothing for versions 1 and 2 or without
// the enhancement layer; 0x80070057 without a context, audio object or layer record.
int32_t wma_init_enh_channel_buffers(WmaDecoderContext& context);

// The layer's channel groups of the current subframe (one identity group for a mono source).
int32_t wma_read_enh_groups(WmaDecoderContext& context, WmaEnhancementLayer& layer);
// The members of group `layer.groupCount` among the `ungrouped` channels not yet in a group.
int32_t wma_read_enh_group_members(WmaDecoderContext& context, WmaEnhancementLayer& layer, int32_t ungrouped);
// The layer's groups into the audio object's channel groups (counts, flags, membership, angles,
// signs and matrices).
void wma_copy_enh_groups(WmaDecoderContext& context, const WmaEnhancementLayer& layer);
// The main layer's groups into the layer (mode 1), and the layer's bands from the main layer's.
void wma_enh_copy_main_groups(WmaDecoderContext& context, WmaEnhancementLayer& layer);
void wma_enh_band_starts(const WmaAudioObject& audio, WmaEnhancementLayer& layer);

// One subframe of the layer; `present` is 0 when the tile carries no layer data. The audio object
// works on its source channels for the call and is put back on its layout channels afterwards.
int32_t wma_decode_enh_tile(WmaDecoderContext& context, int32_t present);
// The main layer's masked coder over one channel (mode 1): 0x80040002 when it ends past highCutoff.
int32_t wma_enh_decode_channel(WmaDecoderContext& context, WmaChannelState& channel);

}  // namespace codecpack::wma
