// The extension-data control layer on hand-built extension bits: the frame and tile headers with
// their feature-flag checks, the channel-extension configuration read in its order, the ring's
// tiling mode and unit flags, the refusal of layers this build has no slot for, and a bounded
// mutation run (seeded bit flips and truncations) that must end in success or 0x80040002, never a
// crash or a read past the extension bits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtDataWriter.h"
#include "WmaExtTestRig.h"
#include "WmaExtension.h"
#include "WmaSubframeSetup.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

using test::ExtReaderRig;
using test::WmaBitWriter;

constexpr int32_t kModeTwoBands[8] = {4, 8, 10, 16, 20, 32, 40, 64};

// The channel extension's slots as a stand-in: the frame set-up accepts, the parameter read takes
// one marker bit per frame tile.
int32_t acceptFrameSetup(WmaAudioObject&) { return kWmaOk; }
int32_t readMarker(WmaDecoderContext& context) {
    uint32_t bit = 0;
    const int32_t rc = wma_ext_read_bits(context, 1, &bit);
    if (rc != kWmaOk) return rc;
    return bit == 1 ? kWmaOk : kWmaBadData;
}

// A two-channel mode-2 stream with the channel extension on, its ring set up, and the given
// extension bits in the second reader.
struct ControlRig {
    ExtReaderRig reader;
    std::vector<WmaChannelState> channels;

    ControlRig(const WmaBitWriter& bits, bool chexSlots, bool chexOn = true)
        : reader(bits.bytes(), static_cast<int32_t>(bits.bitCount())) {
        WmaAudioObject& a = reader.audio();
        a.frameSize = 1024;
        a.channels = a.layoutChannels = a.sourceChannels = 2;
        a.extensionMode = 2;
        a.fexMode23 = 1;
        a.fexPresent = 1;
        a.chexOn = chexOn ? 1 : 0;
        a.extTilesOn = 1;
        a.advancedEncodeOptions = 7u << 3;  // 16 tiles at most, 4 units
        a.coefficientGuardBits = 5;
        a.transformDctIV = dct_iv;
        a.fft = fft_complex;
        channels.resize(2);
        a.channelStates = channels.data();
        EXPECT_EQ(wma_ext_make_channels(a, 2), kWmaOk);
        wma_ext(a).chexState = std::make_unique<WmaChexState>();
        WmaChexState& s = *wma_ext(a).chexState;
        s.codedChannels = 1;
        s.maxBands = 64;
        s.bandCountTable = kModeTwoBands;
        s.configIndexBits = 3;
        s.gainIndexBits = 2;
        s.phaseBitModeCount = 3;
        s.normIndexBits = 2;
        s.extraBits2ModeCount = 5;
        s.valueIndexBits = 2;
        s.extraIndexCount = 4;
        if (chexSlots) {
            wma_ext(a).extSlots.chexFrameSetup = acceptFrameSetup;
            wma_ext(a).extSlots.chexReadFrame = readMarker;
        }
        EXPECT_EQ(wma_ext_ring_init(a), kWmaOk);
    }
    WmaDecoderContext& context() { return reader.context(); }
    WmaAudioObject& audio() { return reader.audio(); }
};

// A tile header announcing the channel extension with configuration index 5 (32 bands), second
// value 9, mode A, and unit flags.
test::ExtTileHeader chexTile(const std::vector<int>& unitFlags) {
    test::ExtTileHeader h;
    h.chex = true;
    test::ChexConfigFields& c = h.config;
    c.configIndex = 5;
    c.bandCount = 32;
    c.configFlag = 1;
    c.configCoded = 1;
    c.secondValue = 9;
    c.modeA = 1;
    c.gainIndex = 2;
    c.phaseBitMode = 2;
    c.normIndex = 3;
    c.extraBits2Mode = 4;
    c.levelResolution = 2;
    c.phaseIndex = 1;
    c.extraIndexMode = 3;
    h.tilingMode = 2;
    h.unitFlags = unitFlags;
    return h;
}

void chexTileHeader(WmaBitWriter& w, const std::vector<int>& unitFlags) {
    test::putFrameHeader(w, test::ExtFrameHeader{});
    test::putTileHeader(w, chexTile(unitFlags));
}

