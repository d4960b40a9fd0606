// The ALAC decoding library the ALAC adapter drives: initialised from a magic cookie, it decodes one
// packet from a bit buffer at a time. Implemented on FFmpeg's ALAC decoder through its public API.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace codecpack::adapters {

// The bytes of the packet being decoded.
struct BitBuffer {
    uint8_t* cur;
    uint8_t* end;
    uint32_t bitIndex;
    uint32_t byteSize;
};

void BitBufferInit(BitBuffer* bits, uint8_t* buffer, uint32_t byteSize);

// A new object is an uninitialised library: Init opens the decoder, Release (and the destructor)
// frees what Init and Decode allocated.
class AlacLibrary {
public:
    static constexpr int32_t kNoErr = 0;
    static constexpr int32_t kParamError = -50;
    static constexpr int32_t kMemFullError = -108;

    // Reads the ALAC specific configuration from the cookie (optionally behind 'frma' and 'alac'
    // atom headers) and opens the decoder. kParamError for a cookie it cannot use.
    int32_t Init(const void* cookie, uint32_t cookieSize);

    // Decodes the packet in `bits` into `out` as interleaved little-endian samples of
    // BytesPerSample() bytes, at most `numFrames` sample frames of `numChannels` channels, and
    // consumes the packet. A packet of another channel count or more frames is kParamError.
    int32_t Decode(BitBuffer* bits, uint8_t* out, uint32_t numFrames, uint32_t numChannels,
                   uint32_t* outNumFrames);

    void Release();

    AlacLibrary() = default;
    ~AlacLibrary() { Release(); }
    AlacLibrary(const AlacLibrary&) = delete;
    AlacLibrary& operator=(const AlacLibrary&) = delete;

    bool initialised() const { return codec_ != nullptr; }
    uint32_t FrameLength() const { return frameLength_; }
    uint32_t NumChannels() const { return numChannels_; }
    uint32_t BitDepth() const { return bitDepth_; }
    // 2 for 16-bit streams, 3 for 20 and 24 bits (left-justified in 24), 4 for 32 bits.
    uint32_t BytesPerSample() const { return (bitDepth_ + 7) / 8; }

private:
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    uint32_t frameLength_ = 0;
    uint32_t numChannels_ = 0;
    uint32_t bitDepth_ = 0;
};

}  // namespace codecpack::adapters
