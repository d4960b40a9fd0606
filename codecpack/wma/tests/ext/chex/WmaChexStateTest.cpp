// Channel-extension state on a small ring of real tiles: set-up and its limits, layouts of parameter
// sets, groups and leaders, the hand-over of parameter sets with balanced reference counts, the
// decorrelation history, and the mixing of a tile against the coefficient formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaChexMath.h"
#include "WmaChexMix.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExt.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

constexpr double kChexStateQ22 = 4194304.0;
int32_t chexStateQ22(double v) { return static_cast<int32_t>(std::lround(v * kChexStateQ22)); }

// An audio object with the channel extension's state and a ring of `capacity` empty tiles.
struct ChexRig {
    std::unique_ptr<WmaAudioObject> audio = test::proAudioObject();
    std::vector<WmaChannelState> channels;
    std::vector<WmaExtTile> tiles;
    std::unique_ptr<WmaChexParams[]> pool;
    int32_t poolSize = 0;

    ChexRig(uint16_t channelCount, uint32_t mask, int32_t mode, uint32_t options2, int32_t maxTileSize,
            int32_t capacity = 8, int32_t sampleRate = 44100) {
        WmaAudioObject& a = *audio;
        a.channels = channelCount;
        a.channelMask = mask;
        a.extensionMode = mode;
        a.advancedEncodeOptions2 = static_cast<int32_t>(options2);
        a.sampleRate = sampleRate;
        a.frameSize = 2048;
        a.chexOn = 1;
        channels.resize(channelCount);
        a.channelStates = channels.data();
        EXPECT_EQ(wma_ext_make_channels(a, channelCount), kWmaOk);
        tiles.resize(static_cast<size_t>(capacity));
        for (WmaExtTile& t : tiles) t.sequence = -4 * capacity;
        wma_ext(a).extTileRing = std::make_unique<WmaExtTileRing>();
        wma_ext(a).extTileRing->tiles = tiles.data();
        wma_ext(a).extTileRing->capacity = capacity;
        wma_ext(a).extTileRing->maxTileSize = maxTileSize;
        wma_ext(a).extTileRing->unitCount = 2;
        wma_ext(a).chexState = std::make_unique<WmaChexState>();
    }

    WmaChexState& state() { return *wma_ext(*audio).chexState; }

    int32_t setUp() {
        int32_t status = wma_chex_init(*audio);
        if (status == kWmaOk) status = wma_chex_after_ring_setup(*audio);
        poolSize = 5;
        pool = std::make_unique<WmaChexParams[]>(static_cast<size_t>(poolSize));
        const int32_t b = state().maxBands;
        for (int32_t i = 0; i < poolSize; ++i) {
            WmaChexParams& p = pool[static_cast<size_t>(i)];
            for (AlignedBuffer<int32_t>& v : p.values)
                EXPECT_EQ(wmaAllocate(v, static_cast<size_t>(b)), kWmaOk);
            EXPECT_EQ(wmaAllocate(p.codedFlagStore, static_cast<size_t>(b)), kWmaOk);
            p.levelB = p.gainA1 = p.values[0].data();
            p.ratioB = p.gainA2 = p.values[1].data();
            p.phase = p.values[2].data();
            p.bandCodedFlags = p.codedFlagStore.data();
            p.rows = 1;  // one channel pair's row of values
            p.columns = b;
        }
        return status;
    }

    // Fills tiles[first..first+count) as one chain of tiles of `size`.
    void chain(int32_t first, int32_t count, int32_t size, int32_t sequence = 0) {
        for (int32_t i = 0; i < count; ++i) {
            WmaExtTile& t = tiles[static_cast<size_t>((first + i) % static_cast<int32_t>(tiles.size()))];
            t.flags = kExtTileFilled;
            t.size = t.prevSize = size;
            t.sequence = sequence + i;
        }
    }

    ~ChexRig() {
        for (WmaExtTile& t : tiles) {
            wma_chex_params_release(t.chexParams);
            wma_chex_params_release(t.chexParamsNext);
        }
        if (pool)
            for (int32_t i = 0; i < poolSize; ++i)
                wma_chex_params_free(state(), pool[static_cast<size_t>(i)]);
        wma_chex_free(*audio);
    }
};

