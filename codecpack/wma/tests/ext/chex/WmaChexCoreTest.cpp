// Hand-built channel-extension streams through the decoder's core entry points: the Pro writer makes
// a stream of one coded channel laid out as stereo, whose tile extension data carry the frame and tile
// headers and the channel-extension parameters of every extension tile (written with stand-in quantiser
// codes). With the stand-ins in the table set the decoder rebuilds the second channel from the first by
// the band gains the parameters choose; with the built-in tables (and through the exported adapter,
// whose getter has only those) the extension data are passed over and the base layer plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "WmaCodes.h"
#include "WmaExtCoreRig.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

using test::ChexStreamCase;
using test::decodeAdapter;
using test::decodeCore;
using test::extStandIns;
using test::Pcm;
using test::relativeError;
using test::rms;
using test::writeChexStream;

using ChexCoreStreamCase = ChexStreamCase;
const double kChexCoreA6 = std::pow(10.0, 12 / 40.0);
double chexCoreGainOf(double a, bool first) { return test::chexGainOf(a, first); }

class WmaChexCoreStream : public ::testing::TestWithParam<ChexCoreStreamCase> {};

TEST_P(WmaChexCoreStream, TheSecondChannelIsRebuiltFromTheFirstByTheBandGains) {
    const ChexCoreStreamCase& c = GetParam();
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeChexStream(c, 71, stream, error)) << error;

    Pcm base;
    std::vector<int32_t> baseResults;
    ASSERT_TRUE(decodeCore(stream, nullptr, base, baseResults, error)) << error;
    Pcm ours;
    std::vector<int32_t> results;
    ASSERT_TRUE(decodeCore(stream, &extStandIns().set, ours, results, error)) << error;
    for (int32_t rc : results) EXPECT_EQ(rc, kWmaOk);

    // The base layer alone: one coded channel, the second silent.
    ASSERT_GT(base.frames(), 8 * 2048);
    EXPECT_GT(rms(base, 0, 0, base.frames()), 100.0);
    EXPECT_EQ(rms(base, 1, 0, base.frames()), 0.0);

    // With the extension both channels follow the base layer by their gains, in step with it, once
    // the first tiles (whose overlap and history start from silence) are out.
    // The ring hands out the same samples, short of at most the end of its last tile (whose second
    // half no later tile overlaps).
    EXPECT_LE(ours.frames(), base.frames());
    EXPECT_GE(ours.frames(), base.frames() - 64);
    const long frames = std::min(ours.frames(), base.frames());
    ASSERT_GT(frames, 6 * 2048) << "ours " << ours.frames() << ", base " << base.frames();
    const long from = 2 * 2048;
    EXPECT_LT(relativeError(ours, 0, base, c.gainFirst, from, frames), 0.02) << "coded channel";
    EXPECT_LT(relativeError(ours, 1, base, c.gainOther, from, frames), 0.02) << "derived channel";
}

// Through the exported table: its getter has only the built-in tables, so the extension data are passed
// over and the stream plays its base layer, as the core does with those tables.
TEST(WmaChexCoreAdapter, TheBaseLayerPlaysWithTheExtensionPassedOver) {
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(writeChexStream(ChexCoreStreamCase{"first_louder", 6, 10, 1, 1}, 72, stream, error)) << error;
    Pcm base;
    std::vector<int32_t> results;
    ASSERT_TRUE(decodeCore(stream, nullptr, base, results, error)) << error;
    Pcm played;
    ASSERT_TRUE(decodeAdapter(stream.asf, played, error)) << error;
    // The adapter lays the stream out as its source says (one channel): the base layer's channel 0.
    ASSERT_GE(played.channels, 1);
    ASSERT_GT(base.frames(), 8 * 2048);
    ASSERT_EQ(played.frames(), base.frames());
    // Its one channel is the stereo layout folded down: half the sum of the two.
    ASSERT_EQ(played.channels, 1);
    long differing = 0;
    for (long j = 0; j < base.frames(); ++j)
        differing += std::abs(2 * played.at(j, 0) - (base.at(j, 0) + base.at(j, 1))) > 2;
    EXPECT_EQ(differing, 0);
    EXPECT_GT(rms(played, 0, 0, played.frames()), 50.0);
}

// Seeded bit flips and truncations of the extension data of every frame (a fixed number of runs),
// decoded through the core with the stand-ins: every run ends (the decoder asks for more input), every
// damaged frame is refused and dropped, and ASan/UBSan see no fault.
TEST(WmaChexCoreMutation, DamagedExtensionDataNeverCrashes) {
    std::mt19937 gen(50);
    // The writer's own start trim, and trims short enough for tiles before the first frame's.
    struct Case {
        ChexCoreStreamCase values;
        int32_t startTrim;
    };
    const Case cases[] = {{{"equal", 0, 10, 1, 1}, -1},
                          {{"louder", 6, 4, 1, 1}, -1},
                          {{"louder", 6, 4, 1, 1}, 0},
                          {{"equal", 0, 10, 1, 1}, 1001}};
    int damaged = 0;
    for (const Case& c : cases) {
        test::ProStream clean;
        std::string error;
        ASSERT_TRUE(writeChexStream(c.values, 73, clean, error, {c.startTrim, -1})) << error;
        for (int iteration = 0; iteration < 40; ++iteration) {
            test::ProStream mutated;
            ASSERT_TRUE(test::writeDamagedExtension(clean, gen, mutated, error)) << error;
            Pcm out;
            std::vector<int32_t> results;
            ASSERT_TRUE(decodeCore(mutated, &extStandIns().set, out, results, error))
                << error << " run " << iteration;
            for (int32_t rc : results) damaged += rc != kWmaOk;
            EXPECT_LE(out.frames(), 16 * 2048);
        }
    }
    SUCCEED() << damaged << " decode calls reported damage";
}

INSTANTIATE_TEST_SUITE_P(
    Gains, WmaChexCoreStream,
    ::testing::Values(ChexCoreStreamCase{"equal_levels", 0, 10, 1.0, 1.0},
                      ChexCoreStreamCase{"first_louder", 6, 10, chexCoreGainOf(kChexCoreA6, true),
                                         chexCoreGainOf(kChexCoreA6, false)},
                      ChexCoreStreamCase{"second_louder", -6, 10, chexCoreGainOf(1 / kChexCoreA6, true),
                                         chexCoreGainOf(1 / kChexCoreA6, false)}),
    [](const ::testing::TestParamInfo<ChexCoreStreamCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codecpack::wma
