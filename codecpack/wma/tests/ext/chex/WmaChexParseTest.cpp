// Channel-extension parameter reading from hand-written extension bits, with stand-in quantiser codes
// built from code lengths: the per-frame quantisers, the value codes, the configuration prefixes, a
// whole frame of tiles written by a model writer and read back, and seeded truncations and byte flips
// of that frame, which must end in a clear refusal and balanced reference counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <random>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaChex.h"
#include "WmaChexMath.h"
#include "WmaChexWriter.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtTestRig.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

using test::putBoundedUnary;
using test::putSymbol;
using test::putUniform;
using test::StandInCode;
using test::WmaBitWriter;

// Everything a test needs around the reader: stand-in codes, a stereo channel-extension state on a
// ring of eight tiles with a pool of five parameter sets, and the extension bits.
struct ParseRig {
    test::StandInChexCodes codes;
    std::unique_ptr<test::ExtReaderRig> reader;
    std::vector<WmaExtTile> tiles = std::vector<WmaExtTile>(8);
    std::vector<uint32_t> groupMasks = std::vector<uint32_t>(8, 0x3);
    std::unique_ptr<WmaChexParams[]> pool;

    explicit ParseRig(const std::vector<uint8_t>& bytes, int32_t bits) {
        reader = codes.reader(bytes, bits);
        WmaAudioObject& a = audio();
        a.channels = 2;
        a.channelMask = 0x3;
        a.extensionMode = 2;
        a.chexOn = a.chexActive = 1;
        a.frameSize = 2048;
        wma_ext(a).extTileRing = std::make_unique<WmaExtTileRing>();
        WmaExtTileRing& ring = *wma_ext(a).extTileRing;
        ring.tiles = tiles.data();
        ring.capacity = 8;
        ring.maxTileSize = 512;
        ring.unitCount = 4;
        for (size_t i = 0; i < tiles.size(); ++i) {
            tiles[i].sequence = -32;
            tiles[i].groupMasks = &groupMasks[i];
        }
        wma_ext(a).chexState = std::make_unique<WmaChexState>();
        EXPECT_EQ(wma_chex_init(a), kWmaOk);
        EXPECT_EQ(wma_chex_after_ring_setup(a), kWmaOk);
        pool = std::make_unique<WmaChexParams[]>(5);
        for (int i = 0; i < 5; ++i) {
            WmaChexParams& p = pool[i];
            p.rows = 1;
            p.columns = state().maxBands;
            for (AlignedBuffer<int32_t>& v : p.values) EXPECT_EQ(wmaAllocate(v, 32), kWmaOk);
            EXPECT_EQ(wmaAllocate(p.codedFlagStore, 32), kWmaOk);
            p.levelB = p.gainA1 = p.values[0].data();
            p.ratioB = p.gainA2 = p.values[1].data();
            p.phase = p.values[2].data();
            p.bandCodedFlags = p.codedFlagStore.data();
        }
        ring.chexPool = pool.get();
        ring.chexPoolSize = 5;
    }
    ~ParseRig() {
        for (WmaExtTile& t : tiles) {
            wma_chex_params_release(t.chexParams);
            wma_chex_params_release(t.chexParamsNext);
        }
        wma_chex_free(audio());
    }
    WmaAudioObject& audio() { return reader->audio(); }
    WmaDecoderContext& context() { return reader->context(); }
    WmaChexState& state() { return *wma_ext(audio()).chexState; }
    WmaExtTileRing& ring() { return *wma_ext(audio()).extTileRing; }

    // Mode-B frame configuration: 100 level steps, 11 ratio steps, 17 phase steps.
    int32_t configure(int32_t configWord = 0) {
        WmaChexState& s = state();
        s.configCoded = s.secondCoded = 1;
        s.levelResolution = 2;
        s.ratioIndex = 1;
        s.phaseIndex = 3;
        s.configWord = configWord;
        wma_ext(audio()).fexCountCoded = 1;
        ring().writeIndex = 1;
        return wma_chex_frame_setup(audio());
    }
};

