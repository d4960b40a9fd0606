// Band fills of the frequency extension against a double-precision model: copy and noise bands meet
// their targets sub-band by sub-band, a mixed band keeps the copy's strong coefficients and fills the
// rest with noise, a measured copy is scaled by the level it has once copied, noise offsets come from
// the decoder's own random source, and bands that cannot be filled as coded are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "WmaFexBandFill.h"
#include "WmaFexBandParams.h"

namespace codecpack::wma {
namespace {

// A refused fill is expected to return exactly this code. The literal is above the largest
// int32_t, so the cast is what turns it into the negative value that fill() is compared with.
constexpr int32_t kFexBandFillBad = static_cast<int32_t>(0x80040002u);

// Divides the mantissa by 2 to the power fracBits: a mantissa of 300 << 20 with 20 fraction bits
// gives 300, and 1 << 29 with 30 gives 0.5.
double fexBandFillValueOf(WmaFraction f) { return std::ldexp(static_cast<double>(f.mantissa), -f.fracBits); }

// A stand-in noise table: the twelve values the format gives and a filler with its stated statistics
// (root mean square about 1.024, within +-4.4, mean about 0.03), in Q27.
std::vector<int32_t> standInNoise() {
    // The seed is fixed, so each call returns the same table. The tests rely on this when they
    // build a second copy to compare with the one inside a Rig.
    std::vector<int32_t> t(1024);
    std::mt19937 rng(1024);
    std::normal_distribution<double> d(0.03, 1.024);
    // The clamp also guards the conversion: 4.4 in Q27 is about 590.6 million, well inside
    // int32_t, whereas an unbounded draw of 16 or more would overflow it.
    for (auto& v : t) v = static_cast<int32_t>(std::ldexp(std::clamp(d(rng), -4.4, 4.4), 27));
    const int32_t head[8] = {-248679088, -38011644,  -92417248, -27369986,
                             -222234064, -148056256, 150440560, 49309476};
    const int32_t tail[4] = {-49008736, -118741568, 213337392, -73456032};
    std::copy(std::begin(head), std::end(head), t.begin());
    std::copy(std::begin(tail), std::end(tail), t.end() - 4);
    return t;
}

// One channel of 1024 coefficients with 10 fraction bits: a coded part below 256, the band to fill
// above, and two sub-bands of 16 per band unless a case says otherwise.
struct Rig {
    // The context gets raw pointers into this object's own vectors and fields. A Rig must
    // therefore not be copied or moved once built, and a test may edit a vector or reassign it at
    // the same size, but must not grow it.
    Rig() : block(1024, 0), noise(standInNoise()) {
        std::mt19937 rng(9);
        // Raw values up to 2^18 with 10 fraction bits are coefficients between -256 and 256. The
        // block stays zero from 256 on, which matters because a nonzero destination is refused.
        std::uniform_int_distribution<int32_t> d(-(1 << 18), 1 << 18);
        for (int32_t i = 0; i < 256; ++i) block[static_cast<size_t>(i)] = d(rng);
        widths = {16, 16, 16, 16};
        perBand = {2, 2};
        // Fraction bits come first, then the mantissa. Band 0 has two sub-bands and so uses the
        // first two targets, 300 and 120.
        gains = {{20, 300 << 20}, {20, 120 << 20}, {20, 50 << 20}, {20, 80 << 20}};  // 300, 120, 50, 80
        gainB = {{30, 1 << 29}, {30, 1 << 29}};                                      // 0.5
        bandNorms.assign(4, {});
        noiseNorms.assign(4, {});
        significance.assign(769, 0);
        mode = {0, 0};
        normType = {kWmaFexNormP2, kWmaFexNormP2};
        sign = {1, 1};
        // For a copy band this is the position in the base where the source starts, so band 0
        // copies coefficients 40 to 71. In the noise case of the tile path it is added to the
        // running table position instead.
        valuesA = {40, 40};
        valuesB = {0, 0};
        c.extensionEnd = 1024;
        c.bandStart = 256;
        c.bandWidth = 32;
        c.rangeStart = 256;
        c.bandStarts = starts;
        c.subBandsPerBand = perBand.data();
        c.significance = significance.data();
        c.bandNorms = bandNorms.data();
        c.noiseNorms = noiseNorms.data();
        c.bandMode = mode.data();
        c.normType = normType.data();
        c.sign = sign.data();
        c.valuesA = valuesA.data();
        c.valuesB = valuesB.data();
        c.gains = gains.data();
        c.gainB = gainB.data();
        // Source and destination share one buffer, so a source that starts too close below the
        // band runs into it.
        c.base = block.data();
        c.noiseTable = noise.data();
        c.random = &random;
        c.write.bandWidths = widths.data();
        c.write.bandCount = 4;
        c.write.block = block.data();
        c.write.blockSize = 1024;
        c.write.accumulatedShift = &shift;
        c.fracBits = 10;
    }
    // The destination is worked out from bandStart at the time of the call, so a case may move the
    // band after construction and still get a matching pointer.
    int32_t fill(int32_t band = 0) {
        return fex_fill_band(c, band, block.data() + c.bandStart, WmaFraction{});
    }
    double at(int32_t i) const {
        return std::ldexp(static_cast<double>(block[static_cast<size_t>(i)]), -c.fracBits);
    }
    // Level of n coefficients in real units, the quantity that the targets are given in. n must
    // not be zero.
    double rms(int32_t from, int32_t n) const {
        double s = 0;
        for (int32_t i = from; i < from + n; ++i) s += at(i) * at(i);
        return std::sqrt(s / n);
    }

