// Frequency-extension coded values and gains.
#include "WmaFexValues.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "WmaFexHeaders.h"
#include "WmaGain.h"

namespace codecpack::wma {
namespace {

// Decodes the frequency extension's coded parameters and turns decibel indexes into fixed-point
// gains. wma_fex_range_sizes derives the code widths that wma_fex_read_coded_value needs; the
// reader stores the prediction's index in the same range, wma_fex_window places a window around
// it, and wma_fex_index_to_value maps the decoded index back to a parameter value. On the gain
// side wma_fex_index_gain normalises an index for wma_fex_value_to_gain, while wma_fex_base_index
// goes the other way, from coefficients to an index. Reader failures are passed up at once.
int32_t clampTo(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::clamp(v, lo, hi)); }

// Truncated binary index below `count` values: k - 1 bits, one more when the short form does not
// reach.
int32_t readTruncated(WmaBitReader& reader, int32_t bits, int32_t threshold, int32_t& out) {
    out = 0;
    if (bits <= 0) return 0;
    uint32_t v = 0;
    if (const int32_t rc = wma_fex_bits(reader, bits - 1, v); rc != 0) return rc;
    // Short codes lie below the threshold. With 14 values, 4 bits and threshold 2, the 3-bit codes
    // 0 and 1 stand for themselves, while 2 to 7 take one more bit and give 2 to 13.
    if (static_cast<int32_t>(v) < threshold) {
        out = static_cast<int32_t>(v);
        return 0;
    }
    uint32_t b = 0;
    if (const int32_t rc = wma_fex_bits(reader, 1, b); rc != 0) return rc;
    out = static_cast<int32_t>(((v << 1) | b)) - threshold;
    return 0;
}

}  // namespace

int32_t wma_fex_ceil_log2(int64_t n) {
    // The cap at 62 keeps the 64-bit shift from overflowing for a huge n.
    int32_t d = 0;
    while (d < 62 && (int64_t{1} << d) < n) ++d;
    return d;
}

void wma_fex_range_sizes(WmaFexCodeRange& range, int32_t count, int32_t unit) {
    const int64_t b = std::clamp<int64_t>(static_cast<int64_t>(count) * unit, 16, 1 << 20);
    range.rangeLevels = static_cast<int32_t>(b);
    range.rangeBits = wma_bit_length(static_cast<uint32_t>(b));
    range.windowSize = static_cast<int32_t>(b / 8 - 1);
    // One level in eight lies in the window, the prediction included. As the prediction has its
    // own code, windowSize counts the others and also serves as the escape code. 16 levels give a
    // window of 2, windowSize 1 and 14 levels outside.
    range.windowAbove = static_cast<int32_t>(b / 16);
    range.windowBelow = static_cast<int32_t>(b / 16 - 1);
    range.windowBits = range.rangeBits - 3;
    range.outsideCount = static_cast<int32_t>(7 * b / 8);
    range.outsideBits = range.outsideCount < 2 ? 0 : wma_fex_ceil_log2(range.outsideCount);
    range.outsideThreshold = (1 << range.outsideBits) - range.outsideCount;
}

void wma_fex_window(const WmaFexCodeRange& range, int32_t& lo, int32_t& hi) {
    const int32_t p = range.predictedIndex;
    const int32_t n = range.rangeLevels;
    const int32_t e = range.windowSize;
    // Near either end the window slides inwards instead of shrinking, so it spans windowSize + 1
    // indexes. With 16 levels, prediction 14 gives 14 to 15 and prediction 0 gives 0 to 1.
    if (p + range.windowAbove + 1 >= n) {
        hi = n - 1;
        lo = n - 1 - e;
        return;
    }
    lo = p - range.windowBelow;
    if (lo <= 0) {
        lo = 0;
        hi = e;
    } else {
        hi = p + range.windowAbove;
    }
}

