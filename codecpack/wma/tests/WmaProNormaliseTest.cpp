// The version-3 normalise, shift and band-gain passes stop at the subframe's coded extent: past it
// every coefficient must be zero when the reconstruction starts, in every kind of stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaObserver.h"
#include "WmaProReconstruct.h"
#include "WmaProStreamCases.h"
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using ExtentCase = test::ProStreamCase;

// What the check saw over the stream.
struct ExtentSeen {
    size_t channels = 0;     // subframe channels checked
    size_t shortened = 0;    // of them, with an extent below the transform length
    size_t nonZeroPast = 0;  // coefficients past the extent that were not zero
    std::string firstFailure;
};

void checkExtent(void* user, const WmaDecoderContext& context) {
    auto& seen = *static_cast<ExtentSeen*>(user);
    const WmaAudioObject& audio = *context.audio;
    const int32_t extent = wma_pro_coded_extent(audio);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const WmaChannelState& ch = audio.channelStates[audio.subframeChannels.data()[k]];
        if (ch.derivedChannel != 0 || ch.coefficients == nullptr || ch.coded == 0) continue;
        ++seen.channels;
        if (extent < ch.transformLength) ++seen.shortened;
        for (int32_t i = extent; i < ch.transformLength; ++i) {
            if (ch.coefficients[i] == 0) continue;
            if (seen.nonZeroPast++ == 0)
                seen.firstFailure = "channel " + std::to_string(audio.subframeChannels.data()[k]) + " bin " +
                                    std::to_string(i) + " past extent " + std::to_string(extent);
        }
    }
}

class WmaProCodedExtent : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(WmaProCodedExtent, HoldsOnlyZerosPastIt) {
    std::string error;
    WmaHeadData head{};
    std::vector<uint8_t> bytes;
    bool skipped = false;
    if (!test::proCaseStream(GetParam(), head, bytes, skipped, error)) {
        if (skipped) GTEST_SKIP() << error;
        FAIL() << error;
    }
    test::CoreRig rig(test::formatOf(head));
    ASSERT_EQ(rig.build(), kWmaOk);
    ExtentSeen seen;
    WmaObserver observer;
    observer.user = &seen;
    observer.subframeDecoded = checkExtent;
    rig.context()->observer = &observer;
    test::Walk walk;
    test::feed(rig, bytes, walk);
    test::endInput(rig, walk);
    rig.context()->observer = nullptr;
    EXPECT_TRUE(walk.decodeResults.empty());
    ASSERT_GT(seen.channels, 10u);
    EXPECT_GT(seen.shortened, 0u) << "no subframe ends its coded values early: the check says nothing";
    EXPECT_EQ(seen.nonZeroPast, 0u) << seen.firstFailure;
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaProCodedExtent,
                         ::testing::ValuesIn(test::proCoefficientCases(12, 301, true)),
                         [](const ::testing::TestParamInfo<ExtentCase>& info) { return info.param.name; });

}  // namespace
}  // namespace codecpack::wma
