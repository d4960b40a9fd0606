// The generated layer III Huffman lookups against the standard's codeword lists they were made from:
// every codeword, followed by arbitrary bits, decodes to its own values using exactly its own length.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>

#include "MpaHuffman.h"
#include "MpaTables.h"
#include "TestPaths.h"

namespace {

// Checks the layer III Huffman lookups and the power table against independent values. The Huffman
// tests take their codewords from the JSON that loadTables parses and hand each one, as a string
// of 0 and 1, to decodeCode, which packs it into bytes and returns the decoded value with the bits
// used. A failed parse is recorded but does not stop the test, which goes on with whatever root
// holds. The power table test needs no JSON.
Json::Value loadTables() {
    std::ifstream f(corvo::testpaths::sourcePath(MPA_TABLES_REL "/mpeg_l3_huffman.json"));
    Json::Value root;
    Json::CharReaderBuilder b;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(b, f, &root, &errors)) << errors;
    return root;
}

// Decodes `code` followed by random bits; returns the value bits and the bits consumed.
std::pair<uint32_t, uint32_t> decodeCode(const uint16_t* table, int firstBits, const std::string& code,
                                         std::mt19937& rng) {
    // The padding fills the eight bytes the reader gets. Being random, it can expose a lookup
    // whose result depends on bits after the codeword.
    std::string bits = code;
    while (bits.size() < 64) bits.push_back((rng() & 1) ? '1' : '0');
    std::vector<uint8_t> bytes(8, 0);
    for (size_t i = 0; i < 64; ++i)
        if (bits[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    codecpack::mpeg::MpaBitReader br(bytes.data(), 8);
    uint32_t v = codecpack::mpeg::mpaHuffDecode(table, firstBits, br);
    return {v, br.consumed()};
}

TEST(MpaHuffmanTables, EveryBigValueTableDecodesItsOwnCodewords) {
    Json::Value root = loadTables();
    std::mt19937 rng(7);
    int checked = 0;
    for (const Json::Value& t : root["big_values"]) {
        int n = t["table"].asInt();
        const codecpack::mpeg::MpaHuffDesc& d = codecpack::mpeg::kHuffBig[n];
        if (t["codes_from"].isNull()) {
            // Table 0 reads no bits and yields (0, 0); tables 4 and 14 do not exist.
            if (n == 0) {
                auto [v, used] = decodeCode(d.code, d.firstBits, "", rng);
                EXPECT_EQ(v, 0u);
                EXPECT_EQ(used, 0u);
            } else {
                EXPECT_EQ(d.code, nullptr) << n;
            }
            continue;
        }
        EXPECT_EQ(d.linbits, t["linbits"].asUInt()) << n;
        // A table can share another's codewords while keeping its own linbits. codes_from is used
        // as an array index, so the big_values list must be in table-number order.
        const Json::Value& owner = root["big_values"][t["codes_from"].asInt()];
        for (const Json::Value& e : owner["entries"]) {
            auto [v, used] = decodeCode(d.code, d.firstBits, e[2].asString(), rng);
            // The first value sits in the low four bits and the second in the next four: the pair
            // (3, 2) reads as 0x23.
            ASSERT_EQ(v & 15, e[0].asUInt()) << "table " << n << " code " << e[2].asString();
            ASSERT_EQ((v >> 4) & 15, e[1].asUInt()) << "table " << n << " code " << e[2].asString();
            ASSERT_EQ(used, e[3].asUInt()) << "table " << n << " code " << e[2].asString();
            ++checked;
        }
    }
    // If the lists came out empty, no assertion in the loop would run; this count catches that.
    EXPECT_GT(checked, 1378);
}

TEST(MpaHuffmanTables, CountOneTablesDecodeTheirOwnCodewords) {
    Json::Value root = loadTables();
    std::mt19937 rng(8);
    for (const char* key : {"A", "B"}) {
        const uint16_t* table = key[0] == 'A' ? codecpack::mpeg::kHuffCount1A : codecpack::mpeg::kHuffCount1B;
        for (const Json::Value& e : root["count1"][key]["entries"]) {
            auto [v, used] = decodeCode(table, 4, e[4].asString(), rng);
            // The four values become bits 0 to 3: 1, 0, 1, 1 gives 1 + 4 + 8 = 13.
            uint32_t expected = e[0].asUInt() | e[1].asUInt() << 1 | e[2].asUInt() << 2 | e[3].asUInt() << 3;
            EXPECT_EQ(v & 15, expected) << key << " " << e[4].asString();
            EXPECT_EQ(used, e[5].asUInt()) << key << " " << e[4].asString();
        }
    }
}

TEST(MpaTables, PowerTableEndsAtTheLargestEscapedValue) {
    // x = 8206 (15 + 8191 with 13 linbits) is the last entry; x = 1 is exactly 1.0.
    EXPECT_EQ(codecpack::mpeg::kPow43[1], (1u << 26) << 5 | 2u);
    // An entry is a mantissa above a five-bit shift, in units of 2^-28: for x = 1, 2^26 * 2^2 /
    // 2^28 = 1.
    uint32_t e = codecpack::mpeg::kPow43[8206];
    double value =
        static_cast<double>(e >> 5) * static_cast<double>(1u << (e & 31)) / static_cast<double>(1u << 28);
    EXPECT_NEAR(value / std::pow(8206.0, 4.0 / 3.0), 1.0, 1e-7);
}

}  // namespace
