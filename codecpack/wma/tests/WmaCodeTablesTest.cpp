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

struct CodeCase {
    const char* name;
    const char* file;
    const char* key;  // the code block, or null for run-level table `index`
    int index;
    const WmaCodeTable* table;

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
    for (int i = 0; i < 6; ++i)
        cases.push_back({names[i], "wma_v12_coef", nullptr, i, t.coefficientRunLevel[i]});
    return cases;
}

// What a leaf says, in the terms of the code lists: (symbol) or (run, level, kind).
using Meaning = std::tuple<int, int, int>;

class WmaCodeTables : public ::testing::TestWithParam<CodeCase> {
protected:
    void SetUp() override {
        const CodeCase& c = GetParam();
        ASSERT_NE(c.table, nullptr);
        const Json::Value root = test::loadCodeData(c.file);
        if (c.key != nullptr) {
            code_ = root[c.key];
        } else {
            table_ = root["tables"][c.index];
            code_ = table_["code"];
        }
    }
    Meaning expected(int symbol) const {
        if (table_.isNull()) return {symbol, 0, 0};
        const auto s = static_cast<Json::ArrayIndex>(symbol);
        return {table_["run"][s].asInt(), table_["level"][s].asInt(), table_["kind"][s].asInt()};
    }
    Meaning meaning(uint32_t leaf) const {
        if (GetParam().table->leafKind == WmaLeafKind::kSymbol)
            return {static_cast<int>(wma_leaf_symbol(leaf)), 0, 0};
        return {wma_leaf_run(leaf), wma_leaf_level(leaf), static_cast<int>(wma_leaf_kind(leaf))};
    }
    // The leaf the reader's walk finds for these bits (32 of them, first bit first).
    uint32_t walk(uint32_t bits) const {
        uint8_t bytes[8] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
        WmaBitReader reader;
        reader.carryPtr = reader.carry;
        reader.cursor = bytes;
        reader.bytesLeft = sizeof(bytes);
        uint32_t leaf = 0;
        EXPECT_EQ(wma_huff_peek_leaf(*GetParam().table, reader, &leaf), kWmaOk);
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
    std::mt19937 random(7);
    uint64_t kraft = 0;  // in units of 2^-22
    for (const Json::Value& e : code_["entries"]) {
        const std::string bits = e[1].asString();
        const int length = e[2].asInt();
        ASSERT_EQ(static_cast<int>(bits.size()), length);
        kraft += uint64_t{1} << (22 - length);
        for (int trial = 0; trial < 3; ++trial) {
            uint32_t word = static_cast<uint32_t>(random());
            for (int i = 0; i < length; ++i) {
                const uint32_t bit = 0x80000000u >> i;
                word = bits[static_cast<size_t>(i)] == '1' ? word | bit : word & ~bit;
            }
            const uint32_t leaf = walk(word);
            EXPECT_EQ(wma_leaf_length(leaf), length) << "symbol " << e[0].asInt();
            EXPECT_EQ(meaning(leaf), expected(e[0].asInt())) << "symbol " << e[0].asInt();
        }
    }
    EXPECT_EQ(kraft, uint64_t{1} << 22) << "the code is complete";
}

TEST_P(WmaCodeTables, AnyBitsWalkToTheCodewordTheyStartWith) {
    std::map<Meaning, std::string> codewords;
    for (const Json::Value& e : code_["entries"]) codewords[expected(e[0].asInt())] = e[1].asString();
    ASSERT_EQ(codewords.size(), code_["entries"].size()) << "every symbol means something of its own";
    std::mt19937 random(11);
    for (int trial = 0; trial < 20000; ++trial) {
        const uint32_t word = static_cast<uint32_t>(random());
        const uint32_t leaf = walk(word);
        const auto found = codewords.find(meaning(leaf));
        ASSERT_NE(found, codewords.end());
        const std::string& bits = found->second;
        ASSERT_EQ(wma_leaf_length(leaf), static_cast<int>(bits.size()));
        for (size_t i = 0; i < bits.size(); ++i) {
            ASSERT_EQ((word >> (31 - i)) & 1u, bits[i] == '1' ? 1u : 0u) << std::hex << word;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, WmaCodeTables, ::testing::ValuesIn(codeCases()),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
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
            if ((row[0].isNull() || q >= row[0].asInt()) && (row[1].isNull() || q <= row[1].asInt()))
                expected = row[2].asInt();
        }
        EXPECT_EQ(wma_set_level_limits(0, q, *audio), (1 << expected) - 1) << "step " << q;
        EXPECT_EQ(audio->levelBits, expected) << "step " << q;
    }
    audio->version = 3;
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
        ASSERT_EQ(row.size(), 1u << wma_lsp_index_bits(j)) << "row " << j;
        for (Json::ArrayIndex c = 0; c < row.size(); ++c) {
            EXPECT_LE(std::llabs(row[c].asInt64() - kWmaLspCodebook[j][c]), 256)
                << "row " << j << " entry " << c;
        }
    }
}

}  // namespace
}  // namespace codecpack::wma
