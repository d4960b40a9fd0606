// The enhancement layer's band layouts, band maps, band tables and decibel gains.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaEnhLayer.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// Takes the rig's standard object and overrides the fields these tests vary. The levels count the
// subframe sizes, each half the one before, so 4 levels at frame size 2048 reach down to 256.
std::unique_ptr<WmaAudioObject> enhLayerAudioOf(int32_t version, int32_t frameSize, int32_t rate,
                                                int32_t levels) {
    auto audio = test::proAudioObject();
    audio->version = version;
    audio->frameSize = frameSize;
    audio->sampleRate = rate;
    audio->sizeLevelCount = levels;
    audio->channels = 2;
    return audio;
}

TEST(WmaEnhBandLayouts, TheHzTablesHaveTheirSizesAndRiseStrictly) {
    const int32_t sizes[4] = {28, 54, 89, 162};
    for (int32_t set = 0; set < 4; ++set) {
        int32_t n = 0;
        // The call returns the table and stores its length in n. The length is compared first,
        // since the last entry and the loop below rely on it.
        const int32_t* hz = wma_enh_band_hz(set, &n);
        EXPECT_EQ(n, sizes[set]) << set;
        EXPECT_EQ(hz[0], 100);
        EXPECT_EQ(hz[n - 1], 63875);
        for (int32_t i = 1; i < n; ++i) EXPECT_LT(hz[i - 1], hz[i]) << "set " << set << " entry " << i;
    }
    int32_t n = 0;
    const int32_t* set3 = wma_enh_band_hz(3, &n);
    // Spot values of the runs: 4400 closes the set-0 part, 8150 the first 450 step, 41776 starts the
    // 401 steps.
    EXPECT_EQ(set3[17], 4400);
    EXPECT_EQ(set3[25], 8150);
    EXPECT_EQ(set3[106], 41776);
}

