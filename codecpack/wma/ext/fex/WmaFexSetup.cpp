// Frequency-extension sizes, windows and predictions.
#include "WmaFexSetup.h"

#include <algorithm>

#include "WmaFraction.h"

namespace codecpack::wma {
namespace {

// The argument is at most the product of two int32_t values, 2^62, so the shift never reaches the
// sign bit. 234 gives 8, 256 also 8, 257 gives 9.
int32_t smallestPower(int64_t n) {
    if (n < 2) return 0;
    int32_t d = 0;
    while ((int64_t{1} << d) < n) ++d;
    return d;
}

}  // namespace

WmaFexCapacity wma_fex_capacity(int32_t mode, uint32_t advancedOptions) {
    WmaFexCapacity c;
    // Options 0x4A in mode 1 hold 2, 1 and 1 in their three fields: rangeUnit 64, gainUnit 468,
    // maxBands 32 and stride 64. Other modes leave both units at 0.
    if (mode == 1) {
        const uint32_t k = (advancedOptions >> 6) & 7u;
        c.maxBands = 16 << k;
        c.stride = 2 * c.maxBands;
        c.rangeUnit = 16 << (advancedOptions & 7u);
        c.gainUnit = 234 << ((advancedOptions >> 3) & 7u);
    } else {
        const uint32_t k = (advancedOptions >> 7) & 7u;
        c.maxBands = 16 << k;
        c.stride = c.maxBands;
    }
    return c;
}

int32_t wma_fex_start_code_bits(int32_t sampleRate) {
    // At 44100 Hz r is 18, and bit_length(17) + 1 gives 6 bits. Rates below 12000 Hz need no code,
    // and the test also keeps a negative r - 1 out of the unsigned cast.
    const int32_t r = (sampleRate / 2 - 4000) / 1000;
    return r > 1 ? wma_bit_length(static_cast<uint32_t>(r - 1)) + 1 : 0;
}

int32_t wma_fex_band_count_bits(int32_t maxBands) {
    return wma_bit_length(static_cast<uint32_t>(maxBands / 2));
}

WmaFexGainSizes wma_fex_gain_sizes(int32_t count, int32_t unit) {
    WmaFexGainSizes g;
    // The 64-bit product cannot wrap. Only the limit is clamped; the bit count comes from the full
    // product: 4 * 234 = 936 needs 10 bits.
    const int64_t a = static_cast<int64_t>(count) * unit;
    g.gainIndexLimit = static_cast<int32_t>(std::clamp<int64_t>(a, 0, INT32_MAX));
    g.gainIndexBits = smallestPower(a);
    g.gainExtraBits = wma_bit_length(static_cast<uint32_t>(std::max<int64_t>(a / 234, 0)));
    return g;
}

WmaFexRegionRuns wma_fex_region_runs(int32_t version, int32_t stepCode, int32_t secondStepCode,
                                     int32_t stepMode, int32_t extensionEnd, int32_t sampleRate) {
    WmaFexRegionRuns r;
    // Keeps the divisions below from dividing by zero.
    const int64_t h = std::max(sampleRate / 2, 1);
    const int64_t e = extensionEnd;
    r.regionRunCode = stepCode;
    if (version == 2) {
        if (stepCode >= 1 && stepCode <= 3)
            r.regionMinRun = static_cast<int32_t>(std::max<int64_t>(2, 150 * stepCode * e / h));
        else
            r.regionMinRun = stepCode == 0 ? 1 : 2;
    } else if (version >= 3) {
        // Multiplying before dividing keeps the precision: code 0 with 2048 bins at 44100 Hz gives
        // 150 * 2048 / 22050 = 13.
        r.regionMinRun = static_cast<int32_t>(std::max<int64_t>(2, 150 * (int64_t{stepCode} + 1) * e / h));
        r.regionWidthCode = secondStepCode;
        r.regionMaxWidth =
            static_cast<int32_t>(std::max<int64_t>(2, 150 * (int64_t{secondStepCode} + 1) * e / h));
        r.regionPolicy = stepMode;
    }
    return r;
}

void wma_fex_copy_window(const WmaFexWindowInputs& in, int32_t a, int32_t kind, bool relative,
                         int32_t prediction, int32_t& rangeMin, int32_t& rangeMax) {
    // Bands below fixedBandCount always take the band start as their upper bound, whatever
    // upperRule says.
    const int32_t r = in.bandIndex < in.fixedBandCount ? 1 : in.upperRule;
    int64_t d = 0;
    if (r == 0)
        d = in.rangeStart;
    else if (r == 1)
        d = in.bandStart;
    else if (r == 2 || r == 3)
        d = in.extensionEnd;
    int64_t e = in.extensionEnd;
    if (in.layoutVersion >= 2)
        e = std::max<int64_t>(in.bandStart,
                              in.ownStartMode == 1 ? int64_t{in.ownStartLimit} + a : in.ownStartLimit);
    int64_t f = std::min(d, e);
    // Moves the bound up by a and down by the shift converted from kHz to bins: 1 kHz at 44100 Hz
    // with 2048 bins is 92.
    if (r == 1 && in.allowShortSource == 1)
        f +=
            a - static_cast<int64_t>(in.sourceShiftKHz) * in.extensionEnd * 2000 / std::max(in.sampleRate, 1);
    // Odd kinds end up with 0..255 even when relative, since a span as wide as the limit leaves
    // the window no room to slide.
    int64_t g = 255;
    int64_t h = 255;
    if ((kind & 1) == 0) {
        // Goes negative when a exceeds the bound. With a non-negative rangeLevels the window is
        // then empty, with rangeMax below rangeMin.
        g = std::min<int64_t>(f, in.extensionEnd) - a;
        int64_t m = g + 1;
        switch (in.widthRule) {
            case 0:
                m = g;
                break;
            case 1:
                m = g / 2;
                break;
            case 2:
                m = 2 * int64_t{in.rangeLevels} - 1;
                break;
            case 3:
                m = 4 * int64_t{in.rangeLevels} - 1;
                break;
            default:
                break;
        }
        // The span is at least rangeLevels but never more than g. With g = 1000 and 16 levels,
        // rule 1 gives 500 and rule 2 gives 31.
        h = std::min(std::max<int64_t>(in.rangeLevels, m), g);
    }
    int64_t lo = g - h;
    int64_t hi = g;
    if (relative) {
        // Rounding the two halves differently keeps the span exactly h: prediction 100 with h = 31
        // gives 85..116.
        lo = prediction - h / 2;
        hi = prediction + (h + 1) / 2;
    }
    // A window that crosses an edge slides back inside instead of being cut, so its span stays h:
    // prediction 5 with h = 31 gives 0..31.
    if (lo < 0) {
        lo = 0;
        hi = h;
    } else if (hi > g) {
        lo = g - h;
        hi = g;
    }
    rangeMin = static_cast<int32_t>(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX));
    rangeMax = static_cast<int32_t>(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX));
}

