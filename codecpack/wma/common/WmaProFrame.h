// The frame-level side information of version-3 frames: the tile layout (each channel's subframe
// sizes, cut independently per channel) and the post-processing matrix. Both readers are resumable:
// when the input runs short they answer 0x80040004 having consumed nothing of the step they were at,
// and the next call continues there.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;

// Every coded channel's tile record to count 0 and position 0 (a new frame).
void wma_clear_tile_layout(WmaDecoderContext& context);

// Reads the frame's tile layout into the channels' tile records. 0; 0x80040004 (resume); 0x80040002
// for a size outside [minSubframeSize, frameSize], a channel past the frame or past its list, or a
// step that assigns nothing.
int32_t wma_read_tile_layout(WmaDecoderContext& context);

// Reads the post-processing matrix (postMatrixState 0 at each frame): absent, the default 5.1
// matrix, or channels x channels explicit 4-bit entries (-v/8 in Q30). The previous frame's matrix
// is kept in proMatrixPrev. 0 or 0x80040004 (resume).
int32_t wma_read_post_matrix(WmaDecoderContext& context);

}  // namespace codecpack::wma
