// Scale values of the frequency extension with stand-in code tables built from code lengths (the real
// ones are not published): group modes, the plain coder with its escape, the run-length coder with runs
// passing their class and first values put in place, the run escape, packed sign bits, the step from
// values to gains and the extra gain of mixed bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaDecoderContext.h"
#include "WmaExtTestRig.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexScale.h"
#include "WmaFexValues.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kFexScaleBad = static_cast<int32_t>(0x80040002u);
constexpr int32_t kFexScaleFail = static_cast<int32_t>(0x80004005u);
using test::StandInCode;

struct FexScaleBits {
    explicit FexScaleBits(const test::WmaBitWriter& w) : bytes(w.bytes()) {
        reader.cursor = bytes.data();
        reader.bytesLeft = static_cast<uint32_t>(bytes.size());
        reader.endOfInput = 1;
    }
    std::vector<uint8_t> bytes;
    WmaBitReader reader;
};

// Stand-in tables: flat codes of the sizes each coder needs; run-length class k gives symbol s the
// value s % 8 and the run s / 8.
struct Tables {
    Tables()
        : first(test::flatLengths(128)),
          second(test::flatLengths(32)),
          offset(test::flatLengths(32)),
          negated(test::flatLengths(32)),
          classA(test::flatLengths(64)),
          classB(test::flatLengths(64)),
          extra(test::flatLengths(32)),
          runValues(64),
          runRuns(64),
          runOffsets{0, 2, 3, 5, 8, 9, 9, 10, 12, 13, 13, 14} {
        for (int s = 0; s < 64; ++s) {
            runValues[s] = static_cast<uint8_t>(s % 8);
            runRuns[s] = static_cast<uint8_t>(s / 8);
        }
        t.plainFirst = first.table();
        t.plainSecond = second.table();
        t.plainOffset = offset.table();
        t.plainNegated = negated.table();
        t.runClass[0] = classA.table();
        t.runClass[1] = classB.table();
        for (int k = 0; k < 2; ++k) {
            t.runValues[k] = runValues.data();
            t.runRuns[k] = runRuns.data();
        }
        t.runOffsets[0] = runOffsets.data();
        t.extraGain = extra.table();
    }
    StandInCode first, second, offset, negated, classA, classB, extra;
    std::vector<uint8_t> runValues, runRuns, runOffsets;
    WmaFexCodeTables t;
};

void put(test::WmaBitWriter& w, const StandInCode& code, int symbol) {
    w.put(code.code(symbol), code.length(symbol));
}

struct Read {
    int32_t rc = 0;
    std::vector<int32_t> values;
    std::vector<int32_t> modes;
    int32_t firstValuesFlag = 0, valueOffset = 0;
    int64_t left = 0;
};

Read readValues(const test::WmaBitWriter& w, const WmaFexCodeTables* t, std::vector<int32_t> sizes,
                int32_t runLength, int32_t tileFlag = 0, int32_t offsetMode = 0, int32_t capacity = 64) {
    FexScaleBits bits(w);
    std::vector<int32_t> values(64, -999), scratch(64, 0);
    WmaFexScaleValues s;
    s.groupCount = static_cast<int32_t>(sizes.size());
    for (size_t g = 0; g < sizes.size(); ++g) s.groupSizes[g] = sizes[g];
    s.capacity = capacity;
    s.tileFlag = tileFlag;
    s.offsetMode = offsetMode;
    s.runLength = runLength;
    s.values = values.data();
    s.scratch = scratch.data();
    Read r;
    r.rc = wma_fex_read_scale_values(bits.reader, t, s);
    int32_t total = 0;
    for (int32_t n : sizes) total += n;
    r.values.assign(values.begin(), values.begin() + std::min<int32_t>(total, 64));
    r.modes.assign(s.modes, s.modes + s.groupCount);
    r.firstValuesFlag = s.firstValuesFlag;
    r.valueOffset = s.valueOffset;
    r.left = static_cast<int64_t>(w.bitCount()) - bits.reader.bitsConsumed;
    return r;
}

