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
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

struct ExtentCase {
    std::string name;
    test::ProStreamParams params;  // unused for the real file
    bool realFile = false;
    friend std::ostream& operator<<(std::ostream& os, const ExtentCase& c) { return os << c.name; }
};

test::ProStreamParams writerParams(const char* name, uint16_t channels, uint32_t mask, uint32_t seed) {
    test::ProStreamParams p;
    p.name = name;
    p.channels = channels;
    p.channelMask = mask;
    p.sampleRate = 44100;
    p.seed = seed;
    p.frames = 12;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.sharedTiles = channels > 2;
    p.bytesPerSecond = 12000u * channels;
    p.blockAlign = channels > 2 ? 8192 : 4096;
    return p;
}

std::vector<ExtentCase> extentCases() {
    std::vector<ExtentCase> cases;
    cases.push_back({"stereo_spectra", writerParams("stereo_spectra", 2, 0x3, 301)});
    test::ProStreamParams escapes = writerParams("stereo_escapes", 2, 0x3, 302);
    escapes.spectra = false;
    escapes.escapes = true;
    cases.push_back({"stereo_escapes", escapes});
    test::ProStreamParams counted = writerParams("stereo_vector_counts", 2, 0x3, 303);
    counted.vectorCounts = true;
    cases.push_back({"stereo_vector_counts", counted});
    test::ProStreamParams extension = writerParams("stereo_extension_data", 2, 0x3, 304);
    extension.extension = true;
    cases.push_back({"stereo_extension_data", extension});
    cases.push_back({"five_one_spectra", writerParams("five_one_spectra", 6, 0x3F, 305)});
    test::ProStreamParams own = writerParams("five_one_own_tiles", 6, 0x3F, 306);
    own.sharedTiles = false;
    cases.push_back({"five_one_own_tiles", own});
    cases.push_back({"mono_spectra", writerParams("mono_spectra", 1, 0x4, 307)});
    cases.push_back({"real_file", {}, true});
    return cases;
}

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
    const ExtentCase& c = GetParam();
    std::string error;
    WmaHeadData head{};
    std::vector<uint8_t> bytes;
    if (c.realFile) {
        const test::WmaMedia& media = test::wmaRealFiles().front();
        if (!test::mediaPath(media)) GTEST_SKIP() << media.path << " not fetched";
        test::AsfFile file;
        ASSERT_TRUE(test::loadMedia(media, file, error)) << error;
        const test::AsfAudioStream* stream = file.stream(media.stream);
        ASSERT_NE(stream, nullptr);
        head = test::headRecordFor(file, *stream);
        bytes = test::streamBytes(file, media.stream);
    } else {
        test::ProStream stream;
        ASSERT_TRUE(test::writeProStream(c.params, stream, error)) << error;
        head = stream.head;
        bytes = stream.bytes;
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

INSTANTIATE_TEST_SUITE_P(Streams, WmaProCodedExtent, ::testing::ValuesIn(extentCases()),
                         [](const ::testing::TestParamInfo<ExtentCase>& info) { return info.param.name; });

}  // namespace
}  // namespace codecpack::wma