TEST(WmaExtControl, FrameAndTileHeadersReadInOrder) {
    // The frame header ends at once (neither the enhancement layer nor the frequency extension is on);
    // the tile header follows at the frame's last tile.
    WmaBitWriter bits;
    chexTileHeader(bits, {0, 1, 0, 1});
    ControlRig rig(bits, true);
    WmaAudioObject& a = rig.audio();
    ASSERT_EQ(wma_ext_read_frame_header(rig.context()), kWmaOk);
    EXPECT_EQ(wma_ext(a).fexCountCoded, 1);
    EXPECT_EQ(wma_ext(a).extTileHeaderRead, 0);
    ASSERT_EQ(wma_ext_read_tile_header(rig.context()), kWmaOk);
    const WmaChexState& s = *wma_ext(a).chexState;
    EXPECT_EQ(a.chexActive, 1);
    EXPECT_EQ(a.tiledFexActive, 0);
    EXPECT_EQ(s.configIndex, 5);
    EXPECT_EQ(s.bandCount, 32);
    EXPECT_EQ(s.configFlag, 1);
    EXPECT_EQ(s.configCoded, 1);
    EXPECT_EQ(s.secondValue, 9);
    EXPECT_EQ(s.secondCoded, 0);
    EXPECT_EQ(s.configWord, 1);
    EXPECT_EQ(s.gainIndex, 2);
    EXPECT_EQ(s.phaseBitMode, 2);
    EXPECT_EQ(s.normIndex, 3);
    EXPECT_EQ(s.extraBits2Mode, 4);
    EXPECT_EQ(s.levelResolution, 2);
    EXPECT_EQ(s.phaseIndex, 1);
    EXPECT_EQ(s.extraIndexMode, 3);
    EXPECT_EQ(wma_ext(a).extTileRing->tilingMode, 2);
    EXPECT_EQ(a.extStepsDone, 0);
    const WmaExtTileRing& ring = *wma_ext(a).extTileRing;
    EXPECT_EQ(std::vector<int32_t>(ring.unitFlags, ring.unitFlags + 4), (std::vector<int32_t>{0, 1, 0, 1}));
    EXPECT_EQ(rig.reader.consumed(), static_cast<int32_t>(bits.bitCount()));
}

TEST(WmaExtControl, FeatureFlagsTheStreamOrBuildDoesNotAllowAreRefused) {
    struct Case {
        const char* name;
        std::string bits;
        bool chexSlots;
        bool chexOn;
        bool frameHeaderFails;  // else the tile header fails
    };
    const Case cases[] = {
        {"enhancement layer not configured", "1 1 0", true, true, true},
        {"frequency extension without its slots", "1 0 1", true, true, true},
        {"channel extension in a stream without it", "1 0 0 1 0", true, false, false},
        {"channel extension without its slots", "1 0 0 1 0", false, true, false},
        {"tiled frequency extension in a stream without it", "1 0 0 0 1", true, true, false},
        {"unit flags beyond the ring's tiles", "1 0 0 1 0 101 1 1 01001 0 1 10 11 11 111 10 01 11 11 0 1111",
         true, true, false},
    };
    for (const Case& c : cases) {
        WmaBitWriter w;
        for (char ch : std::string(c.bits)) {
            if (ch == '0' || ch == '1') w.putBit(ch == '1' ? 1u : 0u);
        }
        ControlRig rig(w, c.chexSlots, c.chexOn);
        wma_ext(rig.audio()).extTileRing->maxTiles = 6;  // four units, two of them halved at most
        const int32_t frame = wma_ext_read_frame_header(rig.context());
        if (c.frameHeaderFails) {
            EXPECT_EQ(frame, kWmaBadData) << c.name;
            continue;
        }
        ASSERT_EQ(frame, kWmaOk) << c.name;
        EXPECT_EQ(wma_ext_read_tile_header(rig.context()), kWmaBadData) << c.name;
    }
}

TEST(WmaExtControl, TruncatedAndMutatedExtensionDataNeverCrash) {
    WmaBitWriter bits;
    chexTileHeader(bits, {1, 0, 0, 1});
    bits.put(1, 1);  // the tile's channel-extension parameters follow
    bits.put(1, 1);  // the stand-in reader's marker bit
    const std::vector<uint8_t> good = bits.bytes();
    const int32_t goodBits = static_cast<int32_t>(bits.bitCount());

    auto run = [](const std::vector<uint8_t>& bytes, int32_t bitCount) {
        WmaBitWriter w;
        for (int32_t i = 0; i < bitCount; ++i) w.putBit((bytes[i / 8] >> (7 - i % 8)) & 1u);
        ControlRig rig(w, true);
        WmaAudioObject& a = rig.audio();
        int32_t rc = wma_ext_read_frame_header(rig.context());
        if (rc == kWmaOk && wma_ext(a).extTileHeaderRead == 0) rc = wma_ext_read_tile_header(rig.context());
        int32_t flag = 1;
        if (rc == kWmaOk) rc = wma_chex_tile_step(rig.context(), &flag);
        return rc;
    };
    ASSERT_EQ(run(good, goodBits), kWmaOk);

    // Every truncation that cuts a required field is damaged data.
    for (int32_t cut = 0; cut < goodBits; ++cut) {
        const int32_t rc = run(good, cut);
        EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << "cut at " << cut;
    }
    // Seeded flips of one to four bits, a fixed number of runs.
    std::mt19937 random(20261215);
    for (int32_t i = 0; i < 3000; ++i) {
        std::vector<uint8_t> bytes = good;
        const int32_t flips = 1 + static_cast<int32_t>(random() % 4);
        for (int32_t f = 0; f < flips; ++f) {
            const uint32_t bit = random() % static_cast<uint32_t>(goodBits);
            bytes[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
        const int32_t length =
            (i % 3 == 0) ? static_cast<int32_t>(random() % static_cast<uint32_t>(goodBits + 1)) : goodBits;
        const int32_t rc = run(bytes, length);
        EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << "run " << i << " gave " << rc;
    }
}

}  // namespace
}  // namespace codecpack::wma
