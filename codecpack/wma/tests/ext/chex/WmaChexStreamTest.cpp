// Hand-built channel-extension streams through the extension framework (headers read by the control
// layer, parameters by the channel extension, tiles reconstructed by the ring): a stereo stream whose second
// channel is not coded (one coded channel, two layout channels) is cut into extension tiles, its
// channel-extension parameters are written with stand-in quantiser codes and read by the decoder,
// and the tiles are transformed, mixed and overlap-added into both output channels. The parameters
// choose known gains, so the derived channel must come out as the coded one scaled by them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaChex.h"
#include "WmaChexMath.h"
#include "WmaChexTileRig.h"
#include "WmaChexWriter.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtDataWriter.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

using test::StandInCode;
using test::WmaBitWriter;

constexpr int32_t kChexStreamN = 1024;
constexpr int32_t kChexStreamFrames = 6;

int32_t chexStreamBaseSample(int64_t p) {
    return static_cast<int32_t>(
        std::lround(6000.0 * std::sin(0.031 * p) + 2500.0 * std::sin(0.173 * p + 1.0)));
}

// The band values every tile of the stream carries: level, ratio and phase indexes.
struct ChexStreamStreamCase {
    const char* name;
    int32_t level;  // quantA index at resolution 2 (1 dB a step)
    int32_t ratio;  // quantB index
    double gainFirst, gainOther;
};

void PrintTo(const ChexStreamStreamCase& c, std::ostream* os) { *os << c.name; }

// A stereo stream whose second channel is not coded: one coded channel, two layout channels.
struct StreamRig : test::ChexTileRig {
    StreamRig(const std::vector<uint8_t>& bytes, int32_t bits)
        : ChexTileRig(bytes, bits, kChexStreamN, 2, 1, 0x3) {}
};

int32_t chexStreamRunStream(StreamRig& rig, std::vector<int32_t>& out) {
    return rig.run(
        kChexStreamFrames, [](int32_t, int64_t p) { return chexStreamBaseSample(p); }, out);
}

// One frame's extension data: the frame and tile headers (channel extension on, configuration 4,
// 100 level steps, 11 ratio steps, 17 phase steps, equal tiles), then four coded tiles, each with every band
// at the given indexes (absolute levels, ratios by frequency prediction, phase steps of 0).
void chexStreamWriteFrame(WmaBitWriter& w, const StandInCode& absolute, const ChexStreamStreamCase& c,
                          int32_t ratioMax) {
    test::putFrameHeader(w, test::ExtFrameHeader{});
    test::putTwentyBandTileHeader(w);
    w.putBit(1);  // the channel-extension step runs
    for (int tile = 0; tile < 4; ++tile) {
        w.putBit(1);                // coded
        w.putBit(0);                // header bit
        test::putUniform(w, 2, 3);  // level: absolute
        w.putBit(1);                // ratio: frequency prediction
        test::putUniform(w, 2, 3);  // phase: absolute
        int32_t ratioPrediction = ratioMax;
        for (int band = 0; band < 20; ++band) {
            const int32_t magnitude = std::abs(c.level);
            test::putSymbol(w, absolute, magnitude >> 1);
            w.put(static_cast<uint32_t>(magnitude & 1), 1);
            if (magnitude != 0) w.putBit(c.level > 0);
            test::putBoundedUnary(w, -ratioPrediction, ratioMax - ratioPrediction, c.ratio - ratioPrediction);
            ratioPrediction = c.ratio;
            if (c.ratio != 0) w.putBit(0);  // phase step 0
        }
    }
}

std::vector<uint8_t> chexStreamWriteStream(const ChexStreamStreamCase& c, int32_t* bits) {
    WmaBitWriter w;
    StreamRig model({}, 0);
    WmaChexState& s = *wma_ext(model.audio()).chexState;
    s.levelResolution = 2;
    s.ratioIndex = 1;
    s.phaseIndex = 3;
    EXPECT_EQ(wma_chex_frame_setup(model.audio()), kWmaOk);
    for (int k = 0; k < kChexStreamFrames; ++k)
        chexStreamWriteFrame(w, model.codes().absolute, c, wma_ext(model.audio()).chexState->quantB.maxIndex);
    *bits = static_cast<int32_t>(w.bitCount());
    return w.bytes();
}