// 44.1 kHz, frame 2048 (window 4096): 100 Hz -> 4096 * 100 / 44100 + 2 = 11 -> 8; 200 Hz -> 20;
// the last edge is the frame size; the smaller sizes count the distinct rounded edges.
TEST(WmaEnhBandLayouts, EdgesOf44100HzFrames2048) {
    auto audio = enhLayerAudioOf(3, 2048, 44100, 4);
    WmaEnhancementLayer layer;
    // Setup has to succeed before anything else is read, because the edges and counts below lie in
    // buffers it makes.
    ASSERT_EQ(wma_enh_setup(*audio, &layer), kWmaOk);
    const int16_t* edges = layer.setBandEdges[0].data();
    // Counts are held per set and level, level 0 being the full frame size. They count bands, so
    // the edge array has one entry more and edges[count] is its last.
    const int32_t count = layer.setBandCounts[0].data()[0];
    EXPECT_EQ(edges[0], 0);
    EXPECT_EQ(edges[1], 8);
    EXPECT_EQ(edges[2], 20);
    EXPECT_EQ(edges[count], 2048);
    // Independent model of the rule in double precision.
    std::vector<int32_t> model{0};
    int32_t n = 0;
    const int32_t* hz = wma_enh_band_hz(0, &n);
    for (int32_t k = 0; k < n && model.back() < 2048; ++k) {
        // Adding 2 and clearing the two low bits rounds to the nearest multiple of 4. An edge that
        // lands on the one before it is skipped, so no band is empty.
        const int32_t e = static_cast<int32_t>(std::floor(4096.0 * hz[k] / 44100.0)) + 2;
        if ((e & ~3) > model.back()) model.push_back(e & ~3);
    }
    // The loop ends at the first edge that reaches or passes 2048, as the table runs far above
    // half the sample rate. Pulling that edge back to 2048 closes the last band on the frame.
    model.back() = 2048;
    ASSERT_EQ(count, static_cast<int32_t>(model.size()) - 1);
    for (int32_t j = 0; j <= count; ++j) EXPECT_EQ(edges[j], model[static_cast<size_t>(j)]) << j;
    for (int32_t level = 1; level < 4; ++level) {
        int32_t distinct = 0;
        int32_t previous = 0;
        for (int32_t j = 1; j <= count; ++j) {
            // Divides the edge by 2^level and rounds to a multiple of 4, halves upwards. At level
            // 1 edge 20 becomes 4 x (24 >> 3) = 12. At level 2 edges 8 and 20 both become 4, so
            // they count once, and an edge rounded to 0 is not counted.
            const int32_t v = 4 * ((edges[j] + (1 << (level + 1))) >> (level + 2));
            if (v > previous) {
                ++distinct;
                previous = v;
            }
        }
        EXPECT_EQ(layer.setBandCounts[0].data()[level], distinct) << level;
        // With this at zero the edges for a level come from set 0, the set modelled here; the
        // remap test sets it to 1 and gets set 1.
        layer.reorderAllowed = 0;
        int16_t levelEdges[kWmaEnhMaxValues + 1];
        EXPECT_EQ(wma_enh_edges_for_level(layer, level, levelEdges), distinct);
        EXPECT_EQ(levelEdges[distinct], 2048 >> level) << level;
    }
    // The defaults of a new record.
    EXPECT_EQ(layer.overlapLimit, 1u);
    EXPECT_EQ(layer.reorderAllowed, 0);  // changed above
    EXPECT_EQ(layer.bandTableIndex, 1);
    EXPECT_EQ(layer.valueCount, count);
    // Every set ends on the frame size and rises.
    for (int32_t set = 0; set < 4; ++set) {
        const int32_t c = layer.setBandCounts[set].data()[0];
        // Both bounds are asserted because c is used as an index next: zero would mean no band,
        // and more than kWmaEnhMaxValues would overrun arrays sized like levelEdges above.
        ASSERT_GT(c, 0);
        ASSERT_LE(c, kWmaEnhMaxValues);
        EXPECT_EQ(layer.setBandEdges[set].data()[c], 2048);
        for (int32_t j = 1; j <= c; ++j)
            EXPECT_GT(layer.setBandEdges[set].data()[j], layer.setBandEdges[set].data()[j - 1]);
    }
}

TEST(WmaEnhBandLayouts, VersionTwoMakesNoBuffersAndANullRecordIsRefused) {
    auto audio = enhLayerAudioOf(2, 2048, 44100, 1);
    WmaEnhancementLayer layer;
    EXPECT_EQ(wma_enh_setup(*audio, &layer), kWmaOk);
    EXPECT_TRUE(layer.setBandEdges[0].empty());
    EXPECT_TRUE(layer.layerValueStore.empty());
    // The object is still version 2 here, so the null check must come before the early success
    // that version gets.
    EXPECT_EQ(wma_enh_setup(*audio, nullptr), kWmaInvalidArg);
}

// Reorder marks: a layer band is marked when its midpoint passes a further main-layer edge.
TEST(WmaEnhBandMaps, SubframeLayoutAndReorderMarks) {
    auto audio = enhLayerAudioOf(3, 2048, 44100, 3);
    WmaEnhancementLayer layer;
    ASSERT_EQ(wma_enh_setup(*audio, &layer), kWmaOk);
    layer.reorderAllowed = 0;
    const int32_t mainEdges[] = {0, 16, 64, 256, 1024};
    // The arguments are the frame size, the subframe size, and the main layer's edges with their
    // band count. 1024 is half of 2048, so the layout is that of level 1.
    ASSERT_EQ(wma_enh_subframe_layout(layer, 2048, 1024, mainEdges, 4), kWmaOk);
    EXPECT_EQ(layer.valueCount, layer.setBandCounts[0].data()[1]);
    EXPECT_EQ(layer.bandEdges[layer.valueCount], 1024);
    size_t mainBand = 0;
    for (int32_t k = 0; k < layer.valueCount; ++k) {
        const int32_t mid = (layer.bandEdges[k] + layer.bandEdges[k + 1]) / 2;
        bool passes = false;
        // The main band only moves forward, and a midpoint equal to an edge counts as past it. A
        // layer band from 4 to 12 has midpoint 8, below 16, and gets no mark. Passing several
        // edges at once still gives one mark, and the first band is marked in any case.
        while (mainBand < 4 && mid >= mainEdges[mainBand + 1]) {
            ++mainBand;
            passes = true;
        }
        EXPECT_EQ(layer.reorderFlags.data()[k], (k == 0 || passes) ? 1 : 0) << k;
    }
    // A subframe size of zero matches no level and is refused as damaged data.
    EXPECT_EQ(wma_enh_subframe_layout(layer, 2048, 0, mainEdges, 4), kWmaBadData);
}