TEST(WmaFexScale, PlainCoderGroupsAndEscapes) {
    Tables tb;
    struct Case {
        const char* name;
        std::vector<int32_t> sizes;
        int32_t tileFlag, offsetMode;
        void (*write)(test::WmaBitWriter&, const Tables&);
        std::vector<int32_t> modes, values;
        int32_t valueOffset;
    };
    const std::vector<Case> cases = {
        {"first table then second table; escape fields 31, 31, 3 give 130",
         {3, 2},
         0,
         0,
         [](test::WmaBitWriter& w, const Tables& t) {
             w.put(0, 1);  // no first values
             w.put(1, 1);  // group 1: second table
             put(w, t.first, 33);
             put(w, t.first, 97);
             w.put(31, 5);
             w.put(31, 5);
             w.put(3, 5);
             w.put(0, 1);
             put(w, t.first, 30);
             put(w, t.second, 20);
             put(w, t.second, 0);
         },
         {0, 2},
         {1, 130, -2, 4, -16},
         0},
        {"first values: 7 bits, then the first table; a negative escape",
         {3, 2},
         0,
         0,
         [](test::WmaBitWriter& w, const Tables& t) {
             w.put(1, 1);
             w.put(50, 7);  // group 0's first value
             w.put(0, 1);   // group 1: first value too
             w.put(7, 7);
             put(w, t.first, 97);
             w.put(5, 5);
             w.put(1, 1);  // -(5 + 1) - 32
             put(w, t.first, 40);
             put(w, t.first, 0);
         },
         {1, 1},
         {50, -38, 8, 7, -32},
         0},
        {"offset groups: offset -3",
         {2},
         0,
         1,
         [](test::WmaBitWriter& w, const Tables& t) {
             w.put(1, 1);
             w.put(2, 4);
             w.put(1, 1);
             put(w, t.offset, 20);
             put(w, t.offset, 16);
         },
         {4},
         {1, -3},
         -3},
        {"tile groups: negated, and a first value",
         {1, 2},
         1,
         0,
         [](test::WmaBitWriter& w, const Tables& t) {
             w.put(1, 1);
             w.put(0, 1);
             w.put(9, 7);
             put(w, t.negated, 10);
             put(w, t.first, 35);
         },
         {5, 1},
         {-6, 9, 3},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WmaBitWriter w;
        c.write(w, tb);
        const Read r = readValues(w, &tb.t, c.sizes, 0, c.tileFlag, c.offsetMode);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.modes, c.modes);
        EXPECT_EQ(r.values, c.values);
        EXPECT_EQ(r.valueOffset, c.valueOffset);
        EXPECT_LT(r.left, 8);  // everything written was read (but the last byte's padding)
    }
}

// Run-length coder: group 0 starts with the 5-bit first value 10, group 1 uses class B. Class A's runs
// cover its three values exactly; class B's one run of three fills and the value 4 passes its three
// values by one, whose low bit (0) becomes the first sign bit. The first value goes in negated (no sign
// bit); the other five positive entries read their signs 1 0 0 1 0.
TEST(WmaFexScale, RunLengthCoderRunsSignsAndFirstValues) {
    Tables tb;
    test::WmaBitWriter w;
    w.put(1, 1);                   // first values
    w.put(10, 5);                  // group 0's first value
    w.put(0, 1);                   // group 1: class B
    put(w, tb.classA, 2);          // run 0, value 2
    put(w, tb.classA, 9);          // run 1 (a fill of 1), value 1
    put(w, tb.classB, 3 * 8 + 4);  // run 3, value 4: one past the class
    w.put(0b10010, 5);
    const Read r = readValues(w, &tb.t, {4, 3}, 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.modes, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(r.values, (std::vector<int32_t>{10, 2, -1, 1, 1, -1, 1}));
    EXPECT_LT(r.left, 8);

    // An escaped class-A symbol: run 17 and value 8 from the escape's fields, the run lengthened by the
    // difference of run offsets 9 and 8 (1): 18 fills of 1, then 8; each takes a sign bit.
    test::WmaBitWriter e;
    e.put(0, 1);
    put(e, tb.classA, 62);
    e.put(15, 4);
    e.put(2, 4);
    e.put(7, 3);
    e.put(0, 3);
    for (int i = 0; i < 18; ++i) e.put(i == 0 ? 1 : 0, 1);
    e.put(1, 1);
    const Read re = readValues(e, &tb.t, {19}, 1);
    ASSERT_EQ(re.rc, 0);
    ASSERT_EQ(re.values.size(), 19u);
    EXPECT_EQ(re.values[0], -1);
    EXPECT_EQ(re.values[1], 1);
    EXPECT_EQ(re.values[18], -8);
    EXPECT_LT(re.left, 8);
}

TEST(WmaFexScale, RunEscapeAndPackedBits) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int>> fields;
        int32_t rc, run, value;
    };
    std::vector<std::pair<uint32_t, int>> tooBig{{0, 4}};
    for (int i = 0; i < 4681; ++i) tooBig.push_back({7, 3});
    tooBig.push_back({0, 3});
    const std::vector<Case> cases = {
        {"fields 15, 2 and 7, 0", {{15, 4}, {2, 4}, {7, 3}, {0, 3}}, 0, 17, 8},
        {"no run, value 1", {{0, 4}, {0, 3}}, 0, 0, 1},
        {"a value of 32768", tooBig, kFexScaleFail, 0, 0},
        {"cut short", {{15, 4}}, kFexScaleBad, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WmaBitWriter w;
        for (auto [v, n] : c.fields) w.put(v, n);
        FexScaleBits bits(w);
        bits.reader.bytesLeft = static_cast<uint32_t>(bits.bytes.size());
        int32_t run = -1;
        int32_t value = -1;
        const int32_t rc = wma_fex_read_run_escape(bits.reader, run, value);
        EXPECT_EQ(rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(run, c.run);
            EXPECT_EQ(value, c.value);
        }
    }

    // Low bits, most significant first, across a word boundary.
    uint32_t out[2] = {};
    uint32_t word = 0;
    int32_t position = 30;
    const int32_t v[4] = {1, 2, 3, 5};
    EXPECT_EQ(wma_pack_bits(v, 4, word, position, out, 2), 1);
    EXPECT_EQ(out[0], 0b10u);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(word, 0xC0000000u);
}

