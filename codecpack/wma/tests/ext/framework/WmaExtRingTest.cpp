// The extension tile ring: its sizes from the stream options, the cutting of frames into tiles by
// each tiling mode, sequence rebasing, parameter-set pools, and the reconstruction round trip: with
// the channel and frequency extensions left out, the tiles give back the base output exactly once,
// in order, within 2 LSB, and the end trim leaves exactly the samples the base decoder delivered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExt.h"
#include "WmaExtension.h"
#include "WmaSubframeSetup.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

// Writes each channel's samples as int32, interleaved: the test reads exactly what the ring hands out.
int32_t emitWords(WmaAudioObject* audio, uint8_t* out, int32_t frames) {
    auto* w = reinterpret_cast<int32_t*>(out);
    for (int32_t j = 0; j < frames; ++j) {
        for (int32_t c = 0; c < audio->channels; ++c)
            w[j * audio->channels + c] = audio->channelStates[c].outputCursor[j];
    }
    return kWmaOk;
}

// An audio object with just what the ring needs: frame size, channels, options, transforms.
struct RingRig {
    std::unique_ptr<WmaAudioObject> audio = test::proAudioObject();
    std::vector<WmaChannelState> channels;

    RingRig(int32_t frameSize, int32_t channelCount, uint32_t tileOptionV, int32_t tilingMode) {
        WmaAudioObject& a = *audio;
        a.version = 3;
        a.frameSize = frameSize;
        a.channels = a.layoutChannels = a.sourceChannels = static_cast<uint16_t>(channelCount);
        a.sampleRate = 44100;
        a.advancedEncodeOptions = tileOptionV << 3;
        a.extTilesOn = 1;
        a.coefficientGuardBits = 5;
        a.transformDctIV = dct_iv;
        a.fft = fft_complex;
        a.emitPcm = emitWords;
        a.containerBytes = 4;
        channels.resize(channelCount);
        a.channelStates = channels.data();
        EXPECT_EQ(wma_ext_make_channels(a, channelCount), kWmaOk);
        EXPECT_EQ(wmaAllocate(a.tileList, 64 * kWmaTileWords), kWmaOk);
        EXPECT_EQ(wma_ext_ring_init(a), kWmaOk);
        wma_ext(a).extTileRing->tilingMode = tilingMode;
    }
    WmaExtTileRing& ring() { return *wma_ext(*audio).extTileRing; }
    void baseTiles(const std::vector<int32_t>& sizes) {
        WmaAudioObject& a = *audio;
        int32_t start = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            int32_t* w = a.tileList.data() + i * kWmaTileWords;
            std::memset(w, 0, sizeof(int32_t) * kWmaTileWords);
            w[2] = sizes[i];
            w[3] = start;
            start += sizes[i];
        }
        a.tileCount = static_cast<int32_t>(sizes.size());
    }
};

TEST(WmaExtRing, SizesFromTheOptions) {
    struct Case {
        uint32_t v;
        int32_t e, f;
    };
    const Case cases[] = {{0, 2, 2},   {1, 4, 2},    {2, 4, 4},    {3, 8, 2},   {4, 8, 4},   {5, 8, 8},
                          {6, 16, 2},  {7, 16, 4},   {8, 16, 8},   {9, 16, 16}, {10, 32, 2}, {11, 32, 4},
                          {12, 32, 8}, {13, 32, 16}, {14, 32, 32}, {15, 64, 2}};
    for (const Case& c : cases) {
        int32_t e = 0, f = 0;
        wma_ext_tile_counts(c.v << 3, &e, &f);
        EXPECT_EQ(e, c.e) << "v=" << c.v;
        EXPECT_EQ(f, c.f) << "v=" << c.v;
    }
    RingRig small(2048, 2, 0, 0);
    EXPECT_EQ(small.ring().capacity, 5);
    EXPECT_EQ(small.ring().maxTileSize, 1024);
    RingRig large(4096, 2, 15, 0);
    EXPECT_EQ(large.ring().capacity, 98);
    EXPECT_EQ(large.ring().minTileSize, 64);
}