TEST(ChexSetUp, BandLimitsAndTheHistoryLayout) {
    struct Case {
        const char* name;
        int32_t mode;
        uint32_t options2;
        int32_t status;
        int32_t maxBands;
    };
    // Streams limited to fewer than 20 bands cannot hold the history's 20-band layout.
    const Case cases[] = {
        {"mode 2 default", 2, 0u << 3, kWmaOk, 20},       {"mode 2 up to 64", 2, 7u << 3, kWmaOk, 64},
        {"mode 2 up to 16", 2, 4u << 3, kWmaBadData, 16}, {"mode 3 up to 20", 3, 6u << 3, kWmaOk, 20},
        {"mode 3 up to 32", 3, 7u << 3, kWmaOk, 32},      {"mode 3 up to 12", 3, 4u << 3, kWmaBadData, 12},
    };
    for (const Case& c : cases) {
        ChexRig rig(2, 0x3, c.mode, c.options2, 1024);
        EXPECT_EQ(rig.setUp(), c.status) << c.name;
        EXPECT_EQ(rig.state().maxBands, c.maxBands) << c.name;
        EXPECT_EQ(rig.state().codedChannels, 1) << c.name;
        if (c.status != kWmaOk) continue;
        const WmaChexHistory& h = *rig.state().history;
        EXPECT_EQ(h.historyBands, 20) << c.name;
        EXPECT_EQ(h.historyLength, 1024) << c.name;
        EXPECT_EQ(h.historyBandEnds.data()[19], 1024) << c.name;
        EXPECT_LE(h.bandsBelow5k, h.bandsBelow10k);
        EXPECT_LE(h.bandsBelow10k, h.bandsAll);
        EXPECT_EQ(h.wordsAll % 4, 0);
        EXPECT_EQ(h.storageWords, 2 * ((h.wordsAll + h.wordsBelow10k) * 3 + h.wordsBelow5k * 4)) << c.name;
    }
    ChexRig none(2, 0x3, 2, 0, 1024);
    wma_ext(*none.audio).chexState.reset();
    EXPECT_EQ(wma_chex_init(*none.audio), kWmaInvalidArg);
}

TEST(ChexSetUp, LayoutOfASetOrOfTheState) {
    ChexRig rig(2, 0x3, 2, 7u << 3, 512);
    ASSERT_EQ(rig.setUp(), kWmaOk);
    WmaChexState& s = rig.state();
    rig.chain(0, 2, 256);
    WmaExtTile& tile = rig.tiles[0];
    WmaChexParams& set = rig.pool[0];
    set.configIndex = 5;  // 32 bands
    set.secondValue = 3;
    wma_chex_params_take(tile.chexParamsNext, &set);
    ASSERT_EQ(wma_chex_band_layout(s, &tile, 1, 0), kWmaOk);
    EXPECT_EQ(set.bandCount, 32);
    EXPECT_EQ(s.layoutTotal, 256);
    EXPECT_EQ(std::accumulate(s.bandWidths, s.bandWidths + 32, 0), 256);
    EXPECT_EQ(s.codedStart, s.bandStarts[3]);
    EXPECT_EQ(s.baseCount, 20);
    // Without a tile: the state's configuration over frameSize / unitCount.
    s.configIndex = 1;
    ASSERT_EQ(wma_chex_band_layout(s, nullptr, 0, 0), kWmaOk);
    EXPECT_EQ(s.bandCount, 8);
    EXPECT_EQ(s.layoutTotal, 1024);
    // A set whose configuration exceeds the band limit is refused.
    ChexRig small(2, 0x3, 2, 0, 512);
    ASSERT_EQ(small.setUp(), kWmaOk);
    small.chain(0, 1, 256);
    small.pool[0].configIndex = 7;
    wma_chex_params_take(small.tiles[0].chexParams, &small.pool[0]);
    EXPECT_EQ(wma_chex_band_layout(small.state(), &small.tiles[0], 0, 0), kWmaBadData);
    // Copying the state's layout limits the second value to the band count.
    s.configIndex = 0;
    s.secondValue = 9;
    s.phaseFlagNot = 1;
    s.extraBits2 = 3;
    wma_chex_copy_layout(s, set);
    EXPECT_EQ(set.bandCount, 4);
    EXPECT_EQ(set.secondValue, 3);
    EXPECT_EQ(set.phaseFlagNot, 1u);
    EXPECT_EQ(set.extraBits2, 3u);
}

