// The AAC suite's whole-file decode: an ADTS fixture through the library in one input, as a client
// that has the whole file at hand decodes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aac_test {

struct WholeFile {
    std::vector<int16_t> pcm;  // interleaved
    int channels = 0;
    int rate = 0;
    std::vector<int32_t> errors;  // every decode answer other than OK and need-input, in order
};

// Decodes `fixture` in channel mode `channelMode` (and mask `channelMask` when not 0). Every unit
// delivered is checked to be what its format says (1024 frames of 16-bit samples, the same channel
// count throughout) and what PARAM_AUDIO_FORMAT answers after it.
WholeFile decodeWholeFile(const std::string& fixture, int32_t channelMode, int32_t channelMask = 0);

}  // namespace aac_test
