// The enhancement layer's configuration block (read when a frame announces it), its per-frame
// header and the per-channel step modifiers, all on the second reader: a missing bit is 0x80040002.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaExtChannel;
struct WmaEnhancementLayer;

int32_t wma_read_enh_config(WmaDecoderContext& context, WmaEnhancementLayer& layer);
// The header before a frame's first tile: the frame may change the configuration (with frameUpdates)
// and, in mode 0, gives the value step. `channels` are the extension parts of the subframe's channels.
int32_t wma_read_enh_frame_header(WmaDecoderContext& context, WmaEnhancementLayer& layer,
                                  WmaExtChannel* const* channels, int32_t count);
// Step modifiers of the subframe's channels (their extension parts) into stepModifierLayer (0 with one
// channel).
int32_t wma_read_enh_step_modifiers(WmaDecoderContext& context, WmaExtChannel* const* channels,
                                    int32_t count);
// The layer's quantisation step: bitsPerSample x 90 / 16 plus a 6-bit signed value, continued by
// 5-bit escapes while 31 comes; a step below 1 becomes 62 and is refused.
int32_t wma_read_enh_quant_step(WmaDecoderContext& context, int32_t bitsPerSample, int32_t* step);
// Bits of a coded range start in mode 1: ceil(log2(16 / rangeStep)).
int32_t wma_enh_range_start_bits(int32_t rangeStep);

}  // namespace codecpack::wma
