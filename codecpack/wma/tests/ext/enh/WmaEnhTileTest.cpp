// The enhancement layer's tiles on hand-built bits: its channel groups, the coefficients of both
// coding modes over a subframe whose main layer is already in place, tiles without layer data, the
// channel slices and slots, and damaged tiles.
// Over 1,000 lines: every case builds its bits with the same file-local tile writer and subframe
// rig; split, the rig would be copied or exported for tests only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecodeDriver.h"
#include "WmaDecoderContext.h"
#include "WmaEnhBandWriter.h"
#include "WmaEnhLayer.h"
#include "WmaEnhStandIns.h"
#include "WmaEnhTile.h"
#include "WmaExt.h"
#include "WmaExtDataWriter.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexMasks.h"
#include "WmaFexValues.h"
#include "WmaFraction.h"
#include "WmaObserver.h"
#include "WmaPeaks.h"
#include "WmaProCoefficients.h"
#include "WmaProWriter.h"
#include "WmaStdCoefficients.h"

namespace codecpack::wma {
namespace {

using test::BandAdaptiveStandIns;
using test::BandAdaptiveWriter;
using test::StandInCode;
using test::WmaBitWriter;

const BandAdaptiveStandIns& bandStandIns() {
    static const BandAdaptiveStandIns tables;
    return tables;
}

// Band values: symbol 0 the escape (8 run and 8 level bits), 1 the end of the list, 2 one value of
// level 1 after no zeros. The same code serves the ranges (5 and 4 bits).
const StandInCode& enhTileValueCode() {
    static const StandInCode code(StandInCode::balancedLengths(3), {1u << 29, 2u << 29, 1u << 6});
    return code;
}

struct EnhTables {
    WmaEnhancementTables layer;
    WmaTableSet set;
    EnhTables() {
        layer.defaultValues = enhTileValueCode().table();
        for (auto& t : layer.alternativeValues) t = enhTileValueCode().table();
        layer.ranges = enhTileValueCode().table();
        set = bandStandIns().tableSet;
        set.enhancementLayer = &layer;
    }
};

const EnhTables& enhTables() {
    static const EnhTables tables;
    return tables;
}

// Writes a band-value list: (position, value) pairs in ascending order, by escapes, then the end.
void putValues(WmaBitWriter& w, const std::vector<std::pair<int, int>>& values, int count) {
    int position = 0;
    for (const auto& [at, v] : values) {
        enhTileValueCode().put(w, 0);
        const uint32_t level = static_cast<uint32_t>(v < 0 ? -v : v);
        w.put(level << 9 | static_cast<uint32_t>(at - position) << 1 | (v > 0 ? 1u : 0u), 17);
        position = at + 1;
    }
    if (position < count) enhTileValueCode().put(w, 1);
}

// A version-3 decoder context with `channels` channels in one subframe of `size` coefficients, the
// enhancement layer's record set up as the audio object's set-up makes it, and the layer's bits on
// the second reader.
class TileRig {
public:
    TileRig(int32_t channels, int32_t size) {
        context_.audio = test::proAudioObject();
        WmaAudioObject& audio = *context_.audio;
        audio.version = 3;
        audio.extensionLayer = 1;
        audio.sampleRate = 44100;
        audio.frameSize = size;
        audio.sizeLevelCount = 4;
        audio.channels = audio.sourceChannels = audio.layoutChannels = static_cast<uint16_t>(channels);
        audio.bitsPerSample = 16;
        audio.highCutoff = size;
        audio.quantStep = 77;
        context_.tables = &enhTables().set;
        for (int32_t b = 0; b <= 8; ++b) edges_.push_back(size * b / 8);
        audio.bandCount = 8;
        audio.bandEdges = edges_.data();
        context_.channels = std::make_unique<WmaChannelState[]>(static_cast<size_t>(channels));
        context_.channelArrayCount = channels;
        audio.channelStates = context_.channels.get();
        EXPECT_EQ(wma_ext_make_channels(audio, channels), kWmaOk);
        EXPECT_EQ(wmaAllocate(audio.subframeChannels, static_cast<size_t>(channels)), kWmaOk);
        EXPECT_EQ(wmaAllocate(context_.channelTransform, static_cast<size_t>(channels)), kWmaOk);
        EXPECT_EQ(wmaAllocate(context_.channelTransformMatrices,
                              static_cast<size_t>(channels * channels * channels)),
                  kWmaOk);
        for (int32_t g = 0; g < channels; ++g)
            context_.channelTransform.data()[g].matrix =
                context_.channelTransformMatrices.data() + g * channels * channels;
        audio.channelGroups = context_.channelTransform.data();
        coefficients_.assign(static_cast<size_t>(channels),
                             std::vector<int32_t>(static_cast<size_t>(size) + 16, 0));
        scaleFactors_.assign(static_cast<size_t>(channels), std::vector<int32_t>(28, 0));
        for (int32_t c = 0; c < channels; ++c) {
            audio.subframeChannels.data()[c] = static_cast<int16_t>(c);
            WmaChannelState& ch = channel(c);
            ch.subframeSize = ch.transformLength = static_cast<int16_t>(size);
            ch.codedCount = size;
            ch.coefficients = coefficients_[static_cast<size_t>(c)].data();
            ch.scaleFactors = scaleFactors_[static_cast<size_t>(c)].data();
            ch.hasScaleFactors = 1;
            for (int32_t b = 0; b < 28; ++b) ch.scaleFactors[b] = 40 + c + b;
        }
        audio.subframeChannelCount = channels;
        wma_ext(audio).enhancement.reset(wmaNew<WmaEnhancementLayer>().release());
        EXPECT_EQ(wma_enh_setup(audio, wma_ext(audio).enhancement.get()), kWmaOk);
        EXPECT_EQ(wma_init_enh_channel_buffers(context_), kWmaOk);
        context_.secondBitReader = std::make_unique<WmaBitReader>();
        // Pro's coefficient slots as set-up installs them: mode 1 reaches the main layer's coder
        // through its reset hook.
        audio.proCoefficients = 1;
        context_.proCoefficientReset = wma_pro_coef_reset;
    }

    WmaDecoderContext& context() { return context_; }
    WmaAudioObject& audio() { return *context_.audio; }
    WmaEnhancementLayer& layer() { return *wma_ext(*context_.audio).enhancement; }
    WmaChannelState& channel(int32_t c) { return context_.channels[static_cast<size_t>(c)]; }
    WmaExtChannel& part(int32_t c) { return wma_ext(*context_.audio).channels[static_cast<size_t>(c)]; }
    std::vector<int32_t>& coefficients(int32_t c) { return coefficients_[static_cast<size_t>(c)]; }

