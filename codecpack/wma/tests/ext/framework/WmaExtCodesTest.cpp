// The extension framework's small routines and value codes: integer roots, the uniform quantiser,
// the truncated-binary, escaped, windowed and frequency codes, the fixed-point power of ten and the
// frequency extension's gain code, read from hand-built bits with stand-in code tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtTestRig.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

using test::ExtReaderRig;
using test::StandInCode;
using test::WmaBitWriter;

// Bits from a string of '0' and '1' (spaces ignored).
WmaBitWriter extCodesBitsOf(const std::string& text) {
    WmaBitWriter w;
    for (char c : text) {
        if (c == '0' || c == '1') w.putBit(c == '1' ? 1u : 0u);
    }
    return w;
}

ExtReaderRig rigOf(const WmaBitWriter& w) {
    return ExtReaderRig(w.bytes(), static_cast<int32_t>(w.bitCount()));
}

TEST(WmaExtRoots, IntegerSquareRootsAreFloors) {
    struct Case {
        uint32_t a;
        uint16_t root;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{3, 1}, Case{4, 2}, Case{0xFFFFFFFFu, 65535},
                          Case{65535u * 65535u, 65535}, Case{65535u * 65535u - 1, 65534}}) {
        EXPECT_EQ(wma_isqrt32(c.a), c.root) << c.a;
    }
    EXPECT_EQ(wma_isqrt64(uint64_t{1} << 62), 1u << 31);
    EXPECT_EQ(wma_isqrt64(~uint64_t{0}), 0xFFFFFFFFu);
    for (uint64_t a :
         {uint64_t{2}, uint64_t{99}, uint64_t{1} << 40, (uint64_t{3037000499} * 3037000499) + 7}) {
        const uint64_t r = wma_isqrt64(a);
        EXPECT_LE(r * r, a);
        EXPECT_GT((r + 1) * (r + 1), a);
    }
}

TEST(WmaExtQuantiser, SetUpFollowsRange) {
    struct Case {
        int32_t a, b, c;
        int32_t step, indexBits, minIndex, maxIndex;
    };
    for (const Case& k : {Case{0, 0x1400000, 33, 635500, 6, 0, 32}, Case{0, 0x1400000, 2, 0xA00000, 1, 0, 1},
                          Case{0, 0x400000, 1, 0x400000, 0, 0, 0}, Case{0, 100, 200, 0, 8, 0, 199}}) {
        WmaChexQuantiser q;
        EXPECT_EQ(wma_quantiser_setup(q, k.a, k.b, k.c, 2 * k.c - 1), kWmaOk);
        EXPECT_EQ(q.step, k.step) << k.c;
        EXPECT_EQ(q.indexBits, k.indexBits) << k.c;
        EXPECT_EQ(q.minIndex, k.minIndex) << k.c;
        EXPECT_EQ(q.maxIndex, k.maxIndex) << k.c;
        EXPECT_EQ(q.wrapCount, k.c);
        EXPECT_EQ(q.upper, k.b - k.step);
    }
}

TEST(WmaExtCodes, TruncatedBinaryAndUniform) {
    struct Case {
        std::string bits;
        int32_t n;
        int32_t value;
        int32_t consumed;
    };
    // n = 5: k = 3, u = 3; the short codes 00, 01, 10 carry 0..2, the long ones 110, 111 carry 3, 4.
    for (const Case& c : {Case{"010", 5, 1, 2}, Case{"110", 5, 3, 3}, Case{"111", 5, 4, 3},
                          Case{"000", 5, 0, 2}, Case{"1", 2, 1, 1}, Case{"0", 1, 0, 0}, Case{"11", 3, 2, 2},
                          Case{"10", 3, 1, 2}, Case{"0", 3, 0, 1}}) {
        ExtReaderRig rig = rigOf(extCodesBitsOf(c.bits));
        int32_t v = -1;
        ASSERT_EQ(wma_read_uniform(rig.context(), c.n, &v), kWmaOk) << c.bits;
        EXPECT_EQ(v, c.value) << c.bits << " n=" << c.n;
        EXPECT_EQ(rig.consumed(), c.consumed) << c.bits;
    }
}