// Values coded at the frame size carried onto a half-size layout: each band takes the value of the
// first source band that reaches its midpoint.
TEST(WmaEnhBandMaps, RemapTakesTheSourceBandUnderEachMidpoint) {
    auto audio = enhLayerAudioOf(3, 2048, 44100, 3);
    WmaEnhancementLayer layer;
    ASSERT_EQ(wma_enh_setup(*audio, &layer), kWmaOk);
    layer.reorderAllowed = 1;
    const int32_t sourceCount = layer.setBandCounts[1].data()[0];
    std::vector<int32_t> in(static_cast<size_t>(sourceCount));
    // Each value names its source band, so the output shows directly which band was picked.
    for (int32_t i = 0; i < sourceCount; ++i) in[static_cast<size_t>(i)] = 100 + i;
    // No main-layer edges are passed: with reordering allowed, the layout accepts a null pointer
    // and a count of zero.
    ASSERT_EQ(wma_enh_subframe_layout(layer, 2048, 1024, nullptr, 0), kWmaOk);
    std::vector<int32_t> out(static_cast<size_t>(layer.valueCount), -1);
    wma_enh_remap_values(layer, 2048, in.data(), 2048, out.data(), 1024);
    const int16_t* source = layer.setBandEdges[1].data();
    for (int32_t i = 0; i < layer.valueCount; ++i) {
        // The factor 2 is 2048 / 1024 and carries the midpoint to source positions. A band from 4
        // to 12 gives 2 x 15 / 2 = 15; with source edges 0, 8 and 20 the first band reaching 15 is
        // band 1, so the value is 101. The search stops at the last band, which takes anything
        // beyond.
        const double mid = 2.0 * (layer.bandEdges[i] + layer.bandEdges[i + 1] - 1) / 2.0;
        int32_t j = 0;
        while (j < sourceCount - 1 && source[j + 1] < std::floor(mid)) ++j;
        EXPECT_EQ(out[static_cast<size_t>(i)], 100 + j) << i;
    }
}

