// The generated code tables against the (symbol, codeword, length) lists they come from: every
// codeword, followed by any bits, walks to its own symbol with its own length; every bit string walks
// to the one codeword it starts with; and the constant tables carried beside them agree with their
// cross-check data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaBitReader.h"
#include "WmaCodeData.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaHuffman.h"
#include "WmaLpc.h"
#include "WmaSubframeHeader.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// The key and index fields say where in the JSON file the reference list sits. The pointer names
// the generated table that must match it, so a wrong pairing fails the tests even when both sides
// are right.
struct CodeCase {
    const char* name;
    const char* file;
    const char* key;  // the code block, or null for run-level table `index`
    int index;
    const WmaCodeTable* table;

    // Without this operator, googletest would print a failing parameter as raw bytes.
    friend std::ostream& operator<<(std::ostream& os, const CodeCase& c) { return os << c.name; }
};

std::vector<CodeCase> codeCases() {
    const WmaTableSet& t = wma_builtin_tables();
    std::vector<CodeCase> cases = {
        {"exponent", "wma_v12_exponent", "exponent_code", 0, t.exponentCode},
        {"noise_power", "wma_v12_noise", "noise_power_code", 0, t.noisePowerCode},
    };
    static const char* const names[6] = {"run_level_0", "run_level_1", "run_level_2",
                                         "run_level_3", "run_level_4", "run_level_5"};
    // One index picks both the JSON table and the generated one, so the two must keep the same
    // order.
    for (int i = 0; i < 6; ++i)
        cases.push_back({names[i], "wma_v12_coef", nullptr, i, t.coefficientRunLevel[i]});
    cases.push_back({"pro_scale_factor", "wma_pro_scale", "scale_factor_code", 0, t.scaleFactorCode});
    cases.push_back(
        {"pro_scale_run_level", "wma_pro_scale", "scale_factor_runlevel", 0, t.scaleFactorRunLevel});
    cases.push_back({"pro_run_level_0", "wma_pro_coef", nullptr, 0, t.proRunLevel[0]});
    cases.push_back({"pro_run_level_1", "wma_pro_coef", nullptr, 1, t.proRunLevel[1]});
    cases.push_back({"pro_four_values", "wma_pro_vec", "four_value", 0, t.fourValueCode});
    cases.push_back({"pro_two_values", "wma_pro_vec", "two_value", 0, t.twoValueCode});
    cases.push_back({"pro_one_value", "wma_pro_vec", "one_value", 0, t.oneValueCode});
    return cases;
}

// What a leaf says, in the terms of the code lists: (symbol) or (run, level, kind).
using Meaning = std::tuple<int, int, int>;

class WmaCodeTables : public ::testing::TestWithParam<CodeCase> {
protected:
    // A fatal failure in here makes googletest skip the test body, so the tests can use the table
    // pointer without checking it again.
    void SetUp() override {
        const CodeCase& c = GetParam();
        ASSERT_NE(c.table, nullptr);
        const Json::Value root = test::loadCodeData(c.file);
        if (c.key != nullptr) {
            code_ = root[c.key];
            // For a plain symbol code table_ stays null, and expected() relies on that to tell the
            // two sorts of code apart.
            if (code_.isMember("run")) table_ = code_;  // a run-level code with its fields beside it
        } else {
            // Numbered tables nest the codeword list under "code", with the run, level and kind
            // arrays beside it, indexed by symbol.
            table_ = root["tables"][c.index];
            code_ = table_["code"];
        }
    }
    // Plain symbols are padded with two zeros, exactly as meaning() pads them, so both sorts of
    // code compare as the same tuple type.
    Meaning expected(int symbol) const {
        if (table_.isNull()) return {symbol, 0, 0};
        const auto s = static_cast<Json::ArrayIndex>(symbol);
        return {table_["run"][s].asInt(), table_["level"][s].asInt(), table_["kind"][s].asInt()};
    }
    // The form is chosen by the generated table's own leafKind, while expected() chooses by the
    // JSON. If the two disagree about the sort of code, the comparison shows it.
    Meaning meaning(uint32_t leaf) const {
        if (GetParam().table->leafKind == WmaLeafKind::kSymbol)
            return {static_cast<int>(wma_leaf_symbol(leaf)), 0, 0};
        return {wma_leaf_run(leaf), wma_leaf_level(leaf), static_cast<int>(wma_leaf_kind(leaf))};
    }
    // The leaf the reader's walk finds for these bits (32 of them, first bit first).
    uint32_t walk(uint32_t bits) const {
        // The word is stored high byte first, because bit 31 is the first bit of the codeword. The
        // four bytes not listed are zero and give the reader input beyond the 32 bits under test.
        uint8_t bytes[8] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
        WmaBitReader reader;
        reader.carryPtr = reader.carry;
        reader.cursor = bytes;
        reader.bytesLeft = sizeof(bytes);
        uint32_t leaf = 0;
        // ASSERT_EQ cannot be used in a function that returns a value, so a failed walk is
        // recorded and the test goes on with whatever is in leaf, which starts at 0.
        EXPECT_EQ(wma_huff_peek_leaf(*GetParam().table, reader, &leaf), kWmaOk);
        // Peeking must leave the position alone; taking the codeword's bits is a separate step.
        EXPECT_EQ(reader.bitsConsumed, 0);
        return leaf;
    }
    Json::Value code_;
    Json::Value table_;
};