class ChexStream : public ::testing::TestWithParam<ChexStreamStreamCase> {};

TEST_P(ChexStream, DerivedChannelFollowsTheCodedOneByTheBandGains) {
    const ChexStreamStreamCase& c = GetParam();
    int32_t bits = 0;
    const std::vector<uint8_t> bytes = chexStreamWriteStream(c, &bits);
    StreamRig rig(bytes, bits);
    std::vector<int32_t> out;
    ASSERT_EQ(chexStreamRunStream(rig, out), kWmaOk);
    EXPECT_EQ(rig.consumed(), bits);
    // Past the first tiles (whose history and overlap start from silence) both channels follow the
    // base signal by their gains.
    const int32_t frames = static_cast<int32_t>(out.size()) / 2;
    ASSERT_GT(frames, 3 * kChexStreamN);
    const int32_t first = -kChexStreamN / 2;
    double worstFirst = 0, worstOther = 0;
    for (int32_t j = kChexStreamN; j < frames; ++j) {
        const double want = chexStreamBaseSample(first + j);
        worstFirst = std::max(worstFirst, std::fabs(out[2 * j] - c.gainFirst * want));
        worstOther = std::max(worstOther, std::fabs(out[2 * j + 1] - c.gainOther * want));
    }
    EXPECT_LE(worstFirst, 0.01 * 8500 * c.gainFirst + 4) << "coded channel";
    EXPECT_LE(worstOther, 0.01 * 8500 * c.gainOther + 4) << "derived channel";
}

// Seeded bit flips and truncations of the streams' parameter bits (a fixed number of runs): every run
// ends in success or a clear refusal, under ASan and UBSan, never a crash or a read past the bits.
TEST(ChexStreamMutation, DamagedParametersAreRefusedCleanly) {
    std::mt19937 gen(52);
    int refused = 0;
    for (const ChexStreamStreamCase& c :
         {ChexStreamStreamCase{"equal", 0, 10, 1, 1}, ChexStreamStreamCase{"louder", 6, 4, 1, 1}}) {
        int32_t bits = 0;
        const std::vector<uint8_t> bytes = chexStreamWriteStream(c, &bits);
        for (int iteration = 0; iteration < 60; ++iteration) {
            const std::vector<uint8_t> mutated = test::flipAndCut(bytes, gen, 4, 3);
            StreamRig rig(mutated, static_cast<int32_t>(8 * mutated.size()));
            std::vector<int32_t> out;
            const int32_t status = chexStreamRunStream(rig, out);
            EXPECT_TRUE(status == kWmaOk || status == kWmaBadData || status == kWmaFail)
                << std::hex << status << " run " << std::dec << iteration;
            refused += status != kWmaOk;
        }
    }
    EXPECT_GT(refused, 0);
}

// Level index 0 is a ratio of 1.0; index 6 at 1 dB a step is 10^(12/40) (about 2.0). The ratio index
// 10 of 11 steps is a correlation of 1.0 (no decorrelated part), so channel 0 gets 2(a + 1)/(a + 1/a
// + 2) and channel 1 2(1/a + 1)/(a + 1/a + 2) of the coded signal.
double chexStreamGainOf(double a, bool first) { return 2 * ((first ? a : 1 / a) + 1) / (a + 1 / a + 2); }
const double kChexStreamA6 = std::pow(10.0, 12 / 40.0);

INSTANTIATE_TEST_SUITE_P(
    Gains, ChexStream,
    ::testing::Values(ChexStreamStreamCase{"equal_levels", 0, 10, 1.0, 1.0},
                      ChexStreamStreamCase{"first_louder", 6, 10, chexStreamGainOf(kChexStreamA6, true),
                                           chexStreamGainOf(kChexStreamA6, false)},
                      ChexStreamStreamCase{"second_louder", -6, 10, chexStreamGainOf(1 / kChexStreamA6, true),
                                           chexStreamGainOf(1 / kChexStreamA6, false)}),
    [](const ::testing::TestParamInfo<ChexStreamStreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codecpack::wma
