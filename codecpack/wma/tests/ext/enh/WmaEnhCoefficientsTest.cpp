// Band-adaptive coefficient coding: the same written channel decodes to the same coefficients on the
// main reader (cut into portions at every position, resumed after each shortage) and on the second
// reader of the enhancement layer; damaged input is refused and never overruns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecodeDriver.h"
#include "WmaDecoderContext.h"
#include "WmaEnhBandWriter.h"
#include "WmaEnhCoderRig.h"
#include "WmaEnhCoefficients.h"
#include "WmaEnhLayer.h"
#include "WmaEnhStandIns.h"
#include "WmaProCoefficients.h"

namespace codecpack::wma {
namespace {

using test::BandAdaptiveStandIns;
using test::BandAdaptiveWriter;
using test::CoderRig;
using test::WmaBitWriter;

const BandAdaptiveStandIns& enhCoefficientsStandIns() { return test::tables(); }

std::vector<int32_t> enhCoefficientsEvenEdges(int32_t end, int32_t bands) {
    std::vector<int32_t> edges;
    for (int32_t b = 0; b <= bands; ++b) edges.push_back(b * end / bands / 4 * 4);
    edges.back() = end;
    return edges;
}

struct EnhCoefficientsChannel {
    std::string name;
    std::vector<int32_t> edges;
    int runBits;
    int policy;
    std::vector<int32_t> values;
};

void PrintTo(const EnhCoefficientsChannel& c, std::ostream* os) { *os << c.name; }

std::vector<EnhCoefficientsChannel> channels() {
    std::vector<EnhCoefficientsChannel> out;
    std::mt19937 rng(7);
    {
        // Small magnitudes everywhere: vectors, pairs and single values through every set.
        std::vector<int32_t> v(128);
        for (int32_t& x : v) x = static_cast<int32_t>(rng() % 5) - 2;
        v[126] = 1;
        v[127] = -1;
        out.push_back({"SmallValuesEverywhere", enhCoefficientsEvenEdges(128, 9), 8, 0, v});
    }
    {
        // Magnitudes of every range: the fixed large tables, 50..99, escape values of each width.
        std::vector<int32_t> v(96, 0);
        const int32_t big[] = {7, -15, 50, 77, -99, 100, 355, -70000, 1 << 24, -((1 << 24) + 1234567), 9, 6};
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = (i % 3 == 1) ? big[(i / 3) % 12] : static_cast<int32_t>(i % 2);
        for (size_t i = 0; i < 16; ++i) {
            const uint16_t q = enhCoefficientsStandIns().largeQuadMap[i];
            if (i < 4) {
                for (int k = 0; k < 4; ++k) v[48 + 4 * i + k] = (q >> (12 - 4 * k)) & 15;
            }
        }
        v[94] = 3;
        v[95] = 2;
        out.push_back({"EveryMagnitudeRange", enhCoefficientsEvenEdges(96, 5), 8, 3, v});
    }
    {
        // A sparse channel: the zero runs pass 256 / 256 = 1 early and the rest is run-level.
        std::vector<int32_t> v(256, 0);
        for (int i = 5; i < 256; i += 9 + (i % 23))
            v[static_cast<size_t>(i)] = (i % 4 == 0 ? -1 : 1) * (1 + i % 11);
        v[200] = 123456;
        v[201] = -3;
        out.push_back({"SparseSwitchesToRunLevel", enhCoefficientsEvenEdges(256, 17), 8, 5, v});
    }
    {
        // Long runs: coded runs with the R-bit form, and the block ended by the end symbol.
        std::vector<int32_t> v(512, 0);
        v[1] = 2;
        v[300] = -4;
        v[301] = 11;
        v[400] = 1;
        out.push_back({"LongRunsAndEndOfBlock", enhCoefficientsEvenEdges(512, 28), 9, 11, v});
    }
    out.push_back({"AllZero", enhCoefficientsEvenEdges(64, 3), 6, 2, std::vector<int32_t>(64, 0)});
    return out;
}

class WmaBandAdaptiveChannels : public ::testing::TestWithParam<EnhCoefficientsChannel> {};

TEST_P(WmaBandAdaptiveChannels, MainReaderDecodesWhatWasWrittenWhereverTheInputIsCut) {
    const EnhCoefficientsChannel& c = GetParam();
    for (int pad = 0; pad < 8; ++pad) {
        WmaBitWriter w;
        w.put(0x55, pad);
        BandAdaptiveWriter writer(enhCoefficientsStandIns(), c.edges, c.runBits, c.policy);
        const std::vector<int32_t> placed = writer.write(w, c.values);
        ASSERT_EQ(placed, c.values) << "the channel must be codable in full";
        for (size_t portion : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}}) {
            SCOPED_TRACE("pad " + std::to_string(pad) + ", portions of " + std::to_string(portion));
            CoderRig rig(c.edges, c.runBits);
            ASSERT_EQ(rig.decodeMain(w.bytes(), pad, portion), kWmaOk);
            EXPECT_EQ(rig.samples(), c.values);
        }
    }
}