std::vector<int32_t> tileSizesOfFrame(RingRig& rig) {
    WmaExtTileRing& ring = rig.ring();
    std::vector<int32_t> sizes;
    const int32_t n = ring.tilesPerFrame[(ring.historyIndex + 3) & 3];
    for (int32_t k = 0; k < n; ++k) sizes.push_back(ring.tiles[wma_ext_wrap(ring, ring.writeIndex + k)].size);
    return sizes;
}

TEST(WmaExtRing, TilingModesCutTheFrame) {
    struct Case {
        const char* name;
        uint32_t v;
        int32_t mode;
        std::vector<int32_t> baseSizes;
        std::vector<int32_t> unitFlags;
        std::vector<int32_t> tiles;
    };
    const Case cases[] = {
        {"equal tiles, f = 4", 7, 0, {1024}, {}, {256, 256, 256, 256}},
        {"base sizes 512/256/256 never exceed frameSize/f", 7, 1, {512, 256, 256}, {}, {256, 256, 256, 256}},
        {"base sizes with a short remainder",
         9,
         1,
         {1024},
         {},
         {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}},
        {"unit flags 0, 1, 0, 0", 7, 2, {1024}, {0, 1, 0, 0}, {256, 128, 128, 256, 256}},
    };
    for (const Case& c : cases) {
        RingRig rig(1024, 2, c.v, c.mode);
        rig.baseTiles(c.baseSizes);
        for (size_t i = 0; i < c.unitFlags.size(); ++i) rig.ring().unitFlags[i] = c.unitFlags[i];
        ASSERT_EQ(wma_ext_tile_frame(*rig.audio, rig.audio->tileCount - 1), kWmaOk) << c.name;
        EXPECT_EQ(tileSizesOfFrame(rig), c.tiles) << c.name;
        // Offsets run on, starts follow the first tile's, the chain is unbroken.
        WmaExtTileRing& ring = rig.ring();
        int32_t offset = 0;
        for (size_t k = 0; k < c.tiles.size(); ++k) {
            const WmaExtTile& t = ring.tiles[wma_ext_wrap(ring, ring.writeIndex + static_cast<int32_t>(k))];
            EXPECT_EQ(t.offsetInFrame, offset) << c.name << " tile " << k;
            EXPECT_EQ(t.start, -512 + offset) << c.name << " tile " << k;
            EXPECT_EQ(t.sequence, static_cast<int32_t>(k)) << c.name;
            offset += t.size;
        }
        EXPECT_EQ(
            wma_ext_tile_next(
                ring,
                &ring.tiles[wma_ext_wrap(ring, ring.writeIndex + static_cast<int32_t>(c.tiles.size()) - 1)]),
            nullptr);
    }
}

TEST(WmaExtRing, ShiftRebasesSequencesAndKeepsChains) {
    RingRig rig(1024, 1, 2, 0);
    WmaExtTileRing& ring = rig.ring();
    rig.baseTiles({1024});
    ASSERT_EQ(wma_ext_tile_frame(*rig.audio, 0), kWmaOk);
    ASSERT_EQ(wma_ext_ring_commit(*rig.audio, 0), kWmaOk);
    for (int32_t i = 0; i < ring.capacity; ++i) {
        if (ring.tiles[i].flags != 0) ring.tiles[i].sequence += 0x10000000 + 2;
    }
    ASSERT_GT(ring.tiles[0].sequence, 0x0FFFFFFF);
    const int32_t start0 = ring.tiles[0].start;
    ASSERT_EQ(wma_ext_ring_shift(*rig.audio, 300), kWmaOk);
    EXPECT_LT(ring.tiles[0].sequence, 0x0FFFFFFF);
    EXPECT_EQ(wma_ext_tile_next(ring, &ring.tiles[0]), &ring.tiles[1]);
    EXPECT_EQ(wma_ext_tile_prev(ring, &ring.tiles[1]), &ring.tiles[0]);
    EXPECT_EQ(ring.tiles[0].start, start0 - 300);
    EXPECT_EQ(ring.shiftTotal, 300);
    EXPECT_EQ(wma_ext_tile_next(ring, &ring.tiles[ring.capacity - 1]), nullptr);  // empty slot
}

