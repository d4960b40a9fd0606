// Reconstruction of the enhancement layer against a double-precision model: band gains (fixed and
// through the nonlinear band table), range gains and scale, and the inverse channel transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaEnhReconstruct.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// Runs the band-gain, range-gain, scale and transform steps of the enhancement layer on small
// spectra of alternating sign and compares every position with a model worked out beside the call.
// The steps work in place, so each test copies its input first and feeds that copy to the model.
// ramp makes the input and db turns decibels into a factor, 20 giving 10. BandFixture wires a
// layer, a channel and its part together for the two band-gain tests; the range and transform
// tests set up their own data.
double db(double x) { return std::pow(10.0, x / 20.0); }

// Signs alternate and magnitudes run from scale to 7 x scale, so ramp(4, 100) is 100, -200, 300,
// -400. With a nonzero scale no value is zero, which the nonlinear test needs because its model
// divides by the magnitude.
std::vector<int32_t> ramp(int32_t n, int32_t scale) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = (i % 2 == 0 ? 1 : -1) * scale * (1 + i % 7);
    return v;
}

// The layer and the part hold plain pointers into this object's vectors, so a copied fixture would
// still point at the data of the first one. There is one more edge than there are values: band b
// runs from edges[b] up to, but not including, edges[b + 1].
struct BandFixture {
    WmaEnhancementLayer layer;
    WmaChannelState channel;
    WmaExtChannel part;
    std::vector<int16_t> edges{0, 8, 20, 40, 64};
    std::vector<int32_t> values{3, 5, 2, 4};
    std::vector<int32_t> coefficients;
    BandFixture(int32_t startIndex, int32_t scale) : coefficients(ramp(64, scale)) {
        layer.bandEdges = edges.data();
        layer.valueCount = 4;
        layer.startIndex = startIndex;
        layer.valueStep = 2;
        layer.layerQuantStep = 6;
        part.extensionCoefficients = coefficients.data();
        part.layerValues = values.data();
        part.layerValueMax = 5;
        part.stepModifierLayer = 1;
        channel.subframeSize = 64;
    }
    // The model of a band's level in decibels repeats the constructor's constants (modifier 1,
    // maximum 5, step 2, quantiser step 6), so both must change together. The values 3, 5, 2, 4
    // give 3, 7, 1 and 5 dB; as all four differ, a gain taken from the wrong band shows.
    double level(int32_t band) const { return 1 + (values[static_cast<size_t>(band)] - 5) * 2 + 6; }
};

// Bands wholly below the start index and positions from the limit on are left as they were.
TEST(WmaEnhReconstruction, FixedBandGainsFollowTheBandLevels) {
    // Both borders fall inside a band: start index 10 splits band 1 (8..19) and limit 50 splits
    // band 3 (40..63). Positions 8, 9 and 50..63 must stay as they were although the rest of their
    // bands is gained.
    BandFixture f(10, 1000);
    const std::vector<int32_t> before = f.coefficients;
    wma_enh_band_gains(f.layer, f.channel, f.part, 50, 0);
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t band = k < 8 ? 0 : k < 20 ? 1 : k < 40 ? 2 : 3;
        const double c = before[static_cast<size_t>(k)];
        const double expected = (k < 10 || k >= 50) ? c : c * db(f.level(band));
        EXPECT_NEAR(f.coefficients[static_cast<size_t>(k)], expected, std::fabs(expected) * 2e-5 + 1.0) << k;
    }
}

TEST(WmaEnhReconstruction, NonlinearBandTableScalesByMagnitude) {
    for (int32_t index = 0; index < 4; ++index) {
        BandFixture f(0, 3);  // magnitudes 3..21: inside and past the tables
        f.layer.bandTableFixed = 0;
        f.layer.bandTableIndex = index;
        // Comes after the two table settings and before the gains; the model below reads the table
        // and size found in the layer instead of keeping its own copy.
        wma_enh_choose_band_table(f.layer);
        const std::vector<int32_t> before = f.coefficients;
        wma_enh_band_gains(f.layer, f.channel, f.part, 64, 0);
        const int32_t* t = f.layer.bandTable;
        const int32_t size = f.layer.bandTableSize;
        for (int32_t k = 0; k < 64; ++k) {
            const int32_t band = k < 8 ? 0 : k < 20 ? 1 : k < 40 ? 2 : 3;
            const int64_t c = before[static_cast<size_t>(k)];
            const int64_t m = std::llabs(c);
            // Past its end the table goes on in a straight line with its last step as the slope:
            // with a size of 16, magnitude 18 gives t[15] + 3 x (t[15] - t[14]).
            const int64_t value =
                m < size ? t[m] : t[size - 1] + (m - size + 1) * (t[size - 1] - t[size - 2]);
            // value / m is an integer division done before the cast, so the factor is cut to a
            // whole number of 1/65536 units. Dividing as doubles would model a slightly different
            // gain.
            const double expected = c * db(f.level(band)) * static_cast<double>(value / m) / 65536.0;
            // The gained value is an integer before the table's factor: one unit of it is magnified.
            const double factor = static_cast<double>(value / m) / 65536.0;
            EXPECT_NEAR(f.coefficients[static_cast<size_t>(k)], expected,
                        std::fabs(expected) * 1e-4 + factor + 1.0)
                << "table " << index << " position " << k;
        }
    }
}