TEST(WmaEnhGains, DecibelGainsAndTheirApplication) {
    // Zero decibels is exactly one: 0x40000000 with 30 fraction bits is 2^30 / 2^30.
    EXPECT_EQ(wma_enh_db_gain(0), (WmaFraction{30, 0x40000000}));
    const WmaFraction ten = wma_enh_db_gain(20);
    EXPECT_NEAR(wma_frac_to_float(ten), 10.0f, 1e-6f);
    // -33 and 258 lie just outside the range the loop further down covers value by value, and 300
    // well above it. The gains there must still equal the converted power of ten exactly, with no
    // jump at the borders.
    for (int32_t x : {-33, 258, 300}) {
        const double expected = std::pow(10.0, x / 20.0);
        EXPECT_NEAR(wma_frac_to_float(wma_enh_db_gain(x)) / expected, 1.0, 1e-5) << x;
        EXPECT_EQ(wma_enh_db_gain(x), wma_frac_from_float(static_cast<float>(expected))) << x;
    }
    // Too small for the fraction's conversion: no gain at all.
    EXPECT_EQ(wma_enh_db_gain(-200).mantissa, 0);
    for (int32_t x = -32; x <= 257; ++x)
        EXPECT_EQ(wma_enh_db_gain(x), wma_frac_from_float(static_cast<float>(std::pow(10.0, x / 20.0)))) << x;
    struct Case {
        int32_t c;
        int32_t x;
        int32_t headroom;
    };
    for (const Case k :
         {Case{1000, 0, 0}, Case{-1000, 20, 0}, Case{123456, -6, 2}, Case{77, 40, -3}, Case{5, 6, 4}}) {
        const WmaFraction g = wma_enh_db_gain(k.x);
        // Headroom adds to the fraction bits, so a positive one shrinks the result and a negative
        // one enlarges it: 77 at 40 dB with headroom -3 is 77 x 100 x 8 = 61600. The tolerance of
        // 1.0 covers rounding to an integer, which matters for 5 at 6 dB with headroom 4, about
        // 0.62.
        const double model = k.c * std::ldexp(static_cast<double>(g.mantissa), -(g.fracBits + k.headroom));
        EXPECT_NEAR(wma_enh_apply_gain(k.c, g, k.headroom), model, std::fabs(model) * 1e-6 + 1.0)
            << k.c << " " << k.x;
    }
    // A gain no coefficient can carry saturates instead of wrapping.
    EXPECT_EQ(wma_enh_apply_gain(1 << 20, wma_enh_db_gain(257), 0), INT32_MAX);
    EXPECT_EQ(wma_enh_apply_gain(-(1 << 20), wma_enh_db_gain(300), -8), INT32_MIN);
}

TEST(WmaEnhGains, BandTablesByIndex) {
    WmaEnhancementLayer layer;
    const uint16_t sizes[4] = {18, 18, 12, 12};
    const int32_t lasts[4] = {1529899, 2262250, 2044881, 3652341};
    for (int32_t i = 0; i < 4; ++i) {
        layer.bandTableIndex = i;
        wma_enh_choose_band_table(layer);
        // The size is asserted first because the last entry is found through it.
        ASSERT_EQ(layer.bandTableSize, sizes[i]);
        EXPECT_EQ(layer.bandTable[0], 0);
        EXPECT_EQ(layer.bandTable[sizes[i] - 1], lasts[i]);
    }
}

}  // namespace
}  // namespace codecpack::wma