TEST(ChexGroupsOfStream, LeadersDerivedChannelsAndChannelLookup) {
    ChexRig rig(6, 0x3F, 2, 0, 512);
    ASSERT_EQ(rig.setUp(), kWmaOk);
    WmaAudioObject& a = *rig.audio;
    WmaChexState& s = rig.state();
    s.groupCount = wma_chex_groups(a, s.groupList);
    ASSERT_EQ(s.groupCount, 4);
    // Without the channel extension active every channel is its own group.
    EXPECT_EQ(wma_chex_group_of_channel(a, 5), 5);
    a.chexActive = 1;
    ASSERT_EQ(wma_chex_group_leaders(a), kWmaOk);
    const uint32_t wantMasks[6] = {0x3, 0, 0x4, 0x8, 0x30, 0};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(s.groupMasks[c], wantMasks[c]) << c;
    const uint32_t wantDerived[6] = {0, 1, 0, 0, 0, 1};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(rig.channels[c].derivedChannel, wantDerived[c]) << c;
    const int32_t wantGroup[6] = {0, 0, 2, 3, 4, 4};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(wma_chex_group_of_channel(a, c), wantGroup[c]) << c;
    // With a frequency-extension frame the first member with coded data leads.
    a.fexActive = 1;
    wma_ext(*rig.audio).channels[5].fexCoded = 1;
    wma_ext(*rig.audio).channels[0].fexCoded = 1;
    ASSERT_EQ(wma_chex_group_leaders(a), kWmaOk);
    EXPECT_EQ(s.groupMasks[4], 0u);
    EXPECT_EQ(s.groupMasks[5], 0x30u);
    EXPECT_EQ(s.groupMasks[0], 0x3u);
    EXPECT_EQ(s.leaderCount, 2);
    EXPECT_EQ(wma_chex_group_of_channel(a, 4), 5);
}

TEST(ChexParamHandOver, ReferenceCountsStayBalanced) {
    ChexRig rig(2, 0x3, 2, 0, 512, 8);
    ASSERT_EQ(rig.setUp(), kWmaOk);
    WmaAudioObject& a = *rig.audio;
    WmaChexState& s = rig.state();
    rig.chain(0, 6, 256);
    WmaChexParams& first = rig.pool[0];
    WmaChexParams& second = rig.pool[1];
    // A set read at tile 2 with the header bit clear reaches 2 x 2 + 1 slots from tile 0.
    s.propagateTile = &rig.tiles[0];
    s.intraTile = 1;
    wma_chex_params_take(rig.tiles[0].chexParams, &second);
    first.headerBit = 0;
    wma_chex_params_take(rig.tiles[2].chexParamsNext, &first);
    ASSERT_EQ(wma_chex_propagate_params(a, rig.tiles[2]), kWmaOk);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.tiles[i].chexParamsNext, &first) << i;
    EXPECT_EQ(rig.tiles[5].chexParamsNext, nullptr);
    EXPECT_EQ(rig.tiles[0].chexParams, nullptr);  // released within the intra steps
    EXPECT_EQ(first.refCount, 5);
    EXPECT_EQ(second.refCount, 0);
    EXPECT_EQ(s.pendingTiles, 0);
    EXPECT_EQ(s.propagateTile, &rig.tiles[5]);
    // A tile already holding another next set is a contradiction.
    s.propagateTile = &rig.tiles[4];
    wma_chex_params_take(rig.tiles[5].chexParamsNext, &second);
    second.headerBit = 1;
    wma_chex_params_release(rig.tiles[4].chexParamsNext);
    wma_chex_params_take(rig.tiles[4].chexParamsNext, &rig.pool[2]);
    EXPECT_EQ(wma_chex_propagate_params(a, rig.tiles[5]), kWmaBadData);
    // Past the end of the chain the remaining tiles are counted as pending and inherit later.
    s.propagateTile = &rig.tiles[5];
    wma_chex_params_take(rig.tiles[5].chexParamsNext, &rig.pool[3]);
    rig.pool[3].headerBit = 0;
    ASSERT_EQ(wma_chex_propagate_params(a, rig.tiles[5]), kWmaOk);
    EXPECT_EQ(s.pendingTiles, 0);
    s.pendingTiles = 2;
    s.intraTile = 0;
    rig.chain(6, 1, 256, 6);
    rig.tiles[5].paramAge = 3;
    wma_chex_params_take(rig.tiles[5].chexParams, &first);
    wma_chex_inherit_params(s, rig.tiles[6], rig.tiles[5]);
    EXPECT_EQ(rig.tiles[6].chexParams, &first);
    EXPECT_EQ(rig.tiles[6].chexParamsNext, &rig.pool[3]);
    EXPECT_EQ(rig.tiles[6].paramAge, 4);
    EXPECT_EQ(s.pendingTiles, 1);
    // Data missing before it: the tile starts without a current set.
    rig.tiles[5].flags |= kExtTileChexMissing;
    s.noParams = 1;
    wma_chex_inherit_params(s, rig.tiles[6], rig.tiles[5]);
    EXPECT_EQ(rig.tiles[6].chexParams, nullptr);
    EXPECT_EQ(rig.tiles[6].paramAge, 1);
    // Every reference taken is released again.
    for (WmaExtTile& t : rig.tiles) {
        wma_chex_params_release(t.chexParams);
        wma_chex_params_release(t.chexParamsNext);
    }
    for (int i = 0; i < rig.poolSize; ++i) EXPECT_EQ(rig.pool[i].refCount, 0) << i;
}

