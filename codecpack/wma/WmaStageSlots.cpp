// Stand-ins for the stages not yet built (see WmaStageSlots.h). Each entry goes when its stage lands.
#include "WmaStageSlots.h"

#include "WmaCodes.h"

namespace codecpack::wma {

// Decode driver (frames, subframes, reconstruction).
int32_t wma_decoder_decode(WmaDecoderContext& context, int32_t* framesOut, int32_t* decodeStateOut) {
    if (framesOut != nullptr) *framesOut = 0;
    context.decodeState = 0;
    if (decodeStateOut != nullptr) *decodeStateOut = context.decodeState;
    return kWmaNotAvailable;
}

// PCM retrieval and output conversion.
int32_t wma_decoder_get_pcm(WmaDecoderContext&, uint8_t*, uint32_t, int32_t, int32_t* copied, int32_t*) {
    if (copied != nullptr) *copied = 0;
    return kWmaNotAvailable;
}

int32_t wma_unbuilt_inverse_quantize(WmaAudioObject*, WmaChannelState*, int32_t) { return kWmaNotAvailable; }
int32_t wma_unbuilt_channel_routine(WmaDecoderContext*, WmaChannelState*) { return kWmaNotAvailable; }
int32_t wma_unbuilt_emit_pcm(WmaAudioObject*, uint8_t*, int32_t) { return kWmaNotAvailable; }
int32_t wma_unbuilt_pcm_hook(WmaDecoderContext*, int32_t*, int32_t, int32_t) { return kWmaNotAvailable; }
void wma_unbuilt_fft(int32_t, int32_t*, int32_t, int32_t) {}
uint32_t wma_unbuilt_dct_iv(int32_t*, int32_t, uint32_t* magnitude, int32_t, WmaFftFn, int32_t) {
    if (magnitude != nullptr) *magnitude = 0;
    return 0;
}
int32_t wma_unbuilt_overlap(WmaAudioObject*, WmaChannelState*) { return kWmaNotAvailable; }
int32_t wma_unbuilt_chex(WmaAudioObject*) { return kWmaNotAvailable; }
int32_t wma_unbuilt_cdlms_filter(WmaDecoderContext*, WmaChannelState*, int32_t*, int32_t) {
    return kWmaNotAvailable;
}
int32_t wma_unbuilt_subframe_decoder(WmaDecoderContext*) { return kWmaNotAvailable; }

int32_t emit_pcm_float(WmaAudioObject*, uint8_t*, int32_t) { return kWmaFail; }

// Set-up steps: nothing to prepare until their stages exist.
int32_t wma_stage_extension_records(WmaAudioObject&) { return kWmaOk; }
int32_t wma_stage_mclms_setup(WmaAudioObject& audio) {
    audio.mclms.order = 8;
    return kWmaOk;
}
int32_t wma_stage_channel_transform_setup(WmaAudioObject&) { return kWmaOk; }
int32_t wma_stage_fill_dct_matrices(WmaAudioObject&) { return kWmaOk; }
int32_t wma_stage_extension_ring_length(const WmaAudioObject&) { return 0; }
void wma_stage_extension_reset(WmaAudioObject&) {}
int32_t wma_stage_lossless_filters_alloc(WmaAudioObject&, WmaChannelState*) { return kWmaOk; }
int32_t wma_stage_install_subframe_decoder(WmaDecoderContext& context) {
    context.subframeDecoder = wma_unbuilt_subframe_decoder;
    return kWmaOk;
}
int32_t wma_stage_extension_layer_setup(WmaDecoderContext&) { return kWmaOk; }

// Output conversions a stream may ask for: refused until they exist.
int32_t wma_stage_fold_down_design(WmaDecoderContext&, const WmaPcmFormat&) { return kWmaNotAvailable; }
int32_t wma_stage_build_downmix(WmaDecoderContext&, uint32_t, uint32_t, uint32_t, uint32_t) {
    return kWmaNotAvailable;
}
int32_t wma_stage_side_value_setup(WmaDecoderContext&, int16_t) { return kWmaNotAvailable; }

}  // namespace codecpack::wma
