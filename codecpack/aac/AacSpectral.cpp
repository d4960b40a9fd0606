// One element's spectral pipeline in decoding order: inverse quantisation, M/S and intensity stereo,
// noise substitution, Main and long-term prediction, temporal noise shaping, then the filter bank.
// The stages have files of their own (AacQuantisation, AacStereo, AacNoise, AacPrediction, AacLtp,
// AacTns, AacFilterBank); here is their order and the channel selection they share.
#include <algorithm>

#include "AacDecoder.h"
#include "AacSpectralTools.h"
#include "decoder_api.h"

namespace codecpack::aac {

bool aac_channel_selected(const AacDecoder* d, int32_t j) {
    const int32_t index = std::clamp(d->channels_so_far + j, 0, kMaxChannels - 1);
    return (d->slot_bits[d->slot_of_index[index]] & d->channel_mask) != 0;
}

int32_t aac_selected_before(const AacDecoder* d, int32_t j) {
    int32_t n = 0;
    for (int32_t i = 0; i < j; ++i) n += aac_channel_selected(d, i) ? 1 : 0;
    return n;
}

// A channel of a common-window pair is needed by its partner when the partner is selected: M/S
// and intensity bands are rebuilt from both, so selecting one side still yields that side exactly.
bool aac_coefficients_needed(const AacDecoder* d, int32_t j, int32_t channels) {
    if (aac_channel_selected(d, j)) return true;
    return channels == 2 && d->common_window && aac_channel_selected(d, 1 - j);
}

int32_t aac_reconstruct_element(AacDecoder* d, int32_t channels) {
    if (d->channels_so_far == 0 && d->first_channel_element_id != d->element_id) {
        d->first_channel_element_id = d->element_id;
        aac_build_channel_map(d);
    }
    // Selected channels are packed in decoding order: each takes the next free position and its own
    // per-channel state, whatever channels of its element the mask leaves out.
    for (int32_t j = 0; j < channels; ++j) {
        int32_t index = d->channels_so_far + j;
        if (d->channel_count > 2 && d->channel_mask != 0xFFFF)
            index = d->selected_count + aac_selected_before(d, j);
        d->state_index[j] = std::clamp(index, 0, kMaxChannels - 1);
    }
    if (aac_inverse_quantise(d, channels) != DEC_OK) return AAC_ERR_FRAME;
    if (channels == 2) aac_stereo_tools(d);
    aac_noise_substitution(d, channels);
    if (int32_t r = aac_main_prediction(d, channels); r != DEC_OK) return r;
    if (int32_t r = aac_long_term_prediction(d, channels); r != DEC_OK) return r;
    aac_temporal_noise_shaping(d, channels);
    if (d->element_observer != nullptr) d->element_observer(d, channels, d->element_observer_context);
    if (int32_t r = aac_filter_bank(d, channels); r != DEC_OK) return r;
    if (d->object_type == 4) aac_ltp_update(d, channels);
    return DEC_OK;
}

}  // namespace codecpack::aac
