// The SBR stage of the element loop: the fill element's payload is parsed for the element before it,
// and that element's channels are taken through the QMF banks to twice the core rate, with the high
// band regenerated from the core bands unless the stream is in bypass.
#include <algorithm>
#include <cstring>

#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacPs.h"
#include "AacSbr.h"
#include "AacSbrHf.h"
#include "AacSbrQmf.h"
#include "AacTransform.h"
#include "aligned_buffer.h"
#include "decoder_api.h"
#include "fixed_point.h"

namespace codecpack::aac {
namespace {

// A slot's bands as the synthesis reads them: the lowest `bands` limited as it limits them, zero above.
void outputRow(const int32_t* x, int32_t bands, int32_t* out) {
    for (int32_t k = 0; k < 64; ++k)
        out[k] = k < bands ? std::clamp(x[k], -kSbrSynthesisLimit, kSbrSynthesisLimit) : 0;
}

bool selected(const AacDecoder* d, int32_t index) {
    const int32_t i = std::clamp(index, 0, kMaxChannels - 1);
    return (d->slot_bits[d->slot_of_index[i]] & d->channel_mask) != 0;
}

}  // namespace

int32_t sbr_parse(AacDecoder* d, int32_t index) {
    if (d->sbr == nullptr) return AAC_ERR_SBR_SETUP;
    SbrParseInput in{d->fill_extension_type, d->fill_payload,    d->fill_count, d->sample_rate,
                     d->channel_count,       d->prev_element_id, d->ps_disabled};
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

    // Multichannel streams above a 24 kHz core, and indices still waiting for a header, carry the
    // core alone at twice its rate.
    const SbrFreqTables* t = s->tables[index];
    bool bypass =
        (d->channel_count > 1 && d->sample_rate > 24000) || s->header[index].count == 0 || t == nullptr;
    if (!bypass && (t->kx <= 0 || t->kx > 32 || t->M <= 0 || t->kx + t->M > 64)) bypass = true;

    // The output position of element channel i, counting the selected channels before it.
    auto outputPos = [&](int32_t f, int32_t selectedSoFar) {
        int32_t pos;
        if (d->channel_count <= 2)
            pos = f;
        else if (d->channel_mask == 0xFFFF)
            pos = d->slot_of_index[std::clamp(f, 0, kMaxChannels - 1)];
        else
            pos = d->sbr_selected_count + selectedSoFar;
        return std::clamp(pos, 0, 2 * kMaxChannels - 1);
    };
    // The core-rate PCM the filter bank left pending is dropped where this output covers every
    // position it would take (its own place and stride, or both places of a stereo pair made from
    // it); should any part of it stand, all of it is written first, as it would have been.
    bool covered = true;
    for (int32_t i = 0, selectedSoFar = 0; i < channels && i < 2; ++i) {
        const int32_t f = index + i;
        const bool out = selected(d, f);
        if (d->core_pcm_pending[i] &&
            (!out || d->core_pcm_pos[i] != outputPos(f, selectedSoFar) ||
             (d->core_pcm_stride[i] != stride && !(stereoFromMono && d->core_pcm_stride[i] <= 2))))
            covered = false;
        selectedSoFar += out ? 1 : 0;
    }
    if (covered) {
        d->core_pcm_pending[0] = d->core_pcm_pending[1] = 0;
    } else {
        aac_write_core_pcm(d);
    }

    int32_t selectedSoFar = 0;
    for (int32_t i = 0; i < channels; ++i) {
        const int32_t f = index + i;
        if (!selected(d, f)) continue;
        if (d->sbr_time[i] == nullptr || !d->sbr_time_ready[i]) return AAC_ERR_SBR;
        if (s->qmf[f] == nullptr) {
            s->qmf[f] = allocateRecord<SbrChannelQmf>();
            if (s->qmf[f] == nullptr) return ERR_NO_MEMORY;
        }
        if (s->hf[f] == nullptr) {
            s->hf[f] = allocateRecord<SbrChannelHf>();
            if (s->hf[f] == nullptr) return ERR_NO_MEMORY;
            sbr_hf_reset(s->hf[f]);
        }
        const int32_t pos = outputPos(f, selectedSoFar);
        ++selectedSoFar;

        SbrChannelQmf& q = *s->qmf[f];
        SbrChannelHf& hf = *s->hf[f];
        SbrFrameData* fd = s->frame[f];
        const bool chBypass = bypass || fd == nullptr;
        // In bypass the whole core band passes: a valid crossover would cut the core above it.
        const int32_t kx = chBypass ? 32 : t->kx;
        const int32_t M = chBypass ? 0 : t->M;
        const int32_t kxPrev = std::clamp(s->kx_prev[f], 0, 64);
        const int32_t mPrev = std::clamp(s->M_prev[f], 0, 64 - kxPrev);

        // X: the carried slots, then the frame's analysis (bands below kx).
        std::memcpy(s->x_re, hf.saved_re, sizeof hf.saved_re);
        std::memcpy(s->x_im, hf.saved_im, sizeof hf.saved_im);
        // The analysis takes the finer core; the first unit of a stream that only now shows SBR
        // comes at the filter bank's usual scale.
        const int32_t* core = d->sbr_time[i];
        alignas(64) int32_t scaled[1024];
        if (!d->sbr_time_fine[i]) {
            for (int32_t n = 0; n < 1024; ++n)
                scaled[n] = sat32(static_cast<int64_t>(core[n]) * (1 << kAacFineTimeBits));
            core = scaled;
        }
        d->kernels->sbrAnalysis(q.analysis, core, kx, s->x_re + kSbrSavedSlots, s->x_im + kSbrSavedSlots,
                                hf.headroom);

        int32_t split = 0;  // slots before the first envelope border still belong to the previous frame
        if (!chBypass) {
            split = fd->t_E[0];
            const int32_t held = split + 2;
            // Bands that were regenerated last frame and are low band now have no history: they read
            // as zero for the generator, and the previous frame's values come back for the output.
            int32_t keepRe[kSbrSavedSlots][32], keepIm[kSbrSavedSlots][32];
            const int32_t grown = kx > kxPrev ? kx - kxPrev : 0;
            for (int32_t j = 0; j < kSbrSavedSlots && grown > 0; ++j) {
                std::memcpy(keepRe[j], &s->x_re[j][kxPrev], grown * sizeof(int32_t));
                std::memcpy(keepIm[j], &s->x_im[j][kxPrev], grown * sizeof(int32_t));
                std::memset(&s->x_re[j][kxPrev], 0, grown * sizeof(int32_t));
                std::memset(&s->x_im[j][kxPrev], 0, grown * sizeof(int32_t));
            }
            if (sbr_hf_generate(s, *t, *fd, hf, d->kernels) != 0) return -1;
            for (int32_t j = 0; j < held && grown > 0; ++j) {
                std::memcpy(&s->x_re[j][kxPrev], keepRe[j], grown * sizeof(int32_t));
                std::memcpy(&s->x_im[j][kxPrev], keepIm[j], grown * sizeof(int32_t));
            }
            // A gain that cannot be computed leaves this frame's high band empty; decoding goes on.
            (void)sbr_hf_adjust(s, s->header[index], *t, *fd, hf, d->kernels);
            hf.prev_l_A = sbr_transient_envelope(*fd);
            hf.prev_L_E = fd->L_E;
        } else {
            // A bypassed frame had neither a transient nor sinusoids for the next one to follow.
            hf.prev_l_A = -1;
            std::memset(hf.prev_sine, 0, sizeof hf.prev_sine);
        }

        // The output is two slots behind the analysis: X slots 2..33.
        int32_t bands[32];
        int32_t widest = 0;
        for (int32_t slot = 0; slot < 32; ++slot) {
            bands[slot] = slot < split ? kxPrev + mPrev : kx + M;
            widest = std::max(widest, bands[slot]);
        }
        if (stereoFromMono && s->ps != nullptr) {
            // The stereo stage takes its mono input as the synthesis would read it.
            for (int32_t slot = 0; slot < 32; ++slot) {
                outputRow(s->x_re[slot + 2], bands[slot], s->out_re[slot]);
                outputRow(s->x_im[slot + 2], bands[slot], s->out_im[slot]);
            }
            // Bands 0..2 of the 6 slots after the output frame (X slots 34..39): the stereo stage's
            // hybrid filters look ahead into them instead of delaying the output.
            for (int32_t j = 0; j < kPsHybridDelay; ++j)
                for (int32_t k = 0; k < 3; ++k) {
                    s->ps->ahead_re[j][k] = s->x_re[kSbrXSlots - kPsHybridDelay + j][k];
                    s->ps->ahead_im[j][k] = s->x_im[kSbrXSlots - kPsHybridDelay + j][k];
                }
            s->ps->ahead_slots = kPsHybridDelay;
            ps_apply(d, s);
            int32_t all[32];
            std::fill(all, all + 32, widest);
            d->kernels->sbrSynthesis(q.synthesis, s->ps->qmf_re[0], s->ps->qmf_im[0], all, false, pcm, pos,
                                     2);
            d->kernels->sbrSynthesis(q.synthesis_right, s->ps->qmf_re[1], s->ps->qmf_im[1], all, false, pcm,
                                     pos + 1, 2);
        } else {
            d->kernels->sbrSynthesis(q.synthesis, s->x_re + 2, s->x_im + 2, bands, true, pcm, pos, stride);
            if (duplicate || stereoFromMono) {
                for (int32_t n = 0; n < 2048; ++n) pcm[pos + n * stride + 1] = pcm[pos + n * stride];
            }
        }

        std::memcpy(hf.saved_re, s->x_re[kSbrXSlots - kSbrSavedSlots], sizeof hf.saved_re);
        std::memcpy(hf.saved_im, s->x_im[kSbrXSlots - kSbrSavedSlots], sizeof hf.saved_im);
        hf.headroom[0] = hf.headroom[1];
        hf.headroom[1] = 0;
        // Once the index has a header its tables stand: the next frame is no longer a reset frame.
        if (s->header[index].count > 0 && fd != nullptr) fd->reset = 0;
        s->kx_prev[f] = kx;
        s->M_prev[f] = M;
    }
    if (index + channels == d->channel_count || d->ps_in_use) s->frame_counter += 1;
    return 0;
}

}  // namespace codecpack::aac
