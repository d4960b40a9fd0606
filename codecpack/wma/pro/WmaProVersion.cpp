// Version 3 (Pro): its steps of the shared subframe decoder (side information, every coded channel's
// coefficients through the Pro coefficient slot, then the reconstruction) and its version-3 hooks.
#include "WmaProVersion.h"

#include <string>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaFexInit.h"
#include "WmaGain.h"
#include "WmaLossless.h"
#include "WmaProCoefficients.h"
#include "WmaProOutput.h"
#include "WmaProReconstruct.h"
#include "WmaProState.h"
#include "WmaProSubframeHeader.h"
#include "WmaSubframeDecoder.h"
#include "WmaTables.h"
#include "notice.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kProCoefficientPhase = 4;

// A lossy version-3 stream that selects an extension layer whose code tables the decoder lacks
// decodes its base layer: the extension data are passed over as when storing them is switched off.
// So does a multichannel stream in extension modes 2 and 3, whose layers are not decoded beyond two
// channels. Tells the client which layers are left out.
void passOverLayersWithoutTables(WmaDecoderContext& context, const WmaTableSet& tables) {
    WmaAudioObject& audio = *context.audio;
    if (audio.version < 3 || audio.lossless != 0 || audio.extensionMode == 0) return;
    const bool multichannel = audio.fexMode23 != 0 && audio.layoutChannels > 2;
    std::string missing;
    auto need = [&](bool used, bool present, const char* layer) {
        if (used && !present) missing += missing.empty() ? layer : std::string(", ") + layer;
    };
    need(audio.fexPresent != 0, tables.frequencyExtension != nullptr && tables.spectralPeaks != nullptr,
         "frequency extension");
    need(audio.chexOn != 0, tables.channelExtension != nullptr, "channel extension");
    // The enhancement layer codes its coefficients with the band-adaptive sets.
    need(audio.extensionLayer != 0, tables.enhancementLayer != nullptr && tables.bandAdaptive != nullptr,
         "enhancement layer");
    if (missing.empty() && !multichannel) return;
    context.extensionStoreOff = 1;
    wma_ext_pass_over(audio);
    if (multichannel)
        notice(
            "WMA: extension layers of more than two channels are not decoded; decoding the base layer only.");
    else
        notice("WMA: no code tables for the " + missing + "; decoding the base layer only.");
}

}  // namespace

int32_t WmaProVersion::decodeSubframe(WmaDecoderContext& context) { return wma_subframe_decode(&context); }

int32_t WmaProVersion::readHeaderState(WmaDecoderContext& context) { return wma_pro_header_state(context); }

int32_t WmaProVersion::readQuantStep(WmaDecoderContext& context) { return wma_read_quant_step_pro(context); }

WmaFraction WmaProVersion::unmodifiedStepGain() { return wma_db_to_fraction(0, 0); }

int32_t WmaProVersion::readStepModifiers(WmaDecoderContext& context) {
    return wma_read_step_modifiers(context);
}

int32_t WmaProVersion::readScaleFlag(WmaDecoderContext& context) {
    wma_pro_place_coefficients(context);
    return kWmaOk;
}

// Version 3 always codes scale factors (set-up sets exponentCoding), never an LSP envelope.
int32_t WmaProVersion::readEnvelope(WmaDecoderContext& context) {
    return wma_pro_read_scale_factors(context);
}

int32_t WmaProVersion::beginSubframe(WmaDecoderContext& context, int32_t* next) {
    if (const int32_t rc = wma_ext_subframe_start(context); rc != kWmaOk) return rc;
    if (wma_pro_state(*context.audio).losslessSubframe != 0) {
        wma_pure_lossless_begin(context);
        *next = kWmaSubframeLossless;
    }
    return kWmaOk;
}

int32_t WmaProVersion::clearedWords(const WmaAudioObject& audio, const WmaChannelState& channel) {
    return wma_to_window_size(audio, channel.subframeSize);
}

int32_t WmaProVersion::firstCoefficient(const WmaAudioObject& audio) { return audio.lowCutoff - 1; }

void WmaProVersion::startCoefficients(WmaDecoderContext& context, WmaChannelState* channel) {
    context.coefficientPhase = kProCoefficientPhase;
    if (context.proCoefficientReset != nullptr) context.proCoefficientReset(&context, channel);
}

int32_t WmaProVersion::channelCoefficients(WmaDecoderContext& context, WmaChannelState& channel) {
    return wma_pro_coefficients(context, channel);
}

int32_t WmaProVersion::coefficientsDone(WmaDecoderContext& context) {
    if (const int32_t rc = wma_ext_subframe_peaks(context); rc != kWmaOk) return rc;
    WmaAudioObject& audio = *context.audio;
    if (audio.rateShiftDown != 0) {
        const int32_t half = audio.channelStates[audio.subframeChannels.data()[0]].subframeSize / 2;
        audio.codedLimit = std::min(audio.codedLimit, half);
    }
    return kWmaOk;
}

