// Main-profile prediction: a second-order backward-adaptive lattice predictor per spectral bin of
// long windows, its state in 64-bit fixed point, reset by groups, by noise bands and by short
// windows.
#include "AacBands.h"
#include "AacDecoder.h"
#include "AacSpectralTools.h"
#include "AacTables.h"
#include "decoder_api.h"
#include "fixed_point.h"

namespace codecpack::aac {
namespace {

// Q15 prediction factor COR/VAR scaled by 0.953125, 0 when undefined.
int64_t predictionFactor(int64_t cor, int64_t var) {
    // A variance of 1 or less counts as no history yet; this also keeps the division below away
    // from zero.
    if (cor == 0 || var <= 1) return 0;
    // With cor at half of var, k is 16384 and the scaled factor 15616.
    const int64_t k = shl64(cor, 15) / var;
    return sar64(k * 1023410176 + (int64_t{1} << 29), 30);
}

void resetPredictor(AacPredictor& p) { p = AacPredictor{0, 0, 0, 0, 1, 1}; }

// Multiplies by 29696/32768 = 0.90625, so older frames fade from the statistics.
int64_t decay(int64_t v) { return sar64(v * 29696, 15); }

int32_t scaleB(int64_t v) { return sat32(sar64(v * 1023410176 + (int64_t{1} << 29), 30)); }

// Estimates the bin from earlier frames, adds the estimate only when apply is set, and adapts the
// state either way.
void predictBin(AacPredictor& p, int32_t* x, bool apply) {
    const int64_t k1 = predictionFactor(p.cor0, p.var0);
    const int64_t k2 = predictionFactor(p.cor1, p.var1);
    const int64_t est0 = sar64(p.r0 * k1 + (1 << 14), 15);
    if (apply) {
        const int64_t est1 = sar64(p.r1 * k2 + (1 << 14), 15);
        *x = sat32(*x + est0 + est1);
    }
    // Read after the estimate was added, so the state adapts to the reconstructed value, not the
    // transmitted residual.
    const int64_t e0 = *x;
    const int64_t e1 = e0 - est0;
    // Dropping 11 bits keeps a 32-bit value's square near 2^40, which leaves room for the 15-bit
    // scalings in decay and predictionFactor. The shift cancels in the COR/VAR ratio.
    const int64_t r0 = sar64(p.r0, 11);
    const int64_t r1 = sar64(p.r1, 11);
    const int64_t f0 = sar64(e0, 11);
    const int64_t f1 = sar64(e1, 11);
    p.var0 = decay(p.var0) + (r0 * r0 + f0 * f0) / 2;
    p.cor0 = decay(p.cor0) + r0 * f0;
    p.var1 = decay(p.var1) + (r1 * r1 + f1 * f1) / 2;
    p.cor1 = decay(p.cor1) + r1 * f1;
    // Needs the old r0, so it must come before r0 is replaced.
    p.r1 = scaleB(p.r0 - sar64(k1 * e0 + (1 << 14), 15));
    p.r0 = scaleB(e0);
}

}  // namespace

int32_t aac_main_prediction(AacDecoder* d, int32_t channels) {
    if (d->object_type != 1) return DEC_OK;
    for (int32_t j = 0; j < channels; ++j) {
        if (!aac_channel_selected(d, j)) continue;
        const int32_t s = d->state_index[j];
        // State is allocated on a channel's first use and starts reset; a failed allocation ends
        // the call with an error.
        if (d->predictors[s] == nullptr) {
            d->predictors[s] = d->blocks.predictors[s].allocate(1024);
            if (d->predictors[s] == nullptr) return ERR_NO_MEMORY;
            for (int32_t i = 0; i < 1024; ++i) resetPredictor(d->predictors[s][i]);
        }
        AacPredictor* pred = d->predictors[s];
        const AacChannelInfo& ch = d->ch[j];
        const AacIcsInfo& ics = ch.ics;
        if (ics.window_sequence == kEightShort) {
            for (int32_t i = 0; i < 1024; ++i) resetPredictor(pred[i]);
            continue;
        }
        int32_t* x = coefficients(d, j);
        const uint16_t* edge = kSwbLong[aac_table_rate(d)];
        const int32_t bands = kMaxPredSfb[aac_table_rate(d)];
        // Runs over every predictable band, even past max_sfb, so that unused predictors keep
        // adapting.
        for (int32_t sfb = 0; sfb < bands; ++sfb) {
            const bool apply = ics.predictor_data_present && sfb < ics.max_sfb && ics.prediction_used[sfb];
            for (int32_t i = edge[sfb]; i < edge[sfb + 1] && i < 1024; ++i) predictBin(pred[i], x + i, apply);
        }
        if (ics.predictor_data_present && ics.predictor_reset && ics.predictor_reset_group_number > 0) {
            // Group 5 resets bins 4, 34, 64 and so on. Coming after the prediction pass, the reset
            // takes effect from the next frame.
            for (int32_t i = ics.predictor_reset_group_number - 1; i < 1024; i += 30) resetPredictor(pred[i]);
        }
        for (int32_t sfb = 0; sfb < ics.max_sfb; ++sfb) {
            // Codebook 13 marks noise bands, whose predictors start afresh in the next frame.
            if (ch.sect_cb[sfb] != 13) continue;
            for (int32_t i = edge[sfb]; i < edge[sfb + 1]; ++i) resetPredictor(pred[i]);
        }
    }
    return DEC_OK;
}

}  // namespace codecpack::aac
