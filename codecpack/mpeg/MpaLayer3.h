// Layer III decoder: side information, bit reservoir, scale factors, Huffman decoding and
// requantisation (MpaLayer3.cpp), then joint stereo and the hybrid filter bank (MpaLayer3Hybrid.cpp).
#pragma once

#include <cstdint>

#include "MpaTypes.h"

namespace codecpack::mpeg {

struct MpaKernels;

// Decodes one accepted frame (its bytes at `frame`, header in state->header) into the subband
// samples. Returns 0, or -1 to refuse the frame.
int32_t mpaDecodeLayer3(MpaDecoderState* state, MpaInputState* input, const uint8_t* frame,
                        const MpaKernels& kernels);

// Joint stereo, reordering, alias reduction and the hybrid filter bank for granule `gr`.
int32_t mpaLayer3Hybrid(MpaDecoderState* state, int32_t gr, const MpaKernels& kernels);

// Builds the list of band widths that a granule's values run through (22 long bands, 39 short
// band-windows or the mixed list) and returns its length.
int32_t mpaGranuleBands(const MpaFrameHeader& h, const MpaGranuleInfo& g, uint8_t* widths);

}  // namespace codecpack::mpeg
