// The shared subframe header machine and the level limits of a quantisation step.
#include "WmaHeaderMachine.h"

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaVersion.h"

namespace codecpack::wma {

// The results that matter to the header machine are the two fields; it ignores the return value.
// Version 3 sets its maximum directly, since the formula at the end would overflow a signed int
// with 31 bits. A step of 20 in version 2 gives 12 bits and a maximum of 4095.
int32_t wma_set_level_limits(int32_t value, int32_t quantStep, WmaAudioObject& audio) {
    if (audio.version >= 3) {
        audio.levelBits = 31;
        audio.levelMax = 0x7FFFFFFF;
        return value;
    }
    if (quantStep < 15) {
        audio.levelBits = 13;
    } else if (quantStep < 32) {
        audio.levelBits = 12;
    } else if (quantStep < 40) {
        audio.levelBits = 11;
    } else if (quantStep < 45) {
        audio.levelBits = 10;
    } else {
        audio.levelBits = 9;
    }
    audio.levelMax = (1 << audio.levelBits) - 1;
    return audio.levelMax;
}

// Each pass runs the reader for the current state and moves on only when it succeeds, so a call
// that stopped for lack of input resumes in the same reader. The loop leaves only through an error
// or the done state.
int32_t wma_decode_subframe_header(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaVersion& version = *audio.stages;
    for (;;) {
        int32_t rc = kWmaOk;
        switch (context.tileHeaderState) {
            case kWmaHeaderQuantStep: {
                if ((rc = version.readQuantStep(context)) != kWmaOk) return rc;
                // Needs the step just read, and so must follow readQuantStep.
                wma_set_level_limits(0, audio.quantStep, audio);
                // The loop positions for the modifiers are set here, on the way into that state.
                // Setting them inside it would restart a half-read list on every resumed call.
                context.channelLoopIndex = -1;
                const int16_t* list = audio.subframeChannels.data();
                // Only the channels listed for this subframe are reset, so that one without a
                // modifier gets the version's neutral step gain.
                for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
                    audio.channelStates[list[k]].stepModifier = 0;
                    audio.channelStates[list[k]].stepGain = version.unmodifiedStepGain();
                }
                context.stepModifierBits = 0;
                context.tileHeaderState = kWmaHeaderModifiers;
                break;
            }
            case kWmaHeaderModifiers:
                if ((rc = version.readStepModifiers(context)) != kWmaOk) return rc;
                // Prepares the noise-band loops once, for the same reason as above: their states
                // may be entered many times.
                context.itemLoopIndex = static_cast<int16_t>(audio.firstNoiseBand);
                context.channelLoopIndex = 0;
                context.tileHeaderState = kWmaHeaderNoiseFlags;
                break;
            // Both noise states share one reader, which has to advance tileHeaderState itself; the
            // machine moves on here only when noise substitution is off.
            case kWmaHeaderNoiseFlags:
            case kWmaHeaderNoisePowers:
                if (audio.noiseSubstitution == 0) {
                    context.tileHeaderState = kWmaHeaderScaleFlag;
                } else if ((rc = version.readNoiseBands(context)) != kWmaOk) {
                    return rc;
                }
                break;
            case kWmaHeaderScaleFlag:
                if ((rc = version.readScaleFlag(context)) != kWmaOk) return rc;
                context.tileHeaderState = kWmaHeaderEnvelope;
                break;
            case kWmaHeaderEnvelope:
                if ((rc = version.readEnvelope(context)) != kWmaOk) return rc;
                context.tileHeaderState = kWmaHeaderDone;
                break;
            case kWmaHeaderDone:
                return kWmaOk;
            // The layout state 0 also arrives here. The version's reader must move the state on,
            // since the loop calls it again for as long as the state is one of its own.
            default:
                // The version's own states; it answers 0x80040002 for a state it does not have.
                if ((rc = version.readHeaderState(context)) != kWmaOk) return rc;
                break;
        }
    }
}

}  // namespace codecpack::wma