TEST(ChexHistory, QuarterSizeTilesStoreInterpolatedAndExtractSums) {
    ChexRig rig(2, 0x3, 2, 0, 1024);
    ASSERT_EQ(rig.setUp(), kWmaOk);
    WmaChexHistory& h = *rig.state().history;
    const int32_t n = 256;  // a quarter of the history's length
    std::vector<int32_t> src(n);
    for (int i = 0; i < n; ++i) src[i] = (i * 7919) % 20001 - 10000;
    wma_chex_history_store(h, 1, src.data(), n);
    // The stored words in history order across the regions' current slots.
    std::vector<int32_t> stored;
    const int32_t words[3] = {h.wordsBelow5k, h.wordsBelow10k - h.wordsBelow5k, h.wordsAll - h.wordsBelow10k};
    const int32_t first[3] = {0, 10, 20};
    for (int r = 0; r < 3; ++r) {
        const int32_t* slot = h.slots.data()[30 + first[r] + h.rotation.data()[3 + r]];
        stored.insert(stored.end(), slot, slot + words[r]);
    }
    ASSERT_EQ(stored.size(), 1024u);
    for (int x = 0; x < 1024; ++x) {
        const int i = x / 4, e = x % 4;
        const double want =
            e == 0 || i + 1 >= n ? 2.0 * src[i] : 2.0 * (src[i] * (4 - e) + src[i + 1] * e) / 4.0;
        ASSERT_NEAR(stored[x], want, 2.0) << x;
    }
    // Channel 0 is untouched.
    for (int32_t i = 0; i < h.storageWords / 2; ++i) ASSERT_EQ(h.storage.data()[i], 0);
    // Extraction sums four words and doubles: with no delay slot filled yet it is silent; after the
    // rotation steps back once, delay 1 reads the stored slot.
    std::vector<int32_t> out(n, 123);
    wma_chex_history_extract(h, 1, 0, out.data(), n);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 0) << i;
    for (int r = 0; r < 3; ++r) {
        const int g = r == 0 ? 10 : r == 1 ? 6 : 3;
        h.rotation.data()[3 + r] = (h.rotation.data()[3 + r] + g - 1) % g;
    }
    wma_chex_history_extract(h, 1, 0, out.data(), n);
    for (int i = 0; i < n; ++i) {
        const double sum = stored[4 * i] + stored[4 * i + 1] + stored[4 * i + 2] + stored[4 * i + 3];
        ASSERT_NEAR(out[i], 2.0 * sum, 1.0) << i;
    }
    wma_chex_history_clear(*rig.audio);
    for (int32_t i = 0; i < h.storageWords; ++i) ASSERT_EQ(h.storage.data()[i], 0);
}

