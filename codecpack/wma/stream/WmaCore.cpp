// The decoder's entry points.
#include "WmaCore.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaFrameLength.h"
#include "WmaStreamLayer.h"
#include "WmaWaveFormat.h"
#include "notice.h"

namespace codecpack::wma {
namespace {

// A decode that neither ends nor produces frames after this many steps is stuck: it fails.
constexpr int kMaxStepsPerDecode = 1 << 20;

// What keeps a decoder from being built goes to the client's log, never to the terminal.
void say(const char* message) { notice(message); }

}  // namespace

// Estimates the decoder's memory and the output buffer size from the format alone, before a
// decoder exists. With a frame length of 2048, 2 channels and version 2 the size is (12288 + 2624)
// * 2 + 840 + 10240 = 40904 bytes.
int32_t wma_core_query_memory(WmaDecoderHandle* handle) {
    if (handle == nullptr || handle->format == nullptr || handle->format->enabled == 0)
        return kWmaCoreMissing;
    WmaFormatRecord& f = *handle->format;
    // Kept in 64 bits, so the products below are not cut short before they are clamped to 32.
    const uint64_t s = static_cast<uint32_t>(wma_frame_length_for_format(
        static_cast<int32_t>(f.sampleRate), f.bytesPerSecond * 8u, f.version, f.encodeOptions));
    const uint64_t c = f.channels;
    uint64_t size = (6 * s + 2624) * c + 840;
    if (f.version >= 3 && c > 0) size += 21760 * c;
    if (f.version <= 2) {
        size += 10240;
    } else if (f.formatTag == 0x163) {
        size += 40960;
    } else if (f.formatTag == 0x162) {
        size += f.advancedEncodeOptions != 0 ? 102400 : 40960;
    }
    handle->blockCount = 1;
    handle->blocks[0].size = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
    handle->blocks[0].alignment = 1;
    handle->blocks[0].reserved = 0;
    handle->blocks[0].memory = nullptr;

    uint32_t outChannels = f.channels;
    if (f.version >= 3) {
        uint32_t layout = 0;
        // A layout left at zero means the format's own channel count is used for the output size.
        coded_channel_layout_from_options(f.advancedEncodeOptions, f.advancedEncodeOptions2, f.channels,
                                          &layout, f.channelMask, nullptr);
        if (layout != 0) outChannels = layout;
    }
    // Room for two windows of one and a half frames: 3072 * 2 bytes * 2 channels * 2 = 24576 for
    // 16-bit stereo with a frame length of 2048.
    const uint64_t bytes = (3 * s / 2) * (f.bitsPerSample / 8) * outChannels * 2;
    f.outputBufferBytes = static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
    return kWmaOk;
}

// Describes the stream from a format record alone: the packet fields are fixed at zero sizes and a
// single packet, and the rest is copied over.
int32_t wma_core_set_raw_format(WmaStreamState* stream, const WmaFormatRecord* format) {
    if (stream == nullptr || format == nullptr) return kWmaCoreMissing;
    stream->packetSize = stream->duration = stream->preroll = 0;
    stream->payloadTime = 0;
    stream->packetCount = 1;
    stream->version = format->version;
    stream->formatTag = format->formatTag;
    stream->sampleRate = format->sampleRate;
    stream->bytesPerSecond = format->bytesPerSecond;
    stream->blockAlign = format->blockAlign;
    stream->channels = format->channels;
    stream->encodeOptions = format->encodeOptions;
    stream->bitsPerSample = static_cast<uint16_t>(format->bitsPerSample);
    // The record gives one depth, which serves as both the container and the valid bit count.
    stream->validBitsPerSample = static_cast<uint16_t>(format->bitsPerSample);
    stream->channelMask = format->channelMask;
    stream->advancedEncodeOptions = format->advancedEncodeOptions;
    stream->advancedEncodeOptions2 = format->advancedEncodeOptions2;
    return kWmaOk;
}

// Builds the decoder in four steps: create the stream, describe it, initialise it, then read back
// its information. Each step needs the one before, and the first failure is logged and returned.
int32_t wma_core_create(WmaDecoderHandle* handle, WmaFormatRecord* format) {
    if (handle == nullptr || format == nullptr) return kWmaCoreMissing;
    std::unique_ptr<tWMA10DecoderStruct> decoder = wmaNew<tWMA10DecoderStruct>();
    if (!decoder) {
        say("WMA: Error while allocation memory to tWMA10DecoderStruct.");
        return kWmaCoreNoMemory;
    }
    decoder->inputContext = handle->inputContext;
    decoder->inputCallback = handle->inputCallback;
    decoder->tables = handle->tables;
    // The handle owns the decoder from here on, even if a later step fails, so a failed create
    // still has to be followed by wma_core_release_decoder.
    handle->decoder = decoder.release();
    tWMA10DecoderStruct* d = handle->decoder;

    if (const int32_t rc = wma_stream_create(d); rc != kWmaOk) {
        say("WMA: Cannot create the WMA decoder.");
        return rc;
    }
    if (const int32_t rc = wma_core_set_raw_format(d->stream, format); rc != kWmaOk) {
        say("WMA: Incorrect Raw Data decoder initial data.");
        return rc;
    }
    WmaPcmFormat pcm;
    if (const int32_t rc =
            wma_stream_init(d, format->outputOptions, format->sideValue, format->outputChannelMask,
                            format->outputSampleRate, &pcm, format->enabled);
        rc != kWmaOk) {
        say("WMA: Cannot initialize the WMA decoder.");
        return rc;
    }
    if (const int32_t rc = wma_stream_info(d->stream, &d->info); rc != kWmaOk) {
        say("WMA: Failed to retrieve information.");
        return rc;
    }
    // The output format is optional and is written only after the whole chain has succeeded, from
    // the PCM format passed to wma_stream_init.
    if (format->outputFormat != nullptr) wma_write_output_format(format->outputFormat, pcm);
    return kWmaOk;
}

// Steps the decoder until frames are ready, then copies them into the caller's buffer. It leaves
// the loop with frames, with a step's return code, or at the step limit, so a caller sees the end
// of input as a code other than kWmaOk.
int32_t wma_core_decode(WmaDecoderHandle* handle, WmaFormatRecord* format, uint8_t* pcm, uint32_t capacity) {
    if (handle == nullptr || format == nullptr || pcm == nullptr) return kWmaCoreMissing;
    tWMA10DecoderStruct* decoder = handle->decoder;
    if (decoder == nullptr || decoder->stream == nullptr) return kWmaCoreMissing;
    WmaStreamState& stream = *decoder->stream;

    int32_t ready = 0;
    if (stream.decodeState == WmaDecodeState::kFramesWaiting && stream.framesReady > 0) {
        // Frames an earlier call could not deliver go out before anything else is decoded.
        ready = stream.framesReady;
    } else {
        for (int steps = 0; ready == 0; ++steps) {
            // A stream that keeps the decoder busy without ever giving a frame is refused as bad data.
            if (steps == kMaxStepsPerDecode) return kWmaCoreBadData;
            int32_t frames = 0;
            if (const int32_t rc = wma_stream_decode_step(decoder, &frames); rc != kWmaOk) return rc;
            ready = frames;
            if (ready == 0 && stream.decodeState == WmaDecodeState::kFramesWaiting) {
                // Frames waiting without a count from this step: take the context's, or there are none.
                ready = stream.context ? stream.context->pendingFrames : 0;
                // With no frames to hand out, the state goes back to decoding so that the next
                // step can make progress.
                if (ready <= 0) stream.decodeState = WmaDecodeState::kReadyToDecode;
            }
        }
        // Recorded before the capacity check, so after kWmaOutputTooSmall a call with a larger
        // buffer can still deliver these frames while the stream is in the waiting state.
        stream.framesReady = ready;
    }

    const uint64_t frameBytes = static_cast<uint64_t>(stream.pcm.channels) * stream.pcm.containerBytes;
    // The buffer must hold the full batch: 1024 frames of 16-bit stereo need 1024 * 4 = 4096
    // bytes. A frame size of zero is refused here too.
    if (frameBytes == 0 || static_cast<uint64_t>(ready) * frameBytes > capacity) return kWmaOutputTooSmall;

    int32_t total = 0;
    while (total < ready) {
        const uint64_t used = static_cast<uint64_t>(total) * frameBytes;
        const int32_t n =
            wma_stream_copy_out(&stream, pcm + used, static_cast<uint32_t>(capacity - used), ready - total);
        // A copy that gives nothing ends the loop, which would otherwise never finish. The count
        // in lastOutputFrames can then be below what was ready.
        if (n <= 0) break;
        total += n;
    }
    stream.framesReady = 0;
    format->lastOutputFrames = static_cast<uint32_t>(total);
    return kWmaOk;
}

// Prepares for a new payload: parsing starts at a packet and leftover byte and frame counts are
// dropped, while the decoder's buffers are left alone.
void wma_core_begin_payload(WmaDecoderHandle* handle) {
    if (handle == nullptr || handle->decoder == nullptr || handle->decoder->stream == nullptr) return;
    WmaStreamState& stream = *handle->decoder->stream;
    stream.parseState = WmaParseState::kPacket;
    stream.decodeState = WmaDecodeState::kNeedsInput;
    // The previous payload's span may lie in an input the client has since replaced: nothing of it
    // is read again.
    stream.blockBytesLeft = 0;
    stream.payloadBytesLeft = 0;
    stream.framesReady = 0;
    if (stream.context) {
        // The context keeps its own decode state and end mark, so both must be rewound along with
        // the stream's or the reader would still stand at the end of the last payload.
        stream.context->decodeState = WmaDecodeState::kNeedsInput;
        stream.context->bitReader.endOfInput = 0;
    }
}

// Returns a borrowed pointer, valid until the decoder is released, or null if any link on the way
// is missing.
WmaDecoderContext* wma_core_context(WmaDecoderHandle* handle) {
    if (handle == nullptr || handle->decoder == nullptr || handle->decoder->stream == nullptr) return nullptr;
    return handle->decoder->stream->context.get();
}

// Takes the decoder off the handle first, so a repeated call finds nothing to do. The stream is
// released while the decoder record still exists, and the record itself goes when the local owner
// leaves scope.
void wma_core_release_decoder(WmaDecoderHandle* handle) {
    if (handle == nullptr || handle->decoder == nullptr) return;
    std::unique_ptr<tWMA10DecoderStruct> decoder(handle->decoder);
    handle->decoder = nullptr;
    wma_stream_release(decoder.get());
}

}  // namespace codecpack::wma
