// Version 3 (Pro): its steps of the shared subframe decoder (side information, every coded channel's
// coefficients through the Pro coefficient slot, then the reconstruction) and its version-3 hooks.
#include "WmaProVersion.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaGain.h"
#include "WmaLossless.h"
#include "WmaProCoefficients.h"
#include "WmaProOutput.h"
#include "WmaProReconstruct.h"
#include "WmaProSubframeHeader.h"
#include "WmaSubframeDecoder.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kProCoefficientPhase = 4;

}  // namespace

int32_t WmaProVersion::decodeSubframe(WmaDecoderContext& context) const {
    return wma_subframe_decode(&context);
}

int32_t WmaProVersion::readHeaderState(WmaDecoderContext& context) const {
    return wma_pro_header_state(context);
}

int32_t WmaProVersion::readQuantStep(WmaDecoderContext& context) const {
    return wma_read_quant_step_pro(context);
}

WmaFraction WmaProVersion::unmodifiedStepGain() const { return wma_db_to_fraction(0, 0); }

int32_t WmaProVersion::readStepModifiers(WmaDecoderContext& context) const {
    return wma_read_step_modifiers(context);
}

int32_t WmaProVersion::readScaleFlag(WmaDecoderContext& context) const {
    wma_pro_place_coefficients(context);
    return kWmaOk;
}

// Version 3 always codes scale factors (set-up sets exponentCoding), never an LSP envelope.
int32_t WmaProVersion::readEnvelope(WmaDecoderContext& context) const {
    return wma_pro_read_scale_factors(context);
}

int32_t WmaProVersion::beginSubframe(WmaDecoderContext& context, int32_t* next) const {
    if (const int32_t rc = wma_ext_subframe_start(context); rc != kWmaOk) return rc;
    if (context.audio->losslessSubframe != 0) {
        wma_pure_lossless_begin(context);
        *next = kWmaSubframeLossless;
    }
    return kWmaOk;
}

int32_t WmaProVersion::clearedWords(const WmaAudioObject& audio, const WmaChannelState& channel) const {
    return wma_to_window_size(audio, channel.subframeSize);
}

int32_t WmaProVersion::firstCoefficient(const WmaAudioObject& audio) const { return audio.lowCutoff - 1; }

void WmaProVersion::startCoefficients(WmaDecoderContext& context, WmaChannelState* channel) const {
    context.coefficientPhase = kProCoefficientPhase;
    if (context.proCoefficientReset != nullptr) context.proCoefficientReset(&context, channel);
}

int32_t WmaProVersion::channelCoefficients(WmaDecoderContext& context, WmaChannelState& channel) const {
    return wma_pro_coefficients(context, channel);
}

int32_t WmaProVersion::coefficientsDone(WmaDecoderContext& context) const {
    if (const int32_t rc = wma_ext_subframe_peaks(context); rc != kWmaOk) return rc;
    WmaAudioObject& audio = *context.audio;
    if (audio.rateShiftDown != 0) {
        const int32_t half = audio.channelStates[audio.subframeChannels.data()[0]].subframeSize / 2;
        audio.codedLimit = std::min(audio.codedLimit, half);
    }
    return kWmaOk;
}

int32_t WmaProVersion::otherChannels(WmaDecoderContext& context) const {
    return wma_pure_lossless_channels(context);
}

int32_t WmaProVersion::reconstructSubframe(WmaDecoderContext& context) const {
    return wma_pro_reconstruct_subframe(context);
}

void WmaProVersion::startDelay(WmaAudioObject& audio, int32_t flag) const {
    wma_pro_start_delay(audio, flag);
}

int32_t WmaProVersion::extensionOutputDelay(const WmaAudioObject& audio) const {
    return wma_ext_output_delay(audio);
}

int32_t WmaProVersion::placeExtensionChannel(WmaAudioObject& audio, WmaChannelState& channel) const {
    return wma_ext_place_channel(audio, channel);
}

int32_t WmaProVersion::extensionPcm(WmaAudioObject& audio, int32_t* count, uint8_t* output, int32_t bytes,
                                    int32_t channels) const {
    return wma_ext_pull_pcm(audio, count, output, bytes, channels);
}

bool WmaProVersion::mixAtEmit(WmaDecoderContext& context, uint8_t* out, int32_t frames) const {
    return wma_pro_mix_at_emit(context, out, frames);
}

}  // namespace codecpack::wma