TEST(ChexFrameSetUp, QuantisersFollowTheFrameIndexes) {
    struct Case {
        int32_t resolution, ratio, configWord, phase;
        int32_t levelsA, levelsB, levelsPhase;
        int32_t maxA;
    };
    const Case cases[] = {
        {2, 1, 0, 3, 100, 11, 17, 99},  {0, 0, 0, 0, 33, 6, 5, 32},   {1, 2, 0, 1, 50, 21, 7, 49},
        {3, 3, 1, 2, 200, 41, 21, 199}, {3, 0, 1, 0, 200, 6, 6, 199},
    };
    for (const Case& c : cases) {
        ParseRig rig({}, 0);
        WmaChexState& s = rig.state();
        s.levelResolution = c.resolution;
        s.ratioIndex = c.ratio;
        s.configWord = c.configWord;
        s.phaseIndex = c.phase;
        ASSERT_EQ(wma_chex_frame_setup(rig.audio()), kWmaOk);
        EXPECT_EQ(s.quantA.wrapCount, c.levelsA) << c.resolution;
        EXPECT_EQ(s.quantA.maxIndex, c.maxA) << c.resolution;
        EXPECT_EQ(s.quantB.wrapCount, c.levelsB) << c.ratio;
        EXPECT_EQ(s.quantPhase.wrapCount, c.levelsPhase) << c.phase;
        EXPECT_EQ(s.chexMode, c.configWord != 0 ? 0x40 : 0x20);
        EXPECT_EQ(s.quantA.codes[0].count, c.levelsA);
        EXPECT_EQ(s.quantA.codes[1].count, 2 * c.levelsA - 1);
    }
    // The 33-level quantiser over [0, 5.0]: step 635500, top index 32.
    ParseRig rig({}, 0);
    WmaChexState& s = rig.state();
    ASSERT_EQ(wma_chex_frame_setup(rig.audio()), kWmaOk);
    EXPECT_EQ(s.quantA.step, 635500);
    // Normalisation values of gain index 2 and divisor index 1: gain 2.25, limits 1/25 and 2/25.
    s.gainIndex = 2;
    s.normIndex = 1;
    ASSERT_EQ(wma_chex_frame_setup(rig.audio()), kWmaOk);
    EXPECT_EQ(s.mixGain, 9437184);
    EXPECT_NEAR(s.mode0Limit, 4194304 / 25.0, 1);
    EXPECT_NEAR(s.mode1Limit, 2 * 4194304 / 25.0, 2);
    // A frame that keeps every index rebuilds nothing.
    s.quantA.step = s.quantB.step = s.quantPhase.step = 7;
    ASSERT_EQ(wma_chex_frame_setup(rig.audio()), kWmaOk);
    EXPECT_EQ(s.quantA.step, 7);
    EXPECT_EQ(s.quantB.step, 7);
    EXPECT_EQ(s.quantPhase.step, 7);
    // Refusals: a configuration past the band limit, parameters still owed to earlier tiles.
    s.configIndex = 5;
    EXPECT_EQ(wma_chex_frame_setup(rig.audio()), kWmaBadData);
    s.configIndex = 0;
    s.pendingTiles = 1;
    wma_ext(rig.audio()).fexCountCoded = 1;
    EXPECT_EQ(wma_chex_frame_setup(rig.audio()), kWmaBadData);
}