TEST(ChexHistory, FilterMatchesTheAllPassRecursion) {
    ChexRig rig(1, 0x4, 2, 0, 256, 8, 48000);
    ASSERT_EQ(rig.setUp(), kWmaOk);
    WmaChexHistory& h = *rig.state().history;
    std::mt19937 gen(3);
    std::uniform_int_distribution<int32_t> d(-(1 << 24), 1 << 24);
    for (int32_t i = 0; i < h.storageWords; ++i) h.storage.data()[i] = d(gen);
    const std::vector<int32_t> before(h.storage.data(), h.storage.data() + h.storageWords);
    wma_chex_history_filter(h, 0);
    // Region 0 (depth 3, 10 slots) at rotation 0: stage l adds h_l (A - C) to B, in stage order.
    const int32_t w0 = h.wordsBelow5k;
    std::vector<std::vector<double>> slot(10);
    for (int i = 0; i < 10; ++i) slot[i].assign(before.begin() + i * w0, before.begin() + (i + 1) * w0);
    const double coef[3] = {0x2CCCCCC0 / 1073741824.0, 0x26666680 / 1073741824.0, 0.5};
    int32_t used = 0;
    for (int32_t b = 0; b < h.bandsBelow5k; ++b) used += h.historyBandSizes.data()[b];
    for (int l = 0; l < 3; ++l) {
        const int sl = l * (l + 1) / 2;
        for (int32_t x = 0; x < used; ++x)
            slot[(sl + l + 1) % 10][x] +=
                std::floor((slot[sl % 10][x] - slot[(sl + 2 * (l + 1)) % 10][x]) * coef[l]);
    }
    for (int i = 0; i < 10; ++i)
        for (int32_t x = 0; x < used; ++x)
            ASSERT_NEAR(h.slots.data()[i][x], slot[i][x], 2.0) << "slot " << i << " word " << x;
    EXPECT_EQ(h.rotation.data()[0], 9);
    EXPECT_EQ(h.rotation.data()[1], 5);
    EXPECT_EQ(h.rotation.data()[2], 2);
}

