// Version-3 (Pro) streams through the side-information observer: the real Pro file parses frame by
// frame with every frame ending where its length field says, and its tile layouts, trims and
// extension data are what the file holds.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaStreamWalk.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using test::Walk;

bool loadPro(WmaHeadData& head, std::vector<uint8_t>& bytes) {
    const test::WmaMedia& m = test::wmaRealFiles().front();
    test::AsfFile file;
    std::string error;
    if (!test::loadMedia(m, file, error)) return false;
    const test::AsfAudioStream* stream = file.stream(m.stream);
    if (stream == nullptr) return false;
    head = test::headRecordFor(file, *stream);
    bytes = test::streamBytes(file, m.stream);
    return true;
}

TEST(WmaRealProFile, EveryFrameParsesToItsLengthField) {
    REQUIRE_WMA_MEDIA(path, test::wmaRealFiles().front());
    WmaHeadData head{};
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(loadPro(head, bytes));
    Walk walk;
    std::string error;
    ASSERT_TRUE(test::walkStream(head, bytes, walk, error)) << error;
    EXPECT_TRUE(walk.refused.empty()) << std::hex << (walk.refused.empty() ? 0 : walk.refused[0]);
    EXPECT_TRUE(walk.decodeResults.empty());
    ASSERT_EQ(walk.frames.size(), 23u);
    for (const test::SeenFrame& f : walk.frames) EXPECT_EQ(f.bits, f.frameLength);

    // The first frame: eight tiles in both channels and a start trim.
    ASSERT_FALSE(walk.subframes.empty());
    const std::vector<int32_t> first = {512, 256, 128, 128, 128, 128, 256, 512};
    for (const std::vector<int32_t>& tiles : walk.subframes.front().tiles) EXPECT_EQ(tiles, first);
    EXPECT_GE(walk.frames.front().startTrim, 0);
    EXPECT_EQ(walk.frames.back().endTrim, 593);

    int32_t withExtension = 0;
    int32_t startingWithExtension = 0;
    int32_t oneSubframe = 0;
    for (size_t f = 0; f < walk.frames.size(); ++f) {
        bool extension = false;
        bool firstTile = true;
        std::vector<std::vector<int32_t>> tiles;
        for (const test::SeenSubframe& s : walk.subframes) {
            if (s.frame != static_cast<int32_t>(f)) continue;
            extension = extension || s.extensionBits > 0;
            if (firstTile && s.extensionBits > 0) ++startingWithExtension;
            firstTile = false;
            tiles = s.tiles;
            EXPECT_EQ(s.channels.size(), 2u) << "both channels share every tile";
        }
        withExtension += extension ? 1 : 0;
        ASSERT_FALSE(tiles.empty()) << "frame " << f;
        for (const std::vector<int32_t>& t : tiles) {
            EXPECT_EQ(std::accumulate(t.begin(), t.end(), 0), 2048) << "frame " << f;
        }
        if (tiles[0] == std::vector<int32_t>{2048}) ++oneSubframe;
    }
    // Every frame carries extension data; all but the first (which opens with short tiles) from its
    // first tile on.
    EXPECT_EQ(withExtension, 23);
    EXPECT_EQ(startingWithExtension, 22);
    EXPECT_GT(oneSubframe, 11) << "most frames are one subframe of 2048";
}

}  // namespace
}  // namespace codecpack::wma
