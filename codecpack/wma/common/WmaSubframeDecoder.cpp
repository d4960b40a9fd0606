// The shared subframe decoder and the channels' envelope pointers.
#include "WmaSubframeDecoder.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaFraction.h"
#include "WmaGain.h"
#include "WmaHeaderMachine.h"
#include "WmaHuffman.h"
#include "WmaSubframeSetup.h"
#include "WmaVersion.h"

namespace codecpack::wma {
namespace {

void zero(int32_t* from, int32_t begin, int32_t end) {
    // A null buffer or an empty range is left alone, so callers need not test for either.
    if (from != nullptr && end > begin)
        std::memset(from + begin, 0, sizeof(int32_t) * static_cast<size_t>(end - begin));
}

}  // namespace

int16_t wma_run_bits(int32_t count) {
    // Small counts are answered here because a count of 0 would wrap to a huge unsigned value in
    // count - 1.
    if (count <= 2) return 1;
    return static_cast<int16_t>(wma_bit_length(static_cast<uint32_t>(count - 1)) + 1);
}

void wma_report_subframe(WmaDecoderContext& context) {
    if (context.observer != nullptr && context.observer->subframeDecoded != nullptr) {
        context.observer->subframeDecoded(context.observer->user, context);
    }
}

int32_t wma_point_channel_envelopes(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    // The stride between the channels' LPC rows grows with the output rate: a frame of 2048 with
    // an upward rate shift of 1 puts channel 1's row at word 4096.
    const size_t row =
        static_cast<size_t>(audio.rateShiftUp != 0 ? audio.frameSize << audio.rateShift : audio.frameSize);
    for (int32_t c = 0; c < context.channelArrayCount; ++c) {
        WmaChannelState& channel = context.channels[static_cast<size_t>(c)];
        const size_t index = static_cast<size_t>(c);
        // Exponents take 28 words a channel whatever the frame size, so channel 2 starts at word
        // 56. An empty store gives a null envelope, never an offset from a null base.
        if (audio.exponentCoding != 0) {
            channel.envelope = audio.scaleFactorStore.empty()
                                   ? nullptr
                                   : reinterpret_cast<uint32_t*>(audio.scaleFactorStore.data() + 28 * index);
        } else {
            channel.envelope = audio.lpcWeights.empty() ? nullptr : audio.lpcWeights.data() + row * index;
        }
    }
    return kWmaOk;
}

int32_t wma_subframe_decode(WmaDecoderContext* contextPointer) {
    if (contextPointer == nullptr || !contextPointer->audio) return kWmaInvalidArg;
    WmaDecoderContext& context = *contextPointer;
    WmaAudioObject& audio = *context.audio;
    WmaVersion& version = *audio.stages;
    const int16_t* list = audio.subframeChannels.data();
    // The state is stored in the context and moves on only after a step succeeds. A step that
    // returns anything but kWmaOk leaves it as it was, and the next call enters the same step
    // again.
    for (;;) {
        switch (context.subframeState) {
            case kWmaSubframeHeader: {
                if (const int32_t rc = wma_decode_subframe_header(context); rc != kWmaOk) return rc;
                subframe_start_positions(audio, audio.subframeChannelCount, list);
                // The version may send the subframe down another path by changing `next`, for
                // example to kWmaSubframeLossless. The quantiser gain, the clearing and the
                // coefficient start below are then skipped.
                int32_t next = kWmaSubframeCoefficients;
                if (const int32_t rc = version.beginSubframe(context, &next); rc != kWmaOk) return rc;
                if (next != kWmaSubframeCoefficients) {
                    context.subframeState = next;
                    break;
                }
                audio.quantStepGain = wma_db_to_fraction(audio.quantStep, 0);
                // Clearing belongs to the header state: done in the coefficient state, it would
                // wipe values already decoded whenever that state is resumed. A channel with coded
                // 0 never reaches channelCoefficients, so its cleared words stay zero through the
                // coefficient loop.
                for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
                    WmaChannelState& channel = audio.channelStates[list[k]];
                    if (channel.derivedChannel == 0)
                        zero(channel.samples, 0, version.clearedWords(audio, channel));
                }
                audio.sampleIndex = version.firstCoefficient(audio);
                context.channelLoopIndex = 0;
                version.startCoefficients(context, nullptr);
                context.subframeState = kWmaSubframeCoefficients;
                break;
            }
            case kWmaSubframeCoefficients:
                // The loop has no start value because channelLoopIndex lives in the context. After
                // an early return the loop carries on with the channel that was interrupted, not
                // with the first.
                for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
                    WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
                    // Both values are set again on each entry, so a resumed channel gets them
                    // afresh before channelCoefficients runs.
                    context.runBits = wma_run_bits(channel.codedCount);
                    channel.accumulatedShift = audio.pureLosslessShift;
                    if (channel.coded != 0) {
                        if (const int32_t rc = version.channelCoefficients(context, channel); rc != kWmaOk)
                            return rc;
                    }
                    audio.codedLimit = std::max<int32_t>(audio.codedLimit, channel.codedLength);
                    // channelDone runs while channelLoopIndex still names the finished channel.
                    // startCoefficients then receives that channel, where the header state passed
                    // null because no channel had come before.
                    version.channelDone(context);
                    audio.sampleIndex = version.firstCoefficient(audio);
                    version.startCoefficients(context, &channel);
                }
                // If this returns early, channelLoopIndex already equals the channel count, so the
                // next call skips the loop and repeats only this step.
                if (const int32_t rc = version.coefficientsDone(context); rc != kWmaOk) return rc;
                // The observer must run before reconstruction, while the buffers still hold
                // coefficients.
                wma_report_subframe(context);
                context.subframeState = kWmaSubframeReconstruct;
                break;
            case kWmaSubframeLossless:
                if (const int32_t rc = version.otherChannels(context); rc != kWmaOk) return rc;
                context.subframeState = kWmaSubframeDone;
                break;
            case kWmaSubframeReconstruct:
                if (const int32_t rc = version.reconstructSubframe(context); rc != kWmaOk) return rc;
                context.subframeState = kWmaSubframeDone;
                break;
            // The state is not reset here: further calls return at once until the caller sets
            // subframeState back to the header.
            case kWmaSubframeDone:
                return kWmaOk;
            default:
                return kWmaBadData;
        }
    }
}

}  // namespace codecpack::wma