namespace codecpack::wma {
namespace {

// One channel with its own mask and range storage. A set mask bit means occupied, so a new channel
// has nothing free. The part points into the vectors of this very object, so it must not be
// copied: a copy would still point at the first one's storage. The pairs start as 7, which makes
// the -1 end mark visible as something written.
struct MaskedChannel {
    std::vector<uint8_t> mask;
    std::vector<int16_t> pairs = std::vector<int16_t>(2 * kWmaEnhMaxRanges, 7);
    WmaChannelState state;
    WmaExtChannel part;
    MaskedChannel(int32_t size, int32_t codedLength) : mask(static_cast<size_t>(size / 8), 0xFF) {
        state.subframeSize = static_cast<int16_t>(size);
        part.occupiedMask = mask.data();
        part.rangePairs = pairs.data();
        state.codedLength = static_cast<uint16_t>(codedLength);
    }
    // Clears the bits from the first to the last position, both included; position 10 is bit 2 of
    // byte 1.
    void free(int32_t from, int32_t to) {
        for (int32_t k = from; k <= to; ++k)
            mask[static_cast<size_t>(k >> 3)] &= static_cast<uint8_t>(~(1u << (k & 7)));
    }
    // Reads the pairs back as first and last position, both included, up to the channel's own
    // count.
    std::vector<std::pair<int, int>> ranges() const {
        std::vector<std::pair<int, int>> out;
        for (int32_t j = 0; j < part.rangeCount; ++j)
            out.emplace_back(pairs[static_cast<size_t>(2 * j)], pairs[static_cast<size_t>(2 * j + 1)]);
        return out;
    }
};

// 44.1 kHz, subframe 2048: ranges of 2048 x 400 / 22050 = 37 positions, segments of 18.
TEST(WmaEnhFreeRanges, ShortRunsAreAbsorbedAndLongOnesCut) {
    EXPECT_EQ(wma_enh_range_size(2048, 44100, 0), 37);
    EXPECT_EQ(wma_enh_range_size(2048, 44100, 1), 74);
    // The ratio alone would give 64 x 400 / 22050 = 1 here, but 4 is expected.
    EXPECT_EQ(wma_enh_range_size(64, 44100, 0), 4);
    MaskedChannel ch(2048, 200);
    ch.free(10, 12);    // 3 positions: absorbed
    ch.free(50, 89);    // 40: two ranges, the second taking the rest
    ch.free(100, 119);  // 20: absorbed
    ch.free(150, 260);  // free up to the coded limit, occupied from it on
    WmaEnhancementLayer layer;
    WmaChannelState* channels[1] = {&ch.state};
    WmaExtChannel* parts[1] = {&ch.part};
    const int32_t share = wma_enh_free_ranges(layer, channels, parts, 1, 200, 44100);
    EXPECT_EQ(layer.rangeSize, 37);
    EXPECT_EQ(layer.rangeHalf, 18);
    // A run longer than 37 gives up segments of 18 until what is left fits in 37. 50 to 89 is 40
    // long and splits into 18 and 22; 150 to 199 is 50 long and splits into 18 and 32.
    const std::vector<std::pair<int, int>> expected{{50, 67}, {68, 89}, {150, 167}, {168, 199}};
    EXPECT_EQ(ch.ranges(), expected);
    // Four ranges fill entries 0 to 7, and the pair after them is the -1 end mark.
    EXPECT_EQ(ch.pairs[8], -1);
    EXPECT_EQ(ch.pairs[9], -1);
    EXPECT_EQ(ch.part.freeCount, 40 + 50);
    // The result is the free share of the coded length in percent: 90 of 200 positions give 45.
    EXPECT_EQ(share, 100 * 90 / 200);
    // Absorbed positions must be marked occupied again, as must those from the coded limit of 200
    // on, so that the mask agrees with the ranges.
    for (int32_t k : {10, 11, 12, 100, 119, 200, 230})
        EXPECT_TRUE((ch.mask[static_cast<size_t>(k >> 3)] >> (k & 7)) & 1) << k;
}

TEST(WmaEnhFreeRanges, ThirtyTwoRangesClearEveryChannel) {
    MaskedChannel a(2048, 1300);
    MaskedChannel b(2048, 1300);
    // The step of 38 leaves one occupied position between runs, which keeps them from merging.
    // Each run is exactly 37 long, so it is neither absorbed nor cut, and the last ends at 1214,
    // inside the coded 1300.
    for (int32_t r = 0; r < 32; ++r) a.free(r * 38, r * 38 + 36);  // 32 runs of 37, one range each
    b.free(0, 99);
    WmaEnhancementLayer layer;
    layer.modeOneB = 1;
    // The channel with few ranges goes first, so its results are already there when the other one
    // reaches 32 and have to be cleared afterwards.
    WmaChannelState* channels[2] = {&b.state, &a.state};
    WmaExtChannel* parts[2] = {&b.part, &a.part};
    EXPECT_EQ(wma_enh_free_ranges(layer, channels, parts, 2, 1300, 44100), 0);
    for (MaskedChannel* ch : {&a, &b}) {
        EXPECT_EQ(ch->part.rangeCount, 0);
        EXPECT_EQ(ch->pairs[0], -1);
        EXPECT_EQ(ch->pairs[1], -1);
        // The mask is zero throughout, also past the coded length, unlike in the test above where
        // those positions end up occupied.
        for (uint8_t byte : ch->mask) ASSERT_EQ(byte, 0);
    }
}

}  // namespace
}  // namespace codecpack::wma
