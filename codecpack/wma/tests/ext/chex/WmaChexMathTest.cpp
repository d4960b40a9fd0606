// The channel extension's arithmetic against double-precision models of its formulas and the values
// it is known by: level tables, the phase cosine, band coefficients and their normalisation, the
// interpolation between parameter sets, the energy limit, and the band layouts and speaker groups.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "WmaChexLayout.h"
#include "WmaChexMath.h"
#include "WmaCodes.h"
#include "WmaExt.h"

namespace codecpack::wma {
namespace {

// Runs the channel extension's integer functions on chosen and seeded inputs and compares the
// results with double-precision formulas or fixed expected values. Most arithmetic tests share one
// path: a real value is converted to a 32-bit integer with 22 fraction bits, passed to the
// function, and converted back for comparison. The coefficient test feeds a separate double model
// with the already rounded inputs, so only the function's own rounding counts. The layout and
// group tests work on plain integers and compare exact results. No state passes between tests, and
// the random generators have fixed seeds, so a failing case can be repeated.
constexpr double kChexMathQ22 = 4194304.0;

// Rounds to the nearest unit, so 1.5625 becomes 6553600. The result is narrowed to 32 bits, so v
// must stay within -512 to just under 512.
int32_t chexMathQ22(double v) { return static_cast<int32_t>(std::lround(v * kChexMathQ22)); }
// Exact, since a double holds any 32-bit integer and the divisor is a power of two. The models
// therefore see precisely the value the integer code was given.
double real(int32_t v) { return v / kChexMathQ22; }

TEST(ChexLevels, DecibelTablesFollowTheirFormulasWithinTwoUnits) {
    for (int r = 1; r <= 3; ++r) {
        for (int i = -200; i <= 200; ++i) {
            // One index step covers four entries at resolution 1, two at resolution 2 and one at
            // resolution 3. At resolution 1, index 27 gives 27 * 4 = 108, and larger indexes stay
            // there. The top gain is 10^2.7, about 501.2, which still fits below the limit of 512.
            const int shifted = std::clamp(std::clamp(i, -108, 108) * (1 << (3 - r)), -108, 108);
            const double want = std::ldexp(std::pow(10.0, shifted / 40.0), 22);
            EXPECT_NEAR(wma_db_index_gain(r, i), want, 2.0) << "resolution " << r << " index " << i;
        }
    }
    // Resolution 0 has its own scale, with 33 steps to a change of 10^5 and indexes saturating at
    // 17 either way. Index -17 gives 10^(-85/33) * 2^22, about 11140.
    for (int i = -30; i <= 30; ++i) {
        const int c = std::clamp(i, -17, 17);
        EXPECT_NEAR(wma_db_index_gain(0, i), std::ldexp(std::pow(10.0, 5.0 * c / 33.0), 22), 2.0) << i;
    }
    // The known end entries, and the step between neighbours at each resolution.
    EXPECT_NEAR(wma_db_index_gain(3, -108), 8368, 2);
    EXPECT_NEAR(wma_db_index_gain(0, -17), 11140, 2);
    // Equality is exact here because the coarser index lands on the same level: 27 * 4 = 108 and
    // -2 * 2 = -4.
    EXPECT_EQ(wma_db_index_gain(1, 27), wma_db_index_gain(3, 108));
    EXPECT_EQ(wma_db_index_gain(2, -2), wma_db_index_gain(3, -4));
}

TEST(ChexLevels, LevelGainClampsBeforeTheIntegerConversion) {
    struct Case {
        double level;
        int32_t want;
        int32_t tolerance;
    };
    // The level is a power of ten. Tolerances are in units of 2^-22 and grow with the gain, to
    // about one part in 100000 at 10^2.5. Since 10^2.75 is about 562, it cannot be held below 512
    // and has to give the largest gain.
    const Case cases[] = {
        {0.0, kChexOne, 0},        {1.0, 10 * kChexOne, 64},  // 10^1
        {-1.0, kChexOne / 10, 2},                             // 10^-1
        {2.5, 1326348945, 13000},                             // 10^2.5, inside the range
        {2.75, kChexGainMax, 0},                              // past the range: the largest gain
        {5.0, kChexGainMax, 0},                               // the largest quantised level
        {511.0, kChexGainMax, 0},  // the largest Q22 value, never the smallest gain
        {-3.0, kChexGainMin, 0},   // 10^-3 of 2^22 is 4194: the smallest gain
        {-511.0, kChexGainMin, 0},
    };
    for (const Case& c : cases) {
        // The rows at 511 and -511 stand for the two ends of the 32-bit range, which the plain
        // conversion of those numbers would not reach.
        const int32_t v = c.level >= 511.0 ? INT32_MAX : c.level <= -511.0 ? INT32_MIN : chexMathQ22(c.level);
        EXPECT_NEAR(wma_chex_level_gain(v), c.want, c.tolerance) << "level " << c.level;
    }
}

TEST(ChexCosine, FollowsTheCosineAndHoldsAtHalfTurns) {
    // Covers three turns either way. A turn is about 263.6 steps, so each turn is sampled at
    // different offsets from the one before.
    for (int32_t angle = -3 * kChexTwoPi; angle <= 3 * kChexTwoPi; angle += 99991) {
        EXPECT_NEAR(real(wma_chex_cos(angle)), std::cos(real(angle)), 2e-4) << angle;
    }
    const int32_t* t = wma_chex_cos_table();
    // Entry 0 is 1.0 with 15 fraction bits, and entry 64 is the zero crossing a quarter turn
    // later.
    EXPECT_EQ(t[0], 32768);
    EXPECT_EQ(t[64], 0);
    struct Case {
        int32_t angle;
        int32_t want;
        int32_t tolerance;
    };
    // Half and whole turns must be exact. An angle 150 units from a half turn is off by only
    // 0.000036 radians, where the true cosine still rounds to -1.0, so 8 units of tolerance are
    // enough.
    const Case cases[] = {
        {0, kChexOne, 0},          {kChexPi, -kChexOne, 0},  // folds past the table's end without the clamp
        {-kChexPi, -kChexOne, 0},  {kChexPi - 150, -kChexOne, 8}, {kChexPi + 150, -kChexOne, 8},
        {kChexTwoPi, kChexOne, 0}, {kChexPi / 2, 0, 200},
    };
    for (const Case& c : cases) EXPECT_NEAR(wma_chex_cos(c.angle), c.want, c.tolerance) << c.angle;
}

// The coefficient formulas in double precision. Roots are taken as the fixed-point code takes them
// (the floor of the root of the Q22 value, 11 fraction bits) and the cosine is the table's (checked on
// its own above), so what remains is the rounding of the products and quotients.
struct ModelCoefs {
    // The mix words are relative to the gains: before saturation and the sign change, gain times
    // mix is s * f for the first channel and -s * f for the other. The energies are the squares of
    // the normalised gains.
    double gainFirst, gainOther, mixFirst, mixOther, energyFirst, energyOther;
};

// The root of v * 2^22 is the root of v times 2048. For v = 2 it is 2896.3, floored to 2896,
// giving 1.4140625. Negative input counts as zero, so no NaN reaches the comparison.
double root11(double v) { return std::floor(std::sqrt(std::max(0.0, v) * kChexMathQ22)) / 2048.0; }

ModelCoefs model(double a, double b, double c, double cosC, int flag, int rule, double mixGain, double limit0,
                 double limit1) {
    // Both x1 and x2 would be zero here and the mix quotients 0 / 0, so this case has to leave
    // before any division.
    if (a == 1.0 && b == -1.0) return {0, 0, 0, 0, 0, 0};
    const double s = root11(1.0 - b * b);
    // The general path leads to the same gains apart from rounding: x1 and x2 are both 1 + b, d
    // equals sum, and f is 2 / (2 + 2b). Returning early makes the gains exactly 1.
    if (a == 1.0 && c == 0.0 && flag != 0 && rule == 0) return {1, 1, s / (1 + b), -s / (1 + b), 1, 1};
    const double r = 1.0 / a;
    double x1 = a + b;
    double x2 = r + b;
    const double sum = a + r + 2 * b;
    double f = 1.0;
    if (rule == 0) {
        const double bc = (flag != 0 ? 1 : -1) * b * cosC;
        const double d = a + r + 2 * bc;
        // x1 + x2 equals sum, so with phase 0 and the flag set the two gains add up to 2. For a =
        // 2 and b = 0.3, d = sum = 3.1 and f = 0.645, giving gains of 1.484 and 0.516. At or below
        // the limit a small d no longer enters the divisor, which keeps f from growing as the
        // channels cancel.
        f = d > limit0 ? (d * sum <= 0 ? 0 : 2.0 / root11(d * sum)) : mixGain / root11(sum);
    } else if (rule == 1) {
        // For a positive ratio, d is at least 2. With the limit of 2/9 used below, only the last
        // two branches are reached: ratio 60 gives d = 60.02 and takes the quotient, while the
        // others stay at 4.25 or less and take the root. For large d, d + b is close to the root
        // of d * (d + 2b), whereas the 11-bit root would keep only about 48 steps at this size.
        const double d = a + r;
        if (d <= limit1)
            f = mixGain / root11(sum);
        else if (d >= 50.0)
            f = std::sqrt(2.0) / (d + b);
        else
            f = root11(2.0 / (d * sum));
    }
    // Words that do not fit Q22 in 32 bits saturate.
    const auto fit = [](double v) { return std::clamp(v, -512.0, 511.9999997); };
    ModelCoefs m{};
    // Taken before x1 and x2 are multiplied by f. Moving these lines below the normalisation would
    // divide f out of the mixed part.
    m.mixFirst = fit(s / x1);
    m.mixOther = fit(-s / x2);
    if (rule == 0 || rule == 1) {
        x1 *= f;
        x2 *= f;
    }
    x1 = fit(x1);
    x2 = fit(x2);
    // Without normalisation, a = 60 and b = 0.9 give x1 = 60.9, whose square of about 3709
    // saturates just below 512.
    m.energyFirst = fit(x1 * x1);
    m.energyOther = fit(x2 * x2);
    // With a = 0.25, b = -0.6 and the flag set, a + b is -0.35, so the gains change from -0.35 and
    // 3.4 to 0.35 and -3.4 before any scaling. The energies are squares and are unaffected.
    if (a + (flag != 0 ? b : -b) < 0) {
        x1 = -x1;
        x2 = -x2;
    }
    m.gainFirst = x1;
    m.gainOther = x2;
    return m;
}

TEST(ChexBandCoefficients, MatchTheDoubleModelOverRatiosCorrelationsPhasesAndRules) {
    ChexCoefInputs in;
    in.mixGain = chexMathQ22(1.5625);
    in.mode0Limit = chexMathQ22(1.0 / 9);
    in.mode1Limit = chexMathQ22(2.0 / 9);
    const double ratios[] = {0.25, 0.5, 1.0, 2.0, 4.0, 60.0};
    const double correlations[] = {-0.6, 0.0, 0.3, 0.9};
    const double phases[] = {0.0, 0.7, -2.5, 3.0};
    int checked = 0;
    for (double a : ratios)
        for (double b : correlations)
            for (double c : phases)
                for (int flag : {0, 1})
                    for (int rule : {0, 1, 2}) {
                        in.codedFlag = flag;
                        in.phaseFlagNot = rule;
                        int32_t out[kChexCoefWords];
                        const int32_t ai = chexMathQ22(a), bi = chexMathQ22(b), ci = chexMathQ22(c);
                        wma_chex_band_coefs(ai, bi, ci, in, out);
                        // The cosine comes from the function under test rather than from std::cos,
                        // so the table's error is not counted against the coefficients.
                        const ModelCoefs m =
                            model(real(ai), real(bi), real(ci), real(wma_chex_cos(ci)), flag, rule,
                                  real(in.mixGain), real(in.mode0Limit), real(in.mode1Limit));
                        const std::string where =
                            "a=" + std::to_string(a) + " b=" + std::to_string(b) + " c=" + std::to_string(c) +
                            " flag=" + std::to_string(flag) + " rule=" + std::to_string(rule);
                        const std::pair<int, double> words[] = {
                            {kChexGainFirst, m.gainFirst},     {kChexGainOther, m.gainOther},
                            {kChexMixFirst, m.mixFirst},       {kChexMixOther, m.mixOther},
                            {kChexEnergyFirst, m.energyFirst}, {kChexEnergyOther, m.energyOther}};
                        // The tolerance is absolute up to 1 and relative above it: 0.0001 for a
                        // gain of 0.5, about 0.006 for one of 60.
                        for (const auto& [word, want] : words)
                            EXPECT_NEAR(real(out[word]), want, 1e-4 * std::max(1.0, std::fabs(want)))
                                << where << " word " << word;
                        // Words 1 and 5 are not among the six compared above. Because out starts
                        // uninitialised, this also requires the function to write them itself.
                        EXPECT_EQ(out[1], 0);
                        EXPECT_EQ(out[5], 0);
                        ++checked;
                    }
    // Guards against a loop that silently skips combinations: 576 are expected.
    EXPECT_EQ(checked, 6 * 4 * 4 * 2 * 3);
}

TEST(ChexBandCoefficients, KnownBands) {
    struct Case {
        const char* name;
        double a, b, c;
        int flag, rule;
        double gainFirst, gainOther, mixFirst, mixOther;
    };
    // In the slow-path row, b = 1 makes the root of 1 - b * b zero, so both mix words vanish; rule
    // 2 skips normalisation and leaves 2 + 1 = 3 and 0.5 + 1 = 1.5. The last three rows show that
    // cancellation gives zeros whatever the flag, phase or rule.
    const Case cases[] = {
        {"equal level, no correlation", 1.0, 0.0, 0.0, 1, 0, 1.0, 1.0, 1.0, -1.0},
        {"full correlation has no decorrelated part", 1.0, 1.0, 0.0, 1, 0, 1.0, 1.0, 0.0, 0.0},
        {"full correlation, slow path", 2.0, 1.0, 0.5, 1, 2, 3.0, 1.5, 0.0, 0.0},
        {"ratio 1 against correlation -1 cancels", 1.0, -1.0, 0.0, 1, 0, 0, 0, 0, 0},
        {"cancelling, rule 1", 1.0, -1.0, 1.0, 0, 1, 0, 0, 0, 0},
        {"cancelling, no normalisation", 1.0, -1.0, 0.0, 0, 2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The mix gain and limits keep their defaults. By the model above, no row depends on them.
        ChexCoefInputs in;
        in.codedFlag = c.flag;
        in.phaseFlagNot = c.rule;
        int32_t out[kChexCoefWords];
        wma_chex_band_coefs(chexMathQ22(c.a), chexMathQ22(c.b), chexMathQ22(c.c), in, out);
        EXPECT_NEAR(real(out[kChexGainFirst]), c.gainFirst, 1e-5) << c.name;
        EXPECT_NEAR(real(out[kChexGainOther]), c.gainOther, 1e-5) << c.name;
        EXPECT_NEAR(real(out[kChexMixFirst]), c.mixFirst, 1e-5) << c.name;
        EXPECT_NEAR(real(out[kChexMixOther]), c.mixOther, 1e-5) << c.name;
    }
}

TEST(ChexGainRepresentation, LevelsBecomeRatioCorrelationAndPhase) {
    struct Case {
        double e, g, y;
        int flag;
    };
    // For levels 2 and 1 the ratio is 2 and x is (4 - 4 - 1) / 4 = -0.25, so the correlation is
    // 0.25 and the phase half a turn. Levels 1 and 2 give the same x, but the cleared flag turns
    // it to 0.25; with y = 0.4 the correlation becomes 0.472.
    const Case cases[] = {{std::sqrt(2.0), std::sqrt(2.0), 0.0, 1},
                          {2.0, 1.0, 0.0, 1},
                          {1.0, 2.0, 0.4, 0},
                          {0.0, 1.0, 0.2, 1},
                          {1.0, 0.0, 0.0, 1},
                          {0.001, 3.0, 0.0, 1}};
    for (const Case& c : cases) {
        int32_t a = 0, b = 0, ph = 0;
        wma_chex_gains_to_params(chexMathQ22(c.e), chexMathQ22(c.g), chexMathQ22(c.y), c.flag, &a, &b, &ph);
        const double e = real(chexMathQ22(c.e)), g = real(chexMathQ22(c.g)), y = real(chexMathQ22(c.y));
        // A zero second level gives ratio 1.0 instead of a division by zero. A zero first level is
        // raised to the lower bound, so that 1 / a stays finite later on.
        const double wantA = chexMathQ22(c.g) == 0 ? 1.0 : std::clamp(e / g, 0.0019721985, 507.0);
        // Solves e * e + g * g + 2 * e * g * x = 4, the cosine rule for two parts whose sum has
        // length 2. If either level is zero there is nothing to solve, and x is 1.
        double x = (e != 0 && g != 0) ? (4 - e * e - g * g) / (2 * e * g) : 1.0;
        if (c.flag == 0) x = -x;
        EXPECT_NEAR(real(a), wantA, 1e-5 * std::max(1.0, wantA)) << c.e << " " << c.g;
        // Only the length is capped; the phase still comes from the uncapped pair. For x = 1 and y
        // = 0.2 the length 1.0198 becomes 1, while the phase stays at 0.197.
        EXPECT_NEAR(real(b), std::min(1.0, std::hypot(x, y)), 1e-5) << c.e << " " << c.g;
        EXPECT_NEAR(real(ph), std::atan2(y, x), 1e-5) << c.e << " " << c.g;
    }
}

TEST(ChexInterpolation, WeightsAndPhaseUnwrapping) {
    EXPECT_EQ(wma_chex_interp_weight(2, 4), kChexOne / 2);
    // The quotient is truncated, giving 1398101 rather than a rounded value.
    EXPECT_EQ(wma_chex_interp_weight(1, 3), (int64_t{1} << 22) / 3);
    // No tiles counted since the previous set: the new set applies in full.
    EXPECT_EQ(wma_chex_interp_weight(3, 0), kChexOne);
    EXPECT_EQ(wma_chex_interp_weight(3, -1), kChexOne);
    std::mt19937 gen(5);
    // The range is halved so that the difference between two values still fits in 32 bits.
    std::uniform_int_distribution<int32_t> value(-0x7EC00000 / 2, 0x7EC00000 / 2);
    std::uniform_int_distribution<int32_t> weight(0, kChexOne);
    for (int i = 0; i < 2000; ++i) {
        const int32_t s = value(gen), t = value(gen), w = weight(gen);
        const double want = s + (static_cast<double>(t) - s) * w / kChexMathQ22;
        EXPECT_NEAR(wma_chex_interpolate(s, t, w), want, 1.0 + 1e-4 * std::fabs(want));
    }
    // The phases are 6 apart, more than half a turn, so the lower one is raised by a full turn: -3
    // becomes 3.283 and the path to 3 is only 0.283 long. The lower value moves whether it is
    // start or target, and phases 1 apart are left alone.
    int32_t start = chexMathQ22(-3.0), target = chexMathQ22(3.0);
    wma_chex_unwrap_phase(&start, &target);
    EXPECT_EQ(target, chexMathQ22(3.0));
    EXPECT_EQ(start, chexMathQ22(-3.0) + kChexTwoPi);
    start = chexMathQ22(3.0);
    target = chexMathQ22(-3.0);
    wma_chex_unwrap_phase(&start, &target);
    EXPECT_EQ(start, chexMathQ22(3.0));
    EXPECT_EQ(target, chexMathQ22(-3.0) + kChexTwoPi);
    start = chexMathQ22(0.5);
    target = chexMathQ22(-0.5);
    wma_chex_unwrap_phase(&start, &target);
    EXPECT_EQ(start, chexMathQ22(0.5));
    EXPECT_EQ(target, chexMathQ22(-0.5));
}

TEST(ChexEnergyLimit, LimitsToTheTargetAndNeverAmplifies) {
    struct Case {
        int64_t coded, decorrelated;
        double scale, energy, want;
    };
    // With the energy at 1.0, the expected gain is the root of scale * coded / decorrelated,
    // capped at 1. In the third row that is the root of 0.25. A decorrelated energy of zero needs
    // no limit and must not be divided by.
    const Case cases[] = {
        {1000, 500, 1.0, 1.0, 1.0},    // within the target
        {1000, 4000, 1.0, 1.0, 0.5},   // four times over: half the amplitude
        {1000, 1000, 0.25, 1.0, 0.5},  // scale of a quarter
        {1000, 0, 1.0, 1.0, 1.0},
        {int64_t{1} << 50, int64_t{1} << 52, 1.0, 1.0, 0.5},  // past 32 bits: both shifted alike
        {int64_t{1} << 40, int64_t{1} << 60, 1.0, 1.0, 1.0 / 1024},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(
            real(wma_chex_energy_limit(c.coded, c.decorrelated, chexMathQ22(c.scale), chexMathQ22(c.energy))),
            c.want, 1e-3)
            << c.coded << " " << c.decorrelated;
    EXPECT_EQ(wma_chex_energy_limit(1000, 4000, chexMathQ22(1.0), -5), kChexOne);  // a negative target
    std::mt19937_64 gen(11);
    for (int i = 0; i < 5000; ++i) {
        // The random shift of 0 to 62 spreads the values over nearly all bit lengths instead of
        // clustering them near 2^63. An unshifted draw can also come out negative.
        const int64_t coded = static_cast<int64_t>(gen() >> (gen() % 63));
        const int64_t decorrelated = static_cast<int64_t>(gen() >> (gen() % 63));
        const int32_t scale = static_cast<int32_t>(gen() % (4u * kChexOne));
        const int32_t energy = static_cast<int32_t>(gen() % 0x7FFFFFFFu);
        EXPECT_LE(wma_chex_energy_limit(coded, decorrelated, scale, energy), kChexOne);
    }
}

TEST(ChexLayouts, BandCountsFromTheOptionWord) {
    // Bits 3 to 5 of the option word select the entry; the other bits set below must not change
    // it. For mode 2, option 5 gives the word 47 and 32 bands. This numbering differs from the
    // configuration index: option 0 allows 20 bands, while configuration 0 has 4.
    const int32_t mode2[8] = {20, 4, 8, 10, 16, 32, 40, 64};
    const int32_t mode3[8] = {1, 4, 8, 10, 12, 16, 20, 32};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(wma_chex_max_bands(2, i << 3 | 0x7u), mode2[i]) << i;
        EXPECT_EQ(wma_chex_max_bands(3, i << 3 | 0xC0u), mode3[i]) << i;
    }
    EXPECT_EQ(wma_chex_layout_tables(2).bandCounts[wma_chex_initial_config(2)], 20);
    EXPECT_EQ(wma_chex_layout_tables(3).bandCounts[wma_chex_initial_config(3)], 20);
}

TEST(ChexLayouts, SplitScaledLayoutsStayAscendingAndSumToTheSize) {
    for (int mode : {2, 3})
        for (int config = 0; config < 8; ++config)
            for (int flag : {0, 1})
                for (int size : {256, 512, 100, 2048, 64, 33}) {
                    // The buffer holds as many entries as the band limit of 64 passed with it.
                    std::vector<int32_t> w(64);
                    const int32_t n = wma_chex_layout_widths(mode, config, flag, size, 64, w.data());
                    const std::string where = "mode " + std::to_string(mode) + " config " +
                                              std::to_string(config) + " flag " + std::to_string(flag) +
                                              " size " + std::to_string(size);
                    ASSERT_EQ(n, wma_chex_layout_tables(mode).bandCounts[config]) << where;
                    const int32_t total = std::accumulate(w.begin(), w.begin() + n, 0);
                    EXPECT_LE(total, size) << where;
                    // Rounding may cost up to one coefficient per band, so the total can fall
                    // short by at most the band count.
                    EXPECT_GE(total, size - n) << where;
                    // Exact totals and ascending widths are required only at these two sizes.
                    if (size == 256 || size == 512) {
                        EXPECT_EQ(total, size) << where;
                        for (int k = 1; k < n; ++k) EXPECT_LE(w[k - 1], w[k]) << where << " band " << k;
                    }
                }
}

TEST(ChexLayouts, ScalingNeverRunsPastTheSize) {
    // Eight bands to 100 coefficients: the running conversion alone would give 101.
    std::vector<int32_t> w(64);
    // The widths add up to exactly 100. The first band comes out empty, so users of a layout have
    // to accept a width of zero.
    ASSERT_EQ(wma_chex_layout_widths(2, 1, 0, 100, 64, w.data()), 8);
    EXPECT_EQ(std::vector<int32_t>(w.begin(), w.begin() + 8),
              (std::vector<int32_t>{0, 1, 2, 3, 7, 12, 26, 49}));
    ASSERT_EQ(wma_chex_layout_widths(2, 0, 0, 100, 64, w.data()), 4);
    EXPECT_EQ(std::vector<int32_t>(w.begin(), w.begin() + 4), (std::vector<int32_t>{1, 5, 19, 75}));
}

TEST(ChexLayouts, ThirtyTwoBandsFromTheTwentyBandBase) {
    std::vector<int32_t> w(64), twice(64);
    int32_t baseCount = 0;
    const int16_t* base = nullptr;
    ASSERT_EQ(wma_chex_layout_widths(2, 5, 0, 256, 64, w.data(), &baseCount, &base), 32);
    EXPECT_EQ(baseCount, 20);
    EXPECT_EQ(base[19], 116);
    ASSERT_EQ(wma_chex_layout_widths(2, 5, 0, 512, 64, twice.data()), 32);
    // Doubling the size must double each width exactly, with no rounding in either layout.
    for (int k = 0; k < 32; ++k) EXPECT_EQ(twice[k], 2 * w[k]) << k;
    // A configuration beyond the stream's band limit is refused.
    EXPECT_EQ(wma_chex_layout_widths(2, 5, 0, 256, 20, w.data()), kWmaBadData);
    // Configurations run from 0 to 7, and a size of zero cannot be divided into bands. Both return
    // an error code in place of the band count.
    EXPECT_EQ(wma_chex_layout_widths(2, 8, 0, 256, 64, w.data()), kWmaBadData);
    EXPECT_EQ(wma_chex_layout_widths(2, 1, 0, 0, 64, w.data()), kWmaBadData);
}

TEST(ChexGroups, SpeakerMasksBecomeChannelGroups) {
    struct Case {
        uint32_t mask;
        std::vector<uint32_t> groups;
    };
    // Input bits are speaker positions, while output bits number the channels present, counted
    // from the lowest speaker. In 0x2002F, bits 0, 1, 2, 3, 5 and 17 are channels 0 to 5, so back
    // right is channel 4 (0x10) and top back right is channel 5 (0x20).
    const Case cases[] = {
        {0x3F, {0x3, 0x4, 0x8, 0x30}},         // 5.1
        {0x63F, {0x3, 0x4, 0x8, 0x30, 0xC0}},  // 5.1 with side speakers
        {0x800, {0x1}},                        // top centre alone
        {0x3, {0x3}},
        {0x104, {0x3}},                          // front and back centre pair up
        {0x801, {0x1, 0x2}},                     // left alone, top centre after it
        {0x2002F, {0x3, 0x4, 0x8, 0x10, 0x20}},  // back right without back left, top back right alone
        {0, {}},
    };
    for (const Case& c : cases) {
        // Each group holds at least one channel, so 32 entries are enough for any 32-bit mask.
        uint32_t out[32] = {};
        const int32_t n = wma_chex_groups_of_mask(c.mask, out);
        // The count is used directly as a length, so an empty mask has to return 0 and not a
        // negative status.
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.groups) << std::hex << c.mask;
    }
}

}  // namespace
}  // namespace codecpack::wma
