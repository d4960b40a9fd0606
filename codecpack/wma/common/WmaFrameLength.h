// The samples per frame and channel of a WMA stream, which the bitstream does not carry: derived
// from the rate, the bit rate, the version and (version 3) the encoder options.
#pragma once

#include <cstdint>

namespace codecpack::wma {

// Samples per frame per channel (a power of two), or 0 when the format is refused.
int32_t wma_frame_length_for_format(int32_t sampleRate, uint32_t bitRate, int32_t version,
                                    uint16_t encodeOptions);

}  // namespace codecpack::wma