TEST(WmaEnhReconstruction, RangeGainsAndScale) {
    std::vector<int32_t> coefficients = ramp(32, 5000);
    const std::vector<int32_t> before = coefficients;
    // A pair holds the first and last position, both included, so these are 2..5 and 10..12.
    // Entries of -1 follow the last range here and in the list below.
    std::vector<int16_t> pairs{2, 5, 10, 12, -1, -1};
    std::vector<int32_t> list{1, 3, -1};
    WmaChannelState channel;
    WmaExtChannel part;
    part.extensionCoefficients = coefficients.data();
    part.rangePairs = pairs.data();
    part.rangeList = list.data();
    channel.subframeSize = 32;
    WmaEnhancementLayer layer;
    layer.rangesPerChannel = 1;
    layer.rangesAsBits = 0;
    layer.rangeStep = 2;
    wma_enh_range_gains(layer, channel, part);
    for (int32_t k = 0; k < 32; ++k) {
        const double c = before[static_cast<size_t>(k)];
        // The list values 1 and 3 stand for 14 and 10 dB: with a range step of 2, a value higher
        // by two means 4 dB less gain.
        const double expected = (k >= 2 && k <= 5) ? c * db(14) : (k >= 10 && k <= 12) ? c * db(10) : c;
        EXPECT_NEAR(coefficients[static_cast<size_t>(k)], expected, std::fabs(expected) * 2e-5 + 1.0) << k;
    }
    // The scale is about 0.1585 at headroom 0, and each unit of headroom halves it. Position 2
    // holds 15000 and becomes about 2377 at 0, 297 at 3 and 9509 at -2. Each round starts from a
    // fresh copy, since the gains above have already changed the first buffer.
    for (int32_t h : {0, 3, -2}) {
        std::vector<int32_t> c = before;
        part.extensionCoefficients = c.data();
        channel.stepHeadroom = h;
        wma_enh_range_scale(channel, part);
        for (int32_t k = 0; k < 32; ++k) {
            const double v = before[static_cast<size_t>(k)];
            const bool inRange = (k >= 2 && k <= 5) || (k >= 10 && k <= 12);
            const double expected = inRange ? v * 1361412608.0 / std::ldexp(1.0, 33 + h) : v;
            EXPECT_NEAR(c[static_cast<size_t>(k)], expected, 1.0) << "headroom " << h << " position " << k;
        }
    }
}

// The matrix is left unset, as the predefined type 1 is expected to work without one. bandOn
// entries beyond the given ones keep their defaults.
WmaChannelGroup sumDifference(std::vector<int32_t> bandOn) {
    WmaChannelGroup g;
    g.predefined = 1;
    g.transformType = 1;
    g.groupChannelCount = 2;
    for (size_t i = 0; i < bandOn.size(); ++i) g.bandOn[i] = bandOn[i];
    return g;
}

