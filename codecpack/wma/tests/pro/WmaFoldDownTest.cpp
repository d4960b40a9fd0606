// The stereo fold-down design (output option 0x100) against double-precision formulas: the panning
// rows by speaker angle, the row gains, the three final rows, the phase-shift filter and the limiter
// constants; and a decoder set up with it, whose output is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaFoldDown.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

// Recomputes a fold-down design independently and compares the two. The parameterised test asks
// for the panning rows alone, then runs the whole design on the same mask. The 5.1 test rebuilds
// gains, matrix, taps and limiter values in double precision, then pushes samples through the
// filter using the state kept in the same design object. The last test moves up to a decoder: it
// builds one with the option set, checks that the design reached its context, and decodes one
// stream twice, with and without the option, so that the two frame counts can be compared.
constexpr double kFoldDownPi = 3.14159265358979323846;

struct PanCase {
    std::string name;
    int32_t channels;
    uint32_t mask;
    std::vector<int32_t> rowOfInput;  // the row each input lands on with weight 1
    bool noSurround;
};

void PrintTo(const PanCase& c, std::ostream* os) { *os << c.name; }

class WmaFoldDownPan : public ::testing::TestWithParam<PanCase> {};

TEST_P(WmaFoldDownPan, EachSpeakerOnItsRow) {
    const PanCase& pc = GetParam();
    std::vector<float> rows;
    ASSERT_EQ(wma_fold_down_pan(pc.channels, pc.mask, rows), kWmaOk);
    for (int32_t k = 0; k < pc.channels; ++k) {
        // The result is row-major with six rows whatever the input count, so stereo fills 12
        // entries and input 1 on row 1 sits at 1 * 2 + 1 = 3.
        for (int32_t r = 0; r < 6; ++r) {
            const float expected = r == pc.rowOfInput[static_cast<size_t>(k)] ? 1.0f : 0.0f;
            EXPECT_NEAR(rows[static_cast<size_t>(r * pc.channels + k)], expected, 1e-6)
                << "input " << k << " row " << r;
        }
    }
    WmaFoldDown d;
    ASSERT_EQ(wma_fold_down_design(d, pc.channels, pc.mask, 16, 44100, 1000), kWmaOk);
    EXPECT_EQ(d.noSurround, pc.noSurround ? 1 : 0);
    EXPECT_EQ(d.ready, 1);
}

// Inputs follow the set mask bits from the lowest up. 0x60F has bits 9 and 10 where 0x3F has bits
// 4 and 5, so its last two inputs still land on rows 4 and 5.
INSTANTIATE_TEST_SUITE_P(Masks, WmaFoldDownPan,
                         ::testing::Values(PanCase{"five_one", 6, 0x3F, {0, 1, 2, 3, 4, 5}, false},
                                           PanCase{"sides_as_backs", 6, 0x60F, {0, 1, 2, 3, 4, 5}, false},
                                           PanCase{"stereo", 2, 0x3, {0, 1}, true}),
                         [](const ::testing::TestParamInfo<PanCase>& info) { return info.param.name; });

TEST(WmaFoldDownDesign, FiveOneGainsRowsFilterAndLimiterFollowTheirFormulas) {
    WmaFoldDown d;
    ASSERT_EQ(wma_fold_down_design(d, 6, 0x3F, 16, 48000, 1000), kWmaOk);
    EXPECT_FLOAT_EQ(d.frontGain, 1.0f);
    EXPECT_FLOAT_EQ(d.centreGain, 1.0f);
    EXPECT_FLOAT_EQ(d.lfeGain, 1.0f);
    EXPECT_FLOAT_EQ(d.surroundGain, 1.0f);
    // As amplitudes, g is -3 dB (about 0.708) and f is -15 dB (about 0.178). Dividing by o, about
    // 2.594, gives a front weight near 0.386 and a centre weight near 0.273.
    const double g = std::pow(10.0, -0.15);
    const double f = std::pow(10.0, -0.75);
    const double o = g + g + 1 + f;
    const double left[6] = {1 / o, 0, g / o, f / o, 0, 0};
    const double right[6] = {0, 1 / o, g / o, f / o, 0, 0};
    const double back[6] = {0, 0, 0, 0, 0.5, 0.5};
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(d.matrix[static_cast<size_t>(k)], left[k], 1e-6) << k;
        EXPECT_NEAR(d.matrix[static_cast<size_t>(6 + k)], right[k], 1e-6) << k;
        EXPECT_NEAR(d.matrix[static_cast<size_t>(12 + k)], back[k], 1e-6) << k;
    }
    // The taps: antisymmetric with a zero centre, the windowed convolution scaled by 2g/o.
    ASSERT_EQ(d.taps.size(), 84u);
    // Index 40 is n = 0. There the terms for i and -i cancel, because s is even in i and 1 / j is
    // odd.
    EXPECT_FLOAT_EQ(d.taps[40], 0.0f);
    double magnitude = 0;
    for (int n = -40; n <= 40; ++n) {
        double sum = 0;
        for (int i = -80; i <= 80; ++i) {
            const int j = n - i;
            // j = 0 is skipped because the term divides by j. For other even j, q is zero, so just
            // the odd offsets contribute.
            if (j < -80 || j > 80 || j == 0) continue;
            const double s =
                i == 0 ? 1 / std::sqrt(2.0)
                       : std::sin(2 * kFoldDownPi * 0.35 * i) / (2 * kFoldDownPi * 0.35 * i) / std::sqrt(2.0);
            const double q = std::sin(kFoldDownPi * j / 2);
            sum += s * q * q * (2 / kFoldDownPi) / j;
        }
        // The window is 1 at n = 0 and falls to about 0.08 at n = 40 and n = -40.
        const double w = sum * (0.54 + 0.46 * std::cos(2 * kFoldDownPi * n / 81));
        // The sum of absolute taps bounds the filter's output for full-scale input, which the
        // ceiling below needs.
        magnitude += std::fabs(w);
        // Stored in reverse order.
        EXPECT_NEAR(d.taps[static_cast<size_t>(40 - n)], w * 2 * g / o, 1e-6) << n;
        EXPECT_NEAR(d.taps[static_cast<size_t>(40 - n)], -d.taps[static_cast<size_t>(40 + n)], 1e-7) << n;
    }
    const double p = 32767;
    // The ceiling never drops below 16-bit full scale, even if the worst-case sum is smaller.
    EXPECT_NEAR(d.ceiling, std::max(p, (g * magnitude * 2 + g + 1 + f) / 0.999 / o * p + 1), 0.01);
    EXPECT_FLOAT_EQ(d.threshold, static_cast<float>(p - 10));
    EXPECT_FLOAT_EQ(d.knee, static_cast<float>(0.92 * p));
    // At 48000 Hz the attack spans 4800 samples and gives about 0.000458; the release spans 24000
    // and gives about 0.0000917, so it moves five times more slowly.
    EXPECT_NEAR(d.attack, 1 - std::exp(-2.2 / (0.1 * 48000)), 1e-9);
    EXPECT_NEAR(d.release, 1 - std::exp(-2.2 / (0.5 * 48000)), 1e-9);
    EXPECT_EQ(d.blockSize, 1000);

    // An impulse through the filter gives its taps back, across two calls.
    std::vector<float> x(100, 0.0f);
    x[10] = 1.0f;
    // The filter works in place and must carry history between calls: the first call returns taps
    // 0 to 39, and the second returns 40 to 80 from an impulse it never saw.
    wma_fold_down_filter(d, x.data(), 50);
    wma_fold_down_filter(d, x.data() + 50, 50);
    for (int m = 0; m < 81; ++m)
        EXPECT_NEAR(x[static_cast<size_t>(10 + m)], d.taps[static_cast<size_t>(m)], 1e-7) << m;
}

