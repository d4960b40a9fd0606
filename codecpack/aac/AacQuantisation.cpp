// Inverse quantisation and scaling of an element's channels: |q|^(4/3) from a table (interpolated
// above 1023) times 2^(sf/4), in 32-bit fixed point with 64-bit products. Coefficients are 32 times
// the standard's spectral values.
#include <algorithm>
#include <cmath>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSpectralTools.h"
#include "decoder_api.h"
#include "fixed_point.h"

namespace codecpack::aac {

const InverseQuantTable& iqTable() {
    static const InverseQuantTable table;
    return table;
}

int32_t dequantise(int32_t q, int32_t sf, bool* overflow) {
    const InverseQuantTable& iq = iqTable();
    uint32_t m = magnitude(q);
    int64_t p = 0;
    if (m <= 1023) {
        p = iq.t[m];
    } else {
        m = std::min<uint32_t>(m, 8191);
        const int32_t a = static_cast<int32_t>(m >> 3);
        p = 2 * (8 * static_cast<int64_t>(iq.t[a]) + static_cast<int64_t>(iq.t[a + 1] - iq.t[a]) * (m & 7));
    }
    const int32_t s = (sf >> 2) - 31;
    if (s >= 0) {
        // From a shift of 31 on nothing fits (the shift itself must stay below the word size).
        if (s >= 31 || p >= (0x7FFFFFFF >> s)) {
            *overflow = true;
            return 0;
        }
        p = shl64(p, s);
    } else {
        p = sar64(p, -s);
    }
    if ((sf & 3) != 0) p = sar64(p * kPow2QuarterQ30[sf & 3] + (int64_t{1} << 29), 30);
    return static_cast<int32_t>(q < 0 ? -p : p);
}

const SmallMagnitudes& smallMagnitudes() {
    static const SmallMagnitudes table;
    return table;
}

SmallMagnitudes::SmallMagnitudes() {
    for (int32_t sf = 0; sf < kSmallMagnitudeScales; ++sf) {
        for (int32_t m = 0; m < 16; ++m) {
            bool overflow = false;
            v[sf][m] = dequantise(m, sf, &overflow);
        }
    }
}

// dequantise over one band. The common case (a table magnitude that does not overflow) runs with
// the band's shift and quarter-step factor taken once and the same arithmetic, without branches on
// the values; large magnitudes and overflowing ones go through dequantise.
void dequantiseBand(int32_t* x, int32_t width, int32_t sf, bool* overflow) {
    const InverseQuantTable& iq = iqTable();
    const int32_t s = (sf >> 2) - 31;
    // From s = 31 on only zeros take the shift, and a right shift by 63 leaves as little as any
    // longer one: the clamps keep the shifts defined for any scale factor.
    const int32_t up = std::clamp(s, 0, 31);
    const int32_t down = std::clamp(-s, 0, 63);
    // Magnitudes at or above the limit overflow the left shift (for s >= 31 every nonzero one does).
    const int64_t limit = s >= 31 ? 1 : s >= 0 ? (int64_t{0x7FFFFFFF} >> s) : INT64_MAX;
    const int64_t factor = kPow2QuarterQ30[sf & 3];
    const bool quarter = (sf & 3) != 0;
    for (int32_t i = 0; i < width; ++i) {
        const int32_t q = x[i];
        const uint32_t m = magnitude(q);
        if (m > 1023 || iq.t[m] >= limit) {
            x[i] = dequantise(q, sf, overflow);
            continue;
        }
        // The magnitude is never negative, so these shifts need no helper.
        int64_t p = (static_cast<int64_t>(iq.t[m]) << up) >> down;
        if (quarter) p = (p * factor + (int64_t{1} << 29)) >> 30;
        x[i] = static_cast<int32_t>(q < 0 ? -p : p);
    }
}

bool dequantiseSpanPlain(int32_t* x, const uint16_t* edge, int32_t from, int32_t to, const int16_t* sf,
                         int32_t) {
    bool overflow = false;
    for (int32_t b = from; b < to; ++b) dequantiseBand(x + edge[b], edge[b + 1] - edge[b], sf[b], &overflow);
    return overflow;
}

// Band by band, the noise and intensity flags on the way.
bool dequantiseChannelPlain(AacDecoder* d, int32_t j) {
    const AacChannelInfo& ch = d->ch[j];
    int32_t* x = coefficients(d, j);
    bool overflow = false;
    aac_for_each_band(d, ch.ics, [&](int32_t, int32_t, int32_t, int32_t band, int32_t start, int32_t width) {
        const int32_t cb = ch.sect_cb[band];
        if (cb == 13) d->noise_flag[j] = 1;
        if ((cb == 14 || cb == 15) && j == 1) d->intensity_flag = 1;
        if (cb < 1 || cb > 11) return;
        dequantiseBand(x + start, width, ch.scalefactor[band], &overflow);
    });
    return overflow;
}

int32_t aac_inverse_quantise(AacDecoder* d, int32_t channels) {
    d->intensity_flag = 0;
    int32_t result = DEC_OK;
    for (int32_t j = 0; j < channels; ++j) {
        d->noise_flag[j] = 0;
        const bool scaled = d->scaled[j] != 0, overflow = d->scaled_overflow[j] != 0;
        d->scaled[j] = 0;
        d->scaled_overflow[j] = 0;
        if (!aac_coefficients_needed(d, j, channels) || result != DEC_OK) continue;
        if (!scaled) {
            if (d->kernels->dequantiseChannel(d, j)) result = AAC_ERR_FRAME;
            continue;
        }
        // Dequantised with its spectral values (aac_decode_spectral_data): only the flags are left.
        const AacChannelInfo& ch = d->ch[j];
        uint32_t books = 0;  // one bit a codebook
        for (int32_t b = 0; b < ch.ics.num_window_groups * ch.ics.max_sfb; ++b)
            books |= 1u << (ch.sect_cb[b] & 15);
        if ((books >> 13 & 1) != 0) d->noise_flag[j] = 1;
        if ((books >> 14) != 0 && j == 1) d->intensity_flag = 1;
        if (overflow) result = AAC_ERR_FRAME;
    }
    return result;
}

}  // namespace codecpack::aac
