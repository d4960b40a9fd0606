// Test-side APE file reader: plays the client of the decoder interface, which parses the file itself.
// From the descriptor or old header and the seek table it builds the decoder context record and the
// byte range, first-byte index and start time of every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace codecpack::ape::test {

struct ApeFrameInput {
    size_t offset = 0;       // file offset of the 32-bit word holding the frame's first byte
    size_t length = 0;       // bytes from there through the word holding the next frame's first byte
    int firstByteIndex = 3;  // byte of the first word at which the frame starts (3: whole word)
    int64_t timeMs = 0;      // stream position of the frame's first block
};

struct ApeFileInfo {
    uint32_t version = 0;
    uint32_t compressionLevel = 0;
    uint32_t blocksPerFrame = 0;
    uint32_t finalFrameBlocks = 0;
    uint32_t totalFrames = 0;
    uint32_t totalBlocks = 0;
    uint32_t bitsPerSample = 0;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<uint8_t> context;  // the 27652-byte decoder context
    std::vector<ApeFrameInput> frames;
};

// Parses `file`; false with a reason when it is not an APE file this reader understands.
bool readApeFile(const std::vector<uint8_t>& file, ApeFileInfo& info, std::string& error);

// Builds a decoder context record from a stream description.
std::vector<uint8_t> makeApeContext(const ApeFileInfo& info);

}  // namespace codecpack::ape::test