TEST(ChexValueCodes, BoundedUnaryWrappedAndBoundedValues) {
    struct UnaryCase {
        int32_t lo, hi;
        std::vector<int> bits;
        int32_t want;
    };
    const UnaryCase unary[] = {
        {-3, 3, {1, 1, 0, 0}, -2},
        {-3, 3, {1, 1, 0, 1}, 2},
        {2, 5, {1, 0}, 3},
        {-5, -2, {1, 1, 1}, -5},
        {0, 3, {0}, 0},
        {-3, 3, {1, 1, 1, 1}, 3},
        {-4, 2, {1, 1, 1, 1}, -4},
        {1, 1, {}, 1},
    };
    for (const UnaryCase& c : unary) {
        WmaBitWriter w;
        for (int b : c.bits) w.putBit(static_cast<uint32_t>(b));
        test::ExtReaderRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
        int32_t out = 99;
        ASSERT_EQ(wma_read_bounded_unary(rig.context(), &out, c.lo, c.hi), kWmaOk) << c.lo << " " << c.hi;
        EXPECT_EQ(out, c.want) << c.lo << " " << c.hi;
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(c.bits.size())) << c.lo << " " << c.hi;
    }
    WmaChexQuantiser phase;
    wma_quantiser_setup(phase, 0, kChexPi + kChexPi / 7, 8, 0);
    ASSERT_EQ(phase.wrapCount, 8);
    struct WrapCase {
        int32_t prediction, step, want;
    };
    // C = 8: indexes wrap into (-7, 8) by 14.
    const WrapCase wraps[] = {{7, 2, -5}, {0, 0, 0}, {3, 0, 3}, {-6, -3, 5}, {0, 8, -6}, {2, -1, 1}};
    for (const WrapCase& c : wraps) {
        WmaBitWriter w;
        w.putBit(c.step != 0);
        if (c.step != 0) putUniform(w, c.step > 0 ? 2 * (c.step - 1) : 2 * (-c.step - 1) + 1, 15);
        test::ExtReaderRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
        int32_t prediction = c.prediction;
        int32_t value = 0;
        ASSERT_EQ(wma_read_wrapped_value(rig.context(), &value, 1, &prediction, phase), kWmaOk);
        EXPECT_EQ(prediction, c.want) << c.prediction << " + " << c.step;
        EXPECT_EQ(value, c.want * phase.step) << c.prediction << " + " << c.step;
    }
    // A range of one index reads nothing.
    WmaChexQuantiser ratio;
    wma_quantiser_setup(ratio, 0, kChexOne + kChexOne / 5, 6, 0);
    test::ExtReaderRig empty({}, 0);
    int32_t prediction = 0, value = 0;
    ratio.minIndex = ratio.maxIndex = 4;
    ASSERT_EQ(wma_read_bounded_value(0, &prediction, ratio, 0, empty.context(), &value), kWmaOk);
    EXPECT_EQ(prediction, 4);
    EXPECT_EQ(value, 4 * ratio.step);
    // A quantiser mode outside 0..2 is a failure of its own; missing bits are damaged data.
    EXPECT_EQ(wma_read_quant_index(empty.context(), &value, 3, &prediction, ratio), kWmaFail);
    EXPECT_EQ(wma_read_wrapped_value(empty.context(), &value, 0, &prediction, phase), kWmaBadData);
}

TEST(ChexValueCodes, ConfigurationPrefixes) {
    struct Case {
        const char* name;
        int32_t configCoded, secondCoded;
        std::vector<int> bits;  // prefix, then configuration index and flag, then the second value
        int32_t configIndex, secondValue, consumed;
    };
    // State before: configuration 4 (20 bands), second value 5. A second value below 20 takes 4 bits
    // under 12 and 5 bits (less 12) above; index 1 has 8 bands, whose second value takes 3 bits.
    const Case cases[] = {
        {"0: nothing new", 1, 1, {0}, 4, 5, 1},
        {"10: second value only", 1, 1, {1, 0, 0, 0, 1, 1}, 4, 3, 6},
        {"110: configuration only", 1, 1, {1, 1, 0, 0, 0, 1}, 1, 5, 6},
        {"111: both", 1, 1, {1, 1, 1, 0, 0, 1, 0, 1, 0}, 1, 2, 9},
        {"configuration bit", 1, 0, {1, 0, 0, 1}, 1, 5, 4},
        {"second-value bit", 0, 1, {1, 1, 1, 1, 1, 1}, 4, 19, 6},
        {"neither", 0, 0, {}, 4, 5, 0},
    };
    for (const Case& c : cases) {
        WmaBitWriter w;
        for (int b : c.bits) w.putBit(static_cast<uint32_t>(b));
        ParseRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
        WmaChexState& s = rig.state();
        s.configIndex = 4;
        s.secondValue = 5;
        s.configCoded = c.configCoded;
        s.secondCoded = c.secondCoded;
        WmaChexParams& set = rig.pool[0];
        wma_chex_copy_layout(s, set);
        ASSERT_EQ(wma_read_chex_config(rig.context(), set), kWmaOk) << c.name;
        EXPECT_EQ(set.configIndex, c.configIndex) << c.name;
        EXPECT_EQ(set.secondValue, c.secondValue) << c.name;
        EXPECT_EQ(rig.reader->consumed(), c.consumed) << c.name;
    }
}

// The parameters of one band as the writer codes them.
struct BandValues {
    int32_t level;  // quantA index
    int32_t ratio;  // quantB index
    int32_t phase;  // quantPhase index
};