TEST(WmaExtCodes, FrequencyCode) {
    struct Case {
        std::string bits;
        int32_t hz;
    };
    for (const Case& c :
         {Case{"111 11 01 0", 11000}, Case{"010 1 11 01", 2375}, Case{"000 0", 0}, Case{"011 1 00", 3250},
          Case{"011 1 10", 3750}, Case{"110 1 11 11", 6875}, Case{"111 00 0", 7000}}) {
        ExtReaderRig rig = rigOf(extCodesBitsOf(c.bits));
        int32_t hz = -1;
        ASSERT_EQ(wma_read_frequency(rig.context(), &hz), kWmaOk) << c.bits;
        EXPECT_EQ(hz, c.hz) << c.bits;
    }
    // The code cut short (at a byte's end, as the data end) is damaged data.
    for (const std::string& cut :
         {std::string("11111111"), std::string("11111011"), std::string("11100111")}) {
        ExtReaderRig rig = rigOf(extCodesBitsOf(cut));
        int32_t hz = 0;
        EXPECT_EQ(wma_read_frequency(rig.context(), &hz), kWmaBadData) << cut;
    }
}

TEST(WmaExtCodes, FixedPowerOfTenMatchesDouble) {
    const WmaFraction ten = wma_fixed_exp10(1u << 27);
    EXPECT_EQ(ten.fracBits, 27);
    EXPECT_NEAR(ten.mantissa, 0x50000000, 0x50000000 / 100000);
    EXPECT_EQ(wma_fixed_exp10(0), wma_frac_from_float(1.0f));
    for (uint32_t x : {1u, 1000u, 1u << 20, 3u << 25, 1u << 27, 5u << 27, 9u * 400u << 18, 0xFFFFFFFFu}) {
        const WmaFraction f = wma_fixed_exp10(x);
        const double got = std::ldexp(static_cast<double>(f.mantissa), -f.fracBits);
        const double want = std::pow(10.0, x / 134217728.0);
        EXPECT_NEAR(got / want, 1.0, 2e-6) << x;
    }
}

TEST(WmaExtCodes, EscapedAndWindowedValuesWithStandInTable) {
    // 171 symbols: the escape of a = 16 is symbol 170 - 15 = 155.
    std::vector<int> lengths(171, 9);
    lengths[0] = 2;
    lengths[1] = 2;
    lengths[155] = 2;
    // Fill the code space: 3 codes of 2 bits leave 1/4 = 128 codes of 9 bits; 168 symbols need more.
    // Use 10 bits for the rest so the space fills exactly: 1/4 = 256 codes of 10 bits.
    for (int s = 0; s < 171; ++s) {
        if (s != 0 && s != 1 && s != 155) lengths[s] = 10;
    }
    lengths.resize(3 + 256 - 0, 10);  // pad with unused symbols up to a complete code
    StandInCode code(lengths);
    ASSERT_TRUE(code.complete());

    struct Case {
        const char* name;
        int symbol;
        uint32_t raw;
        int rawBits;
        int32_t extraBits;
        int32_t value;
    };
    for (const Case& c : {Case{"zero symbol reads r raw bits", 0, 11, 4, 0, 11},
                          Case{"plain symbol adds the base", 1, 0, 0, 0, 16},
                          Case{"escape reads six bits above 170", 155, 37, 6, 0, 207},
                          Case{"extra bits append low bits", 1, 0, 0, 2, (16 << 2) | 3}}) {
        WmaBitWriter w;
        w.put(code.code(c.symbol), code.length(c.symbol));
        if (c.rawBits > 0) w.put(c.raw, c.rawBits);
        if (c.extraBits > 0) w.put(3, c.extraBits);
        ExtReaderRig rig = rigOf(w);
        int32_t v = -1;
        ASSERT_EQ(wma_read_escaped_value(rig.context(), code.table(), 16, 4, c.extraBits, &v), kWmaOk)
            << c.name;
        EXPECT_EQ(v, c.value) << c.name;
        EXPECT_EQ(rig.consumed(), static_cast<int32_t>(w.bitCount())) << c.name;
    }

    // Windowed: a = 4 (base 3), upper b = 5, limit c = 12; the escape upwards is symbol b - B + 1 = 3.
    struct Windowed {
        const char* name;
        int symbol;
        std::string tail;
        int32_t value;
    };
    for (const Windowed& c : {Windowed{"zero symbol reads a uniform value below a", 0, "11", 3},
                              Windowed{"plain symbol adds the base", 1, "", 4},
                              Windowed{"escape reads a uniform value above b", 155 - 152, "111", 6 + 5}}) {
        WmaBitWriter w;
        w.put(code.code(c.symbol), code.length(c.symbol));
        for (char t : c.tail) w.putBit(t == '1' ? 1u : 0u);
        ExtReaderRig rig = rigOf(w);
        int32_t v = -1;
        ASSERT_EQ(wma_read_windowed_value(rig.context(), code.table(), 4, 5, 12, 0, &v), kWmaOk) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }

    // Without a table (the production set has none) and with the code cut short: damaged data.
    {
        ExtReaderRig rig = rigOf(extCodesBitsOf("0000"));
        int32_t v = 0;
        EXPECT_EQ(wma_read_escaped_value(rig.context(), nullptr, 16, 4, 0, &v), kWmaBadData);
    }
    {
        WmaBitWriter w;
        w.put(code.code(155), code.length(155));
        w.put(1, 6);
        ExtReaderRig rig = rigOf(w);  // the eight extra bits asked for are missing
        int32_t v = 0;
        EXPECT_EQ(wma_read_escaped_value(rig.context(), code.table(), 16, 4, 8, &v), kWmaBadData);
    }
}

