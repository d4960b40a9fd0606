// The version-3 states of the subframe decoder: side information, every coded channel's
// coefficients through the Pro coefficient slot, then the reconstruction.
#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaGain.h"
#include "WmaLossless.h"
#include "WmaProCoefficients.h"
#include "WmaProReconstruct.h"
#include "WmaStdCoefficients.h"
#include "WmaSubframeDecoder.h"
#include "WmaSubframeHeader.h"
#include "WmaSubframeSetup.h"

namespace codecpack::wma {
namespace {

// Runs one version-3 subframe as a state machine whose place is kept in the context. The header
// state leads either to the lossless path or to coefficients and then reconstruction, and both
// paths end in the done state. A state moves on only after its steps succeed, so a call that
// returned early is taken up again in the same state, and within the coefficients at the same
// channel.
constexpr int32_t kProCoefficientPhase = 4;

// Run with null before the first channel and with the finished channel after each one. The reset
// hook is optional, but the phase is set either way.
void startCoefficientPhase(WmaDecoderContext& context, WmaChannelState* channel) {
    context.coefficientPhase = kProCoefficientPhase;
    if (context.proCoefficientReset != nullptr) context.proCoefficientReset(&context, channel);
}

}  // namespace

int32_t wma_pro_subframe_step(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    // Taken before the header fills the list; readLayout writes through the same data(), so the
    // entries are current once the header state is done.
    const int16_t* list = audio.subframeChannels.data();
    // A break leaves only the switch, so the loop goes straight on to the state just set; only a
    // return ends the call.
    for (;;) {
        switch (context.subframeState) {
            case kWmaSubframeHeader: {
                if (const int32_t rc = wma_decode_subframe_header(context); rc != kWmaOk) return rc;
                subframe_start_positions(audio, audio.subframeChannelCount, list);
                if (const int32_t rc = wma_ext_subframe_start(context); rc != kWmaOk) return rc;
                if (audio.losslessSubframe != 0) {
                    wma_pure_lossless_begin(context);
                    context.subframeState = kWmaSubframeLossless;
                    break;
                }
                // Needs the final quantStep, so it comes after the header with its escapes has
                // been read.
                audio.quantStepGain = wma_db_to_fraction(audio.quantStep, 0);
                for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
                    WmaChannelState& channel = audio.channelStates[list[k]];
                    const int32_t words = wma_to_window_size(audio, channel.subframeSize);
                    // Channels with derivedChannel set, or without a buffer, are left as they are.
                    if (channel.derivedChannel == 0 && channel.samples != nullptr && words > 0)
                        std::memset(channel.samples, 0, sizeof(int32_t) * static_cast<size_t>(words));
                }
                // One below the first coefficient, and set back to this after each channel.
                audio.sampleIndex = audio.lowCutoff - 1;
                context.channelLoopIndex = 0;
                startCoefficientPhase(context, nullptr);
                context.subframeState = kWmaSubframeCoefficients;
                break;
            }
            case kWmaSubframeCoefficients:
                // The index is not reset here: a repeated call starts with the channel that
                // failed, and the two values set before its read simply come out the same again.
                for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
                    WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
                    context.runBits = wma_run_bits(channel.codedCount);
                    channel.accumulatedShift = audio.pureLosslessShift;
                    if (channel.coded != 0) {
                        if (const int32_t rc = wma_pro_coefficients(context, channel); rc != kWmaOk)
                            return rc;
                    }
                    // A channel that is not coded still counts with the length of 1 that the
                    // layout gave it.
                    audio.codedLimit = std::max<int32_t>(audio.codedLimit, channel.codedLength);
                    audio.sampleIndex = audio.lowCutoff - 1;
                    startCoefficientPhase(context, &channel);
                }
                if (const int32_t rc = wma_ext_subframe_peaks(context); rc != kWmaOk) return rc;
                // The limit is capped at half the subframe, such as 1024 for a size of 2048. The
                // first channel stands for all, since the layout lists only channels of one size.
                if (audio.rateShiftDown != 0) {
                    const int32_t half = audio.channelStates[list[0]].subframeSize / 2;
                    audio.codedLimit = std::min(audio.codedLimit, half);
                }
                // Called after the cap and before reconstruction, so the observer sees the
                // coefficients as they were read.
                if (context.observer != nullptr && context.observer->subframeDecoded != nullptr)
                    context.observer->subframeDecoded(context.observer->user, context);
                context.subframeState = kWmaSubframeReconstruct;
                break;
            case kWmaSubframeLossless:
                if (const int32_t rc = wma_pure_lossless_channels(context); rc != kWmaOk) return rc;
                context.subframeState = kWmaSubframeDone;
                break;
            case kWmaSubframeReconstruct:
                if (const int32_t rc = wma_pro_reconstruct_subframe(context); rc != kWmaOk) return rc;
                context.subframeState = kWmaSubframeDone;
                break;
            // Further calls return success and do nothing until the state is set anew.
            case kWmaSubframeDone:
                return kWmaOk;
            default:
                return kWmaBadData;
        }
    }
}

}  // namespace codecpack::wma
