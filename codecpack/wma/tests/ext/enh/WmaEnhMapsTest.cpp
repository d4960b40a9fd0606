// Mode 1's maps of the enhancement layer: the main layer's groups and bands taken over, and the free
// ranges with occupancy shared inside transform groups or copied under the channel extension.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaEnhMaps.h"
#include "WmaEnhTile.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

std::unique_ptr<WmaAudioObject> enhMapsAudioOf(int32_t channels) {
    auto audio = test::proAudioObject();
    audio->version = 3;
    audio->frameSize = 2048;
    audio->sampleRate = 44100;
    audio->sizeLevelCount = 4;
    audio->channels = static_cast<uint16_t>(channels);
    return audio;
}

TEST(WmaEnhMainGroups, GroupsAndBandsAreTakenOverWithTheirOwnMatrices) {
    WmaDecoderContext context;
    context.audio = enhMapsAudioOf(3);
    context.channelArrayCount = 3;
    WmaAudioObject* audio = context.audio.get();
    WmaEnhancementLayer layer;
    ASSERT_EQ(wma_enh_setup(*audio, &layer), kWmaOk);
    std::vector<int32_t> matrices(2 * 9, 0);
    WmaChannelGroup groups[2];
    groups[0].matrix = matrices.data();
    groups[0].groupChannelCount = 2;
    groups[0].transformType = 0;
    groups[0].membership[0] = groups[0].membership[2] = 1;
    groups[0].angles[0] = -7;
    groups[0].signs[1] = 1;
    groups[0].bandOn[3] = 1;
    for (int32_t k = 0; k < 4; ++k) matrices[static_cast<size_t>(k)] = 1000 + k;
    groups[1].matrix = matrices.data() + 9;
    groups[1].groupChannelCount = 1;
    groups[1].predefined = 1;
    groups[1].transformType = 2;
    groups[1].membership[1] = 1;
    matrices[9] = 1 << 30;
    audio->channelGroups = groups;
    audio->channelGroupCount = 2;
    wma_enh_copy_main_groups(context, layer);
    ASSERT_EQ(layer.groupCount, 2);
    const WmaChannelGroup& copy = layer.groups.data()[0];
    EXPECT_NE(copy.matrix, groups[0].matrix);
    EXPECT_EQ(copy.membership[2], 1);
    EXPECT_EQ(copy.membership[1], 0);
    EXPECT_EQ(copy.angles[0], -7);
    EXPECT_EQ(copy.signs[1], 1);
    EXPECT_EQ(copy.bandOn[3], 1);
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(copy.matrix[k], 1000 + k);
    EXPECT_EQ(layer.groups.data()[1].matrix[0], 1 << 30);
    EXPECT_EQ(layer.groups.data()[1].transformType, 2);
    // The copy is the layer's own: later changes to the main groups leave it.
    matrices[0] = 5;
    EXPECT_EQ(copy.matrix[0], 1000);

    const int32_t edges[5] = {0, 12, 40, 100, 256};
    audio->bandEdges = edges;
    audio->bandCount = 4;
    wma_enh_band_starts(*audio, layer);
    EXPECT_EQ(layer.valueCount, 4);
    for (int32_t i = 0; i <= 4; ++i) EXPECT_EQ(layer.bandEdges[i], edges[i]);
}

// A channel of a 256-position subframe whose mask the test frees by hand.
struct EnhMapsChannel {
    std::vector<uint8_t> mask = std::vector<uint8_t>(32, 0xFF);
    std::vector<uint8_t> row = std::vector<uint8_t>(32, 0xFF);
    std::vector<int16_t> pairs = std::vector<int16_t>(2 * kWmaEnhMaxRanges, 7);
    void free(std::vector<uint8_t>& bits, int32_t from, int32_t to) {
        for (int32_t k = from; k <= to; ++k)
            bits[static_cast<size_t>(k >> 3)] &= static_cast<uint8_t>(~(1u << (k & 7)));
    }
    static bool bit(const std::vector<uint8_t>& bits, int32_t k) {
        return ((bits[static_cast<size_t>(k >> 3)] >> (k & 7)) & 1) != 0;
    }
};

