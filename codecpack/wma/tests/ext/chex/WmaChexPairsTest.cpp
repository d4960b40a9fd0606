// A hand-built 5.1 channel-extension stream with two channel pairs: the front pair and the back pair
// each code one channel and rebuild the other, each by its own row of band values; the centre and
// low-frequency channels are groups of their own and keep their coded signals. The extension data are
// read by the control layer and the channel extension, the tiles reconstructed by the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaChex.h"
#include "WmaChexTileRig.h"
#include "WmaChexWriter.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtDataWriter.h"

namespace codecpack::wma {
namespace {

using test::StandInCode;
using test::WmaBitWriter;

constexpr int32_t kChexPairsN = 1024;
constexpr int32_t kChexPairsFrames = 6;
constexpr int32_t kChannels = 6;
constexpr int32_t kRatioMax = 10;  // quantB's largest index at ratio resolution 1: a correlation of 1.0

// Each coded channel's own base signal.
int32_t chexPairsBaseSample(int32_t channel, int64_t p) {
    const double f = 0.021 + 0.013 * channel;
    return static_cast<int32_t>(
        std::lround(5000.0 * std::sin(f * p) + 2000.0 * std::sin(0.17 * p + channel)));
}

double chexPairsGainOf(double a, bool first) { return 2 * ((first ? a : 1 / a) + 1) / (a + 1 / a + 2); }

// 5.1 with two channel pairs: channels 1 and 5 are rebuilt, four channels are coded.
struct PairsRig : test::ChexTileRig {
    PairsRig(const std::vector<uint8_t>& bytes, int32_t bits)
        : ChexTileRig(bytes, bits, kChexPairsN, kChannels, 4, 0x3F) {}
};

int32_t chexPairsRunStream(PairsRig& rig, std::vector<int32_t>& out) {
    return rig.run(kChexPairsFrames, chexPairsBaseSample, out);
}

// One frame: the frame and tile headers (configuration 4 = 20 bands, 100 level steps at 1 dB, 11 ratio
// steps, 17 phase steps, equal tiles), then four coded tiles, each with one row of 20 bands per pair:
// every band of the front pair at level index `front`, of the back pair at `back`.
void chexPairsWriteFrame(WmaBitWriter& w, const StandInCode& absolute, int32_t front, int32_t back) {
    test::putFrameHeader(w, test::ExtFrameHeader{});
    test::putTwentyBandTileHeader(w);
    w.putBit(1);  // the channel-extension step runs
    for (int tile = 0; tile < 4; ++tile) {
        w.putBit(1);                // coded
        w.putBit(0);                // header bit
        test::putUniform(w, 2, 3);  // level: absolute
        w.putBit(1);                // ratio: frequency prediction
        test::putUniform(w, 2, 3);  // phase: absolute
        for (int32_t level : {front, back}) {
            int32_t prediction = kRatioMax;
            for (int band = 0; band < 20; ++band) {
                const int32_t magnitude = std::abs(level);
                test::putSymbol(w, absolute, magnitude >> 1);
                w.put(static_cast<uint32_t>(magnitude & 1), 1);
                if (magnitude != 0) w.putBit(level > 0);
                test::putBoundedUnary(w, -prediction, kRatioMax - prediction, kRatioMax - prediction);
                prediction = kRatioMax;
                w.putBit(0);  // phase step 0
            }
        }
    }
}

std::vector<uint8_t> chexPairsWriteStream(int32_t front, int32_t back, int32_t* bits) {
    WmaBitWriter w;
    for (int k = 0; k < kChexPairsFrames; ++k) {
        static const test::StandInChexCodes codes;
        chexPairsWriteFrame(w, codes.absolute, front, back);
    }
    *bits = static_cast<int32_t>(w.bitCount());
    return w.bytes();
}

TEST(WmaChexPairs, EveryPairIsMixedByItsOwnRow) {
    // Level indexes at 1 dB a step: the front pair 6 dB louder on its first channel, the back pair 4 dB
    // louder on its second.
    const int32_t front = 6;
    const int32_t back = -4;
    int32_t bits = 0;
    const std::vector<uint8_t> bytes = chexPairsWriteStream(front, back, &bits);
    PairsRig rig(bytes, bits);
    std::vector<int32_t> out;
    ASSERT_EQ(chexPairsRunStream(rig, out), kWmaOk);
    EXPECT_EQ(rig.consumed(), bits);
    EXPECT_EQ(rig.channel(1).derivedChannel, 1u);
    EXPECT_EQ(rig.channel(5).derivedChannel, 1u);
    const double aFront = std::pow(10.0, 2.0 * front / 40.0);
    const double aBack = std::pow(10.0, 2.0 * back / 40.0);
    struct Want {
        int32_t source;
        double gain;
    };
    const Want want[kChannels] = {
        {0, chexPairsGainOf(aFront, true)}, {0, chexPairsGainOf(aFront, false)}, {2, 1.0}, {3, 1.0},
        {4, chexPairsGainOf(aBack, true)},  {4, chexPairsGainOf(aBack, false)}};
    const int32_t frames = static_cast<int32_t>(out.size()) / kChannels;
    ASSERT_GT(frames, 3 * kChexPairsN);
    const int32_t first = -kChexPairsN / 2;
    for (int32_t c = 0; c < kChannels; ++c) {
        double worst = 0;
        for (int32_t j = kChexPairsN; j < frames; ++j)
            worst = std::max(worst, std::fabs(out[static_cast<size_t>(j * kChannels + c)] -
                                              want[c].gain * chexPairsBaseSample(want[c].source, first + j)));
        EXPECT_LE(worst, 0.01 * 7000 * want[c].gain + 4) << "channel " << c;
    }
}

// Seeded flips and truncations of the two-pair stream's parameters: success or a clear refusal.
TEST(WmaChexPairs, DamagedParametersAreRefusedCleanly) {
    std::mt19937 gen(56);
    int32_t bits = 0;
    const std::vector<uint8_t> bytes = chexPairsWriteStream(6, -4, &bits);
    for (int iteration = 0; iteration < 60; ++iteration) {
        const std::vector<uint8_t> mutated = test::flipAndCut(bytes, gen, 4, 3);
        PairsRig rig(mutated, static_cast<int32_t>(8 * mutated.size()));
        std::vector<int32_t> out;
        const int32_t status = chexPairsRunStream(rig, out);
        EXPECT_TRUE(status == kWmaOk || status == kWmaBadData || status == kWmaFail)
            << std::hex << status << " run " << std::dec << iteration;
    }
}

}  // namespace
}  // namespace codecpack::wma