// Writes a mode-B frame of two tiles: the first with new parameters (absolute levels, ratios and
// phases by frequency prediction) for every band of the stereo pair, the second carrying them on.
struct FrameWriter {
    ParseRig& rig;
    WmaBitWriter w;

    void level(int32_t index) {
        const WmaChexState& s = rig.state();
        const int32_t r = s.quantA.codes[0].resolution;
        const int32_t magnitude = std::abs(index);
        const int32_t coarse = magnitude >> r;
        if (coarse <= 11) {
            putSymbol(w, rig.codes.absolute, coarse);
        } else {
            putSymbol(w, rig.codes.absolute, 12);
            putUniform(w, coarse - 12, (s.quantA.codes[0].count >> r) - 12);
        }
        w.put(static_cast<uint32_t>(magnitude & ((1 << r) - 1)), r);
        if (magnitude != 0) w.putBit(index > 0);
    }

    std::vector<uint8_t> write(const std::vector<BandValues>& bands, int32_t configIndex, int32_t second) {
        const WmaChexState& s = rig.state();
        w.putBit(1);    // tile 1 coded
        w.putBit(0);    // header bit
        w.put(0x7, 3);  // both new
        w.put(static_cast<uint32_t>(configIndex), 3);
        putUniform(w, second, s.bandCountTable[configIndex]);
        putUniform(w, 2, 3);  // level: absolute
        w.putBit(1);          // ratio: frequency prediction
        putUniform(w, 1, 3);  // phase: frequency prediction
        int32_t ratioPrediction = s.quantB.maxIndex;
        int32_t phasePrediction = 0;
        for (const BandValues& b : bands) {
            level(b.level);
            if (b.level == s.quantA.maxIndex || b.level == -s.quantA.maxIndex) {
                ratioPrediction = s.quantB.maxIndex;
                phasePrediction = 0;
                continue;
            }
            putBoundedUnary(w, s.quantB.minIndex - ratioPrediction, s.quantB.maxIndex - ratioPrediction,
                            b.ratio - ratioPrediction);
            ratioPrediction = b.ratio;
            if (b.ratio == 0) {
                phasePrediction = 0;
                continue;
            }
            int32_t step = b.phase - phasePrediction;
            const int32_t period = 2 * s.quantPhase.wrapCount - 2;
            if (step > period / 2) step -= period;
            if (step < -period / 2) step += period;
            w.putBit(step != 0);
            if (step != 0) putUniform(w, step > 0 ? 2 * (step - 1) : 2 * (-step - 1) + 1, period + 1);
            phasePrediction = b.phase;
        }
        w.putBit(0);  // tile 2 carries the parameters on
        return w.bytes();
    }
};

// Tiles 0 (before the frame), 1 and 2 (the frame's new tiles) chained, 512 samples each.
void frameTiles(ParseRig& rig) {
    for (int i = 0; i < 3; ++i) {
        WmaExtTile& t = rig.tiles[static_cast<size_t>(i)];
        t.flags = kExtTileFilled;
        t.sequence = i;
        t.size = t.prevSize = 512;
        t.groupCount = 1;
    }
    rig.ring().frameIndex = 1;
    rig.ring().frameTileCount = 2;
}

const std::vector<BandValues> kBands = {{0, 10, 0},  {-17, 4, 3}, {99, 0, 0},  {40, 0, 9},
                                        {-99, 0, 0}, {5, 7, -15}, {63, 2, 16}, {-1, 9, -4}};

std::vector<uint8_t> writtenFrame(int32_t* bits) {
    ParseRig model({}, 0);
    EXPECT_EQ(model.configure(), kWmaOk);
    FrameWriter writer{model, {}};
    std::vector<uint8_t> bytes = writer.write(kBands, 1, 2);
    *bits = static_cast<int32_t>(writer.w.bitCount());
    return bytes;
}

