// Stream layer: initialisation, packet fetching, portions, decode steps and copy-out.
#include "WmaStreamLayer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "WmaCodes.h"
#include "WmaContextSetup.h"
#include "WmaDecodeDriver.h"
#include "WmaPcmOutput.h"
#include "WmaSetup.h"

namespace codecpack::wma {
namespace {

// Fetches the next coded packet through the callback: kWmaOk or kWmaNoInput.
int32_t fetchPacket(WmaStreamState& s) {
    // Goes into the callback as the size of one block and is read back as the size of the span the
    // callback supplied.
    uint32_t length = s.blockAlign;
    const uint8_t* data = nullptr;
    uint32_t flag = 0;
    if (s.callback == nullptr) return kWmaNoInput;
    const int32_t rc =
        s.callback(&s, static_cast<uint32_t>(s.readOffset), static_cast<uint32_t>(s.readOffset >> 32),
                   &length, &data, s.callbackContext, &flag);
    // A span shorter than one block cannot be read as one.
    if (rc != 0 || data == nullptr || length < s.blockAlign) return kWmaNoInput;
    // The span is not copied here, so the callback's memory must stay valid until its blocks have
    // been read or the next packet is fetched.
    s.packetData = data;
    s.payloadLength = static_cast<uint16_t>(length);
    s.blockBytesLeft = s.blockAlign;
    // The first block is taken off the payload at once: with 1000-byte blocks, a span of 3000
    // leaves 1000 in blockBytesLeft and 2000 here.
    s.payloadBytesLeft = length - s.blockAlign;
    s.newBlock = 1;
    // The callback has just received the old value, the position reached in the previous packet;
    // from here on it is an index into the new span.
    s.readOffset = 0;
    s.parseState = WmaParseState::kPacket;
    s.decodeState = WmaDecodeState::kNeedsInput;
    return kWmaOk;
}

}  // namespace

// Copies the next piece of the current block into the staging buffer and reports whether it opens
// the block. A block may take several portions, but a portion does not cross a block boundary,
// because the copy loop stops when blockBytesLeft reaches 0.
int32_t wma_stream_parse_portion(WmaStreamState& s) {
    s.portionLength = 0;
    s.portionHasTime = 0;
    if (s.blockBytesLeft == 0) {
        if (s.payloadBytesLeft < s.blockAlign) {
            // What is left of the payload is less than one block: it is dropped.
            s.payloadBytesLeft = 0;
            // A failed fetch puts the old parse state back. Both byte counters are 0 by then, so
            // the next call simply tries the fetch again.
            const WmaParseState previous = s.parseState;
            s.parseState = WmaParseState::kFetching;
            const int32_t rc = fetchPacket(s);
            if (rc != kWmaOk) {
                s.parseState = previous;
                return rc;
            }
        }
        // A successful fetch has already opened its first block, so this opens the next block of a
        // packet that still holds one.
        if (s.blockBytesLeft == 0) {
            if (s.payloadBytesLeft == 0) return kWmaPortionEmpty;
            s.payloadBytesLeft -= s.blockAlign;
            s.newBlock = 1;
            s.blockBytesLeft = s.blockAlign;
        }
    }
    // The decode step hands the decoder the same offset into the buffer, so the two must agree.
    uint8_t* dest = s.stagingBuffer.data() + kWmaStagingOffset;
    uint32_t total = 0;
    while (total < static_cast<uint32_t>(kWmaPortionMax) && s.blockBytesLeft > 0) {
        // The smallest of the three limits wins, which keeps the copy within both the portion and
        // the block.
        const uint32_t chunk = std::min({static_cast<uint32_t>(kWmaPortionChunk),
                                         static_cast<uint32_t>(kWmaPortionMax) - total, s.blockBytesLeft});
        std::memcpy(dest + total, s.packetData + s.readOffset, chunk);
        s.readOffset += chunk;
        total += chunk;
        s.blockBytesLeft -= chunk;
    }
    s.portionLength = total;
    if (s.newBlock == 0) return kWmaPortionContinues;
    s.newBlock = 0;
    // This holds only in a packet's first block: in a 3000-byte packet of 1000-byte blocks, 2000
    // bytes are left during the first block and 1000 during the second. The packet's time
    // therefore goes with its very first portion and no other.
    if (s.payloadBytesLeft == static_cast<uint64_t>(s.payloadLength) - s.blockAlign) {
        s.portionHasTime = 1;
        // The preroll comes off before the scaling: a payload time of 5000 with a preroll of 3000
        // gives 20000000.
        s.portionTime = (s.payloadTime - s.preroll) * 10000u;
    }
    return kWmaPortionStartsBlock;
}

namespace {

// Brings a multiple of the base down to the base and leaves other rates alone: for base 48000,
// 96000 becomes 48000, while 44100 and 0 stay as they are.
uint32_t multipleToBase(uint32_t rate, uint32_t base) {
    return (rate != 0 && rate % base == 0) ? base : rate;
}

}  // namespace

// Edits `pcm` in place, so the order of the steps is part of the result: the fold-down works on
// the channel count the mask option left, and the common-rate step on the rate after halving or
// doubling. A refusal at the float option leaves the earlier edits in `pcm`.
int32_t wma_apply_output_options(const WmaSourceFormat& source, uint16_t outputOptions, int16_t sideValue,
                                 uint32_t outputChannelMask, uint32_t outputSampleRate, WmaPcmFormat& pcm,
                                 WmaOutputOptions& options) {
    options = WmaOutputOptions{};
    const uint16_t o = outputOptions;
    if ((o & kWmaOutMask) != 0) {
        pcm.channelMask = outputChannelMask;
        // The channel count follows from the mask, one channel per set bit: 0x3F gives 6.
        pcm.channels = static_cast<uint32_t>(std::popcount(outputChannelMask));
    }
    if ((o & kWmaOutFoldDown) != 0) {
        // The fold-down only lowers the count, so a mono output stays mono and keeps its mask.
        pcm.channels = std::min<uint32_t>(pcm.channels, 2);
        if (pcm.channels == 2) pcm.channelMask = 3;
        options.flags |= kWmaOptFoldDown;
    }
    // The first matching option wins. The 16-bit option sets sample bits and container together;
    // the other two widen or narrow the container only and leave bitsPerSample alone.
    if ((o & kWma16BitIn2) != 0) {
        pcm.bitsPerSample = 16;
        pcm.containerBytes = 2;
    } else if ((o & kWmaOut3Bytes) != 0) {
        pcm.containerBytes = 3;
    } else if ((o & kWmaOut4Bytes) != 0) {
        pcm.containerBytes = 4;
    }
    if ((o & kWmaOutSideValue) != 0) {
        options.flags |= kWmaOptSideValue;
        options.sideValue = sideValue;
    }
    if ((o & kWmaOutRate) != 0) {
        // Without an explicit rate, the option changes the output for 32000 sources only.
        if (outputSampleRate != 0) {
            pcm.sampleRate = outputSampleRate;
        } else if (source.sampleRate == 32000) {
            pcm.sampleRate = 22050;
        }
    }
    // The first option asks for half-rate decoding and leaves the output rate as it is; the second
    // also halves the output rate, 48000 to 24000. Doubling changes the output rate alone and sets
    // no flag. When several are given, the earliest branch applies.
    if ((o & kWmaOutHalfRateDecode) != 0) {
        options.flags |= kWmaOptHalfRate;
    } else if ((o & kWmaOutHalfRate) != 0) {
        options.flags |= kWmaOptHalfRate;
        pcm.sampleRate /= 2;
    } else if ((o & kWmaOutDoubleRate) != 0) {
        pcm.sampleRate *= 2;
    }
    if ((o & kWmaOutCommonRate) != 0) {
        pcm.sampleRate = multipleToBase(pcm.sampleRate, 44100);
        pcm.sampleRate = multipleToBase(pcm.sampleRate, 48000);
    }
    if ((o & kWmaOutFloat) != 0) {
        // Float output fixes its own size of 32 bits in 4 bytes, so it cannot be combined with an
        // option that picks another size.
        if ((o & (kWma16BitIn2 | kWmaOut3Bytes | kWmaOut4Bytes)) != 0) return kWmaCoreUnsupported;
        pcm.isFloat = 1;
        pcm.bitsPerSample = 32;
        pcm.containerBytes = 4;
    }
    if ((o & kWmaOutKeepFex) != 0) options.flags |= kWmaOptKeepFexSpectrum;
    if ((o & kWmaOutSkipChex) != 0) options.flags |= kWmaOptSkipChexMix;
    return kWmaOk;
}

int32_t wma_stream_create(tWMA10DecoderStruct* decoder) {
    if (decoder == nullptr) return kWmaCoreMissing;
    // Drops a stream left from an earlier call, so creating twice does not leak; the result is
    // ignored because having none yet is normal.
    wma_stream_release(decoder);
    std::unique_ptr<WmaStreamState> stream = wmaNew<WmaStreamState>();
    if (!stream) return kWmaCoreNoMemory;
    stream->parseState = WmaParseState::kCreated;
    // The decoder record holds a plain pointer and owns the stream from here; wma_stream_release
    // takes the ownership back.
    decoder->stream = stream.release();
    return kWmaOk;
}

int32_t wma_stream_init(tWMA10DecoderStruct* decoder, uint16_t outputOptions, int16_t sideValue,
                        uint32_t outputChannelMask, uint32_t outputSampleRate, WmaPcmFormat* pcmOut,
                        uint16_t enabled) {
    if (decoder == nullptr || decoder->stream == nullptr || pcmOut == nullptr || enabled == 0) {
        return kWmaCoreMissing;
    }
    WmaStreamState& s = *decoder->stream;
    s.callbackContext = decoder->inputContext;
    s.callback = decoder->inputCallback;
    s.enabled = enabled;
    // The stream's format fields have to be filled in between creation and this call; a zero in
    // one of these four stops the initialisation before a context is made.
    if (s.sampleRate == 0 || s.channels == 0 || s.blockAlign == 0 || s.bytesPerSecond == 0) {
        return kWmaCoreIncomplete;
    }

    s.context = wma_context_create();
    if (!s.context) return kWmaCoreNoMemory;
    // May be null, in which case the set-up takes the built-in tables.
    s.context->tables = decoder->tables;

    WmaSourceFormat source;
    source.formatTag = s.formatTag;
    source.channels = s.channels;
    source.sampleRate = s.sampleRate;
    source.bytesPerSecond = s.bytesPerSecond;
    source.blockAlign = static_cast<uint16_t>(s.blockAlign);
    source.bitsPerSample = s.validBitsPerSample;
    source.channelMask = s.channelMask;
    source.encodeOptions = s.encodeOptions;
    source.advancedEncodeOptions = s.advancedEncodeOptions;
    source.advancedEncodeOptions2 = s.advancedEncodeOptions2;
    WmaPcmFormat pcm;
    wma_pcm_format_from_source(source, pcm);

    WmaOutputOptions options;
    if (const int32_t rc = wma_apply_output_options(source, outputOptions, sideValue, outputChannelMask,
                                                    outputSampleRate, pcm, options);
        rc != kWmaOk) {
        return rc;
    }

    // Stays kIdle unless the set-up gets far enough to write its first state, and is stored in the
    // stream even when the set-up fails.
    WmaDecodeState decodeState = WmaDecodeState::kIdle;
    const int32_t rc =
        wma_setup_by_format_tag(s.context.get(), &source, &pcm, &options, &decodeState, outputOptions);
    s.decodeState = decodeState;
    if (rc != kWmaOk) return rc;

    // When this allocation fails, the pointer stays null and initialisation goes on; the set-up
    // has already copied the options into the context.
    s.options = wmaNew<WmaOutputOptions>();
    if (s.options) *s.options = options;
    s.pcm = pcm;
    *pcmOut = pcm;

    // kReady is not kPacket, so the first decode step starts by fetching a packet.
    s.parseState = WmaParseState::kReady;
    // The decode step answers kWmaCoreMissing while this buffer is empty, so a stream whose
    // allocation failed here cannot be decoded.
    if (wmaAllocate(s.stagingBuffer, kWmaStagingBytes) != kWmaOk) return kWmaStagingNoMemory;
    return kWmaOk;
}

int32_t wma_stream_info(const WmaStreamState* stream, WmaStreamInfo* info) {
    if (stream == nullptr || info == nullptr) return kWmaCoreMissing;
    *info = WmaStreamInfo{};
    info->version = stream->version;
    info->sampleRate = stream->sampleRate;
    info->channels = stream->channels;
    info->bitRate = stream->bytesPerSecond * 8u;
    info->bitsPerSample = stream->bitsPerSample;
    info->validBitsPerSample = stream->validBitsPerSample;
    info->channelMask = stream->channelMask;
    info->packetSize = stream->packetSize;
    info->duration = stream->duration;
    info->preroll = stream->preroll;
    return kWmaOk;
}

// Does one piece of work per call: it feeds a portion to the decoder or decodes at most one frame.
// kWmaOk with 0 frames is normal and means the caller should call again.
int32_t wma_stream_decode_step(tWMA10DecoderStruct* decoder, int32_t* framesOut) {
    if (decoder == nullptr || decoder->stream == nullptr || framesOut == nullptr) return kWmaCoreMissing;
    WmaStreamState& s = *decoder->stream;
    // Read again at each step, so a callback changed in the decoder record takes effect at the
    // next step.
    s.callbackContext = decoder->inputContext;
    s.callback = decoder->inputCallback;
    if (!s.context || !s.context->audio || s.stagingBuffer.empty()) return kWmaCoreMissing;
    *framesOut = 0;

    // Runs for the first packet and after a dropped one. A successful fetch sets kPacket and so
    // ends the loop; a failed one returns.
    while (s.parseState != WmaParseState::kPacket) {
        if (const int32_t rc = fetchPacket(s); rc != kWmaOk) return rc;
    }

    int32_t result = kWmaOk;
    WmaDecodeState state = s.decodeState;
    switch (s.decodeState) {
        case WmaDecodeState::kNeedsInput: {
            const int32_t portion = wma_stream_parse_portion(s);
            if (portion == kWmaNoInput) return kWmaNoInput;
            if (portion == kWmaPortionEmpty) return kWmaCoreIncomplete;
            result = wma_decoder_input(s.context.get(), s.stagingBuffer.data() + kWmaStagingOffset,
                                       s.portionLength, portion == kWmaPortionStartsBlock ? 1 : 0, 0,
                                       s.portionHasTime, static_cast<uint32_t>(s.portionTime),
                                       static_cast<uint32_t>(s.portionTime >> 32), &state);
            s.decodeState = state;
            break;
        }
        case WmaDecodeState::kReadyToDecode: {
            int32_t frames = 0;
            result = wma_decoder_decode(*s.context, &frames, &state);
            s.decodeState = state;
            *framesOut = frames > 0 ? frames : 0;
            break;
        }
        // Neither state has work to do here. Waiting frames must first be taken with
        // wma_stream_copy_out, and until then each step returns kWmaOk with 0 frames.
        case WmaDecodeState::kIdle:
        case WmaDecodeState::kFramesWaiting:
            break;
    }
    // Only negative codes count as failures; positive ones pass as success. The fetch forced by
    // kFetching also sets the decode state back to kNeedsInput.
    if (result < 0) {
        // The decoder refused what it was given; the packet is dropped and the next one fetched.
        s.parseState = WmaParseState::kFetching;
        return kWmaCoreBadData;
    }
    return s.decodeState == WmaDecodeState::kIdle ? kWmaStreamEnded : kWmaOk;
}

// Answers 0 for missing arguments, for no waiting frames and for a failure alike, so the count
// alone does not tell the caller which it was.
int32_t wma_stream_copy_out(WmaStreamState* stream, uint8_t* pcm, uint32_t capacity, int32_t frames) {
    if (stream == nullptr || pcm == nullptr || !stream->context || !stream->context->audio) return 0;
    WmaStreamState& s = *stream;
    if (s.decodeState != WmaDecodeState::kFramesWaiting) return 0;
    int32_t copied = 0;
    WmaDecodeState state = s.decodeState;
    const int32_t rc = wma_decoder_get_pcm(*s.context, pcm, capacity, frames, &copied, &state);
    // A failed copy-out drops the rest of the packet and resets the decoder, so the next decode
    // step starts with a fresh packet.
    if (rc < 0) {
        s.parseState = WmaParseState::kFetching;
        s.decodeState = WmaDecodeState::kNeedsInput;
        wma_core_reset(s.context.get());
        s.lastFrames = 0;
        return 0;
    }
    s.decodeState = state;
    // Staying in kFramesWaiting with nothing copied would leave the decode steps idle for good, so
    // the stream moves on to the next frame.
    if (copied <= 0) {
        copied = 0;
        s.decodeState = WmaDecodeState::kReadyToDecode;
    }
    s.lastFrames = copied;
    return copied;
}

int32_t wma_stream_release(tWMA10DecoderStruct* decoder) {
    if (decoder == nullptr || decoder->stream == nullptr) return kWmaCoreMissing;
    std::unique_ptr<WmaStreamState> stream(decoder->stream);
    // Cleared before the teardown, so a second release finds no stream and answers
    // kWmaCoreMissing.
    decoder->stream = nullptr;
    // The core is torn down while the context still exists; the context itself goes with the
    // stream when the owning pointer leaves scope.
    if (stream->context) wma_core_destroy(stream->context.get());
    return kWmaOk;
}

}  // namespace codecpack::wma
