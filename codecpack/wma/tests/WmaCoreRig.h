// A decoder made through the core entry points from a stream format, as the adapter makes it, with a
// callback the test feeds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaCore.h"
#include "WmaDecoderContext.h"
#include "WmaRecords.h"
#include "WmaStreamLayer.h"

namespace codecpack::wma::test {

struct FormatParams {
    uint16_t tag = 0x161;
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    uint32_t bytesPerSecond = 16000;
    uint32_t blockAlign = 743;
    uint16_t bitsPerSample = 16;
    uint32_t channelMask = 3;
    uint16_t encodeOptions = 1;
    uint16_t advancedOptions = 0;
    uint32_t advancedOptions2 = 0;
    uint16_t outputOptions = 0x41;
    uint32_t outputChannelMask = 3;
};

// A version-1 or version-2 format (tag 0x160 or 0x161) with the masks of its channel count.
FormatParams standardFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bytesPerSecond,
                            uint16_t options = 1);

// Spans handed out by the rig's callback, one block at a time.
struct CallbackSource {
    std::vector<uint8_t> bytes;
    uint32_t served = 0;
    uint32_t spans = 0;
    uint32_t calls = 0;
    int32_t failAfter = -1;  // spans served before the callback fails
};

int32_t sourceCallback(WmaStreamState* stream, uint32_t offsetLow, uint32_t offsetHigh, uint32_t* length,
                       const uint8_t** data, void* context, uint32_t* flag);

class CoreRig {
public:
    explicit CoreRig(const FormatParams& params, const WmaTableSet* tables = nullptr);
    ~CoreRig() { wma_core_release_decoder(&handle); }
    CoreRig(const CoreRig&) = delete;
    CoreRig& operator=(const CoreRig&) = delete;

    // Query and create; the create's result.
    int32_t build();
    WmaDecoderContext* context() { return wma_core_context(&handle); }
    WmaAudioObject* audio() { return context() != nullptr ? context()->audio.get() : nullptr; }
    WmaStreamState* stream() { return handle.decoder != nullptr ? handle.decoder->stream : nullptr; }

    WmaFormatRecord format;
    WmaDecoderHandle handle;
    uint8_t outputFormat[kWmaOutputFormatBytes] = {};
    CallbackSource source;
};

// Points `r` at the first bit of `bytes` (kept by the caller) with nothing held or carried, the
// input ending after them.
void pointReaderAt(WmaBitReader& r, std::vector<uint8_t>& bytes);

// A little-endian sample of 2 or 3 bytes, sign-extended.
int32_t pcmSample(const uint8_t* p, int bytes);

// A bare audio object of a Pro decoder (its version made, nothing configured): what rigs of the
// extension layers start from, whose records a Pro decoder owns.
std::unique_ptr<WmaAudioObject> proAudioObject();

// The rig's source through wma_core_decode until the decoder asks for more input: every delivered
// frame's `channels` samples of `bytes` each appended to out. False with a message at any other
// answer, or when the decoder never asks for input.
bool decodeSource(CoreRig& rig, int channels, int bytes, std::vector<int32_t>& out, std::string& error);

}  // namespace codecpack::wma::test
