// Stand-ins for the stages not yet built (see WmaStageSlots.h). Each entry goes when its stage lands.
#include "WmaStageSlots.h"

#include <cmath>
#include <cstring>

#include "WmaCodes.h"
#include "WmaStdCoefficients.h"

namespace codecpack::wma {

// PCM retrieval and output conversion.
int32_t wma_decoder_get_pcm(WmaDecoderContext&, uint8_t*, uint32_t, int32_t, int32_t* copied, int32_t*) {
    if (copied != nullptr) *copied = 0;
    return kWmaNotAvailable;
}
int32_t frame_samples_ready(WmaAudioObject&) { return 0; }
void frame_consume(WmaAudioObject&) {}

// Reconstruction of versions 1 and 2.
WmaFraction wma_db_to_fraction(int32_t level, int32_t extra) {
    WmaFraction f = wma_frac_from_float(std::pow(10.0f, static_cast<float>(level) * 0.05f));
    f.fracBits += extra;
    return f;
}
WmaFraction frac_sqrt_ratio(WmaFraction x, WmaFraction y) {
    if (y.mantissa == 0) return WmaFraction{0, 0x7FFFFFFF};
    WmaFraction q = wma_frac_div(x, y);
    wma_frac_normalize(q);
    WmaFraction r = wma_frac_sqrt(q);
    wma_frac_normalize(r);
    return r;
}
namespace {
void silenceSubframe(WmaChannelState* channel) {
    if (channel != nullptr && channel->samples != nullptr && channel->subframeSize > 0) {
        std::memset(channel->samples, 0, sizeof(int32_t) * static_cast<size_t>(channel->subframeSize));
    }
}
}  // namespace
int32_t inverse_quantize_lpc(WmaAudioObject*, WmaChannelState* channel, int32_t) {
    silenceSubframe(channel);
    return kWmaOk;
}
int32_t inverse_quantize_exponents(WmaAudioObject*, WmaChannelState* channel, int32_t) {
    silenceSubframe(channel);
    return kWmaOk;
}
int32_t wma_std_band_coefficients(WmaAudioObject&, WmaDecoderContext& context, WmaChannelState& channel) {
    return wma_std_channel_coefs(context, channel, channel.codedCount);
}
int32_t wma_std_band_start(const WmaAudioObject&) { return 0; }
int32_t wma_inverse_channel_transform(WmaAudioObject&, int32_t) { return kWmaOk; }
void wma_overlap_left_bounds(const WmaAudioObject&, int32_t, int32_t, int32_t* start, int32_t* end) {
    *start = *end = 0;
}
void wma_overlap_right_bounds(const WmaAudioObject&, int32_t, int32_t, int32_t, int32_t, int32_t* start,
                              int32_t* end) {
    *start = *end = 0;
}
void wma_init_window_rotation(WmaAudioObject&) {}
int32_t wma_overlap_subframe_std(WmaAudioObject&, int32_t) { return kWmaOk; }
int32_t wma_overlap_subframe_pro(WmaAudioObject&, int32_t) { return kWmaOk; }
void wma_compute_start_delay(WmaAudioObject&, int32_t) {}

// Version 3 frames and subframes.
void wma_clear_tile_layout(WmaDecoderContext&) {}
int32_t wma_read_tile_layout(WmaDecoderContext&) { return kWmaNotAvailable; }
int32_t wma_read_post_matrix(WmaDecoderContext&) { return kWmaNotAvailable; }
int32_t wma_pro_decode_subframe_header(WmaDecoderContext&) { return kWmaNotAvailable; }
int32_t wma_pro_subframe_step(WmaDecoderContext&) { return kWmaNotAvailable; }

// Extension layers: nothing to do while their data are passed over.
void fex_frame_reset(WmaAudioObject&) {}
int32_t wma_ext_reconstruct_pending(WmaAudioObject&) { return kWmaOk; }
int32_t wma_ext_ring_commit(WmaAudioObject&, int32_t) { return kWmaOk; }
int32_t wma_ext_ring_shift(WmaAudioObject&, int32_t) { return kWmaOk; }
int32_t wma_ext_rebase_channel(WmaAudioObject&, WmaChannelState&) { return kWmaNotAvailable; }
int32_t wma_ext_output_delay(const WmaAudioObject&) { return 0; }
int32_t wma_drop_frame_output(WmaDecoderContext&, int32_t*) { return kWmaOk; }

// Lossless coding.
int32_t wma_lossless_decode_subframe(WmaDecoderContext&) { return kWmaNotAvailable; }
int32_t wma_lossless_move_samples(WmaAudioObject&) { return kWmaNotAvailable; }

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
int32_t wma_unbuilt_channel_routine(WmaDecoderContext*, WmaChannelState*) { return kWmaNotAvailable; }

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
int32_t wma_stage_extension_layer_setup(WmaDecoderContext&) { return kWmaOk; }

// Output conversions a stream may ask for: refused until they exist.
int32_t wma_stage_fold_down_design(WmaDecoderContext&, const WmaPcmFormat&) { return kWmaNotAvailable; }
int32_t wma_stage_build_downmix(WmaDecoderContext&, uint32_t, uint32_t, uint32_t, uint32_t) {
    return kWmaNotAvailable;
}
int32_t wma_stage_side_value_setup(WmaDecoderContext&, int16_t) { return kWmaNotAvailable; }

}  // namespace codecpack::wma