TEST(ChexFrameParsing, AFrameReadsBackWhatWasWritten) {
    int32_t bits = 0;
    const std::vector<uint8_t> bytes = writtenFrame(&bits);
    ParseRig rig(bytes, bits);
    ASSERT_EQ(rig.configure(), kWmaOk);
    frameTiles(rig);
    ASSERT_EQ(wma_read_chex_frame(rig.context()), kWmaOk);
    EXPECT_EQ(rig.reader->consumed(), bits);
    WmaChexState& s = rig.state();
    WmaExtTile& first = rig.tiles[1];
    WmaExtTile& second = rig.tiles[2];
    WmaChexParams& set = rig.pool[0];
    EXPECT_EQ(first.chexParams, &set);
    EXPECT_EQ(first.chexParamsNext, &set);
    EXPECT_EQ(second.chexParams, &set);
    EXPECT_EQ(set.refCount, 3);
    EXPECT_EQ(first.flags & kExtTileChexParams, kExtTileChexParams);
    EXPECT_EQ(second.flags & kExtTileChexParams, kExtTileChexParams);
    EXPECT_EQ(first.paramAge, 1);
    EXPECT_EQ(second.paramAge, 2);
    EXPECT_EQ(s.intraTile, 0);
    EXPECT_EQ(s.maxSecond[0], 2);
    EXPECT_EQ(s.maxSecondSlot, 1);
    EXPECT_EQ(rig.ring().chexPoolCursor, 1);
    ASSERT_EQ(set.bandCount, 8);
    EXPECT_EQ(set.configIndex, 1);
    EXPECT_EQ(set.secondValue, 2);
    EXPECT_EQ(set.modeLevelB, 0);
    EXPECT_EQ(set.modeRatioB, 1);
    EXPECT_EQ(set.modePhase, 1);
    for (int b = 0; b < 8; ++b) {
        const BandValues& v = kBands[static_cast<size_t>(b)];
        const bool extreme = std::abs(v.level) == s.quantA.maxIndex;
        EXPECT_EQ(set.bandCodedFlags[b], 1) << b;
        EXPECT_EQ(set.levelB[b], wma_db_index_gain(2, v.level)) << b;
        EXPECT_EQ(set.ratioB[b], extreme ? kChexOne : v.ratio * s.quantB.step) << b;
        EXPECT_EQ(set.phase[b], extreme || v.ratio == 0 ? 0 : v.phase * s.quantPhase.step) << b;
    }
    // A band of a level at the quantiser's end has ratio 1.0 and phase 0 without reading them.
    EXPECT_EQ(set.ratioB[2], kChexOne);
    EXPECT_EQ(set.phase[2], 0);
}

// Mode A: two levels and a phase per band. The first level is coded absolutely, the second as a
// difference to the band before, the phase as a bounded value over the symmetric range.
TEST(ChexFrameParsing, ModeAFrameReadsBackItsLevelsAndPhases) {
    struct Band {
        int32_t first, second, phase;
    };
    const std::vector<Band> bands = {{0, 0, 0},   {20, -7, 3}, {-99, 40, -6},
                                     {63, 41, 1}, {1, -99, 0}, {-2, 99, 6}};
    ParseRig model({}, 0);
    ASSERT_EQ(model.configure(1), kWmaOk);
    const WmaChexState& q = model.state();
    ASSERT_EQ(q.chexMode, 0x40);
    const int32_t r = q.quantA.codes[0].resolution;
    const auto magnitude = [&](WmaBitWriter& w, int32_t value, int32_t mode) {
        const StandInCode& code = mode == 0 ? model.codes.absolute : model.codes.difference;
        const int32_t escape = mode == 0 ? 12 : 13;
        const int32_t limit = ((q.quantA.codes[mode].count - 1) >> r) + 1;
        const int32_t m = std::abs(value);
        if ((m >> r) < escape) {
            putSymbol(w, code, m >> r);
        } else {
            putSymbol(w, code, escape);
            putUniform(w, (m >> r) - escape, limit - escape);
        }
        w.put(static_cast<uint32_t>(m & ((1 << r) - 1)), r);
        if (m != 0) w.putBit(value > 0);
    };
    WmaBitWriter w;
    w.putBit(1);
    w.putBit(0);
    w.putBit(0);          // configuration: nothing new (configuration 4, 20 bands)
    putUniform(w, 2, 3);  // first level: absolute
    putUniform(w, 1, 3);  // second level: frequency prediction
    putUniform(w, 2, 3);  // phase: absolute
    int32_t previous = 0;
    std::vector<Band> all = bands;
    all.resize(20, Band{5, 5, 0});
    for (const Band& b : all) {
        magnitude(w, b.first, 0);
        magnitude(w, b.second - previous, 1);
        previous = b.second;
        putBoundedUnary(w, -q.quantPhase.maxIndex, q.quantPhase.maxIndex, b.phase);
    }
    w.putBit(0);
    ParseRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
    ASSERT_EQ(rig.configure(1), kWmaOk);
    frameTiles(rig);
    ASSERT_EQ(wma_read_chex_frame(rig.context()), kWmaOk);
    EXPECT_EQ(rig.reader->consumed(), static_cast<int32_t>(w.bitCount()));
    const WmaChexState& s = rig.state();
    const WmaChexParams& set = rig.pool[0];
    ASSERT_EQ(set.bandCount, 20);
    EXPECT_EQ(set.configSnapshot, 1);
    EXPECT_EQ(set.modeGainA1, 0);
    EXPECT_EQ(set.modeGainA2, 1);
    for (size_t b = 0; b < all.size(); ++b) {
        const auto level = [&](int32_t i) {
            const int32_t v = (i < 0 ? -1 : 1) * (std::abs(i) * s.quantA.step + s.quantA.offset);
            return wma_chex_level_gain(v);
        };
        EXPECT_EQ(set.gainA1[b], level(all[b].first)) << b;
        EXPECT_EQ(set.gainA2[b], level(all[b].second)) << b;
        EXPECT_EQ(set.phase[b], (all[b].phase < 0 ? -1 : 1) * (std::abs(all[b].phase) * s.quantPhase.step))
            << b;
    }
}