int32_t WmaProVersion::otherChannels(WmaDecoderContext& context) {
    return wma_pure_lossless_channels(context);
}

int32_t WmaProVersion::reconstructSubframe(WmaDecoderContext& context) {
    return wma_pro_reconstruct_subframe(context);
}

void WmaProVersion::startDelay(WmaAudioObject& audio, int32_t flag) { wma_pro_start_delay(audio, flag); }

int32_t WmaProVersion::extensionOutputDelay(const WmaAudioObject& audio) {
    return wma_ext_output_delay(audio);
}

bool WmaProVersion::extensionRingMade(const WmaAudioObject&) { return state_.ext.extTileRing != nullptr; }

int32_t WmaProVersion::placeExtensionChannel(WmaAudioObject& audio, WmaChannelState& channel) {
    return wma_ext_place_channel(audio, channel);
}

int32_t WmaProVersion::extensionPcm(WmaAudioObject& audio, int32_t* count, uint8_t* output, int32_t bytes,
                                    int32_t channels) {
    return wma_ext_pull_pcm(audio, count, output, bytes, channels);
}

bool WmaProVersion::mixAtEmit(WmaDecoderContext& context, uint8_t* out, int32_t frames) {
    return wma_pro_mix_at_emit(context, out, frames);
}

void WmaProVersion::configured(WmaDecoderContext& context) {
    if (context.tables != nullptr) passOverLayersWithoutTables(context, *context.tables);
}

int32_t WmaProVersion::allocateBuffers(WmaAudioObject& audio) { return wma_ext_alloc(audio); }

// No channel takes part in the frequency extension until a frame says so; the ring empties.
void WmaProVersion::resetBuffers(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (audio.channelStates != nullptr) {
        for (int32_t i = 0; i < std::min<int32_t>(audio.channels, ext.channelCount); ++i)
            ext.channels[i].fexCoded = 0;
    }
    wma_ext_stage_reset(audio);
}

// Each channel's filters for pure-lossless subframes, its part of the extension layers and its slices
// of the extension tile ring.
int32_t WmaProVersion::setUpChannels(WmaAudioObject& audio, WmaChannelState* channels) {
    if (const int32_t rc = lossless_filters_alloc(audio, channels); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_ext_make_channels(audio, audio.channels); rc != kWmaOk) return rc;
    wma_ext_bind_channels(audio, audio.channels);
    return kWmaOk;
}

int32_t WmaProVersion::setUpCoefficientReaders(WmaDecoderContext& context) {
    if (context.audio->proCoefficients != 0) {
        context.audio->proCoefficientDecoder = wma_pro_coef_start;
        context.proCoefficientReset = wma_pro_coef_reset;
    }
    return kWmaOk;
}

int32_t WmaProVersion::setUpExtension(WmaDecoderContext& context) { return wma_ext_setup_readers(context); }

// The frequency extension's per-frame flags, and the ring's tiles still waiting to be rebuilt.
int32_t WmaProVersion::frameStarted(WmaAudioObject& audio) {
    if (audio.fexPresent != 0) fex_frame_reset(audio);
    if (audio.extTilesOn != 0) return wma_ext_reconstruct_pending(audio);
    return kWmaOk;
}

// With the tile ring the subframe is committed to it first; then the overlap into the windows.
int32_t WmaProVersion::subframeFinished(WmaAudioObject& audio) {
    if (audio.extTilesOn != 0) {
        if (const int32_t rc = wma_ext_ring_commit(audio, audio.tileIndex); rc != kWmaOk) return rc;
    }
    return wma_overlap_subframe_pro(audio, 0);
}

int32_t WmaProVersion::frameEnded(WmaAudioObject& audio, int32_t wrapped) {
    if (audio.extTilesOn != 0) return wma_ext_ring_shift(audio, wrapped);
    return kWmaOk;
}

// With the tile ring every delivered sample comes from the ring, not from the windows.
int32_t WmaProVersion::deliveredFrames(WmaDecoderContext& context, int32_t* count) {
    if (context.audio->extTilesOn != 1) return kWmaOk;
    return wma_drop_frame_output(context, count);
}

// The ring says what it can still hand out: at the end of a stream that may be less than the frame's
// count announced, and a count never delivered would leave the caller waiting on it.
int32_t WmaProVersion::framesLeft(const WmaAudioObject& audio, int32_t remaining) {
    const WmaExtension& ext = wma_ext(audio);
    if (audio.extTilesOn == 1 && ext.extTileRing)
        return std::min(remaining, ext.extTileRing->outputAvailable);
    return remaining;
}

}  // namespace codecpack::wma
