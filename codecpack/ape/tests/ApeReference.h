// Reference decoding of APE files through libavformat and libavcodec's own APE decoder (its frame CRC
// check asked for, where the library has one): the independent judge of the test-side encoder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace codecpack::ape::test {

struct ReferenceResult {
    bool ok = false;
    std::string error;
    int channels = 0;
    int sampleRate = 0;
    std::vector<int32_t> samples;  // interleaved, signed, in the stream's own width
};

ReferenceResult decodeWithLibavcodec(const std::filesystem::path& file, int bitsPerSample);

}  // namespace codecpack::ape::test