TEST_P(WmaBandAdaptiveChannels, SecondReaderDecodesTheSameSymbols) {
    const EnhCoefficientsChannel& c = GetParam();
    for (int pad : {0, 3, 7}) {
        WmaBitWriter w;
        w.put(0x2A, pad);
        BandAdaptiveWriter writer(enhCoefficientsStandIns(), c.edges, c.runBits, c.policy);
        writer.write(w, c.values);
        CoderRig rig(c.edges, c.runBits);
        ASSERT_EQ(rig.decodeSecond(w.bytes(), pad), kWmaOk) << "pad " << pad;
        EXPECT_EQ(rig.extension(), c.values) << "pad " << pad;
    }
}

// Every shorter copy and every one-bit change of the stream is either decoded or refused as damaged
// data on the second reader; nothing is written outside the channel (the sanitizers watch).
TEST_P(WmaBandAdaptiveChannels, TruncatedAndMutatedStreamsAreRefusedOrDecoded) {
    const EnhCoefficientsChannel& c = GetParam();
    WmaBitWriter w;
    BandAdaptiveWriter writer(enhCoefficientsStandIns(), c.edges, c.runBits, c.policy);
    writer.write(w, c.values);
    const std::vector<uint8_t> full = w.bytes();
    for (size_t n = 0; n < full.size(); ++n) {
        CoderRig rig(c.edges, c.runBits);
        const int32_t rc = rig.decodeSecond(
            std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)), 0);
        EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << n << " bytes: " << rc;
    }
    for (size_t bit = 0; bit < full.size() * 8; bit += 3) {
        std::vector<uint8_t> bytes = full;
        bytes[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        CoderRig rig(c.edges, c.runBits);
        const int32_t rc = rig.decodeSecond(bytes, 0);
        EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << "bit " << bit << ": " << rc;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaBandAdaptiveChannels, ::testing::ValuesIn(channels()),
                         [](const ::testing::TestParamInfo<EnhCoefficientsChannel>& i) {
                             return i.param.name;
                         });

// The escape-value reader keeps its prefix and first part across a shortage at any point.
TEST(WmaBandAdaptiveReaders, EscapeValuesResumeAtEveryCut) {
    const uint32_t values[] = {0, 255, 256, 65535, 65536, (1u << 24) - 1, 1u << 24, 0x7FFFFF7Fu};
    WmaBitWriter w;
    for (uint32_t v : values) BandAdaptiveWriter::putEscapeValue(w, v);
    for (size_t portion = 1; portion <= 4; ++portion) {
        CoderRig rig({0, 64}, 4);
        const std::vector<uint8_t>& bytes = w.bytes();
        size_t at = 0;
        auto next = [&] {
            const size_t n = std::min(portion, bytes.size() - at);
            rig.feed(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at + n)));
            at += n;
        };
        next();
        int32_t state = 0;
        int32_t high = 0;
        for (uint32_t expected : values) {
            int32_t value = -1;
            int32_t rc = wma_read_escape_value_resumable(0, rig.context().bitReader, state, high, &value);
            while (rc == kWmaNoMoreData && at < bytes.size()) {
                next();
                rc = wma_read_escape_value_resumable(0, rig.context().bitReader, state, high, &value);
            }
            ASSERT_EQ(rc, kWmaOk) << expected;
            EXPECT_EQ(static_cast<uint32_t>(value), expected);
            EXPECT_EQ(state, 0);
        }
    }
    // A value that no level can hold once the offset is added is damaged data.
    WmaBitWriter big;
    BandAdaptiveWriter::putEscapeValue(big, 0x7FFFFFFFu);
    CoderRig rig({0, 64}, 4);
    rig.feed(big.bytes());
    int32_t state = 0;
    int32_t high = 0;
    int32_t value = 0;
    EXPECT_EQ(wma_read_escape_value_resumable(100, rig.context().bitReader, state, high, &value),
              kWmaBadData);
}

