// Dynamic range control of version-3 output: gains from the frame's range byte and loudness levels,
// smoothed by attack and release and held under a ceiling.
#include "WmaDrc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "WmaCodes.h"
#include "WmaFraction.h"

namespace codecpack::wma {
namespace {

// Setup turns loudness levels, an optional user curve and the attack and release times into a
// WmaDrcState: per-curve gain tables, static gains, ceilings and smoothing coefficients. Apply
// then takes each frame in blocks, measures the peak, forms a target gain from the range byte and
// the tables, and moves currentGain towards it. That gain carries over from block to block and
// call to call, so frames must arrive in order. Until setup succeeds, apply leaves the samples
// alone. Gains are Q20, smoothing coefficients Q30, and levels are compared on a 24-bit sample
// scale whatever the source depth.
constexpr int32_t kDrcOutOfRange = static_cast<int32_t>(0x80040000u);
constexpr int64_t kQ30 = int64_t{1} << 30;
constexpr int32_t kDecayEntries = 65;  // one past the last step, so interpolation never reads beyond
constexpr int32_t kLongestDecay = 64 * 4096;

// Lookup tables with evenly spaced entries: dbToGain steps 1/8 dB from -64 dB, levelToDb steps
// 1/1024 of full scale, and decay steps 4096 samples. They are read through interpolate, except
// gainCode, which is indexed directly.
struct DrcTables {
    int32_t dbToGain[1025];
    int32_t levelToDb[1025];
    int32_t decay[kDecayEntries];
    int32_t gainCode[256];
    DrcTables() {
        for (int k = 0; k <= 1024; ++k) {
            dbToGain[k] =
                static_cast<int32_t>(std::lround(std::pow(10.0, (-64.0 + k / 8.0) / 20.0) * 1048576.0));
            // Zero has no logarithm, so entry 0 is pinned at -200 dB, the same input at which a
            // user curve must start.
            levelToDb[k] = k == 0 ? -200 * kDrcDb
                           : k == 1024
                               ? 1
                               : static_cast<int32_t>(std::lround(20.0 * std::log10(k / 1024.0) * 1048576.0));
        }
        // A decay over no samples is 0, so the gain jumps at once. The formula below would divide
        // by zero here.
        decay[0] = 0;
        for (int k = 1; k < kDecayEntries; ++k)
            decay[k] =
                static_cast<int32_t>(std::lround(std::exp(-2.2 / (4096.0 * k)) * static_cast<double>(kQ30)));
        for (int i = 0; i < 256; ++i) {
            // The top three bits are a signed exponent from -4 to 3 and the low five a mantissa
            // from 32 to 63. Code 0x00 gives 32 << 15 = 1.0, 0x20 gives 2.0, 0xE0 gives 0.5 and
            // 0x7F gives 15.75.
            const int32_t e = static_cast<int8_t>(i) >> 5;
            gainCode[i] = (32 + (i & 31)) << (e + 15);
        }
    }
};

// The function-local static is built on first use, and the language guarantees one construction
// even when threads race to it.
const DrcTables& drcTables() {
    static const DrcTables t;
    return t;
}

// Reads t[index + 1] as well, so callers must keep index at least one below the last entry.
// `fraction` has `bits` bits.
int32_t interpolate(const int32_t* t, int32_t index, int32_t fraction, int32_t bits) {
    return t[index] +
           static_cast<int32_t>((static_cast<int64_t>(t[index + 1] - t[index]) * fraction) >> bits);
}

int32_t shiftBy(int64_t v, int32_t s) { return static_cast<int32_t>(s >= 0 ? v << s : v >> -s); }

// The curve's value at a (linear on the first segment that encloses it; 0 outside all).
double curveAt(const std::vector<double>& c, double a) {
    // Entries come in triples, so i + 3 is the next point's input. Where two points share an input
    // (a vertical step), the earlier segment wins.
    for (size_t i = 0; i + 3 < c.size(); i += 3) {
        if (a >= c[i] && a <= c[i + 3]) return c[i + 1] + (a - c[i]) * c[i + 2];
    }
    return 0;
}

// Returns the gain in dB, that is the wanted output minus the input a. Above the threshold the
// rise is scaled by the slope. With threshold -12 dB, slope 0.5 and offset +4 dB, an input of 0 dB
// gives -12 + 6 + 4 = -2 dB.
int32_t curveGainDb(const WmaDrcState& s, int32_t c, bool levelControl, int32_t a) {
    const bool user = !s.curve.empty();
    const int64_t off = s.gainOffset[c];
    const int64_t th = s.threshold[c];
    if (user && levelControl) {
        const int64_t d = static_cast<int64_t>(curveAt(s.curve, a));
        if (d <= th) return static_cast<int32_t>(off + d - a);
        return static_cast<int32_t>(th + off + (((d - th) * s.slope[c]) >> 20) - a);
    }
    if (levelControl) {
        if (a <= th) return static_cast<int32_t>(off);
        return static_cast<int32_t>(th + (((a - th) * s.slope[c]) >> 20) + off - a);
    }
    if (user) return static_cast<int32_t>(static_cast<int64_t>(curveAt(s.curve, a)) - a);
    return 0;
}

// Samples the curve at 1025 evenly spaced linear levels and stores a slope for each gap, so that
// wma_drc_lookup needs just one multiply and a shift. Offset, threshold and slope of curve c must
// be set beforehand.
void buildTables(WmaDrcState& s, int32_t c, bool levelControl) {
    std::vector<int32_t>& g = s.gainTable[c];
    std::vector<int32_t>& sl = s.slopeTable[c];
    g.assign(1025, 0);
    sl.assign(1025, 0);
    for (int k = 0; k <= 1024; ++k)
        g[static_cast<size_t>(k)] =
            wma_drc_db_to_gain(curveGainDb(s, c, levelControl, drcTables().levelToDb[k]));
    // Entry 0 stands for -200 dB, where a curve can ask for an enormous boost. A gain of 20 or
    // more there is replaced by its neighbour's, so near-silence is not blown up.
    if (g[0] > 0x13FFFFF) g[0] = g[1];
    int64_t largest = 0;
    for (int k = 0; k < 1024; ++k)
        largest = std::max<int64_t>(largest, std::llabs(static_cast<int64_t>(g[static_cast<size_t>(k + 1)]) -
                                                        g[static_cast<size_t>(k)]));
    // The steepest gap sets one shift for the whole table: flatter tables keep more fraction bits,
    // while steep ones stay within 32 bits.
    const int32_t shift =
        std::max(0, 29 - wma_bit_length(static_cast<uint32_t>(std::max<int64_t>(1, largest - 1))));
    s.slopeShift[c] = shift;
    for (int k = 0; k < 1024; ++k) {
        const int64_t lo = g[static_cast<size_t>(k)];
        const int64_t hi = g[static_cast<size_t>(k + 1)];
        int64_t v = ((hi - lo) * (int64_t{1} << shift)) >> 13;
        const int64_t end = lo + ((v * 8191) >> shift);
        // Rounding can carry the last of the 8192 positions past the neighbouring entry. Such a
        // gap is made flat, so interpolated gains stay between the two entries.
        if (end < std::min(lo, hi) || end > std::max(lo, hi)) v = 0;
        sl[static_cast<size_t>(k)] = static_cast<int32_t>(v);
    }
    sl[1024] = 0;
}

}  // namespace

// The clamp keeps the index at 1023 or less, so interpolation stays in the table. For +6 dB, v is
// 70 dB, the index 560 and the gain about 1.995.
int32_t wma_drc_db_to_gain(int32_t db) {
    const int64_t v = std::clamp<int64_t>(db, -64LL * kDrcDb, 64LL * kDrcDb - 1) + 64LL * kDrcDb;
    return interpolate(drcTables().dbToGain, static_cast<int32_t>(v >> 17), static_cast<int32_t>(v & 0x1FFFF),
                       17);
}

// Linear levels are first brought to a 23-bit magnitude. A 16-bit 16384 becomes 4194304, index
// 512, about -6.02 dB. Levels already in dB pass through unclamped, and an unknown type leaves *db
// untouched.
bool wma_drc_level_to_db(int32_t type, int32_t value, int32_t bits, int32_t* db) {
    int64_t v = value;
    switch (type) {
        case 1:
            *db = value;
            return true;
        case 2:
            v = shiftBy(v, 24 - bits);
            break;
        case 3:
            v = v << 8;
            break;
        default:
            return false;
    }
    // Negative levels count as silence (-200 dB), and a full-scale value such as 32768 << 8 is
    // pulled back to the last index with a neighbour.
    v = std::clamp<int64_t>(v, 0, 0x7FFFFF);
    *db = interpolate(drcTables().levelToDb, static_cast<int32_t>(v >> 13), static_cast<int32_t>(v & 0x1FFF),
                      13);
    return true;
}

int32_t wma_drc_decay(int32_t n) {
    n = std::clamp(n, 0, kLongestDecay);
    const int32_t i = n >> 12;
    if (i >= kDecayEntries - 1) return drcTables().decay[kDecayEntries - 1];
    return interpolate(drcTables().decay, i, n & 0xFFF, 12);
}

int32_t wma_drc_gain_code(uint8_t code) { return drcTables().gainCode[code]; }

void wma_drc_settings_defaults(WmaDrcSettings& settings) { settings = WmaDrcSettings{}; }

void wma_drc_free(WmaDrcState& state) { state = WmaDrcState{}; }

// Works on a copy of the settings and stores it only at the end, with level control adjusted to
// what will really be applied. The state is cleared first and again on each failure, so a
// half-built one is never left behind.
int32_t wma_drc_setup(WmaDrcState& state, const WmaDrcSource& source, const WmaDrcSettings& in) {
    wma_drc_free(state);
    const auto fail = [&](int32_t rc) {
        wma_drc_free(state);
        return rc;
    };
    if (source.valid == 0 || source.sampleRate <= 0) return fail(kWmaInvalidArg);
    state.levelShift = 24 - source.bitsPerSample;
    state.channels = source.channels;
    WmaDrcSettings s = in;
    if (s.attackMs < 0 || s.releaseMs < 0) return fail(kWmaInvalidArg);
    // A non-zero curveA or curveB requires curve points too. Their inputs must run from -200 dB to
    // 0 dB without decreasing, so that curveAt finds a segment for levels in that range.
    if (!s.curvePoints.empty() || s.curveA != 0 || s.curveB != 0) {
        const std::vector<double>& p = s.curvePoints;
        const size_t n = p.size() / 2;
        if (n < 2 || p[0] != -200 || p[2 * (n - 1)] != 0) return fail(kWmaInvalidArg);
        for (size_t i = 0; i < n; ++i) {
            if (i > 0 && p[2 * i] < p[2 * (i - 1)]) return fail(kWmaInvalidArg);
            const double x = p[2 * i] * kDrcDb;
            const double y = p[2 * i + 1] * kDrcDb;
            double slope = 0;
            // The last point and vertical steps keep slope 0, which avoids dividing by zero.
            // Points (-200,-200), (-20,-20), (0,-10) give slopes 1, 0.5 and 0.
            if (i + 1 < n && p[2 * (i + 1)] != p[2 * i])
                slope = (p[2 * i + 3] - p[2 * i + 1]) / (p[2 * i + 2] - p[2 * i]);
            state.curve.insert(state.curve.end(), {x, y, slope});
        }
    }
    // The preset overrides the caller's times, but only after they were checked, so negative times
    // fail even with a preset.
    if (s.smoothingPreset != 0) {
        s.smoothing = 1;
        s.attackMs = 100;
        s.releaseMs = 500;
    }
    state.gainCodes = (s.curveA != 0 || s.curveB != 0 || s.useGainCodes != 0) ? 1 : 0;
    if (s.restrictChannels != 0 && source.channels != 1 && source.channels != 2 && source.channels != 6)
        return fail(kWmaInvalidArg);
    // Derives the per-sample step towards the target, its complement, and the number of samples
    // after which the steps add up to the whole gap. 500 ms at 48 kHz is 24000 samples: a step of
    // about 2.2/24000 and a span of roughly 10,900 samples.
    const auto constants = [&](int32_t ms, int32_t& coef, int32_t& rest, int64_t& span) {
        const int64_t samples = static_cast<int64_t>(ms) * source.sampleRate / 1000;
        coef = ms == 0 ? static_cast<int32_t>(kQ30)
                       : static_cast<int32_t>(kQ30 - wma_drc_decay(static_cast<int32_t>(
                                                         std::min<int64_t>(samples, kLongestDecay))));
        // Keeps the span's divisor above zero.
        if (coef <= 0) coef = 1;
        rest = static_cast<int32_t>(kQ30 - coef);
        span = kQ30 / coef;
    };
    constants(s.attackMs, state.attackCoef, state.attackRest, state.attackSpan);
    constants(s.releaseMs, state.releaseCoef, state.releaseRest, state.releaseSpan);

    // Loudness levels: the source's and the targets.
    bool levelControl = s.levelControl != 0;
    WmaDrcSource src = source;
    // A 16-bit linear level of 0 or less means "not given". Without a source average there is
    // nothing to match, while a missing peak is taken as 0 dB and missing targets fall back to the
    // source's own levels.
    if (src.averageType == 3 && src.average <= 0) levelControl = false;
    if (src.peakType == 3 && src.peak <= 0) {
        src.peakType = 1;
        src.peak = 0;
    }
    int32_t targetAverageType = s.averageType, targetAverage = s.targetAverage;
    int32_t targetPeakType = s.peakType, targetPeak = s.targetPeak;
    if (targetAverageType == 3 && targetAverage <= 0) {
        targetAverageType = src.averageType;
        targetAverage = src.average;
    }
    if (targetPeakType == 3 && targetPeak <= 0) {
        targetPeakType = src.peakType;
        targetPeak = src.peak;
    }
    int32_t as = 0, ps = 0, at = 0, pt = 0;
    if (levelControl) {
        const int32_t bits = source.bitsPerSample;
        if (!wma_drc_level_to_db(src.averageType, src.average, bits, &as) ||
            !wma_drc_level_to_db(src.peakType, src.peak, bits, &ps) ||
            !wma_drc_level_to_db(targetAverageType, targetAverage, bits, &at) ||
            !wma_drc_level_to_db(targetPeakType, targetPeak, bits, &pt))
            return fail(kWmaInvalidArg);
        // A peak below its average is contradictory. It switches level control off rather than
        // failing the setup.
        if (ps < as || pt < at) levelControl = false;
    }
    state.curveCount = levelControl && s.smoothingPreset != 0 ? 2 : 1;
    int32_t atc[2] = {at, at};
    int32_t ptc[2] = {pt, pt};
    if (state.curveCount == 2) {
        // Targets equal to the source would leave the two preset curves nothing to do, so the peak
        // is set 12 dB above the average. Each curve then raises average and peak by an eighth of
        // the range it removes. With source -20/0 dB, curve 0 gets -19/-7 and curve 1, which
        // halves the target range, gets -18.25/-12.25.
        if (at == as && pt == ps) pt = as + 12 * kDrcDb;
        const int32_t c0 = std::max(0, at + ps - pt - as) >> 3;
        atc[0] = std::min(0, at + c0);
        ptc[0] = std::min(0, pt + c0);
        const int32_t m = at + (pt - at) / 2;
        const int32_t d = std::max(0, ps + at - m - as) >> 3;
        atc[1] = std::min(0, at + d);
        ptc[1] = std::min(0, m + d);
    }
    if (state.curveCount > 1 && s.gainTables == 0) return fail(kDrcOutOfRange);
    bool anyActive = false;
    for (int32_t c = 0; c < state.curveCount; ++c) {
        state.staticGain[c] = kDrcOne;
        state.compress[c] = 0;
        state.threshold[c] = 0;
        if (levelControl) {
            atc[c] = std::min(atc[c], 0);
            ptc[c] = std::min(ptc[c], 0);
            state.gainOffset[c] = atc[c] - as;
            state.staticGain[c] = wma_drc_db_to_gain(state.gainOffset[c]);
            // Differences up to about 0.01 dB (10485 in Q20) do not count as work to do.
            if (std::abs(state.gainOffset[c]) > 10484 || ptc[c] - ps <= -10485) anyActive = true;
            if (ps + state.gainOffset[c] >= ptc[c]) {
                // The threshold is set on the input side, before the offset. Slope is knee over
                // threshold, so a 0 dB input lands exactly on the target peak: target -2, knee -6
                // and offset +4 give threshold -12 and slope 0.5. Thresholds from 0 to 1023 take
                // slope 0, which also keeps a zero divisor out.
                state.threshold[c] = ptc[c] + s.kneeOffset - state.gainOffset[c];
                const int32_t th = state.threshold[c];
                state.slope[c] = (th < 0 || th > 1023)
                                     ? static_cast<int32_t>((static_cast<int64_t>(s.kneeOffset) << 20) / th)
                                     : 0;
                state.compress[c] = 1;
            }
        }
        if (s.gainTables != 0 && (state.compress[c] != 0 || state.gainCodes == 0))
            buildTables(state, c, levelControl);
    }
    // Decided after the loop because either curve alone can justify level control. If neither
    // does, static gains and ceilings return to neutral below.
    if (!anyActive) levelControl = false;
    for (int32_t c = 0; c < 2; ++c) {
        state.ceiling[c] =
            levelControl
                ? static_cast<int32_t>((static_cast<int64_t>(wma_drc_db_to_gain(ptc[c])) * 0x7FFFFE) >> 20)
                : 0x7FFFFE;
        if (!levelControl) state.staticGain[c] = kDrcOne;
    }
    s.levelControl = levelControl ? 1 : 0;
    state.settings = s;
    state.currentGain = kDrcOne;
    state.ready = 1;
    return kWmaOk;
}

// Gives unity when the curve has no table. The clamp keeps the index at 1023 or less.
int32_t wma_drc_lookup(const WmaDrcState& state, int32_t c, int32_t level) {
    const std::vector<int32_t>& g = state.gainTable[c];
    if (g.size() < 1025) return kDrcOne;
    level = std::clamp(level, 0, 0x7FFFFF);
    const int32_t i = level >> 13;
    return g[static_cast<size_t>(i)] + static_cast<int32_t>((static_cast<int64_t>(level & 0x1FFF) *
                                                             state.slopeTable[c][static_cast<size_t>(i)]) >>
                                                            state.slopeShift[c]);
}

// Mode 1 or 2 picks the curve, and mode 2 falls back to curve 0 when there is just one. With
// neither range codes nor level control the samples stay untouched, and outputGain is not applied
// either.
int32_t wma_drc_apply(WmaDrcState& state, int32_t* const* channels, uint8_t rangeByte, int32_t mode,
                      int32_t count, int32_t outputGain) {
    if (mode != 1 && mode != 2) return kWmaInvalidArg;
    if (state.ready == 0 || count <= 0) return kWmaOk;
    const int32_t c = std::min(mode - 1, state.curveCount - 1);
    const bool lc = state.settings.levelControl != 0;
    int64_t g0;
    if (state.gainCodes != 0) {
        g0 = wma_drc_gain_code(rangeByte);
    } else if (lc) {
        g0 = kDrcOne;
    } else {
        return kWmaOk;
    }
    const bool smooth = state.settings.smoothing != 0;
    // Aims at blocks of 256 samples: 2048 samples make 8 blocks, 100 make two of 50. A count of 1
    // leaves an empty block, which is skipped.
    const int32_t blocks = std::clamp(count / 256, 2, 16);
    const int32_t shift = state.levelShift;
    for (int32_t b = 0; b < blocks; ++b) {
        const int32_t from = static_cast<int32_t>(static_cast<int64_t>(b) * count / blocks);
        const int32_t to = static_cast<int32_t>(static_cast<int64_t>(b + 1) * count / blocks);
        if (from >= to) continue;
        int64_t peak = 0;
        for (int32_t ch = 0; ch < state.channels; ++ch)
            for (int32_t i = from; i < to; ++i) peak = std::max<int64_t>(peak, std::llabs(channels[ch][i]));
        const int64_t peak24 = shift >= 0 ? peak << shift : peak >> -shift;
        int64_t target;
        if (lc && state.compress[c] != 0) {
            // The level stays inside the gain table, however large the frame's gain code.
            const int64_t level =
                std::min<int64_t>((std::min<int64_t>(peak24, 0x7FFFFF) * g0) >> 20, 0x7FFFFF);
            target = (wma_drc_lookup(state, c, static_cast<int32_t>(level)) * g0) >> 20;
        } else if (lc) {
            target = (state.staticGain[c] * g0) >> 20;
        } else {
            target = g0;
        }
        const int64_t ceiling = lc ? state.ceiling[c] : 0x7FFFFE;
        target = (target * outputGain) >> 20;
        const int64_t length = to - from;
        int64_t gain = state.currentGain;
        // A rising gain uses the release time, a falling one the attack time. One weighted step
        // stands for `length` per-sample steps, and the span test keeps the weight below 1. A step
        // of 9.2e-5 over 256 samples closes about 2.4% of the gap; longer blocks jump straight to
        // the target.
        if (smooth && gain < target && length < state.releaseSpan) {
            const int64_t w = length * state.releaseCoef;
            gain = ((kQ30 - w) * gain + w * target) >> 30;
        } else if (smooth && gain >= target && length < state.attackSpan) {
            const int64_t w = length * state.attackCoef;
            gain = ((kQ30 - w) * gain + w * target) >> 30;
        } else {
            gain = target;
        }
        state.currentGain = static_cast<int32_t>(gain);
        // Finds the largest input magnitude, at the sample depth, that this gain keeps under the
        // ceiling. For 16-bit samples at gain 2.0 without level control it is 16383. If the
        // block's peak is within it, one gain serves the whole block.
        int64_t limit = ceiling - 2;
        if (gain > kDrcOne) limit = (limit << 20) / gain;
        limit = shift >= 0 ? limit >> shift : limit << -shift;
        if (limit >= peak) {
            for (int32_t ch = 0; ch < state.channels; ++ch)
                for (int32_t i = from; i < to; ++i)
                    channels[ch][i] = static_cast<int32_t>((channels[ch][i] * gain) >> 20);
            continue;
        }
        int64_t running = gain;
        for (int32_t i = from; i < to; ++i) {
            int64_t top = 0;
            // The loudest channel decides, and all channels share the resulting gain, so the
            // balance between them is kept.
            for (int32_t ch = 0; ch < state.channels; ++ch)
                top = std::max<int64_t>(top, std::llabs(channels[ch][i]));
            if (top >= limit) {
                if (smooth) {
                    int64_t g = state.currentGain;
                    g = g < target ? (g * state.releaseRest + target * state.releaseCoef) >> 30
                                   : (g * state.attackRest + target * state.attackCoef) >> 30;
                    const int64_t top24 = shift >= 0 ? top << shift : top >> -shift;
                    // Caps the smoothed gain for this sample: a 24-bit 6000000 at gain 2.0 under
                    // 8388606 drops to about 1.398. The lowered value is stored as currentGain, so
                    // recovery starts from there at the release rate.
                    if (top24 != 0 && ((g * top24) >> 20) >= ceiling) g = (ceiling << 20) / top24;
                    state.currentGain = static_cast<int32_t>(g);
                    running = g;
                } else {
                    running = target;
                }
            }
            for (int32_t ch = 0; ch < state.channels; ++ch)
                channels[ch][i] = static_cast<int32_t>((channels[ch][i] * running) >> 20);
        }
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
