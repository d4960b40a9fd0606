// The SBR stage of the element loop: the fill element's payload is parsed for the element before it,
// and that element's channels are taken through the QMF banks to twice the core rate. The high band
// is not regenerated yet: every channel is synthesised from its core bands, as in bypass.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "AacDecoder.h"
#include "AacPs.h"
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

// The 64-band synthesis of a frame's 32 slots, written at `stride` from `pos`.
void synthesise(SbrQmfSynthesis& bank, const int32_t (*re)[64], const int32_t (*im)[64], int16_t* pcm, int32_t pos,
                int32_t stride) {
    int32_t out[64];
    for (int32_t slot = 0; slot < 32; ++slot) {
        sbr_qmf_synthesis(bank, re[slot], im[slot], 32, out);
        for (int32_t n = 0; n < 64; ++n) pcm[pos + (64 * slot + n) * stride] = toPcm(out[n]);
    }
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
            std::memset(s->out_re[slot], 0, sizeof(s->out_re[slot]));
            std::memset(s->out_im[slot], 0, sizeof(s->out_im[slot]));
            sbr_qmf_analysis(q.analysis, core + 32 * slot, 32, s->out_re[slot], s->out_im[slot]);
        }
        if (stereoFromMono && s->ps != nullptr) {
            ps_apply(d, s);
            synthesise(q.synthesis, s->ps->qmf_re[0], s->ps->qmf_im[0], pcm, pos, 2);
            synthesise(q.synthesis_right, s->ps->qmf_re[1], s->ps->qmf_im[1], pcm, pos + 1, 2);
        } else {
            synthesise(q.synthesis, s->out_re, s->out_im, pcm, pos, stride);
            if (duplicate || stereoFromMono) {
                for (int32_t n = 0; n < 2048; ++n) pcm[pos + n * stride + 1] = pcm[pos + n * stride];
            }
        }
        // Once the index has a header its tables stand: the next frame is no longer a reset frame.
        if (s->header[index].count > 0 && s->frame[f] != nullptr) s->frame[f]->reset = 0;
    }
    if (index + channels == d->channel_count || d->ps_in_use) s->frame_counter += 1;
    return 0;
}

}  // namespace codecpack::aac