int32_t wma_fex_index_near(int32_t i, int32_t levels, int32_t lo, int32_t hi, int32_t p) {
    const int64_t w = static_cast<int64_t>(hi) - lo + 1;
    const int64_t n = std::max(levels, 1);
    int64_t v = 0;
    if (n >= w) {
        v = i;
    } else {
        const int64_t r = static_cast<int64_t>(p) - lo;
        // q is the prediction's own level. The three branches spread levels so that q lands on r:
        // as the first value of its cell, as the last, or by rounding steps of w / n from r. With
        // 64 values, 16 levels and r = 21, q is 5; level 5 gives 21 and level 6 gives 25.
        const int64_t q = std::clamp<int64_t>(r * n / w, 0, n - 1);
        if (std::clamp<int64_t>((q * w + n - 1) / n, 0, w - 1) == r)
            v = std::clamp<int64_t>((w * i + n - 1) / n, 0, w - 1);
        else if (std::clamp<int64_t>(((q + 1) * w - 1) / n, 0, w - 1) == r)
            v = std::clamp<int64_t>(((i + 1) * w - 1) / n, 0, w - 1);
        else
            v = (n + 2 * (r * n + (i - q) * w)) / (2 * n);
    }
    // Only the low end is held here; a result above hi is left for the caller to refuse.
    return clampTo(std::max<int64_t>(v + lo, lo), INT32_MIN, INT32_MAX);
}

int32_t wma_fex_index_to_value(const WmaFexCodeRange& range, int32_t i, bool hasPrediction,
                               int32_t prediction) {
    if (hasPrediction)
        return wma_fex_index_near(i, range.rangeLevels, range.rangeMin, range.rangeMax, prediction);
    const int64_t w = static_cast<int64_t>(range.rangeMax) - range.rangeMin + 1;
    const int64_t n = std::max(range.rangeLevels, 1);
    // With fewer levels than values, each index takes the middle of its cell: 64 values on 16
    // levels map index 0 to 2 and index 15 to 62, before rangeMin is added.
    const int64_t v = (n >= w ? i : (n + w * (2 * static_cast<int64_t>(i) + 1)) / (2 * n)) + range.rangeMin;
    return clampTo(std::max<int64_t>(v, range.rangeMin), INT32_MIN, INT32_MAX);
}

int32_t wma_fex_read_coded_value(WmaBitReader& reader, WmaFexCodeRange& range, bool hasPrediction,
                                 int32_t prediction, int32_t& value) {
    value = 0;
    if (range.rangeMax < range.rangeMin) return kWmaFexBadStream;
    const int64_t size = static_cast<int64_t>(range.rangeMax) - range.rangeMin + 1;
    int32_t bits = 0;
    // A range of a single value needs no bits: index 0 then yields rangeMin without touching the
    // reader.
    if (size >= range.rangeLevels)
        bits = range.rangeBits;
    else if (size >= 2)
        bits = wma_bit_length(static_cast<uint32_t>(size - 1)) + 1;
    int32_t index = 0;
    if (hasPrediction) {
        if (prediction < range.rangeMin || prediction > range.rangeMax) return kWmaFexBadStream;
        int64_t p = static_cast<int64_t>(prediction) - range.rangeMin;
        // The same scaling as q in wma_fex_index_near, so the "equal" bit decodes to exactly the
        // prediction.
        if (size > range.rangeLevels) p = p * range.rangeLevels / size;
        range.predictedIndex = clampTo(p, 0, std::max(range.rangeLevels - 1, 0));
        uint32_t differs = 0;
        if (const int32_t rc = wma_fex_bits(reader, 1, differs); rc != 0) return rc;
        if (differs == 0) {
            index = range.predictedIndex;
        } else {
            int32_t lo = 0;
            int32_t hi = 0;
            wma_fex_window(range, lo, hi);
            uint32_t w = 0;
            if (range.windowBits > 24) return kWmaFexBadStream;
            if (const int32_t rc = wma_fex_bits(reader, range.windowBits, w); rc != 0) return rc;
            if (static_cast<int32_t>(w) == range.windowSize) {
                if (range.outsideBits > 25) return kWmaFexBadStream;
                if (const int32_t rc =
                        readTruncated(reader, range.outsideBits, range.outsideThreshold, index);
                    rc != 0)
                    return rc;
                // Escaped indexes skip the window. With 16 levels and prediction 5 the window is 5
                // to 6, so escaped 4 stays 4 and escaped 5 becomes 7.
                if (index >= lo) index += hi - lo + 1;
            } else {
                index = lo + static_cast<int32_t>(w);
                // The prediction has its own bit, so window codes step over it: window 5 to 6
                // around 5 turns code 0 into index 6.
                if (index >= range.predictedIndex) ++index;
            }
        }
    } else if (bits > 0) {
        if (bits > 24) return kWmaFexBadStream;
        uint32_t v = 0;
        if (const int32_t rc = wma_fex_bits(reader, bits, v); rc != 0) return rc;
        index = static_cast<int32_t>(v);
    }
    const int32_t v = wma_fex_index_to_value(range, index, hasPrediction, prediction);
    // A range with fewer values than levels can be given an index past its last value; that is
    // caught here.
    if (v < range.rangeMin || v > range.rangeMax) return kWmaFexBadStream;
    value = v;
    return 0;
}

