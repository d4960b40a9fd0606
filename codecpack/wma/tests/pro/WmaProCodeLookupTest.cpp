// The direct lookups of the version-3 coefficient codes: every entry says what walking the code table
// says, and streams decode to the same coefficients with them (built-in tables) as without them (a
// copy of the built-in set, which walks its codes), read whole or cut into small portions.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaCodes.h"
#include "WmaHuffman.h"
#include "WmaProCodeLookup.h"
#include "WmaProStreamCases.h"
#include "WmaProWriter.h"
#include "WmaStreamWalk.h"
#include "WmaTables.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

const WmaTableSet& builtin() { return wma_builtin_tables(); }

// The leaf of the code at the first bits of a `bits`-bit index.
uint32_t leafOf(const WmaCodeTable& code, uint32_t index, int bits) {
    return wma_huff_walk(code, index << (32 - bits));
}

TEST(WmaProCodeLookup, VectorEntriesHoldEveryCodeThatFits) {
    const WmaCodeTable& code = *builtin().fourValueCode;
    const WmaProVectorLookup* lookup = wma_pro_vector_lookup(&code);
    ASSERT_NE(lookup, nullptr);
    constexpr int bits = kWmaProVectorLookupBits;
    int escapes = 0;
    for (uint32_t index = 0; index < (1u << bits); ++index) {
        const uint32_t leaf = leafOf(code, index, bits);
        const int length = wma_leaf_length(leaf);
        const uint32_t symbol = wma_leaf_symbol(leaf);
        const uint32_t e = lookup->entries[index];
        SCOPED_TRACE("index " + std::to_string(index));
        if (length > bits) {
            EXPECT_EQ(e, 0u);
            continue;
        }
        EXPECT_EQ((e >> 16) & 31u, static_cast<uint32_t>(length));
        if (symbol == static_cast<uint32_t>(kWmaFourValueEscape)) {
            EXPECT_EQ(e >> 24, kWmaProVectorKindEscape);
            EXPECT_EQ(lookup->escapeLength, static_cast<uint32_t>(length));
            ++escapes;
        } else {
            EXPECT_EQ(e >> 24, kWmaProVectorKindValues);
            EXPECT_EQ(e & 0xFFFFu, kWmaFourValueMagnitudes[symbol]);
        }
    }
    // The one-bit escape code covers half of the indexes.
    EXPECT_EQ(escapes, 1 << (bits - 1));
}

TEST(WmaProCodeLookup, PairEntriesHoldEveryPairCodeThatFits) {
    const WmaCodeTable& code = *builtin().twoValueCode;
    const uint16_t* pairs = wma_pro_pair_lookup(&code);
    ASSERT_NE(pairs, nullptr);
    constexpr int bits = kWmaProPairLookupBits;
    for (uint32_t index = 0; index < (1u << bits); ++index) {
        const uint32_t leaf = leafOf(code, index, bits);
        const int length = wma_leaf_length(leaf);
        const uint32_t symbol = wma_leaf_symbol(leaf);
        SCOPED_TRACE("index " + std::to_string(index));
        if (length > bits || symbol >= static_cast<uint32_t>(kWmaTwoValueEscape)) {
            EXPECT_EQ(pairs[index], 0u);
            continue;
        }
        EXPECT_EQ(pairs[index] >> 8, length);
        EXPECT_EQ(pairs[index] & 0xFFu, kWmaTwoValueMagnitudes[symbol] & 0xFFu);
    }
}

// Both run-level codes: one or two pairs, each with its sign, read off the index bit by bit.
TEST(WmaProCodeLookup, RunLevelEntriesReadOneOrTwoPairsWithTheirSigns) {
    constexpr int bits = kWmaProRunLevelLookupBits;
    for (int t = 0; t < 2; ++t) {
        const WmaCodeTable& code = *builtin().proRunLevel[t];
        const WmaProRunLevelEntry* lookup = wma_pro_runlevel_lookup(&code);
        ASSERT_NE(lookup, nullptr);
        int doubles = 0;
        for (uint32_t index = 0; index < (1u << bits); ++index) {
            SCOPED_TRACE("table " + std::to_string(t) + " index " + std::to_string(index));
            const WmaProRunLevelEntry& e = lookup[index];
            int at = 0;
            int expected = 0;
            for (int k = 0; k < 2; ++k) {
                const uint32_t rest = (index << at) & ((1u << bits) - 1u);
                const uint32_t leaf = leafOf(code, rest, bits);
                const int length = wma_leaf_length(leaf);
                if (wma_leaf_kind(leaf) != kWmaRunLevelPair || at + length + 1 > bits) break;
                const bool positive = ((index >> (bits - 1 - at - length)) & 1u) != 0;
                ASSERT_LT(k, e.count);
                EXPECT_EQ(e.runs[k], wma_leaf_run(leaf));
                EXPECT_EQ(e.levels[k], positive ? wma_leaf_level(leaf) : -wma_leaf_level(leaf));
                at += length + 1;
                EXPECT_EQ(k == 0 ? e.firstLength : e.length, at);
                ++expected;
            }
            EXPECT_EQ(e.count, expected);
            doubles += e.count == 2 ? 1 : 0;
        }
        EXPECT_GT(doubles, 1 << (bits - 2)) << "the short codes come in pairs";
    }
}

