// The records through which the adapter and the decoder's entry points talk: the stream format, the
// decoder handle with its memory table and input callback, the decoder record it owns, and the
// source and output descriptions the set-up works from. Records that carry pointers are laid out by
// sizeof and field name; only the client's head record has fixed byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codecpack::wma {

struct WmaStreamState;
struct WmaTableSet;

// Bytes of the output-format record (WAVEFORMATEXTENSIBLE).
inline constexpr int kWmaOutputFormatBytes = 40;

// The stream format handed to the entry points; zeroed when made, filled by the adapter.
struct WmaFormatRecord {
    uint16_t version = 0;     // 1, 2 or 3 (Pro and Lossless)
    uint16_t formatTag = 0;   // 0x160 to 0x167
    uint16_t channels = 0;    // coded channels
    uint32_t sampleRate = 0;  // Hz
    uint32_t bytesPerSecond = 0;
    uint32_t blockAlign = 0;     // bytes of one coded packet
    uint32_t bitsPerSample = 0;  // source bits per sample (read as 16 bits)
    uint32_t channelMask = 0;    // source speaker mask
    uint32_t advancedEncodeOptions2 = 0;
    uint16_t encodeOptions = 0;
    uint16_t advancedEncodeOptions = 0;
    int16_t sideValue = 0;            // handed to the output stage with output option 0x2
    uint16_t outputOptions = 0;       // output option bits (the adapter uses 0x41)
    uint32_t outputChannelMask = 0;   // wanted output mask with option 0x1
    uint32_t outputSampleRate = 0;    // wanted output rate with option 0x4
    uint16_t enabled = 0;             // must be nonzero
    uint32_t lastOutputFrames = 0;    // sample frames written by the last wma_core_decode
    uint32_t outputBufferBytes = 0;   // set by wma_core_query_memory
    uint8_t* outputFormat = nullptr;  // 40-byte output-format record, written by wma_core_create
};

struct WmaMemoryTableEntry {
    uint32_t size = 0;
    uint32_t alignment = 0;
    uint32_t reserved = 0;
    uint32_t reserved2 = 0;
    void* memory = nullptr;
};

// The input callback: stream state, the low and high words of a 64-bit read offset, the length
// (wanted on entry), the data pointer it sets, the caller's context and a flag word it leaves at 0.
// 0: the span is valid; anything else: no further data now.
using WmaInputCallback = int32_t (*)(WmaStreamState* stream, uint32_t offsetLow, uint32_t offsetHigh,
                                     uint32_t* length, const uint8_t** data, void* inputContext,
                                     uint32_t* flag);

struct tWMA10DecoderStruct;

// The decoder handle the adapter makes (one memory-table entry, always).
struct WmaDecoderHandle {
    int32_t blockCount = 0;
    WmaMemoryTableEntry blocks[1];
    tWMA10DecoderStruct* decoder = nullptr;
    WmaInputCallback inputCallback = nullptr;
    void* inputContext = nullptr;
    WmaFormatRecord* format = nullptr;
    // Code tables to decode with; null takes the built-in set. Tests put stand-in tables here.
    const WmaTableSet* tables = nullptr;
};

// What the decoder record keeps of the stream after create; nothing reads it afterwards.
struct WmaStreamInfo {
    uint32_t version = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitRate = 0;  // bits per second
    uint32_t bitsPerSample = 0;
    uint32_t validBitsPerSample = 0;
    uint32_t channelMask = 0;
    uint32_t packetSize = 0;  // stream-state words that stay zero in this system
    uint32_t duration = 0;
    uint32_t preroll = 0;
};

struct tWMA10DecoderStruct {
    void* inputContext = nullptr;
    WmaStreamState* stream = nullptr;  // owned: released by wma_stream_release
    WmaStreamInfo info;
    WmaInputCallback inputCallback = nullptr;
    const WmaTableSet* tables = nullptr;
};

// What the stream is, built by the stream initialisation for the set-up.
struct WmaSourceFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;  // the valid bits
    uint32_t channelMask = 0;
    uint16_t encodeOptions = 0;
    uint16_t advancedEncodeOptions = 0;
    uint32_t advancedEncodeOptions2 = 0;
};

// What the output must be.
struct WmaPcmFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t channelMask = 0;
    uint32_t bitsPerSample = 0;
    uint32_t containerBytes = 0;  // bytes per sample in memory
    uint32_t isFloat = 0;         // 1 for 32-bit float output
};

// Option flags of the output-options record.
inline constexpr uint16_t kWmaOptHalfRate = 0x2;
inline constexpr uint16_t kWmaOptDoubleRate = 0x8;
inline constexpr uint16_t kWmaOptSideValue = 0x80;
inline constexpr uint16_t kWmaOptFoldDown = 0x100;
inline constexpr uint16_t kWmaOptKeepFexSpectrum = 0x200;
inline constexpr uint16_t kWmaOptSkipChexMix = 0x400;

struct WmaOutputOptions {
    uint16_t flags = 0;
    const int32_t* mixMatrix = nullptr;  // null in this system
    int16_t sideValue = 0;
    int32_t reserved[4] = {};
};

}  // namespace codecpack::wma
