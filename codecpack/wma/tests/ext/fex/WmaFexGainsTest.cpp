// Gains of frequency-extension tiles on a hand-built ring of tiles: differential indexes, indexes
// relative to an earlier tile, interpolation between an earlier and a later tile weighted by distance,
// walks that run out of tiles, and the normalised gains of the third band list.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "WmaExtTypes.h"
#include "WmaFexGains.h"
#include "WmaFexValues.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kFexGainsBad = static_cast<int32_t>(0x80040002u);
constexpr int32_t kFexGainsFail = static_cast<int32_t>(0x80004005u);
constexpr int32_t U = kWmaFexNotCoded;

double fexGainsValueOf(WmaFraction f) { return std::ldexp(static_cast<double>(f.mantissa), -f.fracBits); }

// A ring of consecutive filled tiles, one group record each, three bands.
struct Ring {
    explicit Ring(std::vector<std::vector<int32_t>> values, std::vector<int32_t> modes, int32_t current)
        : index(std::move(values)), tiles(8), params(8), records(8), gains(8, std::vector<WmaFraction>(3)) {
        ring.tiles = tiles.data();
        ring.capacity = 8;
        for (int32_t s = 0; s < 8; ++s) tiles[static_cast<size_t>(s)].sequence = -100 - s;
        for (size_t t = 0; t < index.size(); ++t) {
            WmaExtTile& tile = tiles[t];
            tile.sequence = static_cast<int32_t>(t);
            tile.flags = kExtTileFilled;
            tile.fexParams = &params[t];
            params[t].channels = &records[t];
            params[t].channelCount = 1;
            records[t].fexGainIndex = index[t].data();
            records[t].fexGainMode = modes[t];
            records[t].fexGain = gains[t].data();
        }
        channelIndex = index[static_cast<size_t>(current)];
        channel.gainIndex = channelIndex.data();
        channel.gain = out.data();
        channel.gainMode = &mode;
        mode = modes[static_cast<size_t>(current)];
        this->current = current;
    }
    int32_t run(int32_t step = 1) {
        return wma_fex_tile_gains(ring, tiles[static_cast<size_t>(current)], 0, channel, 3, step, 0);
    }
    std::vector<std::vector<int32_t>> index;
    std::vector<WmaExtTile> tiles;
    std::vector<WmaFexTileParams> params;
    std::vector<WmaFexTileChannel> records;
    std::vector<std::vector<WmaFraction>> gains;
    WmaExtTileRing ring;
    std::vector<int32_t> channelIndex;
    std::vector<WmaFraction> out = std::vector<WmaFraction>(3);
    int32_t mode = 0;
    int32_t current = 0;
    WmaFexTileGainChannel channel;
};