// The whole-vector entries against reading the codes one after another: the vector code, or the
// escape and two pair codes, with the signs counted from the magnitudes.
TEST(WmaProCodeLookup, WholeVectorEntriesHoldEveryVectorWhoseCodesFit) {
    const WmaCodeTable& four = *builtin().fourValueCode;
    const WmaCodeTable& two = *builtin().twoValueCode;
    const uint32_t* whole = wma_pro_whole_vector_lookup(&four, &two);
    ASSERT_NE(whole, nullptr);
    constexpr int bits = kWmaProWholeVectorBits;
    int plain = 0;
    int escaped = 0;
    for (uint32_t index = 0; index < (1u << bits); ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        // The index's bits as a stream, read code by code.
        int at = 0;
        uint32_t magnitudes[4] = {};
        bool fits = true;
        const auto read = [&](const WmaCodeTable& code, uint32_t* symbol) {
            const uint32_t leaf = leafOf(code, (index << at) & ((1u << bits) - 1u), bits);
            at += wma_leaf_length(leaf);
            *symbol = wma_leaf_symbol(leaf);
            return at <= bits;
        };
        uint32_t symbol = 0;
        fits = read(four, &symbol);
        const bool escape = symbol == static_cast<uint32_t>(kWmaFourValueEscape);
        if (fits && !escape) {
            for (int i = 0; i < 4; ++i)
                magnitudes[i] = (kWmaFourValueMagnitudes[symbol] >> (12 - 4 * i)) & 15u;
        }
        for (int pair = 0; fits && escape && pair < 2; ++pair) {
            fits = read(two, &symbol) && symbol < static_cast<uint32_t>(kWmaTwoValueEscape);
            if (fits) {
                magnitudes[2 * pair] = (kWmaTwoValueMagnitudes[symbol] >> 4) & 15u;
                magnitudes[2 * pair + 1] = kWmaTwoValueMagnitudes[symbol] & 15u;
            }
        }
        const uint32_t e = whole[index];
        if (!fits) {
            EXPECT_EQ(e, 0u);
            continue;
        }
        uint32_t signs = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ((e >> (12 - 4 * i)) & 15u, magnitudes[i]) << "value " << i;
            signs += magnitudes[i] != 0 ? 1u : 0u;
        }
        EXPECT_EQ((e >> 16) & 31u, static_cast<uint32_t>(at));
        EXPECT_EQ((e >> 21) & 7u, signs);
        // The zero runs: before the first value, after the last, the longest between two.
        uint32_t lead = 0;
        while (lead < 4 && magnitudes[lead] == 0) ++lead;
        uint32_t trail = 0;
        while (trail < 4 && magnitudes[3 - trail] == 0) ++trail;
        uint32_t inner = 0;
        for (uint32_t from = lead; from + trail < 4; ++from) {
            uint32_t run = 0;
            while (from + run + trail < 4 && magnitudes[from + run] == 0) ++run;
            inner = std::max(inner, run);
        }
        EXPECT_EQ((e >> 24) & 7u, lead);
        EXPECT_EQ((e >> 27) & 7u, trail);
        EXPECT_EQ(e >> 30, inner);
        ++(escape ? escaped : plain);
    }
    // Short pair codes come with the escape.
    EXPECT_GT(escaped, 1 << (bits - 3));
    EXPECT_GT(plain, 1 << (bits - 3));
}