TEST(WmaExtCodes, FexGainIndexesAndClamp) {
    StandInCode absolute(test::flatLengths(18));
    StandInCode differential(test::flatLengths(66));
    WmaFexCodeTables fexTables;
    fexTables.gainAbsolute = absolute.table();
    fexTables.gainDifferential = differential.table();

    // Absolute symbol 3 (value 3 + 15 = 18): index 37. Then differential symbol 1 (value 1 + 63 = 64)
    // against limit 32: index 37 + 2 + 2 * (128 - 32) clamped to 64. Then differential symbol 0 with
    // raw 6 bits 0: index 64 + 2 - 64 = 2; then again: 2 + 2 - 64 clamped at 0.
    WmaBitWriter w;
    w.put(absolute.code(3), absolute.length(3));
    w.put(differential.code(1), differential.length(1));
    w.put(differential.code(0), differential.length(0));
    w.put(0, 6);
    w.put(differential.code(0), differential.length(0));
    w.put(0, 6);
    ExtReaderRig rig = rigOf(w);
    rig.tables().frequencyExtension = &fexTables;
    wma_ext(rig.audio()).fex = std::make_unique<WmaFexState>();
    WmaFexState& fex = *wma_ext(rig.audio()).fex;
    fex.gainIndexLimit = 32;
    fex.gainExtraBits = 0;

    WmaFraction g;
    int32_t index = -1;
    fex.gainDifferential = 0;
    ASSERT_EQ(wma_read_fex_gain(rig.context(), &g, &index), kWmaOk);
    EXPECT_EQ(index, 37);
    const double db = 9.0 * 37 * (1 << 18) / 134217728.0;  // 10^(9 i 2^18 / 2^27)
    EXPECT_NEAR(std::ldexp(static_cast<double>(g.mantissa), -g.fracBits) / std::pow(10.0, db), 1.0, 1e-5);
    fex.gainDifferential = 1;
    for (int32_t want : {64, 2, 0}) {
        ASSERT_EQ(wma_read_fex_gain(rig.context(), &g, &index), kWmaOk);
        EXPECT_EQ(index, want);
        EXPECT_EQ(fex.gainIndex, want);
    }
    // Nothing left: the next gain is damaged data and leaves the gain 0.
    EXPECT_EQ(wma_read_fex_gain(rig.context(), &g, &index), kWmaBadData);
    EXPECT_EQ(g.mantissa, 0);
}

TEST(WmaExtCodes, FrequencyMaps) {
    WmaAudioObject audio;
    audio.sampleRate = 44100;
    EXPECT_EQ(wma_fex_end_frequency(audio, 0), 22050 - 499);
    EXPECT_EQ(wma_fex_end_frequency(audio, 3), 22050 - 3000 - 499);
    EXPECT_EQ(wma_fex_index_frequency(audio, 5, 20000), 4005);
    EXPECT_EQ(wma_fex_index_frequency(audio, 0, 18), 4000 + (18051 + 18) / 36);
    struct Step {
        int32_t kind, w, count;
    };
    for (const Step& s :
         {Step{0, 1000, 1}, Step{1, 22050, 150}, Step{2, 100, 2}, Step{3, 1000, 20}, Step{7, 1000, 2}}) {
        EXPECT_EQ(wma_fex_step_count(audio, s.kind, s.w), s.count) << s.kind;
    }
}

}  // namespace
}  // namespace codecpack::wma
