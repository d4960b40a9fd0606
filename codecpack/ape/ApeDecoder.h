// The APE decoder behind the common decoder interface: the client hands over the decoder context it
// built from the file's headers, then the frames one by one, and pulls up to 1024 blocks of 16-bit PCM
// per decode call, each frame checked against its CRC when it is complete.
#pragma once

#include <cstdint>

#include "ApeFrameDecoder.h"
#include "ApeWordReader.h"
#include "decoder_adapter.h"
#include "pcm_pack.h"

namespace codecpack::ape {

// Size of the decoder context record the client passes as head data.
inline constexpr int kApeContextSize = 27652;

// The stream description the client fills into the decoder context.
struct ApeStreamDescription {
    uint32_t totalBlocks = 0;
    uint32_t version = 0;
    uint32_t compressionLevel = 0;
    uint32_t blocksPerFrame = 0;
    uint32_t finalFrameBlocks = 0;
    uint32_t totalFrames = 0;
    uint32_t bitsPerSample = 0;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
};

class ApeDecoder {
public:
    static constexpr int kBlocksPerCall = 1024;

    CODECPACK_DECODER_OPERATIONS;
    // Takes the kernels of the vector level current when the handle is created.
    Status open();

private:
    void advanceInput(const ApeWordReader& reader);
    void pack(uint8_t* out, int blocks);
    // Decodes the next frame of the input whole into held_ and checks its CRC; held_ keeps the PCM
    // only when the frame is intact.
    Status decodeFrame();
    // Room in held_ for `bytes` more, grown geometrically; false when memory runs out.
    bool makeRoom(size_t bytes);
    Status failCall(DecBuffer& out, Status status);
    Status failStream();
    // Sizes the frame decoder for the stream once its channel count is usable; false when memory runs
    // out (the head data is then forgotten).
    bool configureFrames();

    uint32_t crc_ = 0;  // running CRC of the frame's output; 0 means no check
    ApeStreamDescription stream_;
    bool haveHead_ = false;
    int byteIndex_ = 3;
    int32_t samples_[2][kBlocksPerCall] = {};
    const uint8_t* inputData_ = nullptr;
    int32_t inputOffset_ = 0;
    int32_t inputLeft_ = 0;
    uint32_t frameIndex_ = 0;  // unsigned: a far-off time must not overflow it
    bool firstInput_ = true;
    uint32_t storedCrc_ = 0;
    const ApeKernels* kernels_ = &apeKernels(VectorLevel::plain);
    ApeFrameDecoder frame_;
    // The current frame's PCM, decoded and checked, handed out up to kBlocksPerCall blocks a call.
    HeldPcm held_;
    size_t heldRoom_ = 0;
};

}  // namespace codecpack::ape
