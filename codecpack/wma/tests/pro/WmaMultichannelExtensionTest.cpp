// Multichannel Pro streams in extension modes 2 and 3: their extension layers are not decoded beyond
// two channels, so the set-up passes the extension data over and the base layer plays, as for a
// layer whose code tables the decoder lacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "WmaCodes.h"
#include "WmaExtCoreRig.h"
#include "WmaProWriter.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

test::ProStreamParams fiveOne(uint16_t advancedOptions) {
    test::ProStreamParams p;
    p.name = "five_one";
    p.channels = 6;
    p.channelMask = 0x3F;
    p.seed = 167;
    p.frames = 10;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.sharedTiles = true;
    p.bytesPerSecond = 72000;
    p.blockAlign = 8192;
    p.advancedOptions = advancedOptions;
    return p;
}

struct ModeCase {
    const char* name;
    uint16_t advancedOptions;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class WmaFiveOneExtensionModes : public ::testing::TestWithParam<ModeCase> {};

// The same frames with no extension mode are the base layer's PCM: through the core in the stream's
// own six channels and through the exported table (down-mixed to stereo) the mode-2 or mode-3 head
// record gives exactly that.
TEST_P(WmaFiveOneExtensionModes, TheBaseLayerPlays) {
    std::string error;
    test::ProStream plain;
    ASSERT_TRUE(test::writeProStream(fiveOne(0), plain, error)) << error;
    test::ProStream moded;
    ASSERT_TRUE(test::writeProFrames(fiveOne(GetParam().advancedOptions), plain.frames, moded, error))
        << error;

    test::Pcm base, ours;
    std::vector<int32_t> baseResults, results;
    const test::CoreDecodeOptions own{true, {}};
    ASSERT_TRUE(test::decodeCore(plain, nullptr, base, baseResults, error, own)) << error;
    ASSERT_TRUE(test::decodeCore(moded, nullptr, ours, results, error, own)) << error;
    for (const int32_t rc : results) EXPECT_EQ(rc, kWmaOk) << std::hex << rc;
    ASSERT_EQ(ours.channels, 6);
    ASSERT_GT(base.frames(), 6 * 2048);
    EXPECT_EQ(ours.samples, base.samples);

    test::Pcm playedBase, played;
    ASSERT_TRUE(test::decodeAdapter(plain.asf, playedBase, error)) << error;
    ASSERT_TRUE(test::decodeAdapter(moded.asf, played, error)) << error;
    ASSERT_EQ(played.channels, 2);
    ASSERT_GT(played.frames(), 6 * 2048);
    EXPECT_EQ(played.samples, playedBase.samples);
}

INSTANTIATE_TEST_SUITE_P(Modes, WmaFiveOneExtensionModes,
                         ::testing::Values(ModeCase{"mode_2", 0x2000}, ModeCase{"mode_3", 0x4000},
                                           ModeCase{"mode_2_tiled", 0x2002}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