TEST(WmaExtRing, FrequencyExtensionPoolSharesEntryZero) {
    WmaAudioObject audio;
    WmaFexState fex;
    fex.tileParamWords = 32;
    fex.fexMaxGroups = 2;
    std::vector<WmaFexTileParams> pool(4);
    for (int32_t i = 0; i < 4; ++i) ASSERT_EQ(wma_fex_params_init(audio, fex, pool.data(), i), kWmaOk);
    pool[3].channels[1].fexGainIndex[5] = 77;
    pool[3].bandWidths[2] = 9;
    EXPECT_EQ(pool[0].channels[1].fexGainIndex[5], 77);
    EXPECT_EQ(pool[0].bandWidths[2], 9);
    fex.tileParamWords = 0x4000;
    std::vector<WmaFexTileParams> big(1);
    EXPECT_EQ(wma_fex_params_init(audio, fex, big.data(), 0), kWmaInvalidArg);
}

TEST(WmaExtRing, ChannelExtensionReferencesBalance) {
    WmaChexState state;
    state.codedChannels = 1;
    state.maxBands = 20;
    WmaChexParams a;
    WmaChexParams b;
    ASSERT_EQ(wma_chex_params_init(state, a), kWmaOk);
    ASSERT_EQ(wma_chex_params_init(state, b), kWmaOk);
    EXPECT_EQ(a.gainA1, a.levelB);  // the two value representations share storage
    WmaChexParams* r1 = nullptr;
    WmaChexParams* r2 = nullptr;
    wma_chex_params_take(r1, &a);
    wma_chex_params_take(r2, &a);
    wma_chex_params_take(r2, &a);  // the same set again: no second count
    EXPECT_EQ(a.refCount, 2);
    wma_chex_params_take(r2, &b);
    EXPECT_EQ(a.refCount, 1);
    EXPECT_EQ(b.refCount, 1);
    wma_chex_params_release(r1);
    wma_chex_params_release(r2);
    wma_chex_params_release(r2);  // released twice: the count never goes below zero
    EXPECT_EQ(a.refCount, 0);
    EXPECT_EQ(b.refCount, 0);
}

// The base decoder's output, as the ring sees it: position P of channel c holds a tone plus a
// pseudo-random ripple, with the 5 guard bits the base path keeps.
// The first frame delivers positions -N to 0 (N = 1024 here).
int32_t baseSample(int32_t c, int64_t p) {
    if (p < -1024) return 0;
    const double tone = 12000.0 * std::sin(0.0123 * static_cast<double>(p) * (c + 1));
    const uint32_t h = static_cast<uint32_t>(p * 2654435761u + c * 40503u);
    return static_cast<int32_t>(tone) + static_cast<int32_t>(h >> 20) - 2048;
}

struct RoundTrip {
    const char* name;
    uint32_t v;
    int32_t mode;
    std::vector<int32_t> baseSizes;
    std::vector<int32_t> unitFlags;
    int32_t frames;
    int32_t endTrim;
    int32_t startTrim;  // -1: none
};

void PrintTo(const RoundTrip& r, std::ostream* os) { *os << r.name; }

class WmaExtRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WmaExtRoundTrip, TilesGiveBackTheBaseOutput) {
    const RoundTrip& c = GetParam();
    constexpr int32_t kN = 1024;
    constexpr int32_t kChannels = 2;
    RingRig rig(kN, kChannels, c.v, c.mode);
    WmaAudioObject& audio = *rig.audio;
    WmaExtTileRing& ring = rig.ring();
    std::vector<int32_t> out;
    std::vector<int32_t> chunk(kChannels * 0x8000);
    int32_t delay = 0;
    for (int32_t k = 1; k <= c.frames; ++k) {
        // Frame start: pending tiles, then the channels' buffers move up.
        ASSERT_EQ(wma_ext_reconstruct_pending(audio), kWmaOk) << "frame " << k;
        audio.extPosition = (k - 1) * kN;
        for (int32_t ch = 0; ch < kChannels; ++ch)
            ASSERT_EQ(wma_ext_rebase_channel(audio, rig.channels[ch]), kWmaOk);
        // The frame's base output: positions [(k-2)N, (k-1)N).
        for (int32_t ch = 0; ch < kChannels; ++ch) {
            for (int32_t p = (k - 2) * kN; p < (k - 1) * kN; ++p) {
                const int64_t index = p - ring.channelBufferPos[ch];
                if (index < 0) continue;
                ASSERT_LT(index, ring.inputWords);
                wma_ext(*rig.audio).channels[ch].extInput[index] = baseSample(ch, p) * 32;
            }
            ring.channelInputPos[ch] = (k - 1) * kN;
        }
        if (k == c.frames) {
            audio.endTrimPresent = 1;
            audio.endTrim = c.endTrim;
        }
        audio.startTrimPresent = k == 1 && c.startTrim >= 0 ? 1 : 0;
        audio.startTrim = audio.startTrimPresent != 0 ? c.startTrim : 0;
        rig.baseTiles(c.baseSizes);
        for (size_t i = 0; i < c.unitFlags.size(); ++i)
            ring.unitFlags[i] = c.unitFlags[(i + k) % c.unitFlags.size()];
        ASSERT_EQ(wma_ext_tile_frame(audio, audio.tileCount - 1), kWmaOk) << "frame " << k;
        if (k == 1) delay = wma_ext_output_delay(audio);
        wma_ext_output_available(audio);
        if (k == c.frames) {
            // At the end the trims leave exactly what the base decoder delivered past the last
            // reconstructed position.
            EXPECT_EQ(ring.outputAvailable, ring.channelInputPos[0] - ring.reconPos - c.endTrim);
        }
        ASSERT_EQ(wma_ext_ring_commit(audio, audio.tileCount - 1), kWmaOk);
        // A frame whose output the start trim swallows whole announces none and is not pulled.
        if (ring.outputAvailable == 0) continue;
        int32_t count = 0x7FFF;
        ASSERT_EQ(wma_ext_pull_pcm(audio, &count, reinterpret_cast<uint8_t*>(chunk.data()),
                                   static_cast<int32_t>(chunk.size() * 4), kChannels),
                  kWmaOk)
            << "frame " << k;
        out.insert(out.end(), chunk.begin(), chunk.begin() + count * kChannels);
    }
    // The output is the base output delayed by the ring's output delay, without gap or repeat: the
    // first tile starts half a frame before the base decoder's position, and a start trim drops the
    // first frame's output up to its end (a trim below half a frame keeps output from before the
    // first tile: the ring lays tiles before it).
    EXPECT_EQ(delay, c.startTrim < 0 ? kN / 2 : kN - c.startTrim);
    const int32_t delivered = (c.frames - 1) * kN - c.endTrim;
    const int32_t first = -delay;
    ASSERT_EQ(static_cast<int32_t>(out.size()) / kChannels, delivered - first) << "samples handed out";
    int32_t worst = 0;
    for (size_t j = 0; j < out.size() / kChannels; ++j) {
        for (int32_t ch = 0; ch < kChannels; ++ch) {
            const int32_t want = baseSample(ch, first + static_cast<int64_t>(j));
            worst = std::max(worst, std::abs(out[j * kChannels + ch] - want));
        }
    }
    EXPECT_LE(worst, 2);
    // The stream's end: the tiles left are passed over.
    EXPECT_EQ(wma_ext_reconstruct_pending(audio), kWmaOk);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WmaExtRoundTrip,
    ::testing::Values(RoundTrip{"equal_tiles_f2", 0, 0, {1024}, {}, 6, 0, -1},
                      RoundTrip{"equal_tiles_f4", 7, 0, {1024}, {}, 6, 100, -1},
                      RoundTrip{"base_sizes", 7, 1, {512, 256, 256}, {}, 6, 37, -1},
                      RoundTrip{"unit_flags", 7, 2, {1024}, {0, 1, 0, 1}, 7, 300, -1},
                      RoundTrip{"f2_start_trim_0", 0, 0, {1024}, {}, 6, 0, 0},
                      RoundTrip{"f4_start_trim_300", 7, 0, {1024}, {}, 6, 100, 300},
                      RoundTrip{"base_sizes_start_trim_511", 7, 1, {512, 256, 256}, {}, 6, 37, 511},
                      RoundTrip{"unit_flags_start_trim_9", 7, 2, {1024}, {0, 1, 0, 1}, 7, 300, 9},
                      RoundTrip{"f4_start_trim_700", 7, 0, {1024}, {}, 6, 0, 700}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codecpack::wma

namespace codecpack::wma {
namespace {

// Output goes out in multiples of 16 samples per channel where the room allows; room for fewer than
// 16 delivers nothing and reconstructs nothing further.
TEST(WmaExtPull, CountsFollowTheRoom) {
    struct Case {
        int32_t roomSamples;
        int32_t produced;
    };
    for (const Case& c : {Case{20, 16}, Case{40, 32}, Case{15, 0}, Case{16, 16}}) {
        RingRig rig(1024, 1, 7, 0);  // four tiles of 256 a frame
        WmaAudioObject& audio = *rig.audio;
        WmaExtTileRing& ring = rig.ring();
        for (int32_t k = 1; k <= 2; ++k) {
            ASSERT_EQ(wma_ext_reconstruct_pending(audio), kWmaOk);
            audio.extPosition = (k - 1) * 1024;
            ASSERT_EQ(wma_ext_rebase_channel(audio, rig.channels[0]), kWmaOk);
            for (int32_t p = (k - 2) * 1024; p < (k - 1) * 1024; ++p) {
                const int64_t index = p - ring.channelBufferPos[0];
                if (index >= 0) wma_ext(*rig.audio).channels[0].extInput[index] = baseSample(0, p) * 32;
            }
            ring.channelInputPos[0] = (k - 1) * 1024;
            rig.baseTiles({1024});
            ASSERT_EQ(wma_ext_tile_frame(audio, 0), kWmaOk);
            wma_ext_output_available(audio);
            ASSERT_EQ(wma_ext_ring_commit(audio, 0), kWmaOk);
        }
        ASSERT_GE(ring.outputAvailable, 40);
        const int32_t reconBefore = ring.reconIndex;
        std::vector<int32_t> out(64, 0);
        int32_t count = 0x7FFF;
        ASSERT_EQ(
            wma_ext_pull_pcm(audio, &count, reinterpret_cast<uint8_t*>(out.data()), c.roomSamples * 4, 1),
            kWmaOk)
            << c.roomSamples;
        EXPECT_EQ(count, c.produced) << c.roomSamples;
        if (c.produced == 0) {
            EXPECT_EQ(ring.reconIndex, reconBefore) << "nothing reconstructed without room";
        }
        for (int32_t j = 0; j < count; ++j) EXPECT_NEAR(out[j], baseSample(0, -512 + j), 2) << j;
    }
}

}  // namespace
}  // namespace codecpack::wma

namespace codecpack::wma {
namespace {

TEST(WmaExtRing, ParameterTileSearch) {
    struct Case {
        const char* name;
        uint32_t flags0, flags1;
        int32_t coded0, coded1;
        int32_t headerBit;
        int32_t want;  // tile index, or -1 for none
    };
    const Case cases[] = {
        {"own parameters", kExtTileChexParams, 0, 1, 0, 0, 0},
        {"no parameters and none missing", 0, 0, 0, 0, 0, -1},
        {"parameters arrive with the next tile", kExtTileChexParams, kExtTileChexParams, 0, 1, 0, 1},
        {"data missing keeps the tile", kExtTileChexMissing, 0, 0, 0, 0, 0},
        {"last tile keeps the tile", kExtTileLast, 0, 0, 0, 0, 0},
        {"header bit looks one tile on", kExtTileChexParams, kExtTileChexParams, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        RingRig rig(1024, 1, 7, 0);
        rig.baseTiles({1024});
        ASSERT_EQ(wma_ext_tile_frame(*rig.audio, 0), kWmaOk);
        WmaExtTileRing& ring = rig.ring();
        WmaChexParams set;
        set.headerBit = c.headerBit;
        ring.tiles[0].flags |= c.flags0;
        ring.tiles[1].flags |= c.flags1;
        ring.tiles[0].chexCoded = c.coded0;
        ring.tiles[1].chexCoded = c.coded1;
        ring.tiles[0].chexParams = &set;
        WmaExtTile* got = wma_ext_find_param_tile(ring, &ring.tiles[0]);
        EXPECT_EQ(got, c.want < 0 ? nullptr : &ring.tiles[c.want]) << c.name;
        ring.tiles[0].chexParams = nullptr;
    }
    // A tile alone in the ring has no successor.
    RingRig alone(1024, 1, 0, 0);
    alone.ring().empty = 1;
    EXPECT_EQ(wma_ext_tile_next(alone.ring(), &alone.ring().tiles[0]), nullptr);
}

TEST(WmaExtRing, FrameInformationAndCommit) {
    RingRig rig(1024, 1, 7, 1);  // tiles from the base-tile sizes, 256 at most
    WmaAudioObject& audio = *rig.audio;
    rig.baseTiles({512, 256, 256});
    const int32_t flags[] = {1, 0, 1};
    const int32_t cutoffs[] = {8000, 0, 6000};
    for (int32_t b = 0; b < 3; ++b) {
        audio.tileList.data()[b * kWmaTileWords + kWmaTileFlagWord] = flags[b];
        audio.tileList.data()[b * kWmaTileWords + kWmaTileCutoffWord] = cutoffs[b];
    }
    ASSERT_EQ(wma_ext_tile_frame(audio, 2), kWmaOk);
    WmaExtTileRing& ring = rig.ring();
    wma_ext_assign_frame_info(audio);
    struct Want {
        int32_t flag, cutoff;
    };
    const Want want[] = {{1, 8000}, {1, 8000}, {0, 22050}, {1, 6000}};
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(ring.tiles[k].frameFlag, want[k].flag) << k;
        EXPECT_EQ(ring.tiles[k].cutoffHz, want[k].cutoff) << k;
    }
    // The frame's first tile fits the frame's input (256 x 3/2 <= 512); its second does not.
    EXPECT_EQ(ring.fexAssignedPending, 1);
    wma_ext_mark_fex_missing(audio);
    EXPECT_NE(ring.tiles[0].flags & kExtTileFexSkipped, 0u);
    ASSERT_EQ(wma_ext_ring_commit(audio, 2), kWmaOk);
    // Tiles without channel-extension parameters are marked as missing them; the indices advance.
    for (int32_t k = 0; k < 4; ++k) EXPECT_NE(ring.tiles[k].flags & kExtTileChexMissing, 0u) << k;
    EXPECT_EQ(ring.writeIndex, 4);
    EXPECT_EQ(ring.frameIndex, 4);
    EXPECT_EQ(ring.fexIndex, 1);
    EXPECT_EQ(ring.frameTiled, 0);
    EXPECT_EQ(wma_ext(audio).frameCommitted, 1);
    // A second commit without tiling changes nothing.
    ASSERT_EQ(wma_ext_ring_commit(audio, 2), kWmaOk);
    EXPECT_EQ(ring.writeIndex, 4);
}

}  // namespace
}  // namespace codecpack::wma