// A vector read code by code from the first bits of a `bits`-bit index, as the decoder walks it: the
// four-value code, or its escape and two pair codes. `fits` is false when a code runs past the index,
// or a pair code is the escape to single values.
struct WalkedVector {
    bool fits = true;
    int length = 0;
    uint32_t magnitudes[4] = {};
};

WalkedVector walkVector(uint32_t index, int bits) {
    WalkedVector v;
    const auto read = [&](const WmaCodeTable& code) {
        const uint32_t leaf = leafOf(code, (index << v.length) & ((1u << bits) - 1u), bits);
        v.length += wma_leaf_length(leaf);
        v.fits = v.fits && v.length <= bits;
        return wma_leaf_symbol(leaf);
    };
    const uint32_t symbol = read(*builtin().fourValueCode);
    if (symbol != static_cast<uint32_t>(kWmaFourValueEscape)) {
        for (int i = 0; i < 4; ++i) v.magnitudes[i] = (kWmaFourValueMagnitudes[symbol] >> (12 - 4 * i)) & 15u;
        return v;
    }
    for (int pair = 0; pair < 2 && v.fits; ++pair) {
        const uint32_t two = read(*builtin().twoValueCode);
        v.fits = v.fits && two < static_cast<uint32_t>(kWmaTwoValueEscape);
        if (!v.fits) break;
        v.magnitudes[2 * pair] = (kWmaTwoValueMagnitudes[two] >> 4) & 15u;
        v.magnitudes[2 * pair + 1] = kWmaTwoValueMagnitudes[two] & 15u;
    }
    return v;
}

// The loop's vector steps against the code walk: the magnitudes, which of them are not zero, the
// code's length and the bits taken with one sign per non-zero value.
TEST(WmaProCodeLookup, VectorStepsTakeTheCodeAndItsSigns) {
    const uint32_t* steps = wma_pro_vector_steps(builtin().fourValueCode, builtin().twoValueCode);
    ASSERT_NE(steps, nullptr);
    constexpr int bits = kWmaProWholeVectorBits;
    int held = 0;
    for (uint32_t index = 0; index < (1u << bits); ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        const WalkedVector v = walkVector(index, bits);
        const uint32_t step = steps[index];
        if (!v.fits) {
            EXPECT_EQ(step, 0u);
            continue;
        }
        ++held;
        uint32_t magnitudes = 0;
        uint32_t nonZero = 0;
        uint32_t signs = 0;
        for (int i = 0; i < 4; ++i) {
            magnitudes = magnitudes << 4 | v.magnitudes[i];
            nonZero = nonZero << 1 | (v.magnitudes[i] != 0 ? 1u : 0u);
            signs += v.magnitudes[i] != 0 ? 1u : 0u;
        }
        EXPECT_EQ(step & kWmaProStepMagnitudes, magnitudes);
        EXPECT_EQ((step >> kWmaProStepNonZeroShift) & 15u, nonZero);
        EXPECT_EQ((step >> kWmaProStepCodeShift) & 31u, static_cast<uint32_t>(v.length));
        EXPECT_EQ(step >> kWmaProStepTakenShift, static_cast<uint32_t>(v.length) + signs);
    }
    EXPECT_GT(held, 1 << (bits - 2));
}

