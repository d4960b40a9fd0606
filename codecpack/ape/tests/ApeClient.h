// The outside client of the APE decoder in the tests: binds libcodecpack.so by name, as a real
// client does, and drives the table over a parsed file frame by frame.
#pragma once

#include <cstdint>
#include <vector>

#include "ApeFileReader.h"
#include "decoder_api.h"

namespace codecpack::ape::test {

// The library and its APE table, bound once per process.
const DecoderApi& apeApi();

struct ApeRun {
    std::vector<int16_t> pcm;      // everything delivered, interleaved
    std::vector<int32_t> errors;   // every code other than 0 and -10, in order
    std::vector<int32_t> lengths;  // the length of every successful delivery
    AudioFormat format{};
};

// Decodes frames [firstFrame, end) of `file` with one set_input per frame; the first input carries
// the frame's time and first-byte index. `capacity` is the output buffer's size in bytes.
ApeRun decodeFrames(const std::vector<uint8_t>& file, const ApeFileInfo& info, size_t firstFrame = 0,
                    int capacity = 1 << 16);

}  // namespace codecpack::ape::test