    // The second reader on `bits` bits of `bytes`.
    void load(const std::vector<uint8_t>& bytes, size_t bits) {
        bytes_ = bytes;
        bytes_.resize((bits + 7) / 8);
        bytes_.resize(bytes_.size() + 4, 0);
        WmaBitReader& r = *context_.secondBitReader;
        const int32_t version = audio().version;
        audio().version = 2;  // a reader without packet headers
        wma_bits_init(r, &context_, audio());
        audio().version = version;
        r.cursor = r.dataStart = bytes_.data();
        r.bytesLeft = r.dataLength = static_cast<uint32_t>((bits + 7) / 8);
        r.endOfInput = 1;
        audio().extensionBitLength = static_cast<int32_t>(bits);
    }
    int32_t consumed() const {
        const WmaBitReader& r = *context_.secondBitReader;
        return static_cast<int32_t>(8 * (r.cursor - r.dataStart)) - static_cast<int32_t>(r.cacheBits);
    }

private:
    WmaDecoderContext context_;
    std::vector<int32_t> edges_;
    std::vector<std::vector<int32_t>> coefficients_;
    std::vector<std::vector<int32_t>> scaleFactors_;
    std::vector<uint8_t> bytes_;
};

// ---- Channel groups of the layer.

struct GroupCase {
    std::string name;
    int32_t channels;
    bool monoSource;
    std::vector<std::pair<uint32_t, int>> fields;
    bool refused;
    std::vector<std::vector<int32_t>> members;  // per group
    std::vector<int32_t> types;                 // per group
    std::vector<int32_t> predefined;
    std::vector<int32_t> allBandsOn;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

std::vector<GroupCase> groupCases() {
    return {
        // Two channels join one group without member bits; 0 -> sum and difference; all bands on.
        {"StereoSumDifference", 2, false, {{0, 1}, {0, 1}, {1, 1}}, false, {{0, 1}}, {1}, {1}, {1}},
        // Three channels: members 1,0,1; a rotation (bits 1,1), angle 37-32, signs 1,0, band flags
        // one by one; the last channel alone, an identity without bits.
        {"ThreeChannelsRotationAndSingle",
         3,
         false,
         {{0, 1}, {1, 1}, {0, 1}, {1, 1}, {1, 1}, {1, 1}, {37, 6}, {1, 1}, {0, 1}, {0, 1}, {0xA5, 8}},
         false,
         {{0, 2}, {1}},
         {0, 2},
         {0, 1},
         {0, 0}},
        // Three channels in one group: the fixed multichannel transform (bits 1, 0), all bands on.
        {"ThreeChannelsFixed",
         3,
         false,
         {{0, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}},
         false,
         {{0, 1, 2}},
         {3},
         {1},
         {1}},
        {"MonoSourceReadsNothing", 1, true, {}, false, {{0}}, {2}, {1}, {1}},
        {"SecondLayerOfGroupsRefused", 2, false, {{1, 1}, {0, 1}, {1, 1}}, true, {}, {}, {}, {}},
        {"GroupWithoutMembersRefused", 3, false, {{0, 1}, {0, 1}, {0, 1}, {0, 1}}, true, {}, {}, {}, {}},
    };
}

class WmaEnhGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(WmaEnhGroups, GroupsLandInTheLayerAndTheAudioObject) {
    const GroupCase& c = GetParam();
    TileRig rig(c.channels, 256);
    rig.audio().monoSource = c.monoSource ? 1 : 0;
    WmaBitWriter w;
    for (const auto& [v, n] : c.fields) w.put(v, n);
    rig.load(w.bytes(), w.bitCount());
    const int32_t rc = wma_read_enh_groups(rig.context(), rig.layer());
    if (c.refused) {
        EXPECT_EQ(rc, kWmaBadData);
        return;
    }
    ASSERT_EQ(rc, kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount())) << "every field and nothing more";
    ASSERT_EQ(rig.layer().groupCount, static_cast<int32_t>(c.members.size()));
    for (size_t g = 0; g < c.members.size(); ++g) {
        const WmaChannelGroup& group = rig.layer().groups.data()[g];
        EXPECT_EQ(group.groupChannelCount, static_cast<int32_t>(c.members[g].size()));
        for (int32_t ch : c.members[g])
            EXPECT_EQ(group.membership[ch], 1) << "group " << g << " channel " << ch;
        EXPECT_EQ(group.transformType, c.types[g]);
        EXPECT_EQ(group.predefined, c.predefined[g]);
        EXPECT_EQ(group.allBandsOn, c.allBandsOn[g]);
    }
    wma_copy_enh_groups(rig.context(), rig.layer());
    ASSERT_EQ(rig.audio().channelGroupCount, rig.layer().groupCount);
    const auto* copied = static_cast<const WmaChannelGroup*>(rig.audio().channelGroups);
    for (int32_t g = 0; g < rig.layer().groupCount; ++g) {
        const WmaChannelGroup& mine = rig.layer().groups.data()[g];
        const int32_t n = mine.groupChannelCount;
        EXPECT_EQ(copied[g].groupChannelCount, n);
        EXPECT_EQ(std::memcmp(copied[g].membership, mine.membership, sizeof(mine.membership)), 0);
        EXPECT_EQ(std::memcmp(copied[g].bandOn, mine.bandOn, sizeof(mine.bandOn)), 0);
        // Every transform has its matrix, the same in both places: no all-zero row.
        for (int32_t row = 0; row < n; ++row) {
            bool any = false;
            for (int32_t k = 0; k < n; ++k) {
                EXPECT_EQ(mine.matrix[row * n + k], copied[g].matrix[row * n + k]);
                any = any || mine.matrix[row * n + k] != 0;
            }
            EXPECT_TRUE(any) << "group " << g << " row " << row;
        }
    }
    if (c.name == "ThreeChannelsRotationAndSingle") {
        const WmaChannelGroup& rotation = rig.layer().groups.data()[0];
        EXPECT_EQ(rotation.angles[0], 5);
        EXPECT_EQ(rotation.signs[0], 1);
        EXPECT_EQ(rotation.signs[1], 0);
        for (int32_t b = 0; b < 8; ++b) EXPECT_EQ(rotation.bandOn[b], (0xA5 >> (7 - b)) & 1) << b;
    }
}

TEST_P(WmaEnhGroups, EveryShortenedGroupListIsRefused) {
    const GroupCase& c = GetParam();
    if (c.refused || c.fields.empty()) return;
    WmaBitWriter w;
    for (const auto& [v, n] : c.fields) w.put(v, n);
    // The reader holds whole bytes: a cut takes bytes away.
    for (size_t cut = 0; cut + 8 < w.bitCount(); cut += 8) {
        TileRig rig(c.channels, 256);
        rig.load(w.bytes(), cut);
        EXPECT_EQ(wma_read_enh_groups(rig.context(), rig.layer()), kWmaBadData) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaEnhGroups, ::testing::ValuesIn(groupCases()),
                         [](const auto& info) { return info.param.name; });

// ---- Mode 0: the layer's own coefficients from the start index.

struct ModeZeroCase {
    std::string name;
    int32_t mainLimit;  // 0: nothing coded in the main layer; else channel 0 coded up to here
    std::vector<std::pair<int32_t, int32_t>> values;  // channel 0's layer coefficients (position, value)
};

void PrintTo(const ModeZeroCase& c, std::ostream* os) { *os << c.name; }

constexpr int32_t kSize = 256;

// A stereo mode-0 tile: value step 2, one identity group (the channels stay apart), joint band values
// (3 at band 2), step 0, step modifiers 2 and 0, channel 0 coded with plain placement, channel 1 not.
// Returns what the coder hands channel 0 at positions 0.. (before the start index is added).
std::vector<int32_t> writeModeZero(WmaBitWriter& w, TileRig& rig, const ModeZeroCase& c) {
    w.put(1, 2);  // value step 2
    w.put(0, 1);  // no second layer of groups
    w.put(1, 1);  // not sum and difference:
    w.put(0, 1);  //   the identity, no band flags
    w.put(1, 1);  // band values coded jointly
    putValues(w, {{2, 3}}, rig.layer().valueCount);
    w.put(0, 6);  // quantisation step + 0
    w.put(2, 3);  // modifier width
    w.put(1, 1);  // channel 0: modifier 1 + 1
    w.put(1, 2);
    w.put(0, 1);  // channel 1: none
    w.put(1, 1);  // channel 0 carries layer coefficients
    w.put(0, 1);  // plain placement
    std::vector<int32_t> coefs(kSize, 0);
    for (const auto& [at, v] : c.values) coefs[static_cast<size_t>(at)] = v;
    std::vector<int32_t> edges;
    for (int32_t b = 0; b <= 8; ++b) edges.push_back(kSize * b / 8);
    BandAdaptiveWriter writer(bandStandIns(), edges, wma_run_bits(kSize), 1);
    std::vector<int32_t> placed = writer.write(w, coefs);
    w.put(0, 1);  // channel 1 carries none
    return placed;
}

// What the reconstruction makes of a value placed at position p of channel ch: the gain of its band,
// 10^(x/20) with x = modifier + (value - largest value) x value step + quantisation step.
int32_t scaled(TileRig& rig, int32_t ch, int32_t p, int32_t v) {
    const WmaEnhancementLayer& layer = rig.layer();
    const WmaChannelState& channel = rig.channel(ch);
    const WmaExtChannel& part = rig.part(ch);
    int32_t band = 0;
    while (band + 1 < layer.valueCount && p >= layer.bandEdges[band + 1]) ++band;
    const int32_t x = part.stepModifierLayer +
                      (part.layerValues[band] - part.layerValueMax) * layer.valueStep + layer.layerQuantStep;
    return wma_enh_apply_gain(v, wma_enh_db_gain(x), channel.stepHeadroom);
}

void prepareModeZero(TileRig& rig, const ModeZeroCase& c) {
    WmaEnhancementLayer& layer = rig.layer();
    layer.enhMode = 0;
    layer.reorderAllowed = 0;
    layer.defaultValueTable = 1;
    layer.frameUpdates = 0;
    layer.headerPending = 1;
    rig.audio().encodeOptions = 0x2000;
    rig.audio().layoutChannels = 1;  // the control layer calls on the layout channels
    rig.audio().channels = 1;
    rig.audio().codedLimit = c.mainLimit;
    if (c.mainLimit > 0) {
        rig.channel(0).coded = 1;
        rig.channel(0).codedLength = static_cast<uint16_t>(c.mainLimit);
        for (int32_t p = 0; p < c.mainLimit; ++p) rig.coefficients(0)[static_cast<size_t>(p)] = 1000 + p;
    }
    // What the main layer left above its limit is the layer's to replace.
    for (int32_t p = c.mainLimit; p < kSize; ++p) rig.coefficients(1)[static_cast<size_t>(p)] = 7;
}

// Each case's tile is read by a stereo rig prepared for it.
class WmaEnhModeZero : public ::testing::TestWithParam<ModeZeroCase> {
protected:
    void SetUp() override { prepareModeZero(rig, GetParam()); }

    TileRig rig{2, kSize};
};

TEST_P(WmaEnhModeZero, CoefficientsLandAboveTheMainLayer) {
    const ModeZeroCase& c = GetParam();
    WmaBitWriter w;
    const std::vector<int32_t> placed = writeModeZero(w, rig, c);
    rig.load(w.bytes(), w.bitCount());
    ASSERT_EQ(wma_decode_enh_tile(rig.context(), 1), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount())) << "every field and nothing more";
    EXPECT_EQ(rig.audio().channels, 1) << "back on the layout channels";
    EXPECT_EQ(rig.context().useSecondReader, 0);
    const WmaEnhancementLayer& layer = rig.layer();
    EXPECT_EQ(layer.startIndex, c.mainLimit);
    EXPECT_EQ(layer.valueStep, 2);
    EXPECT_EQ(layer.headerPending, 0);
    EXPECT_EQ(layer.layerQuantStep, 90);
    EXPECT_EQ(layer.groupCount, 1);
    EXPECT_EQ(rig.part(0).stepModifierLayer, 2);
    EXPECT_EQ(rig.part(1).stepModifierLayer, 0);
    // Joint band values: 45 / 2 at the first band, a running sum with 3 added at band 2, copied.
    for (int32_t i = 0; i < layer.valueCount; ++i) {
        EXPECT_EQ(rig.part(0).layerValues[i], i < 2 ? 22 : 25) << i;
        EXPECT_EQ(rig.part(1).layerValues[i], rig.part(0).layerValues[i]) << i;
    }
    // Below the start index the main layer's values stay; from it the layer's.
    const std::vector<int32_t>& x = rig.coefficients(0);
    for (int32_t p = 0; p < c.mainLimit; ++p) ASSERT_EQ(x[static_cast<size_t>(p)], 1000 + p) << p;
    int32_t last = -1;
    for (int32_t p = c.mainLimit; p < kSize; ++p) {
        const int32_t from = p - c.mainLimit;
        ASSERT_EQ(x[static_cast<size_t>(p)], scaled(rig, 0, p, placed[static_cast<size_t>(from)]))
            << "position " << p;
        if (x[static_cast<size_t>(p)] != 0) last = p;
    }
    for (size_t p = kSize; p < x.size(); ++p) ASSERT_EQ(x[p], 0) << "past the subframe at " << p;
    EXPECT_EQ(rig.part(0).enhCoded, 1);
    // With the main layer coded, the coded length follows the layer's last value; with nothing coded
    // in the main layer (and no frequency extension to mark) the reconstruction leaves every length 1.
    EXPECT_EQ(rig.channel(0).codedLength, c.mainLimit == 0 ? 1 : (last >= 0 ? last + 1 : c.mainLimit));
    // Channel 1 sent nothing: its positions from the start index are cleared and it is skipped.
    EXPECT_EQ(rig.part(1).enhSkipped, 1);
    EXPECT_EQ(rig.channel(1).codedLength, 1);
    for (int32_t p = c.mainLimit; p < kSize; ++p) ASSERT_EQ(rig.coefficients(1)[static_cast<size_t>(p)], 0);
    EXPECT_EQ(rig.audio().codedLimit, std::max<int32_t>(rig.channel(0).codedLength, 1));
    // The layer's groups became the subframe's groups.
    EXPECT_EQ(rig.audio().channelGroupCount, 1);
}

TEST_P(WmaEnhModeZero, DamagedTilesAreRefusedAndNothingIsWrittenOutside) {
    const ModeZeroCase& c = GetParam();
    WmaBitWriter w;
    writeModeZero(w, rig, c);
    const std::vector<uint8_t> bytes = w.bytes();
    // Every damaged tile is read by a rig of its own.
    auto run = [&](const std::vector<uint8_t>& data, size_t bits, const std::string& what) {
        TileRig damaged(2, kSize);
        prepareModeZero(damaged, c);
        damaged.load(data, bits);
        const int32_t rc = wma_decode_enh_tile(damaged.context(), 1);
        EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << what << " gave " << rc;
        EXPECT_EQ(damaged.audio().channels, 1) << what;
        for (int32_t ch = 0; ch < 2; ++ch) {
            const std::vector<int32_t>& x = damaged.coefficients(ch);
            for (size_t p = kSize; p < x.size(); ++p)
                ASSERT_EQ(x[p], 0) << what << " wrote past the subframe";
        }
    };
    for (size_t cut = 0; cut + 8 < w.bitCount(); cut += 8) run(bytes, cut, "cut at " + std::to_string(cut));
    for (size_t bit = 0; bit < w.bitCount(); bit += 2) {
        std::vector<uint8_t> flipped = bytes;
        flipped[bit / 8] = static_cast<uint8_t>(flipped[bit / 8] ^ (0x80u >> (bit % 8)));
        run(flipped, w.bitCount(), "bit " + std::to_string(bit) + " flipped");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WmaEnhModeZero,
    ::testing::Values(ModeZeroCase{"NothingCodedInTheMainLayer", 0, {{3, 5}, {50, -2}, {200, 9}}},
                      ModeZeroCase{"AboveTheMainLayersLimit", 100, {{3, 5}, {50, -2}, {150, 1}, {200, 9}}}),
    [](const auto& info) { return info.param.name; });

// With the mode-3 frequency extension active in the tile, the spectral peaks read after the layer's
// coefficients flatten its band values above their start band; once the layer is reconstructed the
// values the peaks saved come back. Without the extension active the flattened values stay.
TEST(WmaEnhPeakValues, BandValuesComeBackAfterThePeaksFlattenThem) {
    const StandInCode baseOffset(StandInCode::balancedLengths(16, 3));
    WmaPeakCodeTables peakCodes;
    peakCodes.baseOffset = baseOffset.table();
    WmaTableSet set = enhTables().set;
    set.spectralPeaks = &peakCodes;
    for (const int32_t fexActive : {1, 0}) {
        const ModeZeroCase c{"", 0, {{3, 5}}};
        TileRig rig(2, kSize);
        prepareModeZero(rig, c);
        WmaAudioObject& audio = rig.audio();
        rig.context().tables = &set;
        wma_ext_install_slots(wma_ext(audio).extSlots);
        wma_ext(audio).enhancementActive = 1;
        audio.fexMode23 = 1;
        wma_ext(audio).fex = wmaNew<WmaFexState>();
        ASSERT_NE(wma_ext(audio).fex, nullptr);
        wma_ext(audio).fex->version = 3;
        audio.fexActive = fexActive;
        audio.extLayerPendingA = 1;
        audio.freshStart = 0;
        int16_t lists[2][kWmaMaxPeaks];
        int32_t counts[2] = {};
        int32_t saved[2][kWmaPeakStateWords] = {};
        for (int32_t ch = 0; ch < 2; ++ch) {
            WmaExtChannel& slots = wma_ext(rig.audio()).channels[ch];
            slots.fexPeakList = lists[ch];
            slots.fexPeakCount = &counts[ch];
            slots.fexPeakState = saved[ch];
        }
        WmaBitWriter w;
        writeModeZero(w, rig, c);
        w.put(1, 1);            // the tile's peak flag
        baseOffset.put(w, 10);  // channel 0: base offset +7,
        w.put(0, 2);            //   no peaks
        baseOffset.put(w, 10);  // channel 1 (no coefficients): the base offset only
        rig.load(w.bytes(), w.bitCount());
        ASSERT_EQ(wma_decode_enh_tile(rig.context(), 1), kWmaOk);
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
        EXPECT_EQ(wma_ext(audio).peakStartBin, 4) << "one past the layer's last value";
        const WmaEnhancementLayer& layer = rig.layer();
        ASSERT_GT(layer.valueCount, 2);
        ASSERT_EQ(layer.bandEdges[1], 4) << "the start band is band 1";
        for (int32_t ch = 0; ch < 2; ++ch) {
            for (int32_t i = 0; i < layer.valueCount; ++i) {
                const int32_t decoded = i < 2 ? 22 : 25;
                const int32_t flattened = i < 1 ? 22 : 22 + 7;
                EXPECT_EQ(rig.part(ch).layerValues[i], fexActive != 0 ? decoded : flattened)
                    << "channel " << ch << " band " << i;
            }
        }
    }
}

// The control layer's path: the enhancement flag peeks the tile's "layer data" bit, the step reads
// it and runs the tile through the installed slot.
TEST(WmaEnhSlots, TheControlLayerRunsTheTileThroughItsSlot) {
    const ModeZeroCase c{"ThroughTheSlot", 0, {{7, 3}}};
    TileRig rig(2, kSize);
    prepareModeZero(rig, c);
    wma_ext_install_slots(wma_ext(rig.audio()).extSlots);
    ASSERT_NE(wma_ext(rig.audio()).extSlots.enhReadConfig, nullptr);
    ASSERT_NE(wma_ext(rig.audio()).extSlots.enhTile, nullptr);
    ASSERT_NE(wma_ext(rig.audio()).extSlots.enhPeakStartFromLeaders, nullptr);
    EXPECT_EQ(wma_ext(rig.audio()).extSlots.enhPeakStartFromLeaders(rig.audio()), 1);
    WmaBitWriter w;
    w.put(1, 1);  // the subframe carries layer data
    const std::vector<int32_t> placed = writeModeZero(w, rig, c);
    rig.load(w.bytes(), w.bitCount());
    rig.audio().enhancementPresent = 1;
    wma_enh_flag(rig.context());
    EXPECT_EQ(wma_ext(rig.audio()).enhancementActive, 1);
    EXPECT_EQ(rig.consumed(), 0) << "the flag stays in the stream";
    ASSERT_EQ(wma_enh_step(rig.context()), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_EQ(placed[7], 3);
    EXPECT_EQ(rig.coefficients(0)[7], scaled(rig, 0, 7, 3));
    EXPECT_GT(rig.coefficients(0)[7], 3) << "a gain of 90 dB or so";
}

// The configuration slot reads the block into the record and asks for the per-frame header; without
// the record the stream cannot be decoded.
TEST(WmaEnhSlots, TheConfigurationSlotNeedsTheRecord) {
    TileRig rig(2, kSize);
    wma_ext_install_slots(wma_ext(rig.audio()).extSlots);
    WmaBitWriter w;
    w.put(1, 1);        // mode 1
    w.put(0b01111, 5);  // modeOneA 0, modeOneB 1, ranges as bits, range step 3 + 1
    w.put(0, 1);        // ranges first
    w.put(1, 1);        // frame updates
    rig.load(w.bytes(), w.bitCount());
    ASSERT_EQ(wma_ext(rig.audio()).extSlots.enhReadConfig(rig.context()), kWmaOk);
    EXPECT_EQ(rig.layer().enhMode, 1u);
    EXPECT_EQ(rig.layer().modeOneB, 1u);
    EXPECT_EQ(rig.layer().rangeStep, 4);
    EXPECT_EQ(rig.layer().frameUpdates, 1u);
    EXPECT_EQ(rig.layer().headerPending, 1);
    rig.load(w.bytes(), 0);
    EXPECT_EQ(wma_ext(rig.audio()).extSlots.enhReadConfig(rig.context()), kWmaBadData) << "no block";
    wma_ext(rig.audio()).enhancement.reset();
    rig.load(w.bytes(), w.bitCount());
    EXPECT_EQ(wma_ext(rig.audio()).extSlots.enhReadConfig(rig.context()), kWmaBadData);
    EXPECT_EQ(wma_ext(rig.audio()).extSlots.enhPeakStartFromLeaders(rig.audio()), 0);
    EXPECT_EQ(wma_decode_enh_tile(rig.context(), 1), kWmaBadData);
}

// ---- Tiles without layer data.

struct AbsentCase {
    std::string name;
    uint32_t mode;
    bool mainCoded;
    bool skipped;
};

void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }

class WmaEnhAbsentTiles : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(WmaEnhAbsentTiles, ValuesLapseAndUncodedSubframesAreSkipped) {
    const AbsentCase& c = GetParam();
    TileRig rig(3, kSize);
    rig.layer().enhMode = c.mode;
    for (int32_t ch = 0; ch < 3; ++ch) {
        rig.part(ch).layerValuesValid = 1;
        rig.channel(ch).coded = c.mainCoded && ch == 1 ? 1 : 0;
    }
    rig.load({0xFF}, 8);
    ASSERT_EQ(wma_decode_enh_tile(rig.context(), 0), kWmaOk);
    EXPECT_EQ(rig.consumed(), 0);
    for (int32_t ch = 0; ch < 3; ++ch) {
        EXPECT_EQ(rig.part(ch).layerValuesValid, 0) << ch;
        EXPECT_EQ(rig.part(ch).enhSkipped, c.skipped ? 1 : 0) << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaEnhAbsentTiles,
                         ::testing::Values(AbsentCase{"ModeZeroNothingCoded", 0, false, true},
                                           AbsentCase{"ModeZeroMainLayerCoded", 0, true, false},
                                           AbsentCase{"ModeOneNothingCoded", 1, false, false}),
                         [](const auto& info) { return info.param.name; });

// A tile without layer data over a subframe the main layer left empty: the frequency extension's
// grouping (modes 2 and 3) is made again from the layer's groups, the extension keeps their count and
// its own, every subframe channel gets its group bits, and the coefficient bitmaps are cleared.
TEST(WmaEnhAbsentTileRegroup, TheFrequencyExtensionTakesTheLayersGroups) {
    TileRig rig(3, kSize);
    WmaAudioObject& audio = rig.audio();
    WmaEnhancementLayer& layer = rig.layer();
    audio.fexPresent = 1;
    audio.fexMode23 = 1;
    wma_ext(audio).fex = wmaNew<WmaFexState>();
    ASSERT_NE(wma_ext(audio).fex, nullptr);
    ASSERT_EQ(wmaAllocate(audio.channelExtRecords, 3 * kWmaExtRecordWords), kWmaOk);
    ASSERT_EQ(wmaAllocate(wma_ext(audio).fexMasks, 3 * kSize / 8), kWmaOk);
    std::fill(wma_ext(audio).fexMasks.data(), wma_ext(audio).fexMasks.data() + wma_ext(audio).fexMasks.size(),
              uint8_t{0xA5});
    layer.enhMode = 0;
    WmaChannelGroup* groups = layer.groups.data();
    groups[0].groupChannelCount = 2;  // channels 0 and 2 under a rotation
    groups[0].membership[0] = groups[0].membership[2] = 1;
    groups[1].groupChannelCount = 1;  // channel 1 alone
    groups[1].membership[1] = 1;
    groups[1].predefined = 1;
    groups[1].transformType = 2;
    layer.groupCount = 2;
    rig.load({0xFF}, 8);
    ASSERT_EQ(wma_decode_enh_tile(rig.context(), 0), kWmaOk);
    EXPECT_EQ(wma_ext(audio).fex->fexGroupCount, 2);
    EXPECT_EQ(wma_ext(audio).fex->fexMaskGroupCount, 2) << "one id per group, named by its first channel";
    const int32_t* records = audio.channelExtRecords.data();
    auto word = [&](int32_t c, int32_t w) { return records[c * kWmaExtRecordWords + w]; };
    EXPECT_EQ(word(0, kWmaExtWordGroupId), 0);
    EXPECT_EQ(word(2, kWmaExtWordGroupId), 0);
    EXPECT_EQ(word(1, kWmaExtWordGroupId), 1);
    EXPECT_EQ(word(0, kWmaExtWordLinks), 0b101);
    EXPECT_EQ(word(2, kWmaExtWordGroups), 0b1);
    EXPECT_EQ(word(1, kWmaExtWordLinks), 0b010) << "a plain group links the channel to itself";
    EXPECT_EQ(word(1, kWmaExtWordGroups), 0);
    for (size_t i = 0; i < wma_ext(audio).fexMasks.size(); ++i)
        ASSERT_EQ(wma_ext(audio).fexMasks.data()[i], 0) << i;
}

// ---- Mode 1: the main layer's masked coder over the positions the main layer left free.

TEST(WmaEnhModeOne, RangeStartsOfTwoBitsAndAValueAtAFreePosition) {
    TileRig rig(2, kSize);
    WmaEnhancementLayer& layer = rig.layer();
    layer.enhMode = 1;
    layer.frameUpdates = 0;
    layer.headerPending = 1;
    layer.modeOneB = 1;
    layer.rangesAsBits = 1;
    layer.rangeStep = 4;
    layer.rangesPerChannel = 0;
    WmaAudioObject& audio = rig.audio();
    audio.vectorCountCoded = 1;  // no vectors: straight to run-level symbols
    audio.codedLimit = 64;
    rig.channel(0).coded = 1;
    rig.channel(0).codedLength = 64;
    rig.channel(0).vectorLimit = 0;
    rig.channel(1).vectorLimit = 0;
    auto free = [](int32_t p) { return (p >= 10 && p < 18) || (p >= 40 && p < 46) || p == 30; };
    for (int32_t p = 0; p < 64; ++p) rig.coefficients(0)[static_cast<size_t>(p)] = free(p) ? 0 : 500 + p;
    WmaBitWriter w;
    w.put(3, 2);  // channel 0's range start
    w.put(1, 2);  // channel 1's
    w.put(1, 1);  // channel 0 carries layer coefficients:
    w.put(0, 1);  //   run-level table 0
    w.put(0b01001010, 8);
    BandAdaptiveWriter::putEscapeValue(w, 5);  //   level 5
    BandAdaptiveWriter::putCodedRun(w, 3, wma_run_bits(kSize));
    w.put(1, 1);          //   positive
    w.put(0b0101011, 7);  //   end of the block
    w.put(0, 1);          // channel 1 carries none
    rig.load(w.bytes(), w.bitCount());
    ASSERT_EQ(wma_decode_enh_tile(rig.context(), 1), kWmaOk);
    EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount()));
    EXPECT_EQ(layer.startIndex, 0);
    EXPECT_EQ(layer.layerQuantStep, audio.quantStep);
    EXPECT_EQ(layer.valueCount, audio.bandCount);
    EXPECT_EQ(rig.part(0).layerRangeStart, 3);
    EXPECT_EQ(rig.part(1).layerRangeStart, 1);
    for (int32_t b = 0; b < audio.bandCount; ++b) EXPECT_EQ(rig.part(0).layerValues[b], 40 + b);
    // The lone free position 30 is too short a range and counts as occupied; the fourth free one is 13.
    for (int32_t p = 0; p < kSize; ++p) {
        const int32_t expected = p == 13 ? 5 : (p < 64 && !free(p) ? 500 + p : 0);
        ASSERT_EQ(rig.coefficients(0)[static_cast<size_t>(p)], expected) << p;
    }
    EXPECT_GE(rig.part(0).rangeCount, 2);
    EXPECT_EQ(rig.part(1).enhSkipped, 1);
    EXPECT_EQ(rig.context().subframeState, 0) << "the subframe decoder's state is put back";
}

// ---- The decoder's set-up.

// Every table a stream with the enhancement layer (extension mode 2, option bit 1) needs: the
// frequency extension's and the peaks' (which this set-up never reads), the band-adaptive sets and
// the layer's own codes.
struct LayerTableSet {
    StandInCode gainAbsolute{StandInCode::balancedLengths(18)};
    StandInCode gainDifferential{StandInCode::balancedLengths(64)};
    WmaFexCodeTables fex;
    int peaks = 0;
    WmaTableSet set = enhTables().set;
    LayerTableSet() {
        fex.gainAbsolute = gainAbsolute.table();
        fex.gainDifferential = gainDifferential.table();
        set.frequencyExtension = &fex;
        set.spectralPeaks = &peaks;
    }
};

test::FormatParams layerFormat(uint16_t advancedOptions) {
    test::FormatParams f;
    f.tag = 0x162;
    f.channels = 2;
    f.channelMask = 3;
    f.sampleRate = 44100;
    f.bytesPerSecond = 16000;
    f.blockAlign = 2048;
    f.encodeOptions = 0xE0;
    f.advancedOptions = advancedOptions;
    return f;
}

TEST(WmaEnhSetup, TheDecoderMakesTheLayerAndPointsEveryChannelIntoIt) {
    static const LayerTableSet tables;
    test::CoreRig rig(layerFormat(0x2001), &tables.set);
    ASSERT_EQ(rig.build(), kWmaOk);
    WmaDecoderContext& context = *rig.context();
    WmaAudioObject& audio = *rig.audio();
    ASSERT_NE(wma_ext(audio).enhancement, nullptr);
    EXPECT_EQ(context.extensionStoreOff, 0) << "every table is there: the layer is decoded";
    EXPECT_NE(wma_ext(audio).extSlots.enhTile, nullptr);
    const WmaEnhancementLayer& layer = *wma_ext(audio).enhancement;
    // Set 0 at 44.1 kHz: its first edges 8 and 20 for a frame of 2048 (a smaller frame halves them).
    ASSERT_GT(layer.setBandCounts[0].data()[0], 2);
    const int16_t* edges = layer.setBandEdges[0].data();
    EXPECT_EQ(edges[layer.setBandCounts[0].data()[0]], audio.frameSize);
    for (int32_t c = 0; c < context.channelArrayCount; ++c) {
        const WmaExtChannel& ch = wma_ext(audio).channels[static_cast<size_t>(c)];
        EXPECT_EQ(ch.layerValues, layer.layerValueStore.data() + c * kWmaEnhMaxValues) << c;
        EXPECT_EQ(ch.layerValuesPrev, layer.layerValuePrevStore.data() + c * kWmaEnhMaxValues) << c;
        EXPECT_EQ(ch.rangeList, layer.rangeListStore.data() + c * kWmaEnhMaxRanges) << c;
        EXPECT_EQ(ch.rangePairs, layer.rangePairStore.data() + c * 2 * kWmaEnhMaxRanges) << c;
        ASSERT_NE(ch.occupiedMask, nullptr);
        EXPECT_LE(ch.occupiedMask + audio.frameSize / 8, layer.scratch.data() + layer.scratch.size()) << c;
        EXPECT_EQ(ch.extensionCoefficients, nullptr);
    }
}

TEST(WmaEnhSetup, WithoutItsTablesOrItsOptionThereIsNoLayerToDecode) {
    {
        test::CoreRig rig(layerFormat(0x2001));  // the built-in tables
        ASSERT_EQ(rig.build(), kWmaOk);
        EXPECT_EQ(rig.context()->extensionStoreOff, 1) << "the base layer plays";
    }
    {
        static const LayerTableSet tables;
        test::CoreRig rig(layerFormat(0x2000), &tables.set);  // mode 2 without the layer's bit
        ASSERT_EQ(rig.build(), kWmaOk);
        EXPECT_EQ(wma_ext(*rig.audio()).enhancement, nullptr);
        EXPECT_EQ(wma_ext(*rig.audio()).channels[0].layerValues, nullptr);
    }
}

// ---- Hand-built streams through the decoder's core entry.

// A mono stream in extension mode 2 with the enhancement layer, its main layer in band-adaptive
// coding (whose writer hook tells the layout of every coded channel). Every frame's first subframe
// carries the frame header and the layer's configuration; every subframe whose channel the main layer
// coded carries (with `layer`) the layer's data: one value `value` at the layer's first position.
struct LayerStream {
    test::ProStream stream;
    int32_t layerTiles = 0;
};

// The band layout of one coded channel of the main layer, as its coefficients were written.
struct LayerLayout {
    std::vector<int32_t> edges;
    int32_t runBits = 0;
    int32_t count = 0;
};

// What every layer stream shares: spectra without escapes, the post-processing matrix or vector
// counts, extension mode 2 with the layer's option bit, and the main layer in band-adaptive coding
// through the stand-in tables, each coded channel's layout kept in `layouts` (the writer's policy
// counts through the channels in `policy`).
test::ProStreamParams layerStreamParams(const WmaTableSet& tables, std::vector<LayerLayout>& layouts,
                                        int32_t& policy) {
    test::ProStreamParams p;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.vectorCounts = false;
    p.encodeOptions = 0xE0 | 0x2000;
    p.advancedOptions = 0x2001;
    p.tables = &tables;
    p.bandAdaptiveCoefficients = [&layouts, &policy](std::vector<uint8_t>& bits,
                                                     const std::vector<int32_t>& levels,
                                                     const std::vector<int32_t>& edges, int32_t runBits) {
        WmaBitWriter w;
        BandAdaptiveWriter writer(bandStandIns(), edges, runBits, policy++);
        writer.write(w, levels);
        w.appendBitsTo(bits);
        layouts.push_back({edges, runBits, static_cast<int32_t>(levels.size())});
    };
    return p;
}

// The subframe's extension data: the bits of `w`.
void setExtensionData(test::ProSubframe& sub, const WmaBitWriter& w) {
    sub.extensionData.clear();
    w.appendBitsTo(sub.extensionData);
    sub.extensionBits = static_cast<int32_t>(sub.extensionData.size());
}

// With `modeOne` the layer re-codes free positions with the main layer's coder: one range start of
// 2 bits per channel (step 4), then the coefficients in the masked order.
bool writeLayerStream(bool layer, int32_t value, uint32_t seed, LayerStream& out, std::string& error,
                      bool modeOne = false) {
    static const LayerTableSet tables;
    std::vector<LayerLayout> layouts;
    int32_t policy = 0;
    test::ProStreamParams p = layerStreamParams(tables.set, layouts, policy);
    p.name = "enhancement";
    p.channels = 1;
    p.channelMask = 0x4;
    p.seed = seed;
    p.frames = 8;
    p.bytesPerSecond = 8000;
    p.blockAlign = 4096;
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    size_t next = 0;
    out.layerTiles = 0;
    for (test::ProFrame& f : frames) {
        bool headerPending = true;
        bool valid = false;
        for (size_t si = 0; si < f.subframes.size(); ++si) {
            test::ProSubframe& sub = f.subframes[si];
            WmaBitWriter w;
            if (si == 0) {
                test::ExtFrameHeader header;
                header.enhancement = true;
                test::putFrameHeader(w, header);
                if (modeOne)
                    w.put(0b10111100, 8);  // mode 1: A 0, B 1, ranges as bits, step 4, ranges first, fixed
                else
                    w.put(0b0001010, 7);  // no reordering, fixed band table, default value table, no limit
                test::putTileHeader(w, test::ExtTileHeader{});
            }
            const bool coded = !sub.channels.empty() && sub.channels[0].coded;
            if (layer && coded) {
                if (next >= layouts.size()) {
                    error = "more coded channels than layouts";
                    return false;
                }
                const LayerLayout& l = layouts[next++];
                w.put(1, 1);  // the subframe carries layer data
                if (modeOne) {
                    w.put(1, 2);  // the channel's range start
                    w.put(1, 1);  // the channel carries coefficients
                    std::vector<int32_t> coefs(static_cast<size_t>(std::max(l.count, 1)), 0);
                    coefs[0] = value;
                    BandAdaptiveWriter writer(bandStandIns(), l.edges,
                                              wma_run_bits(std::max<int32_t>(l.count, sub.size)), 0);
                    writer.write(w, coefs);
                    ++out.layerTiles;
                    setExtensionData(sub, w);
                    continue;
                }
                if (headerPending) w.put(0, 2);  // the frame's value step
                headerPending = false;
                if (valid) w.put(0, 1);     // values predicted as a running sum again
                putValues(w, {{0, 4}}, 2);  // band values
                w.put(0, 6);                // quantisation step
                w.put(1, 1);                // the channel carries coefficients
                w.put(0, 1);                // plain placement
                std::vector<int32_t> coefs(static_cast<size_t>(std::max(l.count, 1)), 0);
                coefs[0] = value;
                BandAdaptiveWriter writer(bandStandIns(), l.edges, l.runBits, 0);
                writer.write(w, coefs);
                valid = true;
                ++out.layerTiles;
            } else {
                if (coded) ++next;
                w.put(0, 1);  // no layer data: the values lapse
                valid = false;
            }
            setExtensionData(sub, w);
        }
    }
    layouts.clear();
    policy = 0;
    return test::writeProFrames(p, std::move(frames), out.stream, error);
}

// Every decode result through the core entry, and the number of samples delivered.
struct CoreRun {
    std::vector<int32_t> results;
    std::vector<int16_t> samples;
    bool ended = false;
    std::vector<int32_t> refused;  // frames the decoder refused
    int32_t layerSubframes = 0;    // subframes whose layer-data bit was set
};

void countLayerSubframe(void* user, const WmaDecoderContext& context) {
    if (wma_ext(*context.audio).enhancementActive != 0) ++static_cast<CoreRun*>(user)->layerSubframes;
}

void refuseFrame(void* user, const WmaDecoderContext&, int32_t code) {
    static_cast<CoreRun*>(user)->refused.push_back(code);
}

CoreRun decodeThroughCore(const test::ProStream& stream, const std::vector<uint8_t>& bytes,
                          uint32_t outputMask = 0x4) {
    static const LayerTableSet tables;
    CoreRun run;
    test::FormatParams format = test::proFormat(stream.params);
    format.advancedOptions = stream.params.advancedOptions;
    format.outputChannelMask = outputMask;
    test::CoreRig rig(format, &tables.set);
    if (rig.build() != kWmaOk) return run;
    rig.source.bytes = bytes;
    WmaObserver observer;
    observer.user = &run;
    observer.subframeDecoded = countLayerSubframe;
    observer.frameRefused = refuseFrame;
    rig.context()->observer = &observer;
    std::vector<uint8_t> pcm(1 << 18);
    for (int calls = 0; calls < 20000; ++calls) {
        const int32_t rc =
            wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
        if (rc == kWmaNoInput) {
            run.ended = true;
            break;
        }
        run.results.push_back(rc);
        if (rc != kWmaOk) continue;
        const size_t n = static_cast<size_t>(rig.format.lastOutputFrames) * (outputMask == 0x4 ? 1 : 2);
        for (size_t i = 0; i < n; ++i)
            run.samples.push_back(static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    }
    rig.context()->observer = nullptr;
    return run;
}

TEST(WmaEnhCoreStreams, LayerTilesDecodeThroughTheCoreEntry) {
    for (const bool modeOne : {false, true}) {
        for (int32_t value : {3, -40}) {
            SCOPED_TRACE(modeOne ? "mode 1" : "mode 0");
            LayerStream with;
            LayerStream without;
            std::string error;
            ASSERT_TRUE(writeLayerStream(true, value, 5, with, error, modeOne)) << error;
            ASSERT_TRUE(writeLayerStream(false, value, 5, without, error, modeOne)) << error;
            ASSERT_GT(with.layerTiles, 3) << "the stream has layer data to decode";
            const CoreRun a = decodeThroughCore(with.stream, with.stream.bytes);
            const CoreRun b = decodeThroughCore(without.stream, without.stream.bytes);
            ASSERT_TRUE(a.ended && b.ended);
            for (int32_t rc : a.results) EXPECT_EQ(rc, kWmaOk) << "value " << value;
            EXPECT_TRUE(a.refused.empty() && b.refused.empty());
            EXPECT_EQ(a.layerSubframes, with.layerTiles) << "every tile's layer bit is where it was written";
            for (int32_t rc : b.results) EXPECT_EQ(rc, kWmaOk);
            EXPECT_GT(a.samples.size(), 0u);
            EXPECT_EQ(a.samples.size(), b.samples.size()) << "the layer changes values, never the length";
            EXPECT_NE(a.samples, b.samples) << "the layer's coefficients are heard";
        }
    }
}

// Stereo streams with the layer: its own channel group (sum/difference, rotation or identity), band
// values coded jointly or per channel, and each coded channel's coefficients in one of the mode-0
// orders (plain, prediction filter, interleaved, peak order; the special orders need subframes of 128
// or more and fall back to plain below).
struct StereoCase {
    const char* name;
    int group;      // 0 sum/difference, 1 rotation, 2 identity
    bool joint;     // band values coded once for the group
    int placement;  // 0 plain, 1 prediction filter, 2 interleaved, 3 peak order
};
void PrintTo(const StereoCase& c, std::ostream* os) { *os << c.name; }

void putStereoChannel(WmaBitWriter& w, const StereoCase& c, int32_t n) {
    const int placement = n >= 128 ? c.placement : 0;
    if (placement == 0) {
        w.put(0, 1);
        return;
    }
    w.put(1, 1);
    if (placement == 1) {
        w.put(0, 1);
        w.put(0, 1);  // order 1
        w.put(1, 3);  // 2 coefficient bits
        int32_t span = std::min(n / 128, 8);
        int32_t width = 0;
        for (; span > 1; span >>= 1) ++width;
        w.put(0, width);  // one segment
        w.put(9, 4);      // coefficient 2
        return;
    }
    w.put(1, 1);
    if (placement == 2) {
        w.put(0, 1);
        w.put(7, wma_bit_length(static_cast<uint32_t>(n / 16)));  // period 8
        w.put(0, 3);                                              // fraction 0
        w.put(1, 3);                                              // first group 1
        w.put(3, wma_fex_ceil_log2(n / 8));                       // last group 3
        w.put(1, 2);                                              // width 1
        return;
    }
    w.put(1, 1);
    const int32_t peak = n / 16;
    w.put(static_cast<uint32_t>(peak - 1), wma_bit_length(static_cast<uint32_t>(n / 8)));
    if (peak / 2 > 1) w.put(1, wma_fex_ceil_log2(peak / 2));
}

bool writeStereoLayerStream(const StereoCase& c, bool layer, int32_t value, LayerStream& out,
                            std::string& error) {
    static const LayerTableSet tables;
    std::vector<LayerLayout> layouts;
    int32_t policy = 0;
    test::ProStreamParams p = layerStreamParams(tables.set, layouts, policy);
    p.name = c.name;
    p.channels = 2;
    p.channelMask = 3;
    p.seed = 31;
    p.frames = 6;
    p.sharedTiles = true;
    test::ProStream plain;
    if (!test::writeProStream(p, plain, error)) return false;
    std::vector<test::ProFrame> frames = plain.frames;
    size_t next = 0;
    out.layerTiles = 0;
    for (test::ProFrame& f : frames) {
        bool headerPending = true;
        bool valid = false;
        for (size_t si = 0; si < f.subframes.size(); ++si) {
            test::ProSubframe& sub = f.subframes[si];
            WmaBitWriter w;
            if (si == 0) {
                test::ExtFrameHeader header;
                header.enhancement = true;
                test::putFrameHeader(w, header);
                w.put(0b0001010, 7);  // mode 0, no reordering, fixed band table, default values, no limit
                test::putTileHeader(w, test::ExtTileHeader{});
            }
            if (sub.channels.size() != 2) {
                error = "a subframe without both channels";
                return false;
            }
            std::vector<const LayerLayout*> mine;
            for (const test::ProChannel& ch : sub.channels) {
                if (!ch.coded) continue;
                if (next >= layouts.size()) {
                    error = "more coded channels than layouts";
                    return false;
                }
                mine.push_back(&layouts[next++]);
            }
            if (!layer || mine.empty()) {
                w.put(0, 1);  // no layer data: the values lapse
                valid = false;
            } else {
                const LayerLayout& l = *mine[0];
                w.put(1, 1);
                if (headerPending) w.put(0, 2);  // the frame's value step
                headerPending = false;
                w.put(0, 1);  // no second layer of groups
                if (c.group == 0) {
                    w.put(0, 1);  // sum and difference
                    w.put(1, 1);  // every band on
                } else if (c.group == 1) {
                    w.put(0b11, 2);  // a rotation
                    w.put(37, 6);
                    w.put(0b10, 2);
                    w.put(0, 1);  // band flags one by one
                    for (size_t b = 0; b + 1 < l.edges.size(); ++b) w.put(b % 3 == 0 ? 0 : 1, 1);
                } else {
                    w.put(0b10, 2);  // the identity
                }
                w.put(c.joint ? 1 : 0, 1);
                for (int ch = 0; ch < (c.joint ? 1 : 2); ++ch) {
                    if (!c.joint) w.put(1, 1);             // this channel's values are coded
                    if (valid) w.put(0, ch == 0 ? 1 : 2);  // predicted as a running sum again
                    putValues(w, {{0, 4 + ch}, {2, -1}}, 64);
                }
                valid = true;
                w.put(0, 6);  // quantisation step
                w.put(0, 3);  // modifier width
                w.put(0, 2);  // no modifiers
                for (size_t k = 0; k < sub.channels.size(); ++k) {
                    w.put(1, 1);  // the channel carries coefficients
                    putStereoChannel(w, c, sub.size);
                    std::vector<int32_t> coefs(static_cast<size_t>(std::max(l.count, 2)), 0);
                    coefs[0] = value;
                    coefs[1] = static_cast<int32_t>(k) - value / 2;
                    BandAdaptiveWriter writer(bandStandIns(), l.edges, l.runBits, static_cast<int32_t>(k));
                    writer.write(w, coefs);
                }
                ++out.layerTiles;
            }
            setExtensionData(sub, w);
        }
    }
    layouts.clear();
    policy = 0;
    return test::writeProFrames(p, std::move(frames), out.stream, error);
}

class WmaEnhStereoStreams : public ::testing::TestWithParam<StereoCase> {};

TEST_P(WmaEnhStereoStreams, LayerTilesDecodeThroughTheCoreEntry) {
    const StereoCase& c = GetParam();
    LayerStream with;
    LayerStream without;
    std::string error;
    ASSERT_TRUE(writeStereoLayerStream(c, true, 6, with, error)) << error;
    ASSERT_TRUE(writeStereoLayerStream(c, false, 6, without, error)) << error;
    ASSERT_GT(with.layerTiles, 3) << "the stream has layer data to decode";
    const CoreRun a = decodeThroughCore(with.stream, with.stream.bytes, 3);
    const CoreRun b = decodeThroughCore(without.stream, without.stream.bytes, 3);
    ASSERT_TRUE(a.ended && b.ended);
    for (int32_t rc : a.results) EXPECT_EQ(rc, kWmaOk);
    for (int32_t rc : b.results) EXPECT_EQ(rc, kWmaOk);
    EXPECT_TRUE(a.refused.empty() && b.refused.empty());
    EXPECT_EQ(a.layerSubframes, with.layerTiles) << "every tile's layer bit is where it was written";
    EXPECT_GT(a.samples.size(), 0u);
    EXPECT_EQ(a.samples.size(), b.samples.size()) << "the layer changes values, never the length";
    EXPECT_NE(a.samples, b.samples) << "the layer's coefficients are heard";
}

// Seeded bit flips and cuts of these streams end in a result, never a crash or a hang.
TEST_P(WmaEnhStereoStreams, MutatedStreamsNeverCrash) {
    LayerStream with;
    std::string error;
    ASSERT_TRUE(writeStereoLayerStream(GetParam(), true, 9, with, error)) << error;
    const std::vector<uint8_t>& bytes = with.stream.bytes;
    std::mt19937 random(53);
    for (int round = 0; round < 30; ++round) {
        std::vector<uint8_t> damaged = bytes;
        test::flipSeededBits(damaged, random);
        if (round % 3 == 0) damaged.resize(bytes.size() / 2 + random() % (bytes.size() / 2));
        EXPECT_TRUE(decodeThroughCore(with.stream, damaged, 3).ended) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaEnhStereoStreams,
                         ::testing::Values(StereoCase{"SumDifferenceJointPlain", 0, true, 0},
                                           StereoCase{"RotationPerChannelFilter", 1, false, 1},
                                           StereoCase{"IdentityJointInterleaved", 2, true, 2},
                                           StereoCase{"SumDifferencePerChannelPeakOrder", 0, false, 3}),
                         [](const ::testing::TestParamInfo<StereoCase>& i) {
                             return std::string(i.param.name);
                         });

// The bounded mutation run over these streams: seeded bit flips and cuts end in a result, never a
// crash, a hang or a sanitizer report.
TEST(WmaEnhCoreStreams, MutatedStreamsNeverCrash) {
    for (const bool modeOne : {false, true}) {
        LayerStream with;
        std::string error;
        ASSERT_TRUE(writeLayerStream(true, 9, 11, with, error, modeOne)) << error;
        const std::vector<uint8_t>& bytes = with.stream.bytes;
        ASSERT_GT(bytes.size(), 16u);
        std::mt19937 random(modeOne ? 164 : 52);
        for (int round = 0; round < (modeOne ? 60 : 120); ++round) {
            std::vector<uint8_t> damaged = bytes;
            test::flipSeededBits(damaged, random);
            if (round % 3 == 0) {
                const size_t keep = bytes.size() / 2 + random() % (bytes.size() / 2 + 1);
                damaged.resize(std::min(keep, bytes.size()));
            }
            const CoreRun run = decodeThroughCore(with.stream, damaged);
            EXPECT_TRUE(run.ended) << (modeOne ? "mode 1 " : "mode 0 ") << "round " << round
                                   << " never asked for more input";
        }
    }
}

// ---- Decoders side by side.

// Each decoder keeps the layer's per-channel state (band values and whether they may be predicted
// from, ranges, orders) in its own extension: two decoders taking turns portion by portion give each
// stream the PCM it gives alone. That state lives from one subframe to the next inside a frame (each
// frame's layer header starts it anew), so the turns must fall inside frames: whole-frame turns would
// hide a shared state. A stream with layer data beside one whose tiles carry none shows it most
// plainly: the other decoder's tiles let the values lapse, and the next tile then reads one prediction
// bit too few.
struct LayerApartCase {
    const char* name;
    int firstKind;   // 0 mono mode 0, 1 mono mode 1, 2 stereo (firstCase)
    int secondKind;  // likewise, with secondCase
    StereoCase firstCase;
    StereoCase secondCase;
    bool secondHasLayer;
};
void PrintTo(const LayerApartCase& c, std::ostream* os) { *os << c.name; }

bool writeApartStream(int kind, const StereoCase& stereo, bool layer, LayerStream& out, std::string& error) {
    if (kind == 2) return writeStereoLayerStream(stereo, layer, 6, out, error);
    return writeLayerStream(layer, kind == 0 ? 3 : -40, 5, out, error, kind == 1);
}

// One decoder made through the core entry from a layer stream, fed each packet in small portions past
// the stream layer (every parser stops and resumes many times inside a frame), one portion a step, so
// that two of them can take turns between any two subframes.
class PortionLane {
public:
    PortionLane(const test::ProStream& stream, uint32_t outputMask)
        : rig_(laneFormat(stream, outputMask), &laneTables().set),
          bytes_(stream.bytes),
          block_(stream.params.blockAlign) {
        built_ = rig_.build() == kWmaOk && block_ > 0;
        if (!built_) return;
        observer_.user = &run_;
        observer_.subframeDecoded = countLayerSubframe;
        observer_.frameRefused = refuseFrame;
        rig_.context()->observer = &observer_;
    }
    ~PortionLane() {
        if (built_) rig_.context()->observer = nullptr;
    }
    PortionLane(const PortionLane&) = delete;
    PortionLane& operator=(const PortionLane&) = delete;

    // The next portion in and everything it lets the decoder finish out; after the last block, the end
    // of the input. False once that is done.
    bool step() {
        if (!built_ || run_.ended) return false;
        WmaDecoderContext& context = *rig_.context();
        WmaDecodeState state = WmaDecodeState::kIdle;
        if (at_ + block_ > bytes_.size()) {
            if (wma_decoder_input(&context, nullptr, 0, 0, 1, 0, 0, 0, &state) == kWmaOk) decodeAll();
            run_.ended = true;
            return false;
        }
        // A packet's first portion holds at least its header; the sizes vary so the cuts fall
        // everywhere.
        static constexpr uint32_t kSizes[] = {9, 4, 23, 2, 15};
        const uint32_t wanted = std::max(kSizes[portions_++ % 5], done_ == 0 ? 4u : 1u);
        const uint32_t n = std::min(wanted, block_ - done_);
        portion_.assign(kWmaPortionRoom + n, 0xEE);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + done_), n,
                    portion_.begin() + kWmaPortionRoom);
        if (wma_decoder_input(&context, portion_.data() + kWmaPortionRoom, n, done_ == 0 ? 1 : 0, 0, 0, 0, 0,
                              &state) < 0) {
            run_.results.push_back(kWmaBadData);
        } else {
            decodeAll();
        }
        done_ += n;
        if (done_ == block_) {
            at_ += block_;
            done_ = 0;
        }
        return true;
    }
    const CoreRun& run() const { return run_; }

private:
    static const LayerTableSet& laneTables() {
        static const LayerTableSet tables;
        return tables;
    }
    static test::FormatParams laneFormat(const test::ProStream& stream, uint32_t outputMask) {
        test::FormatParams format = test::proFormat(stream.params);
        format.advancedOptions = stream.params.advancedOptions;
        format.outputChannelMask = outputMask;
        return format;
    }
    // Decodes what the input allows and takes every ready frame's 16-bit samples.
    void decodeAll() {
        WmaDecoderContext& context = *rig_.context();
        for (int steps = 0; steps < 1000 && (context.decodeState == WmaDecodeState::kReadyToDecode ||
                                             context.decodeState == WmaDecodeState::kFramesWaiting);
             ++steps) {
            WmaDecodeState state = WmaDecodeState::kIdle;
            if (context.decodeState == WmaDecodeState::kReadyToDecode) {
                int32_t frames = 0;
                const int32_t rc = wma_decoder_decode(context, &frames, &state);
                if (rc != kWmaOk) run_.results.push_back(rc);
                continue;
            }
            int32_t copied = 0;
            const int32_t rc = wma_decoder_get_pcm(context, pcm_.data(), static_cast<uint32_t>(pcm_.size()),
                                                   context.pendingFrames, &copied, &state);
            if (rc != kWmaOk) {
                run_.results.push_back(rc);
                context.decodeState = WmaDecodeState::kReadyToDecode;
                continue;
            }
            const size_t n = static_cast<size_t>(std::max(copied, 0)) * context.outputChannels;
            for (size_t i = 0; i < n; ++i)
                run_.samples.push_back(static_cast<int16_t>(pcm_[2 * i] | (pcm_[2 * i + 1] << 8)));
        }
    }

    test::CoreRig rig_;
    std::vector<uint8_t> bytes_;
    uint32_t block_;
    bool built_ = false;
    size_t at_ = 0;
    uint32_t done_ = 0;
    uint32_t portions_ = 0;
    WmaObserver observer_;
    CoreRun run_;
    std::vector<uint8_t> portion_;
    std::vector<uint8_t> pcm_ = std::vector<uint8_t>(1 << 18);
};

class WmaEnhDecodersApart : public ::testing::TestWithParam<LayerApartCase> {};

TEST_P(WmaEnhDecodersApart, GiveEachStreamThePcmItGivesAlone) {
    const LayerApartCase& c = GetParam();
    LayerStream streams[2];
    std::string error;
    ASSERT_TRUE(writeApartStream(c.firstKind, c.firstCase, true, streams[0], error)) << error;
    ASSERT_TRUE(writeApartStream(c.secondKind, c.secondCase, c.secondHasLayer, streams[1], error)) << error;
    ASSERT_GT(streams[0].layerTiles, 3) << "the first stream has layer data to decode";
    const uint32_t masks[2] = {c.firstKind == 2 ? 3u : 0x4u, c.secondKind == 2 ? 3u : 0x4u};
    CoreRun alone[2];
    for (int i = 0; i < 2; ++i) {
        PortionLane lane(streams[i].stream, masks[i]);
        while (lane.step()) {
        }
        alone[i] = lane.run();
        ASSERT_TRUE(alone[i].ended) << i;
        ASSERT_FALSE(alone[i].samples.empty()) << i;
        EXPECT_TRUE(alone[i].results.empty()) << i;
        EXPECT_TRUE(alone[i].refused.empty()) << i;
    }
    EXPECT_EQ(alone[0].layerSubframes, streams[0].layerTiles) << "the layer is decoded";
    PortionLane first(streams[0].stream, masks[0]);
    PortionLane second(streams[1].stream, masks[1]);
    for (bool more = true; more;) {
        const bool a = first.step();
        const bool b = second.step();
        more = a || b;
    }
    EXPECT_EQ(first.run().results, alone[0].results);
    EXPECT_EQ(second.run().results, alone[1].results);
    EXPECT_EQ(first.run().refused, alone[0].refused);
    EXPECT_EQ(second.run().refused, alone[1].refused);
    EXPECT_TRUE(first.run().samples == alone[0].samples) << "the first stream decoded beside the second";
    EXPECT_TRUE(second.run().samples == alone[1].samples) << "the second stream decoded beside the first";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, WmaEnhDecodersApart,
    ::testing::Values(
        LayerApartCase{"StereoBesideItsBaseLayer", 2, 2, StereoCase{"RotationPerChannelFilter", 1, false, 1},
                       StereoCase{"RotationPerChannelFilter", 1, false, 1}, false},
        LayerApartCase{"StereoBesideAnotherGroupAndOrder", 2, 2,
                       StereoCase{"SumDifferencePerChannelPeakOrder", 0, false, 3},
                       StereoCase{"IdentityJointInterleaved", 2, true, 2}, true},
        LayerApartCase{"MonoModeZeroBesideModeOne", 0, 1, StereoCase{}, StereoCase{}, true},
        LayerApartCase{"MonoModeZeroBesideItsBaseLayer", 0, 0, StereoCase{}, StereoCase{}, false}),
    [](const ::testing::TestParamInfo<LayerApartCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace codecpack::wma