struct RangeCase {
    const char* name;
    int32_t chexOn;
    int32_t bandOn;  // the group's transform in band 1 (positions 64..127)
    int32_t transformType;
    int32_t predefined;
    // Expected ranges of channels 0 and 1.
    std::vector<std::pair<int, int>> first;
    std::vector<std::pair<int, int>> second;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class WmaEnhSharedRanges : public testing::TestWithParam<RangeCase> {};

// 8 kHz, subframe 256: ranges of 256 x 400 / 4000 = 25 positions, segments of 12. Channel 0 is free
// at 64..127, channel 1 at 64..95 and 160..199; channel 2 is not a member of the group.
TEST_P(WmaEnhSharedRanges, OccupancyFollowsTheGroupsTransform) {
    const RangeCase& c = GetParam();
    WmaChannelState states[3];
    WmaExtChannel parts[3];
    EnhMapsChannel ch[3];
    for (int32_t i = 0; i < 3; ++i) {
        states[i].subframeSize = 256;
        parts[i].occupiedMask = ch[i].mask.data();
        parts[i].rangePairs = ch[i].pairs.data();
        states[i].codedLength = 220;
    }
    ch[0].free(ch[0].row, 64, 127);
    ch[1].free(ch[1].row, 64, 95);
    ch[1].free(ch[1].row, 160, 199);
    ch[2].free(ch[2].row, 0, 200);
    const uint8_t* rows[3] = {ch[0].row.data(), ch[1].row.data(), ch[2].row.data()};
    WmaChannelGroup group;
    group.groupChannelCount = 2;
    group.membership[0] = group.membership[1] = 1;
    group.transformType = c.transformType;
    group.predefined = c.predefined;
    group.bandOn[1] = c.bandOn;
    group.bandOn[2] = 1;
    const int32_t edges[4] = {0, 64, 128, 256};
    const int16_t list[3] = {0, 1, 2};
    WmaEnhancementLayer layer;
    WmaEnhRangeInputs in;
    in.states = states;
    in.parts = parts;
    in.list = list;
    in.count = 3;
    in.codedLimit = 220;
    in.sampleRate = 8000;
    in.groups = &group;
    in.groupCount = 1;
    in.mainEdges = edges;
    in.mainBandCount = 3;
    in.chexOn = c.chexOn;
    in.maskRows = rows;
    wma_enh_free_ranges(layer, in);
    EXPECT_EQ(layer.rangeHalf, 12);
    auto ranges = [&](int32_t i) {
        std::vector<std::pair<int, int>> out;
        for (int32_t j = 0; j < parts[i].rangeCount; ++j)
            out.emplace_back(ch[i].pairs[static_cast<size_t>(2 * j)],
                             ch[i].pairs[static_cast<size_t>(2 * j + 1)]);
        return out;
    };
    EXPECT_EQ(ranges(0), c.first);
    EXPECT_EQ(ranges(1), c.second);
    if (c.chexOn == 0) {
        // Not a member of any group: the channel stays occupied and gets no range.
        EXPECT_EQ(parts[2].rangeCount, 0);
        EXPECT_TRUE(EnhMapsChannel::bit(ch[2].mask, 10));
    } else {
        EXPECT_EQ(ranges(2), c.first);
        EXPECT_EQ(ch[2].mask, ch[0].mask);
    }
}

const std::vector<std::pair<int, int>> kAll0{{64, 75}, {76, 87}, {88, 99}, {100, 111}, {112, 127}};
const std::vector<std::pair<int, int>> kOwn1{{64, 75}, {76, 95}, {160, 171}, {172, 183}, {184, 199}};
const std::vector<std::pair<int, int>> kLow1{{64, 75}, {76, 95}};
const std::vector<std::pair<int, int>> kBoth1{{64, 75}, {76, 95}};

INSTANTIATE_TEST_SUITE_P(
    Cases, WmaEnhSharedRanges,
    testing::Values(
        // The rotation is on in band 1: channel 1's occupied 96..127 closes channel 0 there; band 2
        // is on too, so channel 0's occupancy 128..255 closes channel 1's 160..199.
        RangeCase{"RotationOnSharesOccupancy", 0, 1, 0, 0, kBoth1, kBoth1},
        // Band 1 off: channel 0 keeps all of 64..127; band 2 still shares.
        RangeCase{"BandOffKeepsOwnOccupancy", 0, 0, 0, 0, kAll0, kLow1},
        // The predefined identity transform mixes nothing.
        RangeCase{"IdentityGroupSharesNothing", 0, 1, 2, 1, kAll0, kOwn1},
        // Under the channel extension every channel takes the first channel's ranges.
        RangeCase{"ChannelExtensionCopiesTheFirst", 1, 1, 0, 0, kAll0, kAll0}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codecpack::wma
