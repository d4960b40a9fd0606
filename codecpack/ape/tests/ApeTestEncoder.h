// Test-side APE encoder: the inverse of the decoder's range coder, residual coders, filters and
// predictor, writing complete files (descriptor or old header, seek table, frames). Only the tests use
// it; the library holds no encoder.
#pragma once

#include <cstdint>
#include <vector>

namespace codecpack::ape::test {

struct ApeEncodeOptions {
    uint16_t version = 3990;
    uint16_t level = 2000;
    // Blocks per frame; files before 3980 have no field for it and always use 73728 * 4.
    uint32_t blocksPerFrame = 4608;
    int bits = 16;
    int channels = 2;
    uint32_t sampleRate = 44100;
    // Writes silent and pseudo-stereo frames as such when their samples allow it.
    bool specialFrames = true;
};

// Encodes interleaved samples (signed, in the stream's width) into a complete APE file.
std::vector<uint8_t> encodeApeFile(const std::vector<int32_t>& interleaved, const ApeEncodeOptions& options);

// Blocks per frame the file format gives a version before 3980.
inline constexpr uint32_t kOldBlocksPerFrame = 73728 * 4;

}  // namespace codecpack::ape::test
