// Temporal noise shaping: all-pole filters over a window's coefficients from coded reflection
// coefficients (and the all-zero form long-term prediction applies to its estimate).
#include <algorithm>
#include <cstring>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacSpectralTools.h"
#include "AacTables.h"
#include "fixed_point.h"

namespace codecpack::aac {
namespace {

__extension__ using Int128 = __int128;

// Direct-form coefficients (Q24) of the TNS filter from its reflection coefficients.
int32_t tnsFilterCoefficients(const AacTnsWindow& t, int32_t f, int32_t order, int32_t* a) {
    const int32_t* table = kTnsCoefQ31[t.coef_res * 2 + t.coef_compress[f]];
    int32_t old[21];
    a[0] = 1 << 24;
    for (int32_t i = 1; i <= order; ++i) {
        const int32_t k = table[t.coef[f][i - 1] & 15];
        std::memcpy(old, a, sizeof(int32_t) * static_cast<size_t>(i));
        for (int32_t j = 1; j < i; ++j) {
            a[j] = sat32(static_cast<int64_t>(old[j]) + 2 * sar64(static_cast<int64_t>(old[i - j]) * k, 32));
        }
        a[i] = sar32(k, 7);
    }
    return order;
}

}  // namespace

// Runs the TNS filters of window w of channel j over `x`; `analysis` selects the all-zero form.
void aac_tns_window(const AacDecoder* d, const AacChannelInfo& ch, int32_t w, int32_t* x, bool analysis) {
    const AacIcsInfo& ics = ch.ics;
    const bool shortWindows = ics.window_sequence == kEightShort;
    const int32_t rate = aac_table_rate(d);
    const int32_t maxOrder = shortWindows ? 7 : (d->object_type == 1 ? 20 : 12);
    const int32_t maxBands = shortWindows ? kTnsMaxBandsShort[rate] : kTnsMaxBandsLong[rate];
    const int32_t numBands = shortWindows ? kNumSwbShort[rate] : kNumSwbLong[rate];
    const uint16_t* edge = aac_band_edges(d, ics);
    const AacTnsWindow& t = ch.tns.window[w];
    int32_t top = numBands;
    for (int32_t f = 0; f < t.n_filt; ++f) {
        const int32_t bottom = std::max(top - t.length[f], 0);
        const int32_t order = std::min<int32_t>(t.order[f], maxOrder);
        const int32_t start = edge[std::min({bottom, maxBands, static_cast<int32_t>(ics.max_sfb)})];
        const int32_t end = edge[std::min({top, maxBands, static_cast<int32_t>(ics.max_sfb)})];
        top = bottom;
        if (order == 0 || start >= end) continue;
        int32_t a[21];
        tnsFilterCoefficients(t, f, order, a);
        const int32_t n = end - start;
        const int32_t step = t.direction[f] ? -1 : 1;
        int32_t pos = t.direction[f] ? end - 1 : start;
        int32_t state[20] = {};  // previous outputs (synthesis) or inputs (analysis), newest first
        for (int32_t m = 0; m < n; ++m, pos += step) {
            // Up to twenty products of two 32-bit values can pass 64 bits on a damaged stream: the sum is
            // kept exact in 128 bits and only the output saturates, so a sum 64 bits hold rounds as before.
            Int128 acc = static_cast<Int128>(x[pos]) * (1 << 24);
            for (int32_t k = 0; k < order; ++k) {
                const int64_t term = static_cast<int64_t>(a[k + 1]) * state[k];
                acc += analysis ? term : -term;
            }
            const int32_t in = x[pos];
            const int32_t y =
                static_cast<int32_t>(std::clamp<Int128>((acc + (1 << 23)) >> 24, INT32_MIN, INT32_MAX));
            std::memmove(state + 1, state, sizeof(int32_t) * static_cast<size_t>(order - 1));
            state[0] = analysis ? in : y;
            x[pos] = y;
        }
    }
}

void aac_temporal_noise_shaping(AacDecoder* d, int32_t channels) {
    for (int32_t j = 0; j < channels; ++j) {
        const AacChannelInfo& ch = d->ch[j];
        if (!ch.tns.present || !aac_channel_selected(d, j)) continue;
        const bool shortWindows = ch.ics.window_sequence == kEightShort;
        for (int32_t w = 0; w < (shortWindows ? 8 : 1); ++w) {
            aac_tns_window(d, ch, w, coefficients(d, j) + (shortWindows ? 128 * w : 0), false);
        }
    }
}

}  // namespace codecpack::aac