    std::vector<int32_t> block;
    std::vector<int32_t> noise;
    std::vector<int32_t> widths, perBand;
    std::vector<WmaFraction> gains, gainB, bandNorms, noiseNorms;
    std::vector<uint8_t> significance;
    std::vector<int32_t> mode, normType, sign, valuesA, valuesB;
    int32_t starts[4] = {256, 0, 0, 0};
    int32_t shift = 0;
    WmaFexRandom random;
    WmaFexFillContext c;
};

// Each norm type bends the source differently before scaling: P1 takes the signed square root, P2
// leaves it linear, P4 takes the signed square. A source value of -9 becomes -3, -9 or -81.
TEST(WmaFexBandFill, CopyBandsMeetTheirTargetsAndKeepTheSourceShape) {
    for (int32_t type : {kWmaFexNormP1, kWmaFexNormP2, kWmaFexNormP4}) {
        SCOPED_TRACE(type);
        Rig r;
        r.c.scaleFlag = 1;
        r.c.signFlag = 1;
        r.normType[0] = type;
        r.sign[0] = -1;
        // Raw mantissas are enough for the model, because dividing by the level of the same
        // sub-band cancels any common scale.
        const std::vector<int32_t> source(r.block.begin() + 40, r.block.begin() + 72);
        ASSERT_EQ(r.fill(), 0);
        EXPECT_EQ(r.c.bandStart, 256);  // restored after the sub-bands
        // One target is consumed per sub-band, so the index ends at 2, where the targets of the
        // next band begin.
        EXPECT_EQ(r.c.write.normIndex, 2);
        const int p = type == kWmaFexNormP1 ? 1 : type == kWmaFexNormP2 ? 2 : 4;
        for (int32_t k = 0; k < 2; ++k) {
            // The model: Y(x) scaled to the target's level.
            double sum = 0;
            for (int32_t i = 0; i < 16; ++i) {
                const double x = source[static_cast<size_t>(16 * k + i)];
                const double y = p == 1   ? std::copysign(std::sqrt(std::fabs(x)), x)
                                 : p == 4 ? std::copysign(x * x, x)
                                          : x;
                sum += y * y;
            }
            const double level = std::sqrt(sum / 16);
            for (int32_t i = 0; i < 16; ++i) {
                const double x = source[static_cast<size_t>(16 * k + i)];
                const double y = p == 1   ? std::copysign(std::sqrt(std::fabs(x)), x)
                                 : p == 4 ? std::copysign(x * x, x)
                                          : x;
                // The minus sign is the band's sign of -1. In sub-band 0, where the target is 300,
                // a coefficient at twice the level must come out as -600 if its source is
                // positive.
                const double want = -y / level * fexBandFillValueOf(r.gains[static_cast<size_t>(k)]);
                // The relative part covers rounding of the scale factor. The absolute part, about
                // two steps of 1/1024, covers coefficients close to zero.
                EXPECT_NEAR(r.at(256 + 16 * k + i), want, std::fabs(want) * 4e-3 + 2e-3) << k << " " << i;
            }
            EXPECT_NEAR(r.rms(256 + 16 * k, 16) / fexBandFillValueOf(r.gains[static_cast<size_t>(k)]), 1.0,
                        4e-3);
        }
    }
}

// The source offset of a noise band comes from the decoder's random source: an injected generator
// makes it reproducible, and a 769-wide band starts within the first 256 entries.
TEST(WmaFexBandFill, NoiseBandsUseTheDecodersRandomSource) {
    // Fills one noise band of 769 coefficients with the given generator and returns the result.
    // The parameter is a plain function pointer, so the generators passed in cannot capture
    // anything.
    auto fillWide = [](int32_t (*gen)(WmaFexRandom&)) {
        Rig r;
        r.widths = {769, 16, 16, 16};
        r.perBand = {1, 1};
        r.mode[0] = 1;
        r.c.bandWidth = 769;
        // The band cannot stay at 256, since 256 + 769 = 1025 is one past the block; from 200 it
        // ends at 969.
        r.c.bandStart = r.c.rangeStart = r.starts[0] = 200;
        // Coefficients 200 to 255 belong to the coded part that the constructor filled, and a band
        // is refused when its destination is not zero.
        std::fill(r.block.begin() + 200, r.block.end(), 0);
        r.c.skipValueOne = 1;
        r.random.next = gen;
        EXPECT_EQ(r.fill(), 0);
        return std::vector<int32_t>(r.block.begin() + 200, r.block.begin() + 200 + 769);
    };
    // The largest draw gives offset (32767 * 256) >> 15 = 255, the last one that fits: 255 + 768 =
    // 1023 is the final table entry.
    const auto top = [](WmaFexRandom&) { return 32767; };
    const auto low = [](WmaFexRandom&) { return 128; };  // offset (128 * 256) >> 15 = 1
    const std::vector<int32_t> a = fillWide(top);
    EXPECT_EQ(fillWide(top), a);
    const std::vector<int32_t> b = fillWide(low);
    EXPECT_NE(a, b);
    // The output follows the noise table from entry 255 (and 1): constant ratio to it.
    const std::vector<int32_t> noise = standInNoise();
    for (auto [out, offset] : {std::pair{a, 255}, std::pair{b, 1}}) {
        const double ratio = static_cast<double>(out[0]) / noise[static_cast<size_t>(offset)];
        for (int32_t i = 0; i < 769; i += 37)
            EXPECT_NEAR(
                static_cast<double>(out[static_cast<size_t>(i)]) / noise[static_cast<size_t>(offset + i)],
                ratio, std::fabs(ratio) * 2e-3 + 1e-3)
                << offset << " " << i;
    }
    // A default generator: two decoders reset alike draw alike.
    Rig r1;
    Rig r2;
    for (Rig* r : {&r1, &r2}) {
        r->mode[0] = 1;
        r->c.skipValueOne = 1;
        // Both sources start from the same seed, and the two blocks were built alike, so comparing
        // whole blocks afterwards shows any difference in the draws.
        wma_fex_random_reset(r->random, 5);
        ASSERT_EQ(r->fill(), 0);
    }
    EXPECT_EQ(r1.block, r2.block);
}

// The model splits each sub-band at 0.49 of its largest source magnitude. Coefficients above that
// must be a scaled copy, the others scaled noise, and each group is checked for its shape and its
// level.
TEST(WmaFexBandFill, MixedBandsKeepStrongCoefficientsAndFillTheRestWithNoise) {
    Rig r;
    r.mode[0] = 2;
    // Start of the noise in the table for this band.
    r.valuesB[0] = 100;
    const std::vector<int32_t> source(r.block.begin() + 40, r.block.begin() + 72);
    ASSERT_EQ(r.fill(), 0);
    const std::vector<int32_t> noise = standInNoise();
    for (int32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        double largest = 0;
        for (int32_t i = 0; i < 16; ++i)
            largest = std::max(largest, std::fabs(1.0 * source[static_cast<size_t>(16 * k + i)]));
        std::vector<int32_t> strong;
        std::vector<int32_t> weak;
        for (int32_t i = 0; i < 16; ++i)
            (std::fabs(1.0 * source[static_cast<size_t>(16 * k + i)]) > 0.49 * largest ? strong : weak)
                .push_back(i);
        // Both groups must have members, because their sizes are divisors below and their first
        // members set the reference ratios.
        ASSERT_FALSE(strong.empty());
        ASSERT_FALSE(weak.empty());
        const double E = static_cast<double>(strong.size());
        // Solves E * target + (16 - E) * 0.5 = 16 * gain, so the noise share is taken off what the
        // copy has to supply. With a gain of 300 and E = 8, the target is (4800 - 4) / 8 = 599.5.
        const double target = (fexBandFillValueOf(r.gains[static_cast<size_t>(k)]) * 16 - 0.5 * (16 - E)) / E;
        // The fill leaves the adjusted target in bandNorms, one entry per sub-band.
        EXPECT_NEAR(fexBandFillValueOf(r.bandNorms[static_cast<size_t>(k)]) / target, 1.0, 1e-3);
        double s = 0;
        double n = 0;
        const double ratio = r.at(256 + 16 * k + strong[0]) / source[static_cast<size_t>(16 * k + strong[0])];
        for (int32_t i : strong) {
            s += r.at(256 + 16 * k + i) * r.at(256 + 16 * k + i);
            EXPECT_NEAR(r.at(256 + 16 * k + i) / source[static_cast<size_t>(16 * k + i)], ratio,
                        std::fabs(ratio) * 3e-3);
        }
        // Noise is indexed by the coefficient's place in the band, not by counting weak ones:
        // coefficient 3 of sub-band 1 uses entry 100 + 16 + 3 = 119.
        const double noiseRatio =
            r.at(256 + 16 * k + weak[0]) / noise[static_cast<size_t>(100 + 16 * k + weak[0])];
        for (int32_t i : weak) {
            n += r.at(256 + 16 * k + i) * r.at(256 + 16 * k + i);
            EXPECT_NEAR(r.at(256 + 16 * k + i) / noise[static_cast<size_t>(100 + 16 * k + i)], noiseRatio,
                        std::fabs(noiseRatio) * 3e-2 + 1e-6);
        }
        EXPECT_NEAR(std::sqrt(s / E) / target, 1.0, 4e-3);
        // The tolerance is wider than for the copy because a level of 0.5 is just 512 steps of
        // 1/1024, so rounding weighs more.
        EXPECT_NEAR(std::sqrt(n / static_cast<double>(weak.size())) / 0.5, 1.0, 3e-2);
    }
}

TEST(WmaFexBandFill, MeasuredCopyScalesByTheLevelOfTheCopy) {
    Rig r;
    r.mode[0] = 4;
    r.c.thresholdType = 3;  // every nonzero coefficient counts
    const std::vector<int32_t> source(r.block.begin() + 40, r.block.begin() + 72);
    ASSERT_EQ(r.fill(), 0);
    EXPECT_EQ(r.c.write.normIndex, 2);
    for (int32_t k = 0; k < 2; ++k) {
        EXPECT_NEAR(r.rms(256 + 16 * k, 16) / fexBandFillValueOf(r.gains[static_cast<size_t>(k)]), 1.0, 4e-3)
            << k;
        // The level check alone would also accept a distorted copy. One ratio across the sub-band
        // shows that the source was scaled by a single factor.
        const double ratio = r.at(256 + 16 * k) / source[static_cast<size_t>(16 * k)];
        for (int32_t i = 0; i < 16; ++i)
            EXPECT_NEAR(r.at(256 + 16 * k + i) / source[static_cast<size_t>(16 * k + i)], ratio,
                        std::fabs(ratio) * 4e-3);
    }
}

TEST(WmaFexBandFill, LeftAloneWhenTheDecoderIsToldSo) {
    Rig r;
    r.c.skipRebuild = 1;
    const std::vector<int32_t> before = r.block;
    EXPECT_EQ(r.fill(), 0);
    EXPECT_EQ(r.block, before);
}

TEST(WmaFexBandFill, BandsThatCannotBeFilledAsCoded) {
    // writes says that the block may differ after the call, and the comparison with the earlier
    // contents is then left out. It is set for a successful fill and also for refusals that can
    // come after part of the band is written.
    struct Case {
        const char* name;
        void (*setUp)(Rig&);
        int32_t result;
        bool writes;
    };
    const std::vector<Case> cases = {
        {"source above the extension end", [](Rig& r) { r.valuesA[0] = 1000; }, kFexBandFillBad, false},
        {"band at or above the end: nothing to do", [](Rig& r) { r.c.extensionEnd = 256; }, 0, false},
        {"source overlapping the band", [](Rig& r) { r.valuesA[0] = 240; }, kFexBandFillBad, false},
        {"overlap allowed in own-start mode",
         [](Rig& r) {
             // The source would cover 240 to 271 and so reach 16 coefficients into the band at
             // 256.
             r.valuesA[0] = 240;
             r.c.ownStartMode = 1;
             r.c.write.mayOverwrite = 1;
         },
         0, true},
        {"unknown band mode", [](Rig& r) { r.mode[0] = 3; }, kFexBandFillBad, false},
        {"unknown norm type",
         [](Rig& r) {
             r.normType[0] = 5;
             r.c.scaleFlag = 1;
         },
         kFexBandFillBad, false},
        {"tile path: list not starting the range",
         [](Rig& r) {
             r.c.fromBase = 1;
             r.c.fixedBandCount = 1;
         },
         kFexBandFillBad, false},
        {"tile path: negative noise position",
         [](Rig& r) {
             // A running position of -1 is refused in itself, even though adding the band's value
             // of 40 would give the valid entry 39.
             r.c.fromBase = 1;
             r.mode[0] = 1;
             r.c.tileSize = r.c.sourceTileSize = 512;
             // Static, because the context keeps the pointer and fill() runs after this lambda has
             // returned.
             static int32_t bytes[2] = {-1, 0};
             r.c.bandBytes = bytes;
         },
         kFexBandFillBad, false},
        {"no noise table",
         [](Rig& r) {
             r.mode[0] = 1;
             r.c.noiseTable = nullptr;
         },
         kFexBandFillBad, false},
        {"mixed band without a significant coefficient",
         [](Rig& r) {
             r.mode[0] = 2;
             // With the whole source at zero no coefficient can count as strong, which would leave
             // E = 0 as the divisor in the target of a mixed band.
             for (int32_t i = 40; i < 72; ++i) r.block[static_cast<size_t>(i)] = 0;
             static std::vector<uint8_t> none(64, 0);
             r.c.eligibility = WmaFexEligibility{none.data(), 1, 0, 0};
         },
         kFexBandFillBad, false},
        {"a band reaching past the block",
         [](Rig& r) {
             r.mode[0] = 1;
             // The band would end at 1000 + 32 = 1032, beyond the 1024 coefficients of the block.
             r.c.bandStart = 1000;
             r.c.extensionEnd = 1024;
         },
         kFexBandFillBad, false},
        {"a filled destination", [](Rig& r) { r.block[260] = 7; }, kFexBandFillBad, true},
        {"more sub-bands than targets", [](Rig& r) { r.c.write.bandCount = 1; }, kFexBandFillBad, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.setUp(r);
        // Taken after setUp, since some cases edit the block themselves.
        const std::vector<int32_t> before = r.block;
        EXPECT_EQ(r.fill(), c.result);
        if (!c.writes) {
            EXPECT_EQ(r.block, before);
        }
    }
}

// In the tile path the noise position is carried in bandBytes from band to band, and reading wraps
// at the end of the 1024-entry table.
TEST(WmaFexBandFill, TilePathNoiseRunsOnThroughTheTable) {
    Rig r;
    r.c.fromBase = 1;
    r.c.tileSize = r.c.sourceTileSize = 512;
    r.mode[0] = 1;
    r.valuesA[0] = 10;
    int32_t bytes[2] = {1000, 0};
    r.c.bandBytes = bytes;
    ASSERT_EQ(r.fill(), 0);
    // The position advances by the full band width, two sub-bands of 16, and is stored without
    // wrapping: 1000 + 32 = 1032.
    EXPECT_EQ(bytes[0], 1032);
    // Offset 10 + 1000: the band reads entries 1010..1023 and then 0..17.
    const std::vector<int32_t> noise = standInNoise();
    // The ratio holds for the first sub-band alone, as the second has its own target. The wrap
    // falls inside it: i = 14 reads entry 0 and i = 15 reads entry 1.
    const double ratio = r.at(256) / noise[1010];
    for (int32_t i = 0; i < 16; ++i)
        EXPECT_NEAR(r.at(256 + i) / noise[static_cast<size_t>((1010 + i) % 1024)], ratio,
                    std::fabs(ratio) * 3e-3)
            << i;
}

}  // namespace
}  // namespace codecpack::wma