TEST(WmaFoldDownDesign, RefusesWhatItCannotDesign) {
    WmaFoldDown d;
    EXPECT_EQ(wma_fold_down_design(d, 1, 0x4, 16, 44100, 1000), kWmaInvalidArg) << "one channel";
    EXPECT_EQ(wma_fold_down_design(d, 33, 0x3F, 16, 44100, 1000), kWmaInvalidArg) << "too many channels";
    // 0xFF names eight speakers for six channels.
    EXPECT_EQ(wma_fold_down_design(d, 6, 0xFF, 16, 44100, 1000), kWmaInvalidArg)
        << "more speakers than channels";
    EXPECT_EQ(wma_fold_down_design(d, 6, 0x3F, 16, 44100, 0), kWmaInvalidArg) << "no block";
    EXPECT_EQ(d.ready, 1);
}

// A decoder set up with the fold-down designs it and builds; its output is refused (the filtered
// fold-down is not applied at output).
TEST(WmaFoldDownDecoder, IsBuiltAndRefusesItsOutput) {
    test::ProStreamParams p;
    p.name = "fold";
    p.channels = 6;
    p.channelMask = 0x3F;
    p.frames = 4;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.sharedTiles = true;
    p.blockAlign = 8192;
    p.bytesPerSecond = 48000;
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(test::writeProStream(p, stream, error)) << error;
    test::FormatParams format = test::proFormat(p);
    format.outputOptions = 0x141;  // the fold-down, 16-bit output
    test::CoreRig rig(format);
    ASSERT_EQ(rig.build(), kWmaOk);
    ASSERT_NE(rig.context()->foldDown, nullptr);
    EXPECT_EQ(rig.context()->foldDownReady, 1);
    EXPECT_EQ(rig.context()->downmixRows, 3);
    // The output stage's rows: the design's, at 2^30.
    EXPECT_EQ(rig.context()->downmixMatrix[0][0],
              static_cast<int32_t>(
                  std::trunc(static_cast<double>(rig.context()->foldDown->matrix[0]) * 1073741824.0)));
    rig.source.bytes = stream.bytes;
    std::vector<uint8_t> pcm(1 << 18);
    uint32_t delivered = 0;
    // The limit ends the loop even if the decoder never reports that input has run out. Other
    // return codes are not checked here; the frame count decides.
    for (int calls = 0; calls < 1000; ++calls) {
        if (wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size())) ==
            kWmaNoInput)
            break;
        delivered += rig.format.lastOutputFrames;
    }
    EXPECT_EQ(delivered, 0u);

    // The same stream mixed down by the speaker matrix comes out.
    format.outputOptions = 0x41;
    format.outputChannelMask = 0x3;
    test::CoreRig plain(format);
    ASSERT_EQ(plain.build(), kWmaOk);
    plain.source.bytes = stream.bytes;
    delivered = 0;
    for (int calls = 0; calls < 1000; ++calls) {
        if (wma_core_decode(&plain.handle, &plain.format, pcm.data(), static_cast<uint32_t>(pcm.size())) ==
            kWmaNoInput)
            break;
        delivered += plain.format.lastOutputFrames;
    }
    // Frames from the same bytes show that the stream is decodable, so the zero above comes from
    // the fold-down option.
    EXPECT_GT(delivered, 2048u);
}

}  // namespace
}  // namespace codecpack::wma
