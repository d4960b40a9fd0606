// The reconstruction's gains: decibel levels as fractions, the standard coefficients' band step
// gains, sums and differences of fractions, and energy ratios as amplitudes.
#include "WmaGain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"

namespace codecpack::wma {
namespace {

// The mantissa of a single-precision value, normalised to 2^30 <= m < 2^31, with its fraction bits.
WmaFraction fromSingle(float v) {
    int exponent = 0;
    const float m = std::frexp(v, &exponent);  // 0.5 <= m < 1
    // v is m * 2^exponent, or m * 2^31 with 31 - exponent fraction bits. For 10.0, frexp gives
    // 0.625 and 4, so the result is {27, 0x50000000}. Working in double keeps the scaling exact.
    return WmaFraction{31 - exponent, static_cast<int32_t>(std::ldexp(static_cast<double>(m), 31))};
}

struct DbTable {
    std::array<WmaFraction, kWmaDbTableHigh - kWmaDbTableLow + 1> rows{};
    DbTable() {
        for (int32_t l = kWmaDbTableLow; l <= kWmaDbTableHigh; ++l)
            rows[static_cast<size_t>(l - kWmaDbTableLow)] =
                fromSingle(static_cast<float>(std::pow(10.0, l / 20.0)));
        // Rows the decoder's numbers are known by, kept as they stand.
        at(0) = {30, 0x40000000};
        at(1) = {30, 0x47CF2680};
        at(-1) = {31, 0x72148280};
        at(16) = {28, 0x64F40380};
        at(20) = {27, 0x50000000};
        at(-20) = {34, 0x66666400};
    }
    // Level l sits at index l - kWmaDbTableLow, so level 0 is row 32. There is no range check
    // here; callers pass levels within the table.
    WmaFraction& at(int32_t l) { return rows[static_cast<size_t>(l - kWmaDbTableLow)]; }
};

struct BandGainTable {
    std::array<uint32_t, 72> words{};
    BandGainTable() {
        for (int32_t d = 0; d < 72; ++d) {
            // The factor of two for every four steps offsets most of the decay and keeps the words
            // large: four steps multiply by 10^(-1/4) * 2, about 1.12. Step 0 is 0.125 * 2^31 =
            // 0x10000000. Users of a word must take the factor out again, as wma_band_gain does
            // with d >> 2.
            const double v = 0.125 * std::pow(10.0, -d / 16.0) * std::ldexp(1.0, d >> 2) * 2147483648.0;
            words[static_cast<size_t>(d)] = static_cast<uint32_t>(std::floor(v + 0.5));
        }
        const uint32_t given[] = {0x10000000, 0x0DDAFD67, 0x0BFF9111, 0x0A63DDFE, 0x11FEB33B};
        std::copy(std::begin(given), std::end(given), words.begin());
    }
};

const DbTable& dbTable() {
    // Built on the first call; the language makes this initialisation happen once even with
    // several threads.
    static const DbTable t;
    return t;
}
const BandGainTable& bandGainTable() {
    static const BandGainTable t;
    return t;
}

}  // namespace

WmaFraction wma_db_table_entry(int32_t level) {
    level = std::clamp(level, kWmaDbTableLow, kWmaDbTableHigh);
    return dbTable().rows[static_cast<size_t>(level - kWmaDbTableLow)];
}

const WmaFraction* wma_db_table_rows() { return dbTable().rows.data(); }

WmaFraction wma_db_to_fraction(int32_t level, int32_t extra) {
    WmaFraction f = level >= kWmaDbTableLow && level <= kWmaDbTableHigh
                        ? wma_db_table_entry(level)
                        : wma_frac_from_float(std::pow(10.0f, static_cast<float>(level) * 0.05f));
    // The mantissa is left alone, so each extra fraction bit halves the value.
    f.fracBits += extra;
    return f;
}

uint32_t wma_band_gain_word(int32_t d) {
    return bandGainTable().words[static_cast<size_t>(std::clamp(d, 0, 71))];
}

WmaFraction wma_band_gain(const WmaAudioObject& audio, const WmaChannelState& channel, int32_t band) {
    // The clamp keeps the table index in range and also treats a scale factor above the maximum as
    // no attenuation.
    const int32_t d = std::clamp(channel.maxScaleFactor - channel.scaleFactors[band], 0, 71);
    const WmaFraction step = audio.quantStepGain;
    // The high word is doubled as in wma_frac_mul, which takes 31 fraction bits off. The word
    // holds 28 + (d >> 2) of its own, which leaves the (d >> 2) - 3 added at the end. For d = 0
    // and a step of 1.0, b is 2^27; three more shifts give 2^30 with 30 fraction bits, again 1.0.
    int64_t b = 2 * ((static_cast<int64_t>(wma_band_gain_word(d)) * step.mantissa) >> 32);
    if (b == 0) return {0, 0};
    int32_t count = 0;
    while (std::llabs(b) < (int64_t{1} << 29)) {
        b *= 4;
        count += 2;
    }
    if (std::llabs(b) < (int64_t{1} << 30)) {
        b *= 2;
        ++count;
    }
    return WmaFraction{step.fracBits + (d >> 2) + count - 3, static_cast<int32_t>(b)};
}

WmaFraction frac_sqrt_ratio(WmaFraction x, WmaFraction y) {
    if (y.mantissa == 0) return WmaFraction{0, 0x7FFFFFFF};
    // The quotient comes back unnormalised, so it is normalised before the root. The second call
    // also turns the zero root of a negative ratio, which may carry a fraction count, into {0, 0}.
    WmaFraction q = wma_frac_div(x, y);
    wma_frac_normalize(q);
    WmaFraction r = wma_frac_sqrt(q);
    wma_frac_normalize(r);
    return r;
}

WmaFraction wma_frac_sub(WmaFraction a, WmaFraction b) {
    auto halve = [](WmaFraction& f) {
        if (std::abs(static_cast<int64_t>(f.mantissa)) > (1 << 30) - 1) {
            f.mantissa >>= 1;
            --f.fracBits;
        }
    };
    halve(a);
    halve(b);
    int32_t bits;
    // The same alignment as wma_frac_add: the finer operand is shifted to the coarser scale, and a
    // zero operand does not set the scale. For 3 - 1 the halved operands are {28, 0x30000000} and
    // {29, 0x20000000}; the second becomes 0x10000000, and the difference 0x20000000 normalises to
    // {29, 0x40000000}, which is 2.
    if ((a.fracBits >= b.fracBits && b.mantissa != 0) || a.mantissa == 0) {
        a.mantissa >>= std::clamp(a.fracBits - b.fracBits, 0, 31);
        bits = b.fracBits;
    } else {
        b.mantissa >>= std::clamp(b.fracBits - a.fracBits, 0, 31);
        bits = a.fracBits;
    }
    int64_t d = static_cast<int64_t>(a.mantissa) - b.mantissa;
    // Equal operands must leave here, as a zero difference would keep the loop below running for
    // ever.
    if (d == 0) return {0, 0};
    int32_t shift = 0;
    while (std::llabs(d) < (int64_t{1} << 29)) {
        d *= 4;
        shift += 2;
    }
    if (std::llabs(d) < (int64_t{1} << 30)) {
        d *= 2;
        ++shift;
    }
    return WmaFraction{bits + shift, static_cast<int32_t>(d)};
}

}  // namespace codecpack::wma