int32_t wma_fex_source_prediction(const WmaFexPredictor& p, int32_t kind, int32_t rangeMin,
                                  int32_t rangeMax) {
    switch (kind) {
        case 0:
        case 2:
            // This prediction is returned without clamping to the range.
            if (p.bandStart < p.ownStartLimit && p.ownStartMode == 1) return p.bandStart;
            // std::clamp requires ordered bounds, and an empty window has rangeMax below rangeMin.
            return std::clamp(p.runningSource, rangeMin, std::max(rangeMin, rangeMax));
        case 1:
            // Wraps instead of clamping: 260 with rangeMax 255 predicts 4. The test avoids a zero
            // or negative divisor.
            return rangeMax >= 0 ? p.runningSourceB % (rangeMax + 1) : 0;
        case 3:
            return rangeMax >= 0 ? p.runningSourceC % (rangeMax + 1) : 0;
        default:
            return 0;
    }
}

bool wma_fex_source_coded(const WmaFexPredictor& p, int32_t version, int32_t fromBase, int32_t altGainActive,
                          int32_t kind, int32_t optionA, int32_t optionB) {
    if (version <= 0) return false;
    if ((version == 2 || version == 3) && (fromBase != 0 || altGainActive == 0)) return false;
    if ((kind & 1) == 0) {
        // Comes before the reset test, so these bands are relative even while predictionReset is
        // still 1.
        if (p.bandStart < p.ownStartLimit && p.ownStartMode == 1) return true;
        return p.predictionReset == 1 ? false : optionA != 0;
    }
    return optionB != 0;
}

int32_t wma_fex_store_param(WmaFexPredictor& p, int32_t kind, int32_t value) {
    // While false, runningSource stays put, because wma_fex_source_prediction uses the band start
    // in mode 1.
    const bool running = p.bandStart >= p.ownStartLimit || p.ownStartMode == 0;
    switch (kind) {
        case 0:
        case 2:
            // Predicts that the next band continues where this source ended: value 40 with width 8
            // gives 48.
            if (running) p.runningSource = value + p.bandWidth;
            break;
        case 1:
            if (running) p.runningSource += p.bandWidth;
            p.runningSourceB = value + p.bandWidth;
            break;
        case 3:
            // Leaves runningSource alone: the version-1 reader asks for kind 3 after the same band
            // has already stepped it through kind 2 or 4.
            p.runningSourceC = value + p.bandWidth;
            break;
        // For bands that carry no coded source, such as merged noise bands; value is ignored.
        case 4:
            if (running) p.runningSource += p.bandWidth;
            break;
        default:
            break;
    }
    return value;
}

// Call it after the band's parameters are read, since clearing the reset changes how
// wma_fex_source_coded answers for later bands. Noise bands (mode 1) leave it set.
void wma_fex_end_band_update(WmaFexPredictor& p, int32_t bandMode) {
    if ((p.bandStart >= p.ownStartLimit || p.ownStartMode == 0) && (bandMode == 0 || bandMode == 2) &&
        p.bandModesOn == 1)
        p.predictionReset = 0;
}

}  // namespace codecpack::wma
