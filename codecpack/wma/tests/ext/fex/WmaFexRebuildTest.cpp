// The frequency extension's level matching against a double-precision model: p-norm levels over a
// cyclic, masked source, the root mean square of significant positions, significance marks, the
// scaled write with its failure rules and its block-overflow shift, and the per-decoder random
// source of noise-band offsets.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "WmaFexRebuild.h"

namespace codecpack::wma {
namespace {

// Computes each level a second time in double precision and accepts the fixed-point result when it
// lies within a small relative tolerance. A coefficient stands for value * 2^-q and a WmaFraction
// for mantissa * 2^-fracBits, so both sides can be compared as plain numbers. The functions under
// test change what they are given: a source's cursor moves on, and a write advances the norm index
// and may lower the fraction bits of the whole block. A second pass over the same data therefore
// needs a new source or a cursor set back to its start.
constexpr int32_t kFexRebuildBad = static_cast<int32_t>(0x80040002u);

// The fraction bits come first in the braces used below: {31, 1 << 30} is 2^30 / 2^31 = 0.5.
double fexRebuildValueOf(WmaFraction f) { return std::ldexp(static_cast<double>(f.mantissa), -f.fracBits); }

// The standard fixes the generator's sequence but not how the distribution maps it, so the values
// can differ between standard libraries. Expectations must be computed from the returned vector,
// not written down as constants.
std::vector<int32_t> randomValues(size_t n, int32_t magnitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-magnitude, magnitude);
    std::vector<int32_t> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Y(x) of the norm type: sqrt|x|, x, x^2 with x's sign.
double shaped(double x, int p) {
    // The exponent is p / 2 with the sign kept: -9 becomes -3 for p = 1, and -3 becomes -9 for p =
    // 4.
    if (p == 1) return std::copysign(std::sqrt(std::fabs(x)), x);
    if (p == 4) return std::copysign(x * x, x);
    return x;
}

// rms of Y over the eligible positions of n values read from `start` with wrap.
double modelNorm(const std::vector<int32_t>& v, int32_t start, int32_t wrap, int32_t n, int p, int q,
                 const std::vector<bool>& eligible) {
    double sum = 0;
    int k = 0;
    int32_t c = start;
    for (int32_t i = 0; i < n; ++i) {
        const double x = std::ldexp(static_cast<double>(v[static_cast<size_t>(c)]), -q);
        // A wrap of 0 means a linear source, since the incremented index cannot equal 0. The step
        // comes before the eligibility test because masked positions use up source values too.
        if (++c == wrap) c = 0;
        if (!eligible[static_cast<size_t>(i)]) continue;
        // The square of the shaped value is |x|^p, so the result is the root of the mean of |x|^p
        // for all three norm types.
        sum += shaped(x, p) * shaped(x, p);
        ++k;
    }
    // With no eligible position the level is 0 instead of 0 / 0.
    return k == 0 ? 0.0 : std::sqrt(sum / k);
}

TEST(WmaFexRandomSource, FifteenBitsPerDecoderResetAndReplaceable) {
    WmaFexRandom a;
    WmaFexRandom b;
    wma_fex_random_reset(a, 7);
    wma_fex_random_reset(b, 7);
    std::set<int32_t> seen;
    std::vector<int32_t> first;
    for (int i = 0; i < 5000; ++i) {
        const int32_t r = wma_fex_random_next(a);
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        seen.insert(r);
        if (i < 10) first.push_back(r);
        // A second decoder drawing in between does not change the first one's sequence.
        wma_fex_random_next(b);
        wma_fex_random_next(b);
    }
    // 5000 uniform draws out of 32768 values would give about 4640 different ones, so 4000 leaves
    // room for chance but still catches a short cycle.
    EXPECT_GT(seen.size(), 4000u);
    wma_fex_random_reset(a, 7);
    for (int32_t want : first) EXPECT_EQ(wma_fex_random_next(a), want);
    WmaFexRandom fixed;
    // The generator is a replaceable function in the state itself, so a test can force an extreme
    // draw.
    fixed.next = [](WmaFexRandom&) { return 32767; };
    EXPECT_EQ(wma_fex_random_next(fixed), 32767);

    struct Case {
        int32_t r, width, offset;
    };
    // In the valid cases offset + width stays within 1024: width 769 leaves 256 places, where the
    // largest draw gives 255 and the half-way draw 16384 gives 128. Width 1024 leaves only offset
    // 0. Widths of 0 and 1025 are answered with -1.
    for (const Case& c : std::vector<Case>{{0, 769, 0},
                                           {32767, 769, 255},
                                           {16384, 769, 128},
                                           {32767, 1024, 0},
                                           {32767, 1, 1023},
                                           {32767, 1025, -1},
                                           {5, 0, -1}}) {
        EXPECT_EQ(wma_fex_noise_offset(c.r, c.width), c.offset) << c.r << " " << c.width;
    }
    // Every draw for a 769-wide band lands in 0..255 and fits the table.
    wma_fex_random_reset(a);
    for (int i = 0; i < 2000; ++i) {
        const int32_t o = wma_fex_noise_offset(wma_fex_random_next(a), 769);
        ASSERT_GE(o, 0);
        ASSERT_LE(o, 255);
    }
}

TEST(WmaFexLevels, PNormsMatchTheModelOverACyclicMaskedSource) {
    struct Case {
        const char* name;
        int p, q;
        int32_t magnitude, n, start, wrap;
        bool masked;
    };
    // Full scale with 27 fraction bits is just under 16, and its square of nearly 256 no longer
    // fits 32 bits at that precision. The last case wraps twice: from 50 it reads 10 values to the
    // end of the 60, then all 60, then 7 more.
    const std::vector<Case> cases = {
        {"p2 loud", 2, 20, 1 << 28, 64, 0, 0, false},
        {"p2 quiet", 2, 20, 300, 64, 0, 0, false},
        {"p1", 1, 20, 1 << 24, 40, 0, 0, false},
        {"p4", 4, 20, 1 << 24, 40, 0, 0, false},
        {"p4 full scale", 4, 27, 0x7FFFFFFF, 33, 0, 0, false},
        {"p2 wrapped", 2, 27, 1 << 27, 100, 90, 120, false},
        {"p2 masked", 2, 20, 1 << 22, 64, 0, 0, true},
        {"p1 masked and wrapped", 1, 27, 1 << 26, 77, 50, 60, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int32_t> v = randomValues(256, c.magnitude, 11);
        std::vector<uint8_t> mask(64, 0);
        std::vector<bool> eligible(static_cast<size_t>(c.n), true);
        WmaFexEligibility e;
        if (c.masked) {
            e.mask = mask.data();
            e.maskedMode = 1;
            // Mask bits are addressed by bandStart + i, lowest bit first, so position 0 is bit 5
            // of byte 0 and position 3 is bit 0 of byte 1. A start that is not a multiple of 8
            // makes the band cross bytes unevenly.
            e.bandStart = 5;
            for (int32_t i = 0; i < c.n; ++i) {
                eligible[static_cast<size_t>(i)] = i % 3 != 1;
                if (eligible[static_cast<size_t>(i)])
                    mask[static_cast<size_t>((5 + i) / 8)] |= static_cast<uint8_t>(1u << ((5 + i) % 8));
            }
        }
        WmaFexSource s{v.data(), c.wrap, c.start};
        const WmaFraction got = fex_source_norm(s, e, c.n, c.p, c.q);
        const double want = modelNorm(v, c.start, c.wrap, c.n, c.p, c.q, eligible);
        EXPECT_NEAR(fexRebuildValueOf(got) / want, 1.0, 2e-3);
        // The cursor moves by n whatever the mask says: 90 + 100 with wrap 120 ends at 70, and 50
        // + 77 with wrap 60 ends at 7.
        const int32_t expectEnd = c.wrap > 0 ? (c.start + c.n) % c.wrap : c.start + c.n;
        EXPECT_EQ(s.cursor, expectEnd);
    }
    // Nothing eligible, or silence: {0, 0}.
    const std::vector<int32_t> zeros(16, 0);
    WmaFexSource s{zeros.data(), 0, 0};
    EXPECT_EQ(fex_source_norm(s, WmaFexEligibility{}, 16, 2, 20), (WmaFraction{0, 0}));
    const std::vector<int32_t> v = randomValues(16, 1000, 3);
    std::vector<uint8_t> empty(8, 0);
    WmaFexEligibility none{empty.data(), 1, 0, 0};
    WmaFexSource t{v.data(), 0, 0};
    EXPECT_EQ(fex_source_norm(t, none, 16, 2, 20), (WmaFraction{0, 0}));
    // Mirror mode ignores the mask.
    none.mirrorMode = 1;
    // The source is linear and holds 16 values, so a cursor left at 16 would make the next call
    // read past the end.
    t.cursor = 0;
    EXPECT_NE(fex_source_norm(t, none, 16, 2, 20).mantissa, 0);
}

TEST(WmaFexLevels, SignificanceMarksAndTheirLevel) {
    // The values sit around the thresholds: types 0 and 1 divide between 239 and 500, type 2
    // between 115 and 116, and type 3 marks whatever is not zero.
    const std::vector<int32_t> v = {1000, -500, 239, 0, -115, 116, 1, -1000};
    struct Case {
        int type;
        std::vector<uint8_t> marks;
    };
    for (const Case& c : std::vector<Case>{{0, {1, 1, 0, 0, 0, 0, 0, 1}},
                                           {1, {1, 1, 0, 0, 0, 0, 0, 1}},
                                           {2, {1, 1, 1, 0, 0, 1, 0, 1}},
                                           {3, {1, 1, 1, 0, 1, 1, 1, 1}}}) {
        WmaFexSource s{v.data(), 0, 0};
        // The filler 9 is neither mark, so a position the function fails to write shows up in the
        // comparison.
        std::vector<uint8_t> flags(8, 9);
        int32_t eligible = 0;
        const int32_t marked =
            fex_mark_significant(s, WmaFexEligibility{}, c.type, 8, flags.data(), eligible);
        EXPECT_EQ(flags, c.marks) << c.type;
        EXPECT_EQ(marked, static_cast<int32_t>(std::count(c.marks.begin(), c.marks.end(), 1)));
        EXPECT_EQ(eligible, 8);
    }
    // An all-zero band: every eligible position is significant.
    const std::vector<int32_t> zeros(8, 0);
    // Read from the lowest bit, the mask makes positions 0, 2, 4, 5 and 7 eligible.
    std::vector<uint8_t> mask = {0b10110101};
    WmaFexEligibility e{mask.data(), 1, 0, 0};
    WmaFexSource z{zeros.data(), 0, 0};
    std::vector<uint8_t> flags(8);
    int32_t eligible = 0;
    EXPECT_EQ(fex_mark_significant(z, e, 0, 8, flags.data(), eligible), 5);
    EXPECT_EQ(eligible, 5);
    EXPECT_EQ(flags, (std::vector<uint8_t>{1, 0, 1, 0, 1, 1, 0, 1}));
    // The inversion takes no mask, so the ineligible positions 1, 3 and 6 come out set. The result
    // 3 is the number of flags set afterwards.
    EXPECT_EQ(fex_invert_flags(flags.data(), 8), 3);
    EXPECT_EQ(flags, (std::vector<uint8_t>{0, 1, 0, 1, 0, 0, 1, 0}));

    // The rms of the flagged positions against the model.
    const std::vector<int32_t> r = randomValues(200, 1 << 26, 5);
    std::vector<uint8_t> f(200);
    for (size_t i = 0; i < f.size(); ++i) f[i] = i % 4 == 0 ? 1 : 0;
    WmaFexSource s{r.data(), 0, 0};
    const WmaFraction got = fex_significant_rms(s, WmaFexEligibility{}, f.data(), 200, 27);
    double sum = 0;
    for (size_t i = 0; i < r.size(); i += 4) sum += std::pow(std::ldexp(static_cast<double>(r[i]), -27), 2);
    // The mean is over the 50 flagged positions; dividing by all 200 would halve the level.
    EXPECT_NEAR(fexRebuildValueOf(got) / std::sqrt(sum / 50), 1.0, 2e-3);
}

// The state points into the rig's own vectors and shift, so a copied rig would still work on the
// original's data. The two targets are 768 and 512.
struct WriteRig {
    explicit WriteRig(int32_t width)
        : widths{width, width}, targets{{20, 3 << 28}, {20, 1 << 29}}, block(64, 0) {
        state.targets = targets.data();
        state.bandWidths = widths.data();
        state.bandCount = 2;
        state.block = block.data();
        state.blockSize = 64;
        state.accumulatedShift = &shift;
    }
    std::vector<int32_t> widths;
    std::vector<WmaFraction> targets;
    std::vector<int32_t> block;
    int32_t shift = 0;
    WmaFexWriteState state;
};

TEST(WmaFexLevels, ScaledWritesMatchTheirTargets) {
    for (int p : {1, 2, 4}) {
        SCOPED_TRACE(p);
        WriteRig rig(16);
        const std::vector<int32_t> src = randomValues(16, 1 << 20, 17 + static_cast<uint32_t>(p));
        WmaFexSource ns{src.data(), 0, 0};
        // The source has the destination's fraction bits, as in a band fill.
        const WmaFraction norm = fex_source_norm(ns, WmaFexEligibility{}, 16, p, 10);
        WmaFexWrite w;
        w.destination = rig.block.data() + 32;
        w.n = 16;
        w.p = p;
        w.sign = -1;
        w.sourceNorm = norm;
        // The gain divides the target, so the written level is 768 / 0.5 = 1536.
        w.gain = {31, 1 << 30};  // 0.5
        WmaFexSource s{src.data(), 0, 0};
        int32_t n = 10;  // destination fraction bits
        ASSERT_EQ(fex_scaled_write(rig.state, w, s, WmaFexEligibility{}, n), 0);
        EXPECT_EQ(n, 10);
        // A finished band uses up its target, and the next write would take targets[1].
        EXPECT_EQ(rig.state.normIndex, 1);
        const double target = fexRebuildValueOf(rig.targets[0]) / 0.5;
        const double modelRms = modelNorm(src, 0, 0, 16, p, 10, std::vector<bool>(16, true));
        double sum = 0;
        for (int32_t i = 0; i < 16; ++i) {
            const double want =
                -shaped(std::ldexp(static_cast<double>(src[static_cast<size_t>(i)]), -10), p) * target /
                modelRms;
            const double got = std::ldexp(static_cast<double>(rig.block[static_cast<size_t>(32 + i)]), -10);
            // The absolute part allows about two units of 2^-10, which matters for values near
            // zero, where a relative tolerance alone would be too tight.
            EXPECT_NEAR(got, want, std::fabs(want) * 3e-3 + 2e-3) << i;
            sum += got * got;
        }
        // The written band has the target level.
        EXPECT_NEAR(std::sqrt(sum / 16) / target, 1.0, 3e-3);
    }
}

TEST(WmaFexLevels, ScaledWriteRefusals) {
    const std::vector<int32_t> src = randomValues(16, 1 << 20, 2);
    struct Case {
        const char* name;
        int32_t filled;  // a destination value left in position 3
        int32_t strictHoles, mayOverwrite, normIndex, width;
        int32_t result;
    };
    // Each refusal differs from a passing case in one respect. mayOverwrite lets a filled position
    // pass, but strictHoles overrules it. A norm index of 2 is past the two bands, and a band
    // width of 12 disagrees with the 16 values to write.
    const std::vector<Case> cases = {
        {"empty band", 0, 0, 0, 0, 16, 0},
        {"filled position", 5, 0, 0, 0, 16, kFexRebuildBad},
        {"filled, own start", 5, 0, 1, 0, 16, 0},
        {"filled, strict holes", 5, 1, 1, 0, 16, kFexRebuildBad},
        {"target past the bands", 0, 0, 0, 2, 16, kFexRebuildBad},
        {"width differs", 0, 0, 0, 0, 12, kFexRebuildBad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRig rig(c.width);
        rig.state.strictHoles = c.strictHoles;
        rig.state.mayOverwrite = c.mayOverwrite;
        rig.state.normIndex = c.normIndex;
        rig.block[3] = c.filled;
        WmaFexWrite w;
        w.destination = rig.block.data();
        w.n = 16;
        w.sourceNorm = {20, 1 << 20};
        WmaFexSource s{src.data(), 0, 0};
        int32_t n = 10;
        EXPECT_EQ(fex_scaled_write(rig.state, w, s, WmaFexEligibility{}, n), c.result);
    }
}

// The copy source lies in the same block (lower coefficients), so the shift lowers it too.
TEST(WmaFexLevels, AnOverflowingValueShiftsTheWholeBlockDown) {
    WriteRig rig(4);
    // With 20 fraction bits a 32-bit value stays below 2^11, and 2^30 needs the fraction bits to
    // go down to 0. There 3 << 20 becomes 3 and the source's 1 << 20 becomes 1, both still exact.
    rig.targets[0] = {0, 1 << 30};  // 2^30: far above what 20 fraction bits hold
    for (int32_t i = 0; i < 8; ++i) rig.block[static_cast<size_t>(i)] = i % 2 == 0 ? 1 << 20 : -(1 << 20);
    rig.block[20] = 3 << 20;
    WmaFexWrite w;
    w.destination = rig.block.data() + 40;
    w.n = 4;
    w.sourceNorm = {20, 1 << 20};  // 1.0
    w.gain = kWmaFracOne;
    WmaFexSource s{rig.block.data(), 0, 0};
    int32_t n = 20;
    ASSERT_EQ(fex_scaled_write(rig.state, w, s, WmaFexEligibility{}, n), 0);
    EXPECT_LT(n, 20);
    // The accumulated shift receives the change in fraction bits, so it is negative when the block
    // is lowered.
    EXPECT_EQ(rig.shift, n - 20);
    // The other coefficients keep their value in the new fraction bits; the band has the target.
    EXPECT_NEAR(std::ldexp(static_cast<double>(rig.block[20]), -n), 3.0, 1e-6);
    for (int32_t i = 0; i < 4; ++i) {
        const double got = std::ldexp(static_cast<double>(rig.block[static_cast<size_t>(40 + i)]), -n);
        EXPECT_NEAR(got / std::ldexp(i % 2 == 0 ? 1.0 : -1.0, 30), 1.0, 1e-3) << i;
    }
}

TEST(WmaFexLevels, ThirdBandsScaleFromBinZero) {
    std::vector<int32_t> c(12, 1000);
    const std::vector<int32_t> widths = {4, 4, 8};
    // The gains are 0.5, 1/16 and 0.5. The widths add up to 16, so the third band is cut off at
    // the 12 coefficients, and 1000 / 16 = 62.5 is stored as 62.
    const std::vector<WmaFraction> gains = {{30, 1 << 29}, {34, 1 << 30}, {31, 1 << 30}};
    fex_scale_third_bands(c.data(), 12, widths.data(), gains.data(), 3);
    EXPECT_EQ(c, (std::vector<int32_t>{500, 500, 500, 500, 62, 62, 62, 62, 500, 500, 500, 500}));
}

}  // namespace
}  // namespace codecpack::wma
