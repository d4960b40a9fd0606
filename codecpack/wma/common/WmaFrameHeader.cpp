// Frame header decoding.
#include "WmaFrameHeader.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaFraction.h"
#include "WmaPcmOutput.h"
#include "WmaProFrame.h"
#include "WmaVersion.h"

namespace codecpack::wma {
namespace {

// Versions 1 and 2 with variable sizes, at the start of a stream: the last size of the frame before
// and the first of this one.
int32_t readStartSizes(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    // The width of a code that can hold any shift from 0 to log2 of maxSubframes. With 16
    // subframes the inner length is 4 and c is 2, so each code takes 3 bits.
    const int32_t c =
        wma_bit_length(static_cast<uint32_t>(wma_bit_length(static_cast<uint32_t>(audio.maxSubframes))));
    // Both codes are asked for together, before either is taken. On failure the machine stays in
    // its stream state, and the next call starts again with the first code.
    if (const int32_t rc = wma_bits_ensure(reader, 2 * c + 2); rc != kWmaOk) return rc;
    uint32_t a = 0;
    uint32_t b = 0;
    if (const int32_t rc = wma_bits_get(reader, c + 1, &a); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_bits_get(reader, c + 1, &b); rc != kWmaOk) return rc;
    // The codes are right shifts of the frame size: with 2048 samples, code 3 means 256.
    const int32_t previous = audio.frameSize >> a;
    const int32_t first = audio.frameSize >> b;
    // Both sizes are checked before any tile record is touched, so a bad code leaves the layout as
    // it was.
    for (const int32_t size : {previous, first}) {
        if (size < audio.minSubframeSize || size > audio.frameSize) return kWmaBadData;
    }
    for (int32_t i = 0; i < audio.channels; ++i) {
        // Every channel gets the same start: index -1 holds the size before this frame, index 0
        // the first subframe, which is the only one known so far.
        WmaTileRecord* tile = audio.channelStates[i].tile;
        tile->sizes[-1] = static_cast<int16_t>(previous);
        tile->sizes[0] = static_cast<int16_t>(first);
        *tile->position = 0;
        tile->count = 1;
    }
    return kWmaOk;
}

int32_t readBit(WmaBitReader& reader, uint32_t* bit) { return wma_bits_get(reader, 1, bit); }

// Version 3 after a time stamp: the output counter moves back by the decoder's delay.
void rebaseOutputSamples(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    // While start-up frames remain the flag stays set, so the correction waits for a later frame.
    // Clearing it below makes the correction happen once per time stamp.
    if (audio.version < 3 || context.timeStampApplied == 0 || context.startupFrames != 0) return;
    context.timeStampApplied = 0;
    uint64_t& out = context.outputSamples;
    if (audio.extTilesOn != 0) {
        // A negative delay is raised to 0 before the cast, which would otherwise turn it into a
        // huge unsigned count.
        const uint64_t d = static_cast<uint64_t>(std::max(0, audio.stages->extensionOutputDelay(audio)));
        out = out > d ? out - d : 0;
        return;
    }
    const uint64_t d = static_cast<uint64_t>(std::max(0, wma_max_transition_delay(audio)));
    // The counter is unsigned, so a delay larger than the count has to stop at zero rather than
    // wrap.
    if (out < d) {
        out = 0;
    } else if (audio.endTrim != 0 && audio.lossless == 0) {
        // With an end trim, only the samples ready beyond the trim can count as delay, and at most
        // d of them. With 2048 ready, a trim of 1000 and d = 1280, the counter moves back by 1048.
        // If fewer than the trim are ready, it does not move.
        const int32_t trim = wma_to_output_rate(audio, audio.endTrim);
        int32_t ready = frame_samples_ready(audio);
        // Samples already written but not yet read out are not counted as ready.
        if (audio.pcmReadPosition < audio.pcmWritePosition)
            ready -= audio.pcmWritePosition - audio.pcmReadPosition;
        if (ready >= trim) {
            const uint64_t loss = std::min<uint64_t>(static_cast<uint64_t>(ready - trim), d);
            out = out > loss ? out - loss : 0;
        }
    } else {
        out -= d;
    }
}

}  // namespace

// Takes the largest previous size and the largest first size over the channels, at the output
// rate, and returns their mean: 2048 and 512 give 1280. The two maxima are independent and may
// come from different channels. The tile layout of the current frame must already be in place.
int32_t wma_max_transition_delay(const WmaAudioObject& audio) {
    if (audio.version <= 2 || audio.lossless != 0 || audio.channelStates == nullptr) return 0;
    int32_t before = 0;
    int32_t first = 0;
    for (int32_t i = 0; i < audio.channels; ++i) {
        const WmaTileRecord* tile = audio.channelStates[i].tile;
        if (tile == nullptr) continue;
        before = std::max<int32_t>(before, wma_to_output_rate(audio, tile->sizes[-1]));
        first = std::max<int32_t>(first, wma_to_output_rate(audio, tile->sizes[0]));
    }
    return (before + first) / 2;
}

// The state lives in the context and moves on only after a field has been read, so after an error
// return the next call repeats the same field. Fields already read are kept in the audio object. A
// new field needs its own state if its read can stop for lack of input.
int32_t wma_decode_frame_header(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    if (audio.variableSubframes != 0 && audio.maxSubframes <= 1) return kWmaBadData;
    // An end trim left from an earlier frame must not shorten this one's limit at the end.
    // Clearing it on a resumed call loses nothing, because no read follows the state that stores a
    // new trim.
    if (audio.lossless != 0) audio.endTrim = 0;
    const bool pro = audio.version >= 3;
    // A window of 2048 gives 11 bits, so a trim can be 0 to 2047.
    const int32_t trimBits = wma_bit_length(static_cast<uint32_t>(audio.windowLength));
    while (context.frameHeaderState != kWmaFrameHeaderDone) {
        uint32_t v = 0;
        int32_t rc = kWmaOk;
        switch (context.frameHeaderState) {
            // Version 3 drops the old tile layout and then joins the path of an ordinary frame at
            // state 1. Versions 1 and 2 go straight to the last state after their start sizes.
            case kWmaFrameHeaderStream:
                if (pro) {
                    wma_clear_tile_layout(context);
                    context.frameHeaderState = 1;
                } else {
                    if (audio.variableSubframes != 0 && (rc = readStartSizes(context)) != kWmaOk) return rc;
                    context.frameHeaderState = 11;
                }
                break;
            case 1:
                if (audio.frameLengthPrefix != 0) {
                    if ((rc = wma_bits_get(reader, audio.packetBitsWidth, &v)) != kWmaOk) return rc;
                    audio.frameLength = static_cast<int32_t>(v);
                }
                context.frameHeaderState = 3;
                break;
            case 3:
                if (pro) {
                    if ((rc = wma_read_tile_layout(context)) != kWmaOk) return rc;
                    // The matrix reader's own state is reset here and not in state 4, since state
                    // 4 may be entered again when the reader has to resume.
                    context.postMatrixState = 0;
                }
                context.frameHeaderState = 4;
                break;
            case 4:
                if (pro && (rc = wma_read_post_matrix(context)) != kWmaOk) return rc;
                context.frameHeaderState = 5;
                break;
            case 5:
                if (audio.dynamicRangeControl != 0) {
                    if ((rc = wma_bits_get(reader, 8, &v)) != kWmaOk) return rc;
                    audio.dynamicRangeByte = static_cast<uint8_t>(v);
                }
                context.frameHeaderState = 6;
                break;
            case 6:
                if (!pro) {
                    context.frameHeaderState = 11;
                    break;
                }
                // Both flags are cleared before the bit that announces trims, so a frame without
                // them does not inherit the flags of the one before.
                audio.startTrimPresent = audio.endTrimPresent = 0;
                if ((rc = readBit(reader, &v)) != kWmaOk) return rc;
                context.frameHeaderState = v != 0 ? 7 : 11;
                break;
            case 7:
                if ((rc = readBit(reader, &v)) != kWmaOk) return rc;
                audio.startTrimPresent = static_cast<int32_t>(v);
                // The start trim is optional on its own: a clear bit skips its value but still
                // goes on to the end trim's bit in state 9.
                context.frameHeaderState = v != 0 ? 8 : 9;
                break;
            case 8:
                if ((rc = wma_bits_get(reader, trimBits, &v)) != kWmaOk) return rc;
                audio.startTrim = static_cast<int32_t>(v);
                context.frameHeaderState = 9;
                break;
            case 9:
                if ((rc = readBit(reader, &v)) != kWmaOk) return rc;
                context.frameHeaderState = v != 0 ? 10 : 11;
                break;
            case 10:
                if ((rc = wma_bits_get(reader, trimBits, &v)) != kWmaOk) return rc;
                audio.endTrim = static_cast<int32_t>(v);
                audio.endTrimPresent = 1;
                context.frameHeaderState = 11;
                break;
            case 11:
                // This has to come last, because it uses the tile sizes and the end trim read by
                // the earlier states.
                rebaseOutputSamples(context);
                context.frameHeaderState = kWmaFrameHeaderDone;
                break;
            default:
                return kWmaBadData;
        }
    }
    // Taken after the loop so that an end trim read in this header counts.
    if (audio.lossless != 0) audio.losslessFrameLimit = audio.frameSize - audio.endTrim;
    return kWmaOk;
}

}  // namespace codecpack::wma