TEST_P(WmaCodeTables, EveryCodewordWalksToItsSymbol) {
    const WmaCodeTable& table = *GetParam().table;
    EXPECT_EQ(table.symbolCount, code_["entries"].size());
    EXPECT_EQ(table.maxLength, code_["max_length"].asInt());
    // A fixed seed gives the same words on each run, so a failure can be repeated.
    std::mt19937 random(7);
    uint64_t kraft = 0;  // in units of 2^-22
    for (const Json::Value& e : code_["entries"]) {
        const std::string bits = e[1].asString();
        const int length = e[2].asInt();
        ASSERT_EQ(static_cast<int>(bits.size()), length);
        // A codeword of length n covers 2^(22-n) of the 2^22 possible 22-bit strings: length 1
        // adds 2097152 and length 22 adds 1. A longer codeword would make the shift negative, so
        // 22 is the greatest length this sum can take.
        kraft += uint64_t{1} << (22 - length);
        // Three different random tails show that the bits after the codeword do not affect the
        // leaf found.
        for (int trial = 0; trial < 3; ++trial) {
            uint32_t word = static_cast<uint32_t>(random());
            for (int i = 0; i < length; ++i) {
                const uint32_t bit = 0x80000000u >> i;
                // For "101" this sets bit 31, clears bit 30 and sets bit 29; the other 29 bits
                // stay random.
                word = bits[static_cast<size_t>(i)] == '1' ? word | bit : word & ~bit;
            }
            const uint32_t leaf = walk(word);
            EXPECT_EQ(wma_leaf_length(leaf), length) << "symbol " << e[0].asInt();
            EXPECT_EQ(meaning(leaf), expected(e[0].asInt())) << "symbol " << e[0].asInt();
        }
    }
    // A smaller sum would leave bit strings that start with no codeword, and a larger one would
    // mean that codewords overlap.
    EXPECT_EQ(kraft, uint64_t{1} << 22) << "the code is complete";
}

