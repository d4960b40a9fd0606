// Layer I and layer II decoders: bit allocation, scale factors and requantisation of one frame into
// subband samples with 23 fraction bits.
#pragma once

#include <cstdint>

#include "MpaTypes.h"

namespace codecpack::mpeg {

// Each decodes the frame whose bytes start at `frame` (header in state->header) and returns 0, or -1
// to refuse the frame.
int32_t mpaDecodeLayer1(MpaDecoderState* state, const uint8_t* frame);
int32_t mpaDecodeLayer2(MpaDecoderState* state, const uint8_t* frame);

}  // namespace codecpack::mpeg
