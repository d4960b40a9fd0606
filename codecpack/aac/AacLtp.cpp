// Long-term prediction: the estimate of a channel's coefficients from its own past output (the lag
// and gain the stream gives), windowed, transformed forward and added to the bands the stream
// selects; and the history of time values it predicts from.
#include <algorithm>
#include <cstring>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacTables.h"
#include "AacTransform.h"
#include "decoder_api.h"
#include "fixed_point.h"

namespace codecpack::aac {
namespace {

constexpr int32_t kLtpCoefQ14[8] = {9352, 11413, 13320, 14931, 16137, 17496, 19572, 22438};

// The window of the current sequence over the 2048-value estimate, at the same half scale as the
// synthesis side (the window sequence is never EIGHT_SHORT here).
void windowEstimate(const FilterBankTables& t, const AacIcsInfo& ics, int32_t prevShape, int32_t* e) {
    const int32_t shape = ics.window_shape & 1;
    const int32_t* longPrev = t.window[0][prevShape];
    const int32_t* longCur = t.window[0][shape];
    const int32_t* shortPrev = t.window[1][prevShape];
    const int32_t* shortCur = t.window[1][shape];
    if (ics.window_sequence == kLongStop) {
        for (int32_t n = 0; n < 448; ++n) e[n] = 0;
        for (int32_t n = 0; n < 128; ++n) e[448 + n] = windowed(e[448 + n], shortPrev[n]);
        for (int32_t n = 576; n < 1024; ++n) e[n] = sar32(e[n], 1);
    } else {
        for (int32_t n = 0; n < 1024; ++n) e[n] = windowed(e[n], longPrev[n]);
    }
    if (ics.window_sequence == kLongStart) {
        for (int32_t n = 1024; n < 1472; ++n) e[n] = sar32(e[n], 1);
        for (int32_t n = 0; n < 128; ++n) e[1472 + n] = windowed(e[1472 + n], shortCur[127 - n]);
        for (int32_t n = 1600; n < 2048; ++n) e[n] = 0;
    } else {
        for (int32_t n = 0; n < 1024; ++n) e[1024 + n] = windowed(e[1024 + n], longCur[1023 - n]);
    }
}

// Forward MDCT of 2048 windowed values into 1024 coefficients, through the inverse transform:
// the input folds to the middle half, and with the alternating sign D the kernel's transpose is
// D * kernel * D. Output scale: 4 times sum z[n] cos(...) for z in the units of `z`, times 2^-13.
void forwardMdct(const AacKernels& k, int32_t* z, int32_t* out) {
    int32_t u[1024];
    for (int32_t n = 512; n < 1024; ++n) u[n - 512] = sat32(static_cast<int64_t>(z[n]) - z[1023 - n]);
    for (int32_t n = 1024; n < 1536; ++n) u[n - 512] = sat32(static_cast<int64_t>(z[n]) + z[3071 - n]);
    uint32_t acc = 0;
    for (int32_t i = 0; i < 1024; ++i) {
        if (i & 1) u[i] = u[i] == INT32_MIN ? INT32_MAX : -u[i];
        acc |= magnitude(u[i]);
    }
    const int32_t headroom = acc == 0 ? 31 : __builtin_clz(acc) - 1;
    imdct(k, u, z, 2048, std::max(0, 4 - headroom));
    for (int32_t i = 0; i < 1024; ++i) out[i] = (i & 1) ? -z[512 + i] : z[512 + i];
}

}  // namespace

int32_t aac_long_term_prediction(AacDecoder* d, int32_t channels) {
    if (d->object_type != 4) return DEC_OK;
    const FilterBankTables& t = filterBankTables();
    for (int32_t j = 0; j < channels; ++j) {
        if (!aac_channel_selected(d, j)) continue;
        AacChannelInfo& ch = d->ch[j];
        if (ch.ics.window_sequence == kEightShort || !ch.ltp.present) continue;
        const int32_t s = d->state_index[j];
        if (d->ltp_history[s] == nullptr) {
            d->ltp_history[s] = d->blocks.ltpHistory[s].allocate(4104);
            if (d->ltp_history[s] == nullptr) return ERR_NO_MEMORY;
        }
        const int32_t* h = d->ltp_history[s];
        const int32_t c = kLtpCoefQ14[ch.ltp.coef & 7];
        const int32_t lag = std::min<int32_t>(ch.ltp.lag, 2048);
        int32_t e[2048];
        for (int32_t n = 0; n < 2048; ++n) {
            const int32_t at = 2048 + n - lag;
            e[n] = at < 3072 ? sat32(static_cast<int64_t>(h[at]) * c) : 0;
        }
        windowEstimate(t, ch.ics, d->prev_window_shape[s] & 1, e);
        int32_t est[1024];
        forwardMdct(*d->kernels, e, est);
        // e carried the sample times 2^14, the window halves it: the transform holds 4 times the
        // standard's sum; the coefficient unit is 32 times twice that sum, so 16 times more.
        for (int32_t i = 0; i < 1024; ++i) est[i] = sat32(static_cast<int64_t>(est[i]) * 16);
        if (ch.tns.present) aac_tns_window(d, ch, 0, est, true);
        int32_t* x = d->spectral + 1024 * j;
        const uint16_t* edge = kSwbLong[aac_table_rate(d)];
        const int32_t bands = std::min<int32_t>(ch.ics.max_sfb, 40);
        for (int32_t sfb = 0; sfb < bands; ++sfb) {
            if (!ch.ltp.long_used[sfb]) continue;
            for (int32_t i = edge[sfb]; i < edge[sfb + 1]; ++i)
                x[i] = sat32(static_cast<int64_t>(x[i]) + est[i]);
        }
    }
    return DEC_OK;
}

void aac_ltp_update(AacDecoder* d, int32_t channels) {
    const auto* timeValues = reinterpret_cast<const int32_t*>(d->time_block);
    for (int32_t j = 0; j < channels; ++j) {
        if (!aac_channel_selected(d, j)) continue;
        const int32_t s = d->state_index[j];
        if (d->ltp_history[s] == nullptr) {
            // Allocated here too, so the first frame that predicts finds a history.
            d->ltp_history[s] = d->blocks.ltpHistory[s].allocate(4104);
            if (d->ltp_history[s] == nullptr) continue;
        }
        int32_t* h = d->ltp_history[s];
        std::memmove(h, h + 1024, 1024 * sizeof(int32_t));
        const int32_t* y = timeValues + 1024 * j;
        for (int32_t n = 0; n < 1024; ++n) h[1024 + n] = sar32(y[n], 3);
        const int32_t* overlap = d->overlap[s];
        for (int32_t n = 0; n < 1024; ++n) h[2048 + n] = overlap != nullptr ? sar32(overlap[n], 3) : 0;
    }
}

}  // namespace codecpack::aac
