// The trims of a channel-extension stream through the core entry points: the extension tiles hand out
// exactly the samples the base layer plays for the same stream, in step with it, whatever the start
// trim (below half a frame the ring lays tiles before the first frame's) and whether or not the
// last frame carries an end trim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "WmaCodes.h"
#include "WmaExtCoreRig.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kN = 2048;  // the writer's frame size at 44.1 kHz

struct TrimCase {
    int32_t start;
    int32_t end;  // -2: the last frame carries none
};

std::string nameOf(const TrimCase& c) {
    const std::string end = c.end == -2 ? "none" : std::to_string(c.end);
    return "start_" + std::to_string(c.start) + "_end_" + end;
}

void PrintTo(const TrimCase& c, std::ostream* os) { *os << nameOf(c); }

class WmaExtTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(WmaExtTrim, TheTilesHandOutTheBaseLayersSamplesInStep) {
    const TrimCase& c = GetParam();
    test::ProStream stream;
    std::string error;
    // Equal band levels and a correlation of 1.0: both output channels are the coded one.
    ASSERT_TRUE(test::writeChexStream({"equal", 0, 10, 1.0, 1.0}, 74, stream, error, {c.start, c.end}))
        << error;
    test::Pcm base;
    std::vector<int32_t> baseResults;
    ASSERT_TRUE(test::decodeCore(stream, nullptr, base, baseResults, error)) << error;
    test::Pcm ours;
    std::vector<int32_t> results;
    ASSERT_TRUE(test::decodeCore(stream, &test::extStandIns().set, ours, results, error)) << error;
    for (int32_t rc : results) EXPECT_EQ(rc, kWmaOk);
    for (int32_t rc : baseResults) EXPECT_EQ(rc, kWmaOk);

    // Twelve frames of the base layer less the trims (the first frame's output starts a frame before
    // the stream's position 0, the last ends half the difference of the first and last subframes
    // past the twelfth frame).
    ASSERT_GT(base.frames(), 10 * kN);
    if (c.end != -2) {
        EXPECT_EQ(ours.frames(), base.frames());
    } else {
        // Without an end trim nothing tells the decoder that the stream has ended (the stream layer
        // and the adapter only ever say that input is lacking): the tiles whose windows reach past
        // the input the base layer delivered wait for a frame that never comes, less than a frame.
        EXPECT_LE(ours.frames(), base.frames());
        EXPECT_GT(ours.frames(), base.frames() - kN);
    }
    const long frames = std::min(ours.frames(), base.frames());

    // The coded channel is the base layer's sample for sample (the tiles' transforms round by a few
    // units at most), from the first sample to the last.
    long worst = 0;
    long worstAt = -1;
    double squares = 0;
    for (long j = 0; j < frames; ++j) {
        const long d = std::labs(static_cast<long>(ours.at(j, 0)) - base.at(j, 0));
        squares += static_cast<double>(d) * static_cast<double>(d);
        if (d > worst) worst = d, worstAt = j;
    }
    EXPECT_LE(worst, 6) << "at sample " << worstAt << " of " << frames;
    EXPECT_LT(std::sqrt(squares / static_cast<double>(std::max(frames, 1L))), 1.5);
    // The rebuilt channel follows once its mixing history has filled.
    EXPECT_LT(test::relativeError(ours, 1, base, 1.0, 2 * kN, frames), 0.02);
}

std::vector<TrimCase> trimCases() {
    std::vector<TrimCase> cases;
    for (int32_t end : {0, 300, -2})
        for (int32_t start : {0, 1001, 1024, 2047, 2500, 3001}) cases.push_back({start, end});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Trims, WmaExtTrim, ::testing::ValuesIn(trimCases()),
                         [](const ::testing::TestParamInfo<TrimCase>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace codecpack::wma