TEST(ChexFrameParsing, IntraTilesRefuseTimePredictionAndUsedSetsAreRefused) {
    ParseRig model({}, 0);
    ASSERT_EQ(model.configure(), kWmaOk);
    WmaBitWriter w;
    w.putBit(1);
    w.putBit(0);
    w.putBit(0);          // nothing new in the configuration
    putUniform(w, 0, 3);  // level: time prediction, not allowed right after a reset
    ParseRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
    ASSERT_EQ(rig.configure(), kWmaOk);
    frameTiles(rig);
    EXPECT_EQ(wma_read_chex_frame(rig.context()), kWmaBadData);
    // The pool entry at the cursor still held by a tile.
    WmaBitWriter one;
    one.putBit(1);
    ParseRig held(one.bytes(), 1);
    ASSERT_EQ(held.configure(), kWmaOk);
    frameTiles(held);
    wma_chex_params_take(held.tiles[5].chexParams, &held.pool[0]);
    EXPECT_EQ(wma_read_chex_frame(held.context()), kWmaBadData);
}

// Every truncation and a bounded run of seeded byte flips of the written frame: the reader answers
// success or a clear refusal, never reads past the bits it was given, and reference counts stay
// balanced (checked by releasing every reference at the end; ASan and UBSan watch the rest).
TEST(ChexFrameParsing, TruncatedAndMutatedFramesAreRefusedCleanly) {
    int32_t bits = 0;
    const std::vector<uint8_t> bytes = writtenFrame(&bits);
    const auto run = [](const std::vector<uint8_t>& data, int32_t length) {
        ParseRig rig(data, length);
        EXPECT_EQ(rig.configure(), kWmaOk);
        frameTiles(rig);
        const int32_t status = wma_read_chex_frame(rig.context());
        EXPECT_TRUE(status == kWmaOk || status == kWmaBadData || status == kWmaFail) << std::hex << status;
        for (int i = 0; i < 5; ++i) EXPECT_GE(rig.pool[i].refCount, 0);
        for (WmaExtTile& t : rig.tiles) {
            wma_chex_params_release(t.chexParams);
            wma_chex_params_release(t.chexParamsNext);
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.pool[i].refCount, 0);
        return status;
    };
    for (size_t keep = 0; keep < bytes.size(); ++keep) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
        EXPECT_EQ(run(cut, static_cast<int32_t>(8 * keep)), kWmaBadData) << "kept " << keep << " bytes";
    }
    std::mt19937 gen(50);
    int refused = 0;
    for (int iteration = 0; iteration < 400; ++iteration) {
        const std::vector<uint8_t> mutated = test::flipAndCut(bytes, gen, 3, 4);
        refused += run(mutated, static_cast<int32_t>(8 * mutated.size())) != kWmaOk;
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace codecpack::wma