WmaFraction wma_fex_value_to_gain(int32_t step, int32_t fracBits, int32_t value, int32_t gainFracAdjust) {
    int64_t c = value;
    int64_t b = fracBits;
    // Dropping 8 bits from both the value and its scale keeps the level while leaving room for the
    // product.
    if (std::llabs(c) > 0x1000000) {
        c >>= 8;
        b -= 8;
    }
    int64_t x = c * step;
    if (b < 4)
        x = b < -40 ? (x < 0 ? INT64_MIN / 4 : INT64_MAX / 4)
                    : x * (int64_t{1} << std::min<int64_t>(4 - b, 40));
    else if (b > 4)
        x >>= std::min<int64_t>(b - 4, 63);
    // x counts sixteenths of a decibel. Rounding down keeps f in 0 to 15 for negative levels too:
    // -24 splits into d = -2 and f = 8, which is -1.5 dB.
    const int64_t d64 = x >= 0 ? x / 16 : -((-x + 15) / 16);  // floor
    const int32_t f = static_cast<int32_t>(x - d64 * 16);
    const int32_t d = clampTo(d64, INT32_MIN / 2, INT32_MAX / 2);
    const WmaFraction g0 = wma_db_to_fraction(d, 0);
    WmaFraction g = g0;
    if (f != 0) {
        const WmaFraction g1 = wma_db_to_fraction(d + 1, 0);
        // Linear blend of the two neighbouring whole-decibel gains. The mantissas lose 4 bits
        // first because the weights add up to 16.
        g = wma_frac_add({g0.fracBits, (g0.mantissa >> 4) * (16 - f)}, {g1.fracBits, (g1.mantissa >> 4) * f});
    }
    g.fracBits -= gainFracAdjust;
    return g;
}

WmaFraction wma_fex_index_gain(int32_t step, int32_t v, int32_t gainFracAdjust) {
    int32_t k = 0;
    if (v != 0) {
        uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        // Shifts the index up to at least 2^30 and counts the shifts as fraction bits, so the
        // level is unchanged: 1 becomes 2^30 with k = 30. Zero stays as it is, since the loop
        // would never end on it.
        while (mag < (1u << 30)) {
            mag <<= 1;
            ++k;
        }
    }
    const auto shifted = static_cast<int32_t>(static_cast<uint32_t>(v) << k);
    return wma_fex_value_to_gain(step, k, shifted, gainFracAdjust);
}

int32_t wma_fex_base_index(const int32_t* coefficients, int32_t rangeStart, int32_t firstWidth,
                           int32_t fracBits, int32_t gainFracAdjust, int32_t valueCodingMode) {
    // Without a first band there is no measure of how many base coefficients to take.
    if (firstWidth <= 0 || rangeStart <= 0 || coefficients == nullptr || valueCodingMode == 0) return 0;
    // A first width of 4 gives 12 coefficients; the cap at rangeStart keeps the read from starting
    // before the array.
    int32_t n = firstWidth >= 10 ? firstWidth : ((10 + firstWidth - 1) / firstWidth) * firstWidth;
    n = std::min(n, rangeStart);
    WmaFraction r = wma_frac_rms(coefficients + (rangeStart - n), n, fracBits);
    // Undoes the fraction-bit reduction that wma_fex_value_to_gain applies, so index and gain
    // share one scale.
    r.fracBits += gainFracAdjust;
    float level = 0.0f;
    if (r.mantissa > 0) {
        const double db = 20.0 * std::log10(static_cast<double>(wma_frac_to_float(r)));
        level = wma_frac_to_float(wma_frac_from_float(static_cast<float>(db)));
    }
    const float y = level / static_cast<float>(valueCodingMode);
    return y >= 0.0f ? static_cast<int32_t>(std::floor(y + 0.5f)) : 0;
}

}  // namespace codecpack::wma