// The compact steps the loop reads against the full ones: every entry's taken bits and the step it
// points to are the full entry's; a made table with more distinct steps than the pointers reach is
// refused whole, not cut short.
TEST(WmaProCodeLookup, CompactVectorStepsPointToTheFullSteps) {
    const uint32_t* steps = wma_pro_vector_steps(builtin().fourValueCode, builtin().twoValueCode);
    const WmaProCompactVectorSteps* compact =
        wma_pro_compact_vector_steps(builtin().fourValueCode, builtin().twoValueCode);
    ASSERT_NE(steps, nullptr);
    ASSERT_NE(compact, nullptr);
    ASSERT_GT(compact->distinctCount, 1);
    ASSERT_LE(compact->distinctCount, 1 << kWmaProCompactStepBits);
    EXPECT_EQ(compact->distinct[0], 0u);
    for (uint32_t index = 0; index < (1u << kWmaProWholeVectorBits); ++index) {
        SCOPED_TRACE("index " + std::to_string(index));
        const uint32_t entry = compact->entries[index];
        EXPECT_EQ(entry == 0, steps[index] == 0);
        const uint32_t at = entry & kWmaProCompactStepMask;
        ASSERT_LT(at, static_cast<uint32_t>(compact->distinctCount));
        EXPECT_EQ(compact->distinct[at], steps[index]);
        EXPECT_EQ(entry >> kWmaProCompactStepBits, steps[index] >> kWmaProStepTakenShift);
    }
    EXPECT_EQ(wma_pro_compact_vector_steps(nullptr, builtin().twoValueCode), nullptr);

    // Made steps: as many distinct ones as the pointers reach fit; one more does not.
    std::vector<uint32_t> made(1u << kWmaProWholeVectorBits, 0u);
    const uint32_t most = kWmaProCompactStepMask;
    for (uint32_t i = 0; i < most; ++i) made[2 * i] = (i + 1) | 16u << kWmaProStepTakenShift;
    auto built = std::make_unique<WmaProCompactVectorSteps>();
    ASSERT_TRUE(wma_pro_build_compact_vector_steps(made.data(), *built));
    EXPECT_EQ(built->distinctCount, static_cast<int32_t>(most) + 1);
    EXPECT_EQ(built->entries[2 * (most - 1)], (16u << kWmaProCompactStepBits) | most);
    EXPECT_EQ(built->distinct[most], most | 16u << kWmaProStepTakenShift);
    made[1] = 0xFFFFu | 3u << kWmaProStepTakenShift;
    EXPECT_FALSE(wma_pro_build_compact_vector_steps(made.data(), *built));
    EXPECT_EQ(built->entries[0], 0u);
    EXPECT_EQ(built->distinctCount, 0);
}

// The loop's run-level steps against the code walk: one or two pairs with their signs, positions
// counted from the one before the first value, a single pair standing for both values.
TEST(WmaProCodeLookup, RunLevelStepsPlaceOneOrTwoValues) {
    constexpr int bits = kWmaProRunLevelLookupBits;
    for (int t = 0; t < 2; ++t) {
        const WmaCodeTable& code = *builtin().proRunLevel[t];
        const WmaProRunLevelStep* steps = wma_pro_runlevel_steps(&code);
        ASSERT_NE(steps, nullptr);
        int doubles = 0;
        for (uint32_t index = 0; index < (1u << bits); ++index) {
            SCOPED_TRACE("table " + std::to_string(t) + " index " + std::to_string(index));
            int at = 0;
            int position = 0;
            int positions[2] = {};
            int levels[2] = {};
            int pairs = 0;
            for (; pairs < 2; ++pairs) {
                const uint32_t leaf = leafOf(code, (index << at) & ((1u << bits) - 1u), bits);
                const int length = wma_leaf_length(leaf);
                if (wma_leaf_kind(leaf) != kWmaRunLevelPair || at + length + 1 > bits) break;
                const bool positive = ((index >> (bits - 1 - at - length)) & 1u) != 0;
                position += wma_leaf_run(leaf) + 1;
                positions[pairs] = position;
                levels[pairs] = positive ? wma_leaf_level(leaf) : -wma_leaf_level(leaf);
                at += length + 1;
            }
            const WmaProRunLevelStep& s = steps[index];
            if (pairs == 0) {
                EXPECT_EQ(s.length, 0);
                continue;
            }
            EXPECT_EQ(s.length, at);
            EXPECT_EQ(s.firstStep, positions[0]);
            EXPECT_EQ(s.firstLevel, levels[0]);
            EXPECT_EQ(s.lastStep, positions[pairs - 1]);
            EXPECT_EQ(s.lastLevel, levels[pairs - 1]);
            doubles += pairs == 2 ? 1 : 0;
        }
        EXPECT_GT(doubles, 1 << (bits - 2)) << "the short codes come in pairs";
    }
    // Any other code has none.
    const WmaCodeTable copy = *builtin().proRunLevel[0];
    EXPECT_EQ(wma_pro_runlevel_steps(&copy), nullptr);
    const WmaCodeTable four = *builtin().fourValueCode;
    EXPECT_EQ(wma_pro_vector_steps(&four, builtin().twoValueCode), nullptr);
}