TEST(WmaBandAdaptiveReaders, StrictCodedRuns) {
    struct Case {
        uint32_t bits;
        int length;
        int32_t run;  // -1: refused
    };
    const Case cases[] = {{0b0, 1, 0},         {0b1000, 4, 1},       {0b1011, 4, 4},
                          {0b110'00000, 8, 4}, {0b110'11111, 8, 35}, {0b111, 3, -1}};
    for (const Case& c : cases) {
        WmaBitWriter w;
        w.put(c.bits, c.length);
        w.put(0, 16);
        CoderRig rig({0, 64}, 5);
        rig.feed(w.bytes());
        int32_t run = -2;
        const int32_t rc = wma_read_coded_run_strict(5, rig.context().bitReader, &run);
        if (c.run < 0) {
            EXPECT_EQ(rc, kWmaBadData);
            EXPECT_EQ(rig.context().bitReader.bitsConsumed, 0) << "nothing is consumed";
        } else {
            EXPECT_EQ(rc, kWmaOk);
            EXPECT_EQ(run, c.run);
            EXPECT_EQ(rig.context().bitReader.bitsConsumed, c.length);
        }
    }
}

// Damaged choices and runs on either reader.
TEST(WmaBandAdaptiveReaders, ChoicesBeyondTheBandsAndRunPrefix111AreRefused) {
    struct Case {
        const char* name;
        int bands;
        bool vectorsCounted;
        std::vector<std::pair<uint32_t, int>> fields;
    };
    const int32_t sixBands = 6;
    // With six bands left the range field has 3 bits: 6 + 1 bands is more than there are.
    const Case cases[] = {
        {"range of 7 of 6 bands", sixBands, false, {{0, 1}, {1, 3}, {6, 3}}},
        // Straight to run-level (no vectors coded): escape, value 5, run prefix 111.
        {"run prefix 111", 2, true, {{1, 1}, {2, 3}, {1, 1}, {2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmaBitWriter w;
        for (const auto& [v, n] : c.fields) w.put(v, n);
        if (c.vectorsCounted) {
            enhCoefficientsStandIns().runLevel[2]->put(w, 0);
            BandAdaptiveWriter::putEscapeValue(w, 5);
            w.put(7, 3);
        }
        w.put(0, 32);
        for (bool second : {false, true}) {
            CoderRig rig(enhCoefficientsEvenEdges(64, c.bands), 4);
            rig.audio().vectorCountCoded = c.vectorsCounted ? 1 : 0;
            rig.channel().vectorLimit = 0;
            const int32_t rc = second ? rig.decodeSecond(w.bytes(), 0) : rig.decodeMain(w.bytes(), 0, 0);
            EXPECT_EQ(rc, kWmaBadData) << (second ? "second reader" : "main reader");
        }
    }
}

// With 8 coefficients a single zero switches to run-level: a choice for every band, then the end.
void endBlock(WmaBitWriter& w) {
    w.put(1, 1);
    w.put(1, 3);
    enhCoefficientsStandIns().runLevel[1]->put(w, 1);
}

// The symbol kinds the table sets share: a four-value symbol one past the escape reads the fixed
// four-value code (127 in set 0, 36 in set 3); a one-value symbol one past the small sets' escape
// adds 50 to a fixed code, the escape itself 100 to an escape value.
TEST(WmaBandAdaptiveReaders, EscapeSymbolsOfTheLargeAndSmallSets) {
    struct Case {
        const char* name;
        int set;
        int32_t expected[4];
    };
    const Case cases[] = {{"set 0 symbol 127", 0, {3, 0, 9, 0}}, {"set 3 symbol 36", 3, {3, 0, 9, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmaBitWriter w;
        w.put(1, 1);  // one choice for every band
        w.put(static_cast<uint32_t>(c.set), 3);
        enhCoefficientsStandIns().quad[c.set]->put(w, wma_quad_escape(c.set) + 1);
        enhCoefficientsStandIns().largeQuad->put(w, 0);
        w.put(0b11, 2);  // both nonzero values positive
        endBlock(w);
        w.put(0, 32);
        CoderRig rig(enhCoefficientsEvenEdges(8, 2), 4);
        ASSERT_EQ(rig.decodeSecond(w.bytes(), 0), kWmaOk);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.extension()[static_cast<size_t>(i)], c.expected[i]) << i;
    }
    // One-value codes in set 2: quad escape, pair escape, then the symbols 51 (50 + fixed symbol 7)
    // and 50 (100 + escape value 5).
    WmaBitWriter w;
    w.put(1, 1);
    w.put(2, 3);
    enhCoefficientsStandIns().quad[2]->put(w, wma_quad_escape(2));
    w.put(1, 1);
    w.put(2, 3);
    enhCoefficientsStandIns().pair[2]->put(w, wma_pair_escape(2));
    w.put(1, 1);
    w.put(2, 3);
    enhCoefficientsStandIns().single[2]->put(w, 51);
    enhCoefficientsStandIns().largeSingle->put(w, 7);
    enhCoefficientsStandIns().single[2]->put(w, 50);
    BandAdaptiveWriter::putEscapeValue(w, 5);
    enhCoefficientsStandIns().pair[2]->put(w, 0);  // (0, 0)
    w.put(0b10, 2);
    endBlock(w);
    w.put(0, 32);
    CoderRig rig(enhCoefficientsEvenEdges(8, 2), 4);
    ASSERT_EQ(rig.decodeSecond(w.bytes(), 0), kWmaOk);
    EXPECT_EQ(rig.extension()[0], 57);
    EXPECT_EQ(rig.extension()[1], -105);
}

}  // namespace
}  // namespace codecpack::wma

namespace codecpack::wma {
namespace {

// The main layer's masked coefficient walk, fed an enhancement-layer mask (the free ranges of mode
// 1) and a run far past the free positions: the walk stops at the end of the coefficients and the
// mask, and nothing is written outside them.
TEST(WmaEnhMaskedWalk, ARunPastTheFreePositionsEndsTheBlockInsideTheBuffers) {
    for (int32_t run : {3, 40, 504}) {
        CoderRig rig(enhCoefficientsEvenEdges(64, 4), 9);
        rig.audio().encodeOptions = 0;  // the Pro codes, not band-adaptive coding
        rig.audio().vectorCountCoded = 1;
        rig.channel().vectorLimit = 0;  // straight to run-level symbols
        rig.context().subframeState = 5;
        std::vector<uint8_t> mask(8, 0xFF);
        for (int32_t k : {5, 6, 7, 8, 9, 30, 31, 32, 33, 34})
            mask[static_cast<size_t>(k >> 3)] &= static_cast<uint8_t>(~(1u << (k & 7)));
        std::vector<int16_t> pairs(2 * kWmaEnhMaxRanges);
        WmaChannelState& ch = rig.channel();
        WmaExtChannel& part = rig.part();
        part.occupiedMask = mask.data();
        part.rangePairs = pairs.data();
        ch.codedLength = 64;
        WmaEnhancementLayer layer;
        WmaChannelState* list[1] = {&ch};
        WmaExtChannel* parts[1] = {&part};
        wma_enh_free_ranges(layer, list, parts, 1, 64, 44100);
        // Selector 0, the escape of run-level table 0, level 5, run `run` (prefix 110 and 9 bits),
        // positive, then the end of the block.
        WmaBitWriter w;
        w.put(0, 1);
        w.put(0b01001010, 8);
        BandAdaptiveWriter::putEscapeValue(w, 5);
        if (run <= 4) {
            BandAdaptiveWriter::putCodedRun(w, run, 9);
        } else {
            w.put(6, 3);
            w.put(static_cast<uint32_t>(run - 4), 9);
        }
        w.put(1, 1);
        w.put(0b0101011, 7);
        w.put(0, 24);
        std::vector<int32_t> guard(80, 0x5A5A5A5A);  // the coefficients, then a guard zone
        part.extensionCoefficients = guard.data();
        const std::vector<uint8_t>& bytes = w.bytes();
        rig.context().secondBitReader = std::make_unique<WmaBitReader>();
        WmaBitReader& r = *rig.context().secondBitReader;
        rig.audio().version = 2;
        wma_bits_init(r, &rig.context(), rig.audio());
        rig.audio().version = 3;
        r.cursor = const_cast<uint8_t*>(bytes.data());
        r.bytesLeft = static_cast<uint32_t>(bytes.size());
        r.endOfInput = 1;
        rig.context().useSecondReader = 1;
        const int32_t rc = wma_pro_coef_start(&rig.context(), &ch);
        EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << rc;
        for (size_t k = 64; k < guard.size(); ++k)
            ASSERT_EQ(guard[k], 0x5A5A5A5A) << "run " << run << " wrote " << k;
        // A short run lands on the free position it counts to: the fourth free one is 8.
        if (run == 3) {
            EXPECT_EQ(guard[8], 5);
        }
    }
}

}  // namespace
}  // namespace codecpack::wma