TEST(WmaFexScale, RefusedValueStreams) {
    Tables tb;
    struct Case {
        const char* name;
        const WmaFexCodeTables* tables;
        std::vector<int32_t> sizes;
        int32_t runLength, capacity;
        int32_t rc;
    };
    WmaFexCodeTables none;
    const std::vector<Case> cases = {
        {"no tables (the production set)", nullptr, {4}, 0, 64, kFexScaleBad},
        {"no code in the tables", &none, {4}, 0, 64, kFexScaleBad},
        {"groups past the value array", &tb.t, {40, 40}, 0, 64, kFexScaleBad},
        {"run-length coder without its tables", &none, {4}, 1, 64, kFexScaleBad},
        {"a run past the value array", &tb.t, {4}, 1, 4, kFexScaleBad},
        {"cut short", &tb.t, {4}, 0, 64, kFexScaleBad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WmaBitWriter w;
        if (std::string(c.name) != "cut short") {
            w.put(0, 1);
            put(w, tb.classA, 63);  // run 7: passes a capacity of 4
            for (int i = 0; i < 8; ++i) put(w, tb.first, 40);
        }
        EXPECT_EQ(readValues(w, c.tables, c.sizes, c.runLength, 0, 0, c.capacity).rc, c.rc);
    }
}

double fexScaleValueOf(WmaFraction f) { return std::ldexp(static_cast<double>(f.mantissa), -f.fracBits); }

TEST(WmaFexScale, ValuesBecomeGainsAndExtraGains) {
    // Cumulative from the base index 10 in 3 dB steps.
    int32_t values[3] = {2, -5, 1};
    WmaFraction gains[3];
    wma_fex_values_to_gains(values, 3, 10, 3, 0, gains);
    EXPECT_EQ(values[0], 12);
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(values[2], 8);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(fexScaleValueOf(gains[i]), std::pow(10.0, 3.0 * values[i] / 20),
                    1e-6 * fexScaleValueOf(gains[i]));

    // Offsets against a reference channel: the gain is the reference's times the offset's.
    int32_t offsets[2] = {-2, 4};
    const int32_t refValues[2] = {12, 7};
    WmaFraction offsetGains[2];
    wma_fex_offsets_to_gains(offsets, 2, refValues, gains, 1, 0, offsetGains);
    EXPECT_EQ(offsets[0], 10);
    EXPECT_EQ(offsets[1], 11);
    EXPECT_NEAR(fexScaleValueOf(offsetGains[0]), fexScaleValueOf(gains[0]) * std::pow(10.0, -2.0 / 20),
                1e-6 * fexScaleValueOf(gains[0]));

    Tables tb;
    struct Case {
        const char* name;
        int32_t fromBase, scaleValue, symbol;
        double db;
    };
    const std::vector<Case> cases = {
        {"base path: symbol 20 plus the band's value 6", 0, 6, 20, 3.0 * 10},
        {"tile path: the band's value is not added", 1, 6, 20, 3.0 * 4},
        {"a negative gain", 0, -2, 3, 3.0 * -15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::WmaBitWriter w;
        put(w, tb.extra, c.symbol);
        FexScaleBits bits(w);
        WmaFraction g{};
        ASSERT_EQ(wma_fex_read_extra_gain(bits.reader, &tb.t, c.fromBase, c.scaleValue, 3, 0, g), 0);
        EXPECT_NEAR(fexScaleValueOf(g), std::pow(10.0, c.db / 20),
                    1e-5 * fexScaleValueOf(g));  // single precision off the table
    }
    // Without the code the gain is {0, 0} and the data is refused; the tile gain reads only for a
    // measured copy with band modes and the extra flag.
    {
        test::WmaBitWriter w;
        put(w, tb.extra, 20);
        FexScaleBits bits(w);
        WmaFraction g{1, 1};
        EXPECT_EQ(wma_fex_read_extra_gain(bits.reader, nullptr, 0, 0, 3, 0, g), kFexScaleBad);
        EXPECT_EQ(g.mantissa, 0);
        EXPECT_EQ(wma_fex_read_tile_gain(bits.reader, &tb.t, 1, 1, 2, 1, 3, 0, g), 0);
        EXPECT_EQ(g.mantissa, 0);
        EXPECT_EQ(bits.reader.bitsConsumed, 0);
        EXPECT_EQ(wma_fex_read_tile_gain(bits.reader, &tb.t, 1, 1, 4, 1, 3, 0, g), 0);
        EXPECT_NEAR(fexScaleValueOf(g), std::pow(10.0, 12.0 / 20), 1e-6 * fexScaleValueOf(g));
    }
}

// Base frames through the decoder context: the first channel's values are cumulative from its base
// index; the second channel's, when the stream says so, offsets against the first.
TEST(WmaFexScale, BaseFrameValuesThroughTheContext) {
    Tables tb;
    test::WmaBitWriter w;
    w.put(0, 1);  // no first values
    for (int sym : {34, 30, 33, 32}) put(w, tb.first, sym);
    w.put(1, 1);  // second channel: offsets
    w.put(0, 1);  // no common offset
    for (int sym : {17, 15, 16, 18}) put(w, tb.offset, sym);
    test::ExtReaderRig rig(w.bytes(), static_cast<int32_t>(w.bitCount()));
    rig.tables().frequencyExtension = &tb.t;
    WmaAudioObject& audio = rig.audio();
    wma_ext(audio).fex = std::make_unique<WmaFexState>();
    wma_ext(audio).fex->maxBands = 16;
    wma_ext(audio).fex->bandCount = 4;
    struct Slices {
        int32_t index[16] = {};
        WmaFraction gain[16] = {};
        int32_t base = 10;
    } a, b;
    // Two channels of the decoder, each with its slices.
    WmaChannelState states[2];
    audio.channelStates = states;
    ASSERT_EQ(wma_ext_make_channels(audio, 2), kWmaOk);
    WmaChannelState& first = states[0];
    WmaChannelState& second = states[1];
    for (auto [ch, sl] :
         {std::pair{&wma_ext(audio).channels[0], &a}, std::pair{&wma_ext(audio).channels[1], &b}}) {
        ch->fexGainIndex = sl->index;
        ch->fexGain = sl->gain;
        ch->fexBaseIndex = &sl->base;
    }
    ASSERT_EQ(wma_fex_scale_values(rig.context(), first, nullptr, 0, 1, 3), 0);
    EXPECT_EQ(std::vector<int32_t>(a.index, a.index + 4), (std::vector<int32_t>{12, 10, 11, 11}));
    ASSERT_EQ(wma_fex_scale_values(rig.context(), second, &first, 1, 1, 3), 0);
    EXPECT_EQ(std::vector<int32_t>(b.index, b.index + 4), (std::vector<int32_t>{13, 9, 11, 13}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(fexScaleValueOf(a.gain[i]), std::pow(10.0, 3.0 * a.index[i] / 20),
                    1e-6 * fexScaleValueOf(a.gain[i]));
        EXPECT_NEAR(fexScaleValueOf(b.gain[i]), std::pow(10.0, 3.0 * b.index[i] / 20),
                    1e-5 * fexScaleValueOf(b.gain[i]));
    }
    EXPECT_EQ(wma_fex_scale_values(rig.context(), first, nullptr, 0, 2, 3), kFexScaleFail);  // no such coder
    rig.tables().frequencyExtension = nullptr;  // the production set
    EXPECT_EQ(wma_fex_scale_values(rig.context(), first, nullptr, 0, 1, 3), kFexScaleBad);
}

}  // namespace
}  // namespace codecpack::wma