// A stand-in table (here: the built-in code under another record) walks its code: no lookup.
TEST(WmaProCodeLookup, OnlyTheBuiltInCodesHaveLookups) {
    const WmaCodeTable four = *builtin().fourValueCode;
    const WmaCodeTable two = *builtin().twoValueCode;
    const WmaCodeTable runLevel = *builtin().proRunLevel[0];
    EXPECT_EQ(wma_pro_vector_lookup(&four), nullptr);
    EXPECT_EQ(wma_pro_pair_lookup(&two), nullptr);
    EXPECT_EQ(wma_pro_runlevel_lookup(&runLevel), nullptr);
    EXPECT_EQ(wma_pro_whole_vector_lookup(&four, builtin().twoValueCode), nullptr);
    EXPECT_EQ(wma_pro_whole_vector_lookup(builtin().fourValueCode, &two), nullptr);
    EXPECT_NE(wma_pro_whole_vector_lookup(builtin().fourValueCode, builtin().twoValueCode), nullptr);
    EXPECT_EQ(wma_pro_vector_lookup(nullptr), nullptr);
    EXPECT_EQ(wma_pro_runlevel_lookup(builtin().fourValueCode), nullptr);
}

// The built-in set with its Pro coefficient codes under records of their own: the decoder walks them.
struct WalkedTables {
    WmaCodeTable four = *builtin().fourValueCode;
    WmaCodeTable two = *builtin().twoValueCode;
    WmaCodeTable one = *builtin().oneValueCode;
    WmaCodeTable runLevel0 = *builtin().proRunLevel[0];
    WmaCodeTable runLevel1 = *builtin().proRunLevel[1];
    WmaTableSet set = builtin();
    WalkedTables() {
        set.fourValueCode = &four;
        set.twoValueCode = &two;
        set.oneValueCode = &one;
        set.proRunLevel[0] = &runLevel0;
        set.proRunLevel[1] = &runLevel1;
    }
};

using LookupCase = test::ProStreamCase;

class WmaProCodeLookupStreams : public ::testing::TestWithParam<LookupCase> {
protected:
    void SetUp() override {
        std::string error;
        bool skipped = false;
        if (!test::proCaseStream(GetParam(), head_, bytes_, skipped, error)) {
            if (skipped) GTEST_SKIP() << error;
            FAIL() << error;
        }
    }

    // Coefficients (and where each channel's ended) of every subframe, and every decode result.
    static void expectSameWalk(const test::Walk& with, const test::Walk& without) {
        EXPECT_EQ(with.decodeResults, without.decodeResults);
        EXPECT_TRUE(with.refused.empty());
        ASSERT_EQ(with.subframes.size(), without.subframes.size());
        for (size_t s = 0; s < with.subframes.size(); ++s) {
            ASSERT_EQ(with.subframes[s].channels, without.subframes[s].channels) << "subframe " << s;
            EXPECT_EQ(with.subframes[s].endBit, without.subframes[s].endBit) << "subframe " << s;
        }
    }

    WmaHeadData head_{};
    std::vector<uint8_t> bytes_;
};

TEST_P(WmaProCodeLookupStreams, DecodeTheCoefficientsTheCodeWalkDecodes) {
    std::string error;
    test::Walk with;
    ASSERT_TRUE(test::walkStream(head_, bytes_, with, error)) << error;
    const WalkedTables walked;
    test::Walk without;
    ASSERT_TRUE(test::walkStream(head_, bytes_, without, error, &walked.set)) << error;
    ASSERT_GT(with.subframes.size(), 10u);
    size_t values = 0;
    for (const test::SeenSubframe& s : with.subframes)
        for (const test::SeenChannel& c : s.channels)
            for (int32_t v : c.levels) values += v != 0 ? 1 : 0;
    EXPECT_GT(values, 1000u) << "the stream codes coefficients";
    expectSameWalk(with, without);
}

// Portions of a few bytes: the held-bit loops stop and hand over to the checked reads at every
// portion's end, and give back the bytes they loaded ahead.
TEST_P(WmaProCodeLookupStreams, DecodeTheSameInSmallPortions) {
    std::string error;
    const WalkedTables walked;
    test::Walk whole;
    ASSERT_TRUE(test::walkStream(head_, bytes_, whole, error, &walked.set)) << error;
    for (const std::vector<uint32_t>& sizes :
         {std::vector<uint32_t>{7, 13, 1, 64}, std::vector<uint32_t>{41}, std::vector<uint32_t>{200, 9}}) {
        SCOPED_TRACE("portions of " + std::to_string(sizes.front()) + "..");
        test::Walk cut;
        ASSERT_TRUE(test::walkInPortions(head_, bytes_, sizes, cut, error)) << error;
        expectSameWalk(cut, whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaProCodeLookupStreams,
                         ::testing::ValuesIn(test::proCoefficientCases(10, 201, false)),
                         [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

}  // namespace
}  // namespace codecpack::wma
