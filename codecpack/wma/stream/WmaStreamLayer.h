// The stream layer between the entry points and the decoder context: it turns the stream format and
// the caller's output wishes into the set-up's descriptions, pulls payload data through the input
// callback one coded packet (one block of blockAlign bytes) at a time, cuts each packet into
// portions that fit its staging buffer, hands them to the decoder, asks for frames and copies the
// decoded samples out.
#pragma once

#include <cstdint>
#include <memory>

#include "WmaDecoderContext.h"
#include "WmaMemory.h"
#include "WmaRecords.h"

namespace codecpack::wma {

inline constexpr int kWmaStagingBytes = 1024;
inline constexpr int kWmaStagingOffset = 40;  // room for the bit reader's carried bytes
inline constexpr int kWmaPortionMax = 984;    // bytes of one portion
inline constexpr int kWmaPortionChunk = 128;  // copied at most this many bytes at a time

// Where the stream layer's packet parse stands.
enum class WmaParseState : int32_t {
    kNone = 0,
    kCreated = 1,   // made, no format yet
    kReady = 3,     // set up; the first packet is still to be fetched
    kPacket = 6,    // a packet is held and its portions are being handed on
    kFetching = 7,  // the held packet is done or was dropped; the next one is wanted
};

// Output option bits of the format record.
inline constexpr uint16_t kWmaOutMask = 0x1;
inline constexpr uint16_t kWmaOutSideValue = 0x2;
inline constexpr uint16_t kWmaOutRate = 0x4;
inline constexpr uint16_t kWmaOutHalfRate = 0x8;
inline constexpr uint16_t kWmaOutHalfRateDecode = 0x10;
inline constexpr uint16_t kWmaOutDoubleRate = 0x20;
inline constexpr uint16_t kWma16BitIn2 = 0x40;
inline constexpr uint16_t kWmaOutCommonRate = 0x80;
inline constexpr uint16_t kWmaOutFoldDown = 0x100;
inline constexpr uint16_t kWmaOutFloat = 0x200;
inline constexpr uint16_t kWmaOut3Bytes = 0x400;
inline constexpr uint16_t kWmaOut4Bytes = 0x800;
inline constexpr uint16_t kWmaOutKeepFex = 0x1000;
inline constexpr uint16_t kWmaOutSkipChex = 0x2000;

struct WmaStreamState {
    // Format fields.
    uint16_t version = 0;
    uint16_t formatTag = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint32_t blockAlign = 0;
    uint16_t channels = 0;
    uint16_t encodeOptions = 0;
    uint16_t bitsPerSample = 0;
    uint16_t validBitsPerSample = 0;
    uint32_t channelMask = 0;
    uint16_t advancedEncodeOptions = 0;
    uint32_t advancedEncodeOptions2 = 0;
    // Header-derived words; no input in this system sets them.
    uint32_t packetCount = 0;
    uint32_t packetSize = 0;
    uint32_t duration = 0;
    uint32_t preroll = 0;
    uint64_t payloadTime = 0;

    uint16_t enabled = 0;
    void* callbackContext = nullptr;
    WmaInputCallback callback = nullptr;
    WmaParseState parseState = WmaParseState::kNone;
    WmaDecodeState decodeState = WmaDecodeState::kIdle;  // mirrors the context's

    // The current coded packet.
    const uint8_t* packetData = nullptr;
    uint16_t payloadLength = 0;
    uint32_t blockBytesLeft = 0;
    uint64_t payloadBytesLeft = 0;
    uint64_t readOffset = 0;
    int32_t newBlock = 0;

    AlignedBuffer<uint8_t> stagingBuffer;
    uint32_t portionLength = 0;
    int32_t portionHasTime = 0;
    uint64_t portionTime = 0;

    std::unique_ptr<WmaOutputOptions> options;  // absent when its allocation failed
    std::unique_ptr<WmaDecoderContext> context;
    WmaPcmFormat pcm;         // the output description worked out by the initialisation
    int32_t lastFrames = 0;   // frames last copied out
    int32_t framesReady = 0;  // frames decoded by the last step that still wait to be copied out
};

int32_t wma_stream_create(tWMA10DecoderStruct* decoder);
int32_t wma_stream_init(tWMA10DecoderStruct* decoder, uint16_t outputOptions, int16_t sideValue,
                        uint32_t outputChannelMask, uint32_t outputSampleRate, WmaPcmFormat* pcmOut,
                        uint16_t enabled);
int32_t wma_stream_info(const WmaStreamState* stream, WmaStreamInfo* info);
int32_t wma_stream_decode_step(tWMA10DecoderStruct* decoder, int32_t* framesOut);
// Cuts the next portion of the current coded packet into the staging buffer (fetching the next
// packet when the current one is used up): kWmaPortionStartsBlock for the first portion of a block,
// kWmaPortionContinues for the others, kWmaNoInput when the callback has no more data, or
// kWmaPortionEmpty for a payload without data.
int32_t wma_stream_parse_portion(WmaStreamState& stream);
int32_t wma_stream_copy_out(WmaStreamState* stream, uint8_t* pcm, uint32_t capacity, int32_t frames);
int32_t wma_stream_release(tWMA10DecoderStruct* decoder);

// The output description and options record the initialisation derives from the output options.
// Result 0, or 1 for float output combined with an integer size option.
int32_t wma_apply_output_options(const WmaSourceFormat& source, uint16_t outputOptions, int16_t sideValue,
                                 uint32_t outputChannelMask, uint32_t outputSampleRate, WmaPcmFormat& pcm,
                                 WmaOutputOptions& options);

}  // namespace codecpack::wma
