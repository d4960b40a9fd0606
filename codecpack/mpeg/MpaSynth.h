// Polyphase synthesis filter bank: subband samples (23 fraction bits) to interleaved 16-bit PCM.
#pragma once

#include <cstdint>

#include "MpaTypes.h"

namespace codecpack::mpeg {

// Runs `blocks` blocks of 32 subband samples per channel through the filter bank and writes
// blocks x 32 interleaved little-endian 16-bit samples per channel to `pcm` (any alignment).
void mpaSynthesise(MpaSynthState* synth, const MpaDecoderState* state, int32_t channels, int32_t blocks,
                   uint8_t* pcm);

}  // namespace codecpack::mpeg
