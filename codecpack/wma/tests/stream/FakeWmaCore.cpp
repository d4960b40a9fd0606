// The stand-in decoder's operations.
#include "FakeWmaCore.h"

#include <cstring>

#include "WmaCodes.h"
#include "WmaWaveFormat.h"

namespace codecpack::wma::test {
namespace {

// Implements a table of decoder operations that count their calls and turn input blocks into
// predictable samples. The constructor points a thread-local pointer at the new instance and the
// operations find their state through it, so an instance must exist on the calling thread before
// one of them runs. A decode with nothing waiting pulls one block through the handle's input
// callback, expands it into samples and copies them out. Samples that do not fit stay waiting
// until a later decode delivers them or a reset drops them.
thread_local FakeWmaCore* tFake = nullptr;

int32_t queryMemory(WmaDecoderHandle* handle) {
    handle->format->outputBufferBytes = tFake->outputBufferBytes;
    return 0;
}

int32_t create(WmaDecoderHandle*, WmaFormatRecord* format) {
    ++tFake->creates;
    if (tFake->createResult != 0) return tFake->createResult;
    tFake->blockAlign = format->blockAlign;
    WmaPcmFormat pcm;
    pcm.sampleRate = format->sampleRate;
    pcm.channels = static_cast<uint32_t>(tFake->channels);
    pcm.channelMask = 3;
    pcm.bitsPerSample = 16;
    pcm.containerBytes = 2;
    wma_write_output_format(format->outputFormat, pcm);
    return 0;
}

int32_t decode(WmaDecoderHandle* handle, WmaFormatRecord* format, uint8_t* pcm, uint32_t capacity) {
    FakeWmaCore& f = *tFake;
    ++f.decodeCalls;
    f.capacities.push_back(capacity);
    // Input is pulled only once the previous block's samples are gone, so a retry after
    // kWmaOutputTooSmall offers the same samples and consumes no further block.
    if (f.waiting.empty()) {
        uint32_t length = f.blockAlign;
        const uint8_t* data = nullptr;
        uint32_t flag = 0;
        if (handle->inputCallback(nullptr, 0, 0, &length, &data, handle->inputContext, &flag) != 0) {
            return kWmaNoInput;
        }
        if (data[0] == f.failingFirstByte) return kWmaCoreBadData;
        for (int32_t frame = 0; frame < f.framesPerBlock; ++frame) {
            for (int32_t c = 0; c < f.channels; ++c)
                f.waiting.push_back(FakeWmaCore::sample(data[0], frame, c));
        }
    }
    const size_t bytes = f.waiting.size() * sizeof(int16_t);
    if (bytes > capacity) return kWmaOutputTooSmall;
    std::memcpy(pcm, f.waiting.data(), bytes);
    format->lastOutputFrames = static_cast<uint32_t>(f.waiting.size() / static_cast<size_t>(f.channels));
    f.waiting.clear();
    return 0;
}

int32_t reset(WmaDecoderHandle*) {
    ++tFake->resets;
    tFake->waiting.clear();
    return 0;
}

void beginPayload(WmaDecoderHandle*) { ++tFake->payloadStarts; }

void release(WmaDecoderHandle*) { ++tFake->releases; }

const WmaCoreOps kOps{queryMemory, create, decode, reset, beginPayload, release};

}  // namespace

FakeWmaCore::FakeWmaCore() { tFake = this; }
FakeWmaCore::~FakeWmaCore() { tFake = nullptr; }

const WmaCoreOps& FakeWmaCore::ops() { return kOps; }

}  // namespace codecpack::wma::test
