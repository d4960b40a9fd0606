// Layer III, second half: joint stereo (mid/side and intensity), reordering of short blocks, alias
// reduction and the hybrid filter bank (IMDCT, windowing, overlap, frequency inversion) that turn a
// granule's spectra into 18 blocks of 32 subband samples with 23 fraction bits.
#include <cstring>

#include "MpaKernels.h"
#include "MpaLayer3.h"
#include "MpaTables.h"
#include "fixed_point.h"

namespace codecpack::mpeg {
namespace {

constexpr int32_t kSqrt2Q30 = 0x5A827999;

// Intensity bands of a granule whose channels share the block layout. `widths` is the granule's band
// list; the right channel's values decide where the intensity region starts.
void intensityStereo(MpaDecoderState* st, int32_t gr, const uint8_t* widths, int32_t bands, uint8_t* modes) {
    const MpaFrameHeader& h = st->header;
    const MpaGranuleInfo& gl = st->granule[gr][0];
    const MpaGranuleInfo& gr1 = st->granule[gr][1];
    int32_t* right = st->spectrum[1];
    int32_t longBands = gl.block_type != 2    ? bands
                        : gl.mixed_block_flag ? kBands[h.rateIndex].mixedLongBands
                                              : 0;

    // Highest band with a non-zero right value: per window in the short part, and in the long part.
    int32_t highestLong = -1;
    int32_t highestShort[3] = {-1, -1, -1};
    int32_t start = 0;
    for (int32_t b = 0; b < bands; ++b) {
        bool nonZero = false;
        for (int32_t i = start; i < start + widths[b]; ++i)
            if (right[i]) {
                nonZero = true;
                break;
            }
        if (nonZero) {
            if (b < longBands)
                highestLong = b;
            else
                highestShort[(b - longBands) % 3] = b;
        }
        start += widths[b];
    }
    bool shortPartEmpty = highestShort[0] < 0 && highestShort[1] < 0 && highestShort[2] < 0;
    for (int32_t b = 0; b < bands; ++b) {
        bool inRegion =
            b < longBands ? (b > highestLong && shortPartEmpty) : b > highestShort[(b - longBands) % 3];
        if (!inRegion) modes[b] &= static_cast<uint8_t>(~1u);
    }
    if (h.version == 0) {
        for (int32_t b = 0; b < bands; ++b)
            if ((modes[b] & 1) && gr1.scalefac[b] > 6) modes[b] &= static_cast<uint8_t>(~1u);
    } else {
        for (int32_t b = 0; b < bands; ++b)
            if ((modes[b] & 1) && gr1.illegalPosition[b]) modes[b] &= static_cast<uint8_t>(~1u);
    }

    int32_t* left = st->spectrum[0];
    // Intensity bands are at the standard's scale; the other bands of a mid/side frame come out of the
    // sum and difference with the factor sqrt(2), so the intensity bands of such frames get it too.
    bool ms = (h.modeExtension & 2) != 0;
    const int32_t* lsfTable = &kIntensityLsf[(gr1.scalefac_compress & 1) * 16];
    start = 0;
    for (int32_t b = 0; b < bands; ++b) {
        int32_t w = widths[b];
        if (modes[b] & 1) {
            int32_t p = gr1.scalefac[b];
            for (int32_t i = start; i < start + w; ++i) {
                int32_t l = ms ? mulShiftSat(left[i], kSqrt2Q30, 30) : left[i];
                if (h.version == 0) {
                    left[i] = mulShiftSat(l, kIntensityMpeg1[p], 30);
                    right[i] = mulShiftSat(l, kIntensityMpeg1[6 - p], 30);
                } else if (p == 0) {
                    left[i] = l;
                    right[i] = l;
                } else if (p & 1) {
                    right[i] = l;
                    left[i] = mulShiftSat(l, lsfTable[(p + 1) >> 1], 30);
                } else {
                    right[i] = mulShiftSat(l, lsfTable[p >> 1], 30);
                    left[i] = l;
                }
            }
        }
        start += w;
    }
}

int32_t jointStereo(MpaDecoderState* st, int32_t gr, const MpaKernels& kernels) {
    const MpaFrameHeader& h = st->header;
    MpaGranuleInfo& g0 = st->granule[gr][0];
    MpaGranuleInfo& g1 = st->granule[gr][1];
    if (g0.block_type != g1.block_type || g0.mixed_block_flag != g1.mixed_block_flag) return -1;
    int32_t nz = g0.nonZeroBound > g1.nonZeroBound ? g0.nonZeroBound : g1.nonZeroBound;
    g0.nonZeroBound = g1.nonZeroBound = nz;
    uint8_t widths[39];
    uint8_t modes[39];
    int32_t bands = mpaGranuleBands(h, g0, widths);
    std::memset(modes, h.modeExtension, sizeof modes);
    if (h.modeExtension & 1) intensityStereo(st, gr, widths, bands, modes);
    if (h.modeExtension & 2) {
        int32_t* l = st->spectrum[0];
        int32_t* r = st->spectrum[1];
        // Values below 2^29 in magnitude (the rule for real streams) cannot leave the 32-bit range
        // in a sum or a difference: then the loops need no saturation.
        int32_t covered = 0;  // the end of the bands the loop below reaches
        for (int32_t b = 0; b < bands && covered < nz; ++b) covered += widths[b];
        bool small;
        if (!(h.modeExtension & 1)) {
            // Every band is mid/side: one run over them all rather than a short loop per band.
            if (kernels.midSideSmall(l, r, covered)) return 0;
            small = false;
        } else {
            uint32_t magnitudes = 0;
            for (int32_t i = 0; i < covered; ++i)
                magnitudes |= static_cast<uint32_t>((l[i] ^ (l[i] >> 31)) | (r[i] ^ (r[i] >> 31)));
            small = magnitudes < (1u << 29);
        }
        int32_t start = 0;
        for (int32_t b = 0; b < bands && start < nz; ++b) {
            int32_t end = start + widths[b];
            if (modes[b] == 2 && small) {
                for (int32_t i = start; i < end; ++i) {
                    const int32_t m = l[i], s = r[i];
                    l[i] = m + s;
                    r[i] = m - s;
                }
            } else if (modes[b] == 2) {
                for (int32_t i = start; i < end; ++i) {
                    int64_t m = l[i], s = r[i];
                    l[i] = sat32Symmetric(m + s);
                    r[i] = sat32Symmetric(m - s);
                }
            }
            start = end;
        }
    }
    return 0;
}

void reorderShort(MpaDecoderState* st, int32_t ch, const MpaGranuleInfo& g) {
    const MpaBandTable& t = kBands[st->header.rateIndex];
    int32_t* xr = st->spectrum[ch];
    int32_t* tmp = st->scratch;
    int32_t pos;
    int32_t count;
    const uint8_t* w;
    if (g.mixed_block_flag) {
        pos = 36;
        count = t.mixedShortBands;
        w = t.mixedShortWidth;
    } else {
        pos = 0;
        count = 13;
        w = t.shortWidth;
    }
    for (int32_t b = 0; b < count; ++b) {
        int32_t width = w[b];
        for (int32_t win = 0; win < 3; ++win)
            for (int32_t i = 0; i < width; ++i) tmp[3 * i + win] = xr[pos + win * width + i];
        std::memcpy(xr + pos, tmp, sizeof(int32_t) * static_cast<size_t>(3 * width));
        pos += 3 * width;
    }
}

// 36-point IMDCT of one subband, windowed, overlapped with the history (stride 32) and added into
// the output.
void imdctLongBand(const int32_t* in, const int32_t* window, int32_t* history, int32_t* out) {
    int64_t acc[18] = {};
    for (int k = 0; k < 18; ++k) {
        if (!in[k]) continue;
        const int32_t* c = &kImdct36[k * 18];
        for (int i = 0; i < 18; ++i) acc[i] += static_cast<int64_t>(in[k]) * c[i];
    }
    int32_t y[18];  // outputs 9..26, 25 fraction bits at the standard's scale
    for (int i = 0; i < 18; ++i) y[i] = sat32Symmetric(acc[i] >> 27);
    int32_t x[36];
    for (int i = 0; i < 9; ++i) {
        x[9 + i] = y[i];
        x[8 - i] = -y[i];
        x[18 + i] = y[9 + i];
        x[35 - i] = y[9 + i];
    }
    for (int i = 0; i < 18; ++i) {
        int64_t v = (static_cast<int64_t>(x[i]) * window[i]) >> 33;
        out[i] = sat32Symmetric(v + history[32 * i]);
        history[32 * i] = static_cast<int32_t>((static_cast<int64_t>(x[18 + i]) * window[18 + i]) >> 33);
    }
}

void imdctShort(const int32_t* in, int32_t* history, int32_t* out) {
    int32_t acc36[36] = {};
    for (int w = 0; w < 3; ++w) {
        int64_t acc[6] = {};
        for (int k = 0; k < 6; ++k) {
            const int32_t* c = &kImdct12[k * 6];
            for (int i = 0; i < 6; ++i) acc[i] += static_cast<int64_t>(in[3 * k + w]) * c[i];
        }
        int32_t y[6];  // outputs 3..8
        for (int i = 0; i < 6; ++i) y[i] = sat32Symmetric(acc[i] >> 27);
        int32_t x[12];
        for (int i = 0; i < 3; ++i) {
            x[3 + i] = y[i];
            x[2 - i] = -y[i];
            x[6 + i] = y[3 + i];
            x[11 - i] = y[3 + i];
        }
        for (int i = 0; i < 12; ++i)
            acc36[6 + 6 * w + i] +=
                static_cast<int32_t>((static_cast<int64_t>(x[i]) * kImdctWindowShort[i]) >> 33);
    }
    for (int i = 0; i < 18; ++i) {
        out[i] = sat32Symmetric(static_cast<int64_t>(acc36[i]) + history[32 * i]);
        history[32 * i] = acc36[18 + i];
    }
}

void hybrid(MpaDecoderState* st, int32_t gr, int32_t ch, const MpaGranuleInfo& g, const MpaKernels& kernels) {
    int32_t* xr = st->spectrum[ch];
    int32_t* sbOut = st->subband[ch] + gr * 576;
    int32_t* history = st->overlap[ch];
    int32_t nz = g.nonZeroBound;
    int32_t transform = nz / 18 + 1;
    if (transform > 32) transform = 32;
    int32_t longCount = g.block_type != 2    ? transform
                        : g.mixed_block_flag ? (transform < 2 ? transform : 2)
                                             : 0;
    int32_t windowIndex = g.block_type == 1 ? 1 : g.block_type == 3 ? 2 : 0;
    if (longCount > 0)
        kernels.imdctLong(xr, &kImdctWindowLong[(g.block_type == 2 ? 0 : windowIndex) * 36], history, sbOut,
                          0, longCount);
    int32_t out[18];
    for (int32_t sb = longCount; sb < transform; ++sb) {
        imdctShort(xr + 18 * sb, history + sb, out);
        for (int t = 0; t < 18; ++t) sbOut[t * 32 + sb] = (sb & t & 1) ? -out[t] : out[t];
    }
    // Subbands without new input: the stored half of the previous transform drains out of those that
    // had some, the rest stay silent. Row by row, where the subbands lie side by side. Afterwards no
    // subband from `transform` on holds a stored half, so the next granule drains only those of this
    // one's that it leaves out: a run of granules with the same top subband drains nothing.
    const int32_t kept = st->keptSubbands[ch];
    const int32_t silentFrom = transform > kept ? transform : kept;
    for (int t = 0; t < 18; ++t) {
        int32_t* h = history + 32 * t;
        int32_t* o = sbOut + 32 * t;
        for (int32_t sb = transform; sb < kept; ++sb) {
            const int32_t v = h[sb];
            o[sb] = (sb & t & 1) ? -v : v;
            h[sb] = 0;
        }
        for (int32_t sb = silentFrom; sb < 32; ++sb) o[sb] = 0;
    }
    st->previousBlockType[ch] = g.block_type;
    st->keptSubbands[ch] = transform;
}

}  // namespace

bool midSideSmallPlain(int32_t* l, int32_t* r, int32_t count) {
    uint32_t magnitudes = 0;
    for (int32_t i = 0; i < count; ++i)
        magnitudes |= static_cast<uint32_t>((l[i] ^ (l[i] >> 31)) | (r[i] ^ (r[i] >> 31)));
    if (magnitudes >= (1u << 29)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t m = l[i], s = r[i];
        l[i] = m + s;
        r[i] = m - s;
    }
    return true;
}

void aliasReducePlain(int32_t* xr, int32_t boundaries) {
    for (int32_t k = 1; k <= boundaries; ++k) {
        int32_t* x = xr + 18 * k;
        for (int i = 0; i < 8; ++i) {
            int64_t a = x[-1 - i];
            int64_t b = x[i];
            x[-1 - i] = sat32Symmetric((a * kAliasCs[i] - b * kAliasCa[i]) >> 31);
            x[i] = sat32Symmetric((b * kAliasCs[i] + a * kAliasCa[i]) >> 31);
        }
    }
}

void imdctLongPlain(const int32_t* xr, const int32_t* window, int32_t* history, int32_t* sbOut, int32_t first,
                    int32_t count) {
    int32_t out[18];
    for (int32_t sb = first; sb < first + count; ++sb) {
        imdctLongBand(xr + 18 * sb, window, history + sb, out);
        for (int t = 0; t < 18; ++t) sbOut[t * 32 + sb] = (sb & t & 1) ? -out[t] : out[t];
    }
}

int32_t mpaLayer3Hybrid(MpaDecoderState* st, int32_t gr, const MpaKernels& kernels) {
    const MpaFrameHeader& h = st->header;
    if (h.channels == 2 && h.mode == kModeJointStereo && h.modeExtension != 0) {
        if (jointStereo(st, gr, kernels) != 0) return -1;
    }
    for (int32_t ch = 0; ch < h.channels; ++ch) {
        MpaGranuleInfo& g = st->granule[gr][ch];
        int32_t* xr = st->spectrum[ch];
        if (g.block_type == 2) {
            reorderShort(st, ch, g);
            g.nonZeroBound = 576;
            if (g.mixed_block_flag) kernels.aliasReduce(xr, 1);
        } else {
            int32_t boundaries = (g.nonZeroBound + 7) / 18;
            if (boundaries > 31) boundaries = 31;
            kernels.aliasReduce(xr, boundaries);
            if (g.nonZeroBound < 18 * boundaries + 8) g.nonZeroBound = 18 * boundaries + 8;
            if (g.nonZeroBound > 576) g.nonZeroBound = 576;
        }
        hybrid(st, gr, ch, g, kernels);
    }
    return 0;
}

}  // namespace codecpack::mpeg