TEST_P(WmaCodeTables, AnyBitsWalkToTheCodewordTheyStartWith) {
    // Going from meaning back to codeword lets the loop below check a leaf without knowing which
    // symbol produced it.
    std::map<Meaning, std::string> codewords;
    for (const Json::Value& e : code_["entries"]) codewords[expected(e[0].asInt())] = e[1].asString();
    // Two symbols with one meaning would share a map entry, and the later codeword would replace
    // the earlier, making the bit comparison below unreliable.
    ASSERT_EQ(codewords.size(), code_["entries"].size()) << "every symbol means something of its own";
    std::mt19937 random(11);
    // A codeword of n bits turns up about 20000 / 2^n times, so short ones are hit often and a
    // 22-bit one hardly at all. The test above covers the long ones by walking each entry.
    for (int trial = 0; trial < 20000; ++trial) {
        const uint32_t word = static_cast<uint32_t>(random());
        const uint32_t leaf = walk(word);
        const auto found = codewords.find(meaning(leaf));
        ASSERT_NE(found, codewords.end());
        const std::string& bits = found->second;
        ASSERT_EQ(wma_leaf_length(leaf), static_cast<int>(bits.size()));
        for (size_t i = 0; i < bits.size(); ++i) {
            // Bit i of the codeword is compared with bit 31 - i of the word, the same order in
            // which walk() hands the bits over.
            ASSERT_EQ((word >> (31 - i)) & 1u, bits[i] == '1' ? 1u : 0u) << std::hex << word;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, WmaCodeTables, ::testing::ValuesIn(codeCases()),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(WmaCodeTableData, EscapeLevelWidthsAreTheLevelLimits) {
    // The width of an escaped level by quantisation step, as the data gives it, is what the subframe
    // header sets; version 3 levels have 31 bits.
    const Json::Value rows = test::loadCodeData("wma_v12_coef")["escape_level_bits"]["rows"];
    std::unique_ptr<WmaAudioObject> audio = audio_object_new();
    audio->version = 2;
    for (int32_t q = 1; q < 200; ++q) {
        int expected = -1;
        for (const Json::Value& row : rows) {
            // Both bounds are inclusive and a null bound is open. The loop does not stop at a
            // match, so the last matching row would win if rows overlapped.
            if ((row[0].isNull() || q >= row[0].asInt()) && (row[1].isNull() || q <= row[1].asInt()))
                expected = row[2].asInt();
        }
        // The limit is the largest value the width can hold: 10 bits would give 1023.
        EXPECT_EQ(wma_set_level_limits(0, q, *audio), (1 << expected) - 1) << "step " << q;
        EXPECT_EQ(audio->levelBits, expected) << "step " << q;
    }
    audio->version = 3;
    // In version 3 the first argument comes back unchanged, whereas the version 2 calls above pass
    // 0 and get the level limit.
    EXPECT_EQ(wma_set_level_limits(77, 10, *audio), 77);
    EXPECT_EQ(audio->levelBits, 31);
    EXPECT_EQ(audio->levelMax, 0x7FFFFFFF);
}

TEST(WmaCodeTableData, TheLspCodebookAgreesWithItsCrossCheck) {
    // The decoder carries the codebook as its own integers; the data's values agree within the
    // rounding of single precision (their irregular entries included).
    const Json::Value lsp = test::loadCodeData("wma_v12_lsp");
    for (int j = 0; j < 10; ++j) {
        const Json::Value& row = lsp["q30_negated"][j];
        EXPECT_EQ(lsp["bits_per_index"][j].asInt(), wma_lsp_index_bits(j));
        // An index of n bits selects one of 2^n entries, so 3 bits need a row of 8. The check is
        // fatal because the loop below uses the row's size to index the decoder's codebook.
        ASSERT_EQ(row.size(), 1u << wma_lsp_index_bits(j)) << "row " << j;
        for (Json::ArrayIndex c = 0; c < row.size(); ++c) {
            // Subtracting in 64 bits keeps values of opposite sign from overflowing. A float has
            // 24 significant bits, so values between 2^30 and 2^31 lie 128 apart, and the
            // tolerance is two such steps.
            EXPECT_LE(std::llabs(row[c].asInt64() - kWmaLspCodebook[j][c]), 256)
                << "row " << j << " entry " << c;
        }
    }
}

}  // namespace
}  // namespace codecpack::wma

namespace codecpack::wma {
namespace {

// The rows the format's description gives for the Pro codes: each codeword walks to its meaning
// (vector magnitudes, a single value, or a run-level pair, escape or end).
struct TellingRow {
    const char* name;
    const char* codeword;
    int table;                    // 0 four values, 1 two values, 2 one value, 3 run-level 0, 4 run-level 1
    std::vector<int> magnitudes;  // vectors; empty for an escape
    // Run and level are compared only when kind is 0; escape rows use kind 1 and end rows kind 2,
    // with zeros as fillers.
    int run, level, kind;         // run-level tables

    friend std::ostream& operator<<(std::ostream& os, const TellingRow& r) { return os << r.name; }
};

const WmaCodeTable& tellingTable(int table) {
    const WmaTableSet& t = wma_builtin_tables();
    // The order must follow the numbering of TellingRow::table, and the index is not
    // range-checked.
    const WmaCodeTable* all[5] = {t.fourValueCode, t.twoValueCode, t.oneValueCode, t.proRunLevel[0],
                                  t.proRunLevel[1]};
    return *all[table];
}

class WmaProTellingRows : public ::testing::TestWithParam<TellingRow> {};

TEST_P(WmaProTellingRows, WalkToTheirMeaning) {
    const TellingRow& r = GetParam();
    const std::string bits = r.codeword;
    uint32_t word = 0;
    // "001" becomes 0x20000000. The bits after the codeword are zero here, unlike the random tails
    // used above.
    for (size_t i = 0; i < bits.size(); ++i) word |= bits[i] == '1' ? 0x80000000u >> i : 0u;
    uint8_t bytes[8] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                        static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
    WmaBitReader reader;
    reader.carryPtr = reader.carry;
    reader.cursor = bytes;
    reader.bytesLeft = sizeof(bytes);
    uint32_t leaf = 0;
    ASSERT_EQ(wma_huff_peek_leaf(tellingTable(r.table), reader, &leaf), kWmaOk);
    EXPECT_EQ(wma_leaf_length(leaf), static_cast<int>(bits.size()));
    // Run-level rows must return here: their magnitudes are empty, which further down means a
    // vector escape, and escapes has no entry for tables 3 and 4.
    if (r.table >= 3) {
        EXPECT_EQ(static_cast<int>(wma_leaf_kind(leaf)), r.kind);
        if (r.kind == 0) {
            EXPECT_EQ(wma_leaf_run(leaf), r.run);
            EXPECT_EQ(wma_leaf_level(leaf), r.level);
        }
        return;
    }
    const int symbol = static_cast<int>(wma_leaf_symbol(leaf));
    // Indexed by table number, so the order is four values, two values, one value.
    const int escapes[3] = {kWmaFourValueEscape, kWmaTwoValueEscape, kWmaOneValueEscape};
    if (r.magnitudes.empty()) {
        EXPECT_EQ(symbol, escapes[r.table]);
        return;
    }
    std::vector<int> m;
    if (r.table == 0) {
        // Four magnitudes are packed four bits each, the first in the highest bits: 0x0001 unpacks
        // to 0, 0, 0, 1.
        for (int i = 0; i < 4; ++i) m.push_back((kWmaFourValueMagnitudes[symbol] >> (12 - 4 * i)) & 15);
    } else if (r.table == 1) {
        // Two magnitudes share one byte, the first in the upper half: 0x21 unpacks to 2, 1.
        m = {(kWmaTwoValueMagnitudes[symbol] >> 4) & 15, kWmaTwoValueMagnitudes[symbol] & 15};
    } else {
        // Single values need no lookup, as the symbol is the magnitude: "1001" must give symbol
        // 10.
        m = {symbol};
    }
    EXPECT_EQ(m, r.magnitudes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WmaProTellingRows,
    ::testing::Values(
        TellingRow{"four_all_zero", "11001", 0, {0, 0, 0, 0}, 0, 0, 0},
        TellingRow{"four_last_one", "100111", 0, {0, 0, 0, 1}, 0, 0, 0},
        TellingRow{"four_escape", "0", 0, {}, 0, 0, 0}, TellingRow{"two_one_one", "1110", 1, {1, 1}, 0, 0, 0},
        TellingRow{"two_two_one", "1111", 1, {2, 1}, 0, 0, 0},
        TellingRow{"two_escape", "001", 1, {}, 0, 0, 0}, TellingRow{"one_ten", "1001", 2, {10}, 0, 0, 0},
        TellingRow{"one_nine", "1010", 2, {9}, 0, 0, 0}, TellingRow{"one_eleven", "1100", 2, {11}, 0, 0, 0},
        TellingRow{"one_escape", "10110", 2, {}, 0, 0, 0},
        TellingRow{"rl1_escape", "111100010", 4, {}, 0, 0, 1},
        TellingRow{"rl1_end", "1111111", 4, {}, 0, 0, 2}, TellingRow{"rl1_run0_level1", "00", 4, {}, 0, 1, 0},
        TellingRow{"rl1_run1_level1", "010", 4, {}, 1, 1, 0},
        TellingRow{"rl1_run0_level2", "011", 4, {}, 0, 2, 0},
        TellingRow{"rl0_escape", "01001010", 3, {}, 0, 0, 1},
        TellingRow{"rl0_end", "0101011", 3, {}, 0, 0, 2}, TellingRow{"rl0_run0_level1", "00", 3, {}, 0, 1, 0},
        TellingRow{"rl0_run1_level1", "011", 3, {}, 1, 1, 0},
        TellingRow{"rl0_run2_level1", "110", 3, {}, 2, 1, 0}),
    [](const ::testing::TestParamInfo<TellingRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace codecpack::wma
