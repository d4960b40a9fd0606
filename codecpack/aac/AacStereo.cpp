// M/S and intensity stereo of a channel pair with a common window, band by band through the
// handle's kernels, saturating like every stage.
#include <algorithm>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSpectralTools.h"
#include "fixed_point.h"

namespace codecpack::aac {

// Channel 1 = channel 0 x 2^(-is/4): shifted right by is >> 2 (left, saturating, when negative),
// times 2^(-(is & 3)/4) in Q28 rounded, negated when asked.
void intensityBandPlain(const int32_t* l, int32_t* r, int32_t width, int32_t is, bool negate) {
    const int32_t shift = sar32(is, 2);
    const int32_t t = kPow2MinusQuarterQ28[is & 3];
    for (int32_t i = 0; i < width; ++i) {
        int64_t v = l[i];
        v = shift >= 0 ? sar64(v, std::min(shift, 63))
                       : static_cast<int64_t>(sat32(v * (int64_t{1} << std::min(-shift, 31))));
        v = sar64(v * t + (int64_t{1} << 27), 28);
        r[i] = sat32(negate ? -v : v);
    }
}

// L = M + S, R = M - S in place, saturating.
void midSideBandPlain(int32_t* l, int32_t* r, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        const int64_t m = l[i];
        const int64_t s = r[i];
        l[i] = sat32(m + s);
        r[i] = sat32(m - s);
    }
}

void aac_stereo_tools(AacDecoder* d) {
    if (!d->common_window || (d->ms_mask_present == 0 && !d->intensity_flag)) return;
    if (!aac_channel_selected(d, 0) && !aac_channel_selected(d, 1)) return;
    const AacKernels& k = *d->kernels;
    const AacChannelInfo& right = d->ch[1];
    int32_t* l = coefficients(d, 0);
    int32_t* r = coefficients(d, 1);
    // Neighbouring M/S bands go to the kernel as one run: most are a few vectors wide, and a call per
    // band spends more on its tail and set-up than on the values.
    int32_t runStart = 0, runEnd = 0;
    auto flush = [&] {
        if (runEnd > runStart) k.midSideBand(l + runStart, r + runStart, runEnd - runStart);
        runStart = runEnd = 0;
    };
    aac_for_each_band(d, d->ch[0].ics,
                      [&](int32_t g, int32_t, int32_t sfb, int32_t band, int32_t start, int32_t width) {
                          const int32_t cb = right.sect_cb[band];
                          const bool msUsed = d->ms_used[g][sfb] != 0;
                          if (cb == 14 || cb == 15) {
                              const int32_t is = right.scalefactor[band];
                              bool negate = cb == 14;
                              if (d->ms_mask_present == 1 && msUsed) negate = !negate;
                              k.intensityBand(l + start, r + start, width, is, negate);
                          } else if ((msUsed || d->ms_mask_present == 2) && cb != 13) {
                              if (runEnd == runStart || start != runEnd) {
                                  flush();
                                  runStart = start;
                              }
                              runEnd = start + width;
                          }
                      });
    flush();
}

}  // namespace codecpack::aac