// Sum and difference where the band is on, 362/256 where it is off; nothing below the start index.
TEST(WmaEnhReconstruction, SumDifferenceFromTheStartIndex) {
    std::vector<int32_t> a = ramp(16, 100);
    std::vector<int32_t> b = ramp(16, 37);
    const std::vector<int32_t> a0 = a;
    const std::vector<int32_t> b0 = b;
    int32_t* channels[2] = {a.data(), b.data()};
    const int32_t edges[] = {0, 8, 16};
    // Start index 4 lies inside band 0, so positions 0..3 stay. At position 5 the inputs are -600
    // and -222, which give -378 in the first channel and -822 in the second.
    ASSERT_EQ(wma_enh_transform(sumDifference({1, 0}), channels, 2, edges, 2, 16, 4, nullptr), kWmaOk);
    for (size_t k = 0; k < 16; ++k) {
        if (k < 4) {
            EXPECT_EQ(a[k], a0[k]);
            EXPECT_EQ(b[k], b0[k]);
        } else if (k < 8) {
            EXPECT_EQ(a[k], a0[k] - b0[k]);
            EXPECT_EQ(b[k], a0[k] + b0[k]);
        } else {
            // The comparison is exact, so the rounding counts: the shift rounds towards minus
            // infinity. At position 9, -300 x 362 / 256 is -424.2 and must come out as -425, not
            // -424.
            EXPECT_EQ(a[k], static_cast<int32_t>((int64_t{a0[k]} * 362) >> 8));
            EXPECT_EQ(b[k], static_cast<int32_t>((int64_t{b0[k]} * 362) >> 8));
        }
    }
}

// A three-channel matrix against the model; with a mask, occupied positions stay and the start
// index no longer applies.
TEST(WmaEnhReconstruction, MatrixTransformPlainAndMasked) {
    const double m[3][3] = {{0.5, -0.25, 0.75}, {0.125, 0.9, -0.3}, {-0.6, 0.2, 0.4}};
    // Coefficients are stored row by row with 30 fractional bits, so 0.5 becomes 536870912. Row l
    // holds the weights that make output channel l.
    std::vector<int32_t> matrix(9);
    for (int i = 0; i < 9; ++i)
        matrix[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(m[i / 3][i % 3] * (1 << 30)));
    WmaChannelGroup group;
    group.groupChannelCount = 3;
    group.matrix = matrix.data();
    group.bandOn[0] = 1;
    group.bandOn[1] = 0;
    group.bandOn[2] = 1;
    const int32_t edges[] = {0, 8, 16, 32};
    const uint8_t mask[4] = {0x0F, 0x00, 0xFF, 0x01};  // positions 0-3, 16-23 and 24 occupied
    for (bool masked : {false, true}) {
        std::vector<std::vector<int32_t>> x = {ramp(32, 1000), ramp(32, -700), ramp(32, 333)};
        const auto x0 = x;
        int32_t* channels[3] = {x[0].data(), x[1].data(), x[2].data()};
        ASSERT_EQ(wma_enh_transform(group, channels, 3, edges, 3, 30, 6, masked ? mask : nullptr), kWmaOk);
        for (int32_t k = 0; k < 32; ++k) {
            const bool bandOn = k < 8 || (k >= 16 && k < 32);
            const bool busy = masked && ((mask[k >> 3] >> (k & 7)) & 1) != 0;
            const bool below = !masked && k < 6;
            // Without the mask this leaves positions 6, 7 and 16..29; with it, 4..7 and 25..29.
            // Band 1 is off and stays unscaled in both runs, unlike the off band of the sum and
            // difference test.
            const bool applies = bandOn && !busy && !below && k < 30;
            for (int l = 0; l < 3; ++l) {
                double expected = x0[static_cast<size_t>(l)][static_cast<size_t>(k)];
                if (applies) {
                    expected = 0;
                    // All inputs come from the saved copy, so a transform that reads a channel it
                    // has already overwritten fails. At position 6 the inputs 7000, -4900 and 2331
                    // give 3500 + 1225 + 1748.25 = 6473.25 in channel 0.
                    for (int j = 0; j < 3; ++j)
                        expected += x0[static_cast<size_t>(j)][static_cast<size_t>(k)] *
                                    (matrix[static_cast<size_t>(l * 3 + j)] / double(1 << 30));
                }
                EXPECT_NEAR(x[static_cast<size_t>(l)][static_cast<size_t>(k)], expected, 3.0)
                    << (masked ? "masked " : "plain ") << l << " " << k;
            }
        }
    }
    // One channel, or a predefined identity, is left alone.
    std::vector<int32_t> solo = ramp(8, 5);
    const std::vector<int32_t> solo0 = solo;
    int32_t* one[1] = {solo.data()};
    // The group still names three channels and has band 0 on, so it is the count of 1 passed here
    // that must keep the samples untouched.
    EXPECT_EQ(wma_enh_transform(group, one, 1, edges, 1, 8, 0, nullptr), kWmaOk);
    EXPECT_EQ(solo, solo0);
}

}  // namespace
}  // namespace codecpack::wma
