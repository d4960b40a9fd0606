// The SBR stage of the element loop: the fill element's payload is parsed for the element before it,
// and that element's channels are taken through the QMF banks to twice the core rate. The high band
// is not regenerated yet: every channel is synthesised from its core bands, as in bypass.
#include <algorithm>
#include <cstdlib>

#include "AacDecoder.h"
#include "AacSbr.h"
#include "AacSbrQmf.h"
#include "decoder_api.h"

namespace codecpack::aac {
namespace {

int16_t toPcm(int32_t y) {
    const int64_t v = static_cast<int64_t>(y) + 4;
    if (v >= (1 << 18)) return 32767;
    if (v < -(1 << 18)) return -32768;
    return static_cast<int16_t>(v >> 3);
}

bool selected(const AacDecoder* d, int32_t index) {
    const int32_t i = std::clamp(index, 0, kMaxChannels - 1);
    return (d->slot_bits[d->slot_of_index[i]] & d->channel_mask) != 0;
}

}  // namespace

int32_t sbr_parse(AacDecoder* d, int32_t index) {
    if (d->sbr == nullptr) return AAC_ERR_SBR_SETUP;
    SbrParseInput in{d->fill_extension_type, d->fill_payload, d->fill_count, d->sample_rate,
                     d->channel_count, d->prev_element_id, d->ps_disabled};
    const int32_t r = sbr_parse_payload(d->sbr, index, in);
    // Stereo from a mono element needs the stereo parameters; a pair ends it.
    d->ps_in_use = d->sbr->ps_in_use && d->prev_element_id != kCpe && d->channel_count <= 2 ? 1 : 0;
    return r;
}

int32_t sbr_apply(AacDecoder* d, int32_t index, int32_t channels) {
    SbrState* s = d->sbr;
    if (s == nullptr) return AAC_ERR_SBR_SETUP;
    if (index < 0 || index + channels > kSbrMaxChannels) return AAC_ERR_SBR;
    auto* pcm = reinterpret_cast<int16_t*>(d->pcm);
    const bool stereoFromMono = d->ps_in_use && channels == 1;
    const int32_t stride = stereoFromMono ? 2 : aac_pcm_stride(d);
    const bool duplicate = !stereoFromMono && d->channel_mode == 2 && d->channel_count == 1;
    int32_t selectedSoFar = 0;
    for (int32_t i = 0; i < channels; ++i) {
        const int32_t f = index + i;
        if (!selected(d, f)) continue;
        if (d->sbr_time[i] == nullptr || !d->sbr_time_ready[i]) return AAC_ERR_SBR;
        if (s->qmf[f] == nullptr) {
            s->qmf[f] = static_cast<SbrChannelQmf*>(std::calloc(1, sizeof(SbrChannelQmf)));
            if (s->qmf[f] == nullptr) return ERR_NO_MEMORY;
        }
        int32_t pos;
        if (d->channel_count <= 2) pos = f;
        else if (d->channel_mask == 0xFFFF) pos = d->slot_of_index[std::clamp(f, 0, kMaxChannels - 1)];
        else pos = d->sbr_selected_count + selectedSoFar;
        pos = std::clamp(pos, 0, 2 * kMaxChannels - 1);
        ++selectedSoFar;

        SbrChannelQmf& q = *s->qmf[f];
        const int32_t* core = d->sbr_time[i];
        for (int32_t slot = 0; slot < 32; ++slot) {
            int32_t re[64] = {}, im[64] = {}, out[64];
            sbr_qmf_analysis(q.analysis, core + 32 * slot, 32, re, im);
            sbr_qmf_synthesis(q.synthesis, re, im, 32, out);
            for (int32_t n = 0; n < 64; ++n) {
                const int32_t at = pos + (64 * slot + n) * stride;
                const int16_t v = toPcm(out[n]);
                pcm[at] = v;
                if (duplicate || stereoFromMono) pcm[at + 1] = v;
            }
        }
        // Once the index has a header its tables stand: the next frame is no longer a reset frame.
        if (s->header[index].count > 0 && s->frame[f] != nullptr) s->frame[f]->reset = 0;
    }
    if (index + channels == d->channel_count || d->ps_in_use) s->frame_counter += 1;
    return 0;
}

}  // namespace codecpack::aac