// A tile mixing against the formulas: the coefficient records come from the set values (interpolated
// half-way between two sets when the tile's own set differs), the coded spectrum is scaled by them, and
// the decorrelated signal of the next tile is added within the energy target.
TEST(ChexMixing, TileChannelsFollowTheirBandCoefficients) {
    ChexRig rig(2, 0x3, 2, 0, 512);
    ASSERT_EQ(rig.setUp(), kWmaOk);
    WmaAudioObject& a = *rig.audio;
    WmaChexState& s = rig.state();
    s.mixGain = chexStateQ22(1.5625);
    s.mode0Limit = chexStateQ22(1.0 / 9);
    s.mode1Limit = chexStateQ22(2.0 / 9);
    s.energyScale = chexStateQ22(1.0);
    rig.chain(0, 3, 256);
    WmaExtTile& previous = rig.tiles[0];
    WmaExtTile& tile = rig.tiles[1];
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> level(0.5, 2.0), corr(-0.8, 0.8), phase(-2.0, 2.0);
    WmaChexParams& setA = rig.pool[0];
    WmaChexParams& setB = rig.pool[1];
    for (WmaChexParams* set : {&setA, &setB}) {
        set->configIndex = 4;  // 20 bands
        set->bandCount = 20;
        for (int k = 0; k < 20; ++k) {
            set->levelB[k] = chexStateQ22(level(gen));
            set->ratioB[k] = chexStateQ22(corr(gen));
            set->phase[k] = chexStateQ22(phase(gen));
            set->bandCodedFlags[k] = k % 3 != 0;
        }
    }
    wma_chex_params_take(tile.chexParams, &setA);
    wma_chex_params_take(tile.chexParamsNext, &setA);
    s.currentTile = &tile;
    s.prevTile = &previous;
    tile.paramAge = previous.paramAge = 1;
    std::uniform_int_distribution<int32_t> sample(-(1 << 20), 1 << 20);
    std::vector<int32_t> coded(256);
    for (int32_t& v : coded) v = sample(gen);
    std::vector<int32_t> spectrum(256);
    std::vector<int32_t> first = coded, other = coded;
    ASSERT_EQ(wma_chex_mix_tile_channel(tile, a, 0, first.data(), spectrum.data()), kWmaOk);
    ASSERT_EQ(wma_chex_mix_tile_channel(tile, a, 1, other.data(), spectrum.data()), kWmaOk);
    ChexCoefInputs in;
    in.mixGain = s.mixGain;
    in.mode0Limit = s.mode0Limit;
    in.mode1Limit = s.mode1Limit;
    for (int k = 0; k < 20; ++k) {
        int32_t want[kChexCoefWords];
        in.codedFlag = setA.bandCodedFlags[k];
        wma_chex_band_coefs(setA.levelB[k], setA.ratioB[k], setA.phase[k], in, want);
        const int32_t* got = s.bandCoefs + kChexCoefWords * k;
        EXPECT_EQ(std::vector<int32_t>(got, got + kChexCoefWords),
                  std::vector<int32_t>(want, want + kChexCoefWords))
            << "band " << k;
        // An empty history adds nothing: each channel is the coded band times its gain.
        for (int32_t x = s.bandStarts[k]; x < s.bandStarts[k] + s.bandWidths[k]; ++x) {
            EXPECT_NEAR(first[x], coded[x] * (got[kChexGainFirst] / kChexStateQ22), 1.0) << x;
            EXPECT_NEAR(other[x], coded[x] * (got[kChexGainOther] / kChexStateQ22), 1.0) << x;
        }
    }
    // The tile's own set differs: values half-way between it and the set in force (ages 2 and 2).
    // The set in force is held by a later tile (where it was read).
    wma_chex_params_take(tile.chexParams, &setB);
    WmaExtTile& holder = rig.tiles[2];
    wma_chex_params_take(holder.chexParams, &setA);
    wma_chex_params_take(holder.chexParamsNext, &setA);
    s.currentTile = &holder;
    tile.paramAge = previous.paramAge = 2;
    std::vector<int32_t> mixed = coded;
    ASSERT_EQ(wma_chex_mix_tile_channel(tile, a, 0, mixed.data(), spectrum.data()), kWmaOk);
    double addedTotal = 0;
    for (int k = 0; k < 20; ++k) {
        int32_t start = setB.phase[k], target = setA.phase[k];
        wma_chex_unwrap_phase(&start, &target);
        const double midA = (setB.levelB[k] + setA.levelB[k]) / 2.0,
                     midB = (setB.ratioB[k] + setA.ratioB[k]) / 2.0;
        const int32_t ia = wma_chex_interpolate(setB.levelB[k], setA.levelB[k], kChexOne / 2);
        const int32_t ib = wma_chex_interpolate(setB.ratioB[k], setA.ratioB[k], kChexOne / 2);
        EXPECT_NEAR(ia, midA, 1.0);
        EXPECT_NEAR(ib, midB, 1.0);
        int32_t want[kChexCoefWords];
        in.codedFlag = setA.bandCodedFlags[k];
        wma_chex_band_coefs(ia, ib, wma_chex_interpolate(start, target, kChexOne / 2), in, want);
        const int32_t* got = s.bandCoefs + kChexCoefWords * k;
        EXPECT_EQ(std::vector<int32_t>(got, got + kChexCoefWords),
                  std::vector<int32_t>(want, want + kChexCoefWords))
            << "band " << k;
        // The decorrelated signal from the earlier tiles stays within the band's energy target.
        double added = 0;
        for (int32_t x = s.bandStarts[k]; x < s.bandStarts[k] + s.bandWidths[k]; ++x) {
            const double d = mixed[x] - coded[x] * (got[kChexGainFirst] / kChexStateQ22);
            added += d * d;
        }
        const double target2 = static_cast<double>(s.bandEnergy[k]) * (got[kChexEnergyFirst] / kChexStateQ22);
        const double mix = got[kChexMixFirst] / kChexStateQ22;
        EXPECT_LE(added, target2 * mix * mix * 1.01 + 64.0 * s.bandWidths[k]) << "band " << k;
        addedTotal += added;
    }
    EXPECT_GT(addedTotal, 1e6);  // the earlier tile's output does come back
    // Without a tile before the parameter tile (none recorded, none chained) the set in force applies
    // in full.
    s.prevTile = nullptr;
    holder.sequence = 40;
    std::vector<int32_t> full = coded;
    ASSERT_EQ(wma_chex_mix_tile_channel(tile, a, 0, full.data(), spectrum.data()), kWmaOk);
    for (int k = 0; k < 20; ++k) {
        int32_t want[kChexCoefWords];
        in.codedFlag = setA.bandCodedFlags[k];
        int32_t start = setB.phase[k], target = setA.phase[k];
        wma_chex_unwrap_phase(&start, &target);
        wma_chex_band_coefs(setA.levelB[k], setA.ratioB[k], target, in, want);
        EXPECT_EQ(s.bandCoefs[kChexCoefWords * k + kChexGainFirst], want[kChexGainFirst]) << "band " << k;
    }
    // Missing pieces are refused and leave the tile's next set as it was.
    s.prevTile = &previous;
    s.currentTile = nullptr;
    EXPECT_EQ(wma_chex_mix_tile_channel(tile, a, 0, mixed.data(), spectrum.data()), kWmaBadData);
    EXPECT_EQ(tile.chexParamsNext, &setA);
    EXPECT_EQ(wma_chex_mix_tile_channel(tile, a, 0, mixed.data(), spectrum.data()), kWmaBadData);
    s.currentTile = &holder;
    EXPECT_EQ(wma_chex_mix_tile_channel(tile, a, 2, mixed.data(), spectrum.data()), kWmaBadData);
}

}  // namespace
}  // namespace codecpack::wma
