// The frame header, read before a frame's first subframe by a resumable machine over the context's
// frameHeaderState: the frame length (version 3 with the option), the tile layout and the
// post-processing matrix (version 3), the dynamic-range byte, the start and end trims (version 3), and
// for versions 1 and 2 with variable subframe sizes the previous and the first subframe size at the
// start of a stream. Its last state takes the decoder delay off the output sample counter after a
// time stamp (version 3).
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaAudioObject;

// frameHeaderState values that start the machine; it runs until it reaches kWmaFrameHeaderDone.
inline constexpr int32_t kWmaFrameHeaderDone = 0;
inline constexpr int32_t kWmaFrameHeaderNext = 1;    // after a frame
inline constexpr int32_t kWmaFrameHeaderStream = 2;  // at the start of a stream

// 0, 0x80040004 (resume later), 0x80040002 or a called routine's error.
int32_t wma_decode_frame_header(WmaDecoderContext& context);

// Samples of the transition into the frame: 0 for versions 1 and 2 and for lossless streams.
int32_t wma_max_transition_delay(const WmaAudioObject& audio);

}  // namespace codecpack::wma