TEST(WmaFexTileGains, IndexesFromEarlierTiles) {
    struct Case {
        const char* name;
        std::vector<std::vector<int32_t>> values;
        std::vector<int32_t> modes;
        int32_t current, baseIndex, step;
        int32_t result;
        std::vector<int32_t> indexes;
    };
    const std::vector<Case> cases = {
        {"differential from 0", {{3, 2, -1}}, {1}, 0, 0, 1, 0, {3, 5, 4}},
        {"differential from the base index", {{3, 2, -1}}, {0}, 0, 10, 3, 0, {13, 15, 14}},
        {"relative to earlier tiles", {{1, 9, 1}, {7, U, 5}, {1, 1, 1}}, {2, 2, 2}, 2, 0, 1, 0, {8, 10, 6}},
        {"carried records are passed over",
         {{4, 4, 4}, {9, 9, 9}, {1, 2, 3}},
         {2, 6, 2},
         2,
         0,
         1,
         0,
         {5, 6, 7}},
        {"a walk out of filled tiles", {{7, U, 5}, {1, 1, 1}}, {2, 2}, 1, 0, 1, kFexGainsBad, {8, 1, 1}},
        {"unknown gain mode", {{1, 1, 1}}, {5}, 0, 0, 1, kFexGainsFail, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ring r(c.values, c.modes, c.current);
        r.channel.baseIndex = c.baseIndex;
        EXPECT_EQ(r.run(c.step), c.result);
        EXPECT_EQ(r.channelIndex, c.indexes);
        if (c.result == 0) {
            EXPECT_EQ(r.records[static_cast<size_t>(c.current)].fexBaseIndex, c.baseIndex);
            for (size_t m = 0; m < 3; ++m)
                EXPECT_NEAR(fexGainsValueOf(r.out[m]) / std::pow(10.0, c.indexes[m] * c.step / 20.0), 1.0,
                            1e-5)
                    << m;
        }
    }
    // No record for the group: a stream error.
    Ring r({{1, 1, 1}}, {1}, 0);
    EXPECT_EQ(wma_fex_tile_gains(r.ring, r.tiles[0], 1, r.channel, 3, 1, 0), kFexGainsBad);
}

// Two tiles back (I = 2) and one ahead (O = 1): the later value weighs twice the earlier one.
TEST(WmaFexTileGains, InterpolationWeighsByDistance) {
    Ring r({{10, 10, 10}, {U, U, U}, {U, 20, U}, {4, 4, 4}}, {2, 2, 3, 2}, 2);
    ASSERT_EQ(r.run(1), 0);
    // Band 0: earlier 10, later 4 + 10 = 14: (2 * 14 + 1 * 10) / 3 = 12.67 dB, taken in 1/16 dB (202/16)
    // between the table's 12 and 13 dB rows.
    const double between = (6 * std::pow(10.0, 12 / 20.0) + 10 * std::pow(10.0, 13 / 20.0)) / 16;
    EXPECT_NEAR(fexGainsValueOf(r.out[0]) / between, 1.0, 1e-4);
    // Band 1 has its own index: 10 + 20.
    EXPECT_EQ(r.channelIndex[1], 30);
    EXPECT_NEAR(fexGainsValueOf(r.out[1]) / std::pow(10.0, 30.0 / 20), 1.0, 1e-5);
    EXPECT_EQ(r.channelIndex[0], U);  // interpolated bands keep their uncoded index

    // Without a later value (the tile's set is final) the earlier value stands.
    Ring f({{10, 10, 10}, {U, 2, U}}, {2, 3}, 1);
    f.params[1].final = 1;
    ASSERT_EQ(f.run(1), 0);
    EXPECT_NEAR(fexGainsValueOf(f.out[0]) / std::pow(10.0, 10.0 / 20), 1.0, 1e-5);

    // A later record in an unknown mode: E_FAIL.
    Ring bad({{10, 10, 10}, {U, U, U}, {4, 4, 4}}, {2, 3, 5}, 1);
    EXPECT_EQ(bad.run(1), kFexGainsFail);
}

TEST(WmaFexTileGains, RelativeToTheFirstGroup) {
    Ring r({{2, 0, -2}}, {4}, 0);
    r.gains[0] = {{30, 1 << 29}, {30, 1 << 29}, {30, 1 << 29}};  // the first group's gains: 0.5
    ASSERT_EQ(r.run(3), 0);
    for (size_t m = 0; m < 3; ++m)
        EXPECT_NEAR(fexGainsValueOf(r.out[m]) / (0.5 * std::pow(10.0, r.channelIndex[m] * 3 / 20.0)), 1.0,
                    1e-5)
            << m;
}

TEST(WmaFexNormGains, IndexesAndLevelsOfTheThirdBands) {
    std::vector<int32_t> coefficients(24, 0);
    for (int32_t i = 0; i < 8; ++i)
        coefficients[static_cast<size_t>(i)] = (i % 2 == 0 ? 1 : -1) << 12;           // 4.0
    for (int32_t i = 8; i < 16; ++i) coefficients[static_cast<size_t>(i)] = 1 << 11;  // 2.0
    const std::vector<int32_t> widths = {8, 8, 8};
    {
        std::vector<int32_t> index = {6, -2, 0};
        std::vector<WmaFraction> g(3);
        ASSERT_EQ(wma_fex_norm_gains(5, index.data(), g.data(), widths.data(), 3, coefficients.data(), 24, 10,
                                     1, 0),
                  0);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(fexGainsValueOf(g[i]) / std::pow(10.0, index[i] / 20.0), 1.0, 1e-5);
    }
    {
        std::vector<int32_t> index = {6, 3, -20};  // running: 6, 9, -11
        std::vector<WmaFraction> g(3);
        ASSERT_EQ(wma_fex_norm_gains(1, index.data(), g.data(), widths.data(), 3, coefficients.data(), 24, 10,
                                     1, 0),
                  0);
        EXPECT_EQ(index, (std::vector<int32_t>{6, 9, -11}));
        EXPECT_NEAR(fexGainsValueOf(g[0]) / (std::pow(10.0, 6 / 20.0) / 4.0), 1.0, 1e-4);
        EXPECT_NEAR(fexGainsValueOf(g[1]) / (std::pow(10.0, 9 / 20.0) / 2.0), 1.0, 1e-4);
        EXPECT_EQ(g[2], kWmaFracOne);  // a running index at or below 0 is exactly 1.0
    }
    std::vector<int32_t> index = {1, 1, 1};
    std::vector<WmaFraction> g(3);
    EXPECT_EQ(
        wma_fex_norm_gains(3, index.data(), g.data(), widths.data(), 3, coefficients.data(), 24, 10, 1, 0),
        kFexGainsBad);
    // Bands past the coefficients are refused rather than read.
    EXPECT_EQ(
        wma_fex_norm_gains(1, index.data(), g.data(), widths.data(), 3, coefficients.data(), 20, 10, 1, 0),
        kFexGainsBad);
}

}  // namespace
}  // namespace codecpack::wma
