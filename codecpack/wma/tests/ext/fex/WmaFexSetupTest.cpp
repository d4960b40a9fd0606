// Frequency-extension sizes and band fields: capacity and code widths from the stream's options,
// tonal-region run lengths, copy windows and their clamps, predictions, and the per-band fields as the
// preset rows and channel flags select them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaFexBandParams.h"
#include "WmaFexHeaders.h"
#include "WmaFexSetup.h"

namespace codecpack::wma {
namespace {

using test::WmaBitWriter;

// The cast is needed because the code lies above the int32_t range; the result codes under test
// are signed, so this negative value compares equal to them directly.
constexpr int32_t kFexSetupBad = static_cast<int32_t>(0x80040002u);

// Packs a string of 0s and 1s into bytes and sets a reader on them. Other characters are skipped,
// so the cases can use spaces to mark field borders. The cursor points into bytes, so a copied
// object would hold a reader that still looks at the first object's storage: build it in place, as
// the tests do.
struct FexSetupBits {
    explicit FexSetupBits(const std::string& s) {
        for (char c : s)
            if (c == '0' || c == '1') w.putBit(c == '1' ? 1u : 0u);
        bytes = w.bytes();
        reader.cursor = bytes.data();
        reader.bytesLeft = static_cast<uint32_t>(bytes.size());
        reader.endOfInput = 1;
    }
    // Counts against the bits written, not the byte size, so the padding of the last byte is left
    // out. Zero proves that a function took exactly the fields spelled out in its case.
    int64_t left() const { return static_cast<int64_t>(w.bitCount()) - reader.bitsConsumed; }
    WmaBitWriter w;
    std::vector<uint8_t> bytes;
    WmaBitReader reader;
};

// Ties the option bits to the sizes they select. In mode 3 the 3 placed at bit 7 gives 16 << 3 =
// 128 bands; in mode 1 the 2 placed at bit 6 gives 16 << 2 = 64, with a stride of twice that. The
// last row's units are the third row's scaled up: 32 = 16 << 1 and 936 = 234 << 2.
TEST(WmaFexSetup, CapacityAndCodeWidths) {
    struct Case {
        const char* name;
        int32_t mode;
        uint32_t options;
        int32_t maxBands, stride, rangeUnit, gainUnit;
    };
    const std::vector<Case> cases = {
        {"mode 2, k 0", 2, 0x2000, 16, 16, 0, 0},
        {"mode 3, k 3", 3, 0x4000 | (3u << 7), 128, 128, 0, 0},
        {"mode 1, k 2, two sub-blocks", 1, 0x8000 | (2u << 6), 64, 128, 16, 234},
        {"mode 1 units", 1, 0x8000 | (2u << 3) | 1u, 16, 32, 32, 936},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WmaFexCapacity cap = wma_fex_capacity(c.mode, c.options);
        EXPECT_EQ(cap.maxBands, c.maxBands);
        EXPECT_EQ(cap.stride, c.stride);
        EXPECT_EQ(cap.rangeUnit, c.rangeUnit);
        EXPECT_EQ(cap.gainUnit, c.gainUnit);
    }
    for (auto [rate, bits] : std::vector<std::pair<int32_t, int32_t>>{
             {44100, 5}, {48000, 5}, {32000, 4}, {16000, 2}, {12000, 1}, {10000, 0}, {8000, 0}}) {
        EXPECT_EQ(wma_fex_start_code_bits(rate), bits) << rate;
    }
    // Each width is log2(b / 2): 16 gives 8 values and 3 bits, 1024 gives 512 values and 9 bits.
    for (auto [b, bits] : std::vector<std::pair<int32_t, int32_t>>{{16, 3}, {32, 4}, {64, 5}, {1024, 9}}) {
        EXPECT_EQ(wma_fex_band_count_bits(b), bits) << b;
    }
    struct Gain {
        int32_t count, unit, limit, bits, extra;
    };
    // The limit is count times unit, and the index bits are enough to number that many values: 3 *
    // 468 = 1404 lies between 1024 and 2048, so it takes 11 bits. A count of zero must give zero
    // for all three sizes.
    for (const Gain& g : std::vector<Gain>{
             {1, 234, 234, 8, 0}, {1, 936, 936, 10, 2}, {3, 468, 1404, 11, 2}, {0, 234, 0, 0, 0}}) {
        const WmaFexGainSizes s = wma_fex_gain_sizes(g.count, g.unit);
        EXPECT_EQ(s.gainIndexLimit, g.limit);
        EXPECT_EQ(s.gainIndexBits, g.bits);
        EXPECT_EQ(s.gainExtraBits, g.extra);
    }
}

TEST(WmaFexSetup, TonalRegionRunLengths) {
    struct Case {
        int32_t version, step, secondStep, stepMode, end, rate;
        int32_t minRun, maxWidth, policy;
    };
    // A larger step code does not mean a longer run: at an end of 1024, version 2 expects 1, 6 and
    // 13 for steps 0, 1 and 2, but 2 for step 7. A maximum width appears in the version 3 rows
    // alone, and the policy equals the step mode in every row.
    const std::vector<Case> cases = {
        {2, 2, 0, 0, 1024, 44100, 13, 0, 0},   {2, 0, 0, 0, 1024, 44100, 1, 0, 0},
        {2, 1, 0, 0, 1024, 44100, 6, 0, 0},    {2, 3, 0, 0, 128, 44100, 2, 0, 0},
        {2, 7, 0, 0, 1024, 44100, 2, 0, 0},    {3, 0, 3, 1, 1024, 44100, 6, 27, 1},
        {3, 7, 0, 2, 2048, 48000, 102, 12, 2},
    };
    for (const Case& c : cases) {
        const WmaFexRegionRuns r =
            wma_fex_region_runs(c.version, c.step, c.secondStep, c.stepMode, c.end, c.rate);
        EXPECT_EQ(r.regionMinRun, c.minRun) << c.version << " " << c.step;
        EXPECT_EQ(r.regionMaxWidth, c.maxWidth) << c.version << " " << c.step;
        EXPECT_EQ(r.regionPolicy, c.policy);
    }
}

TEST(WmaFexSetup, CopyWindowsStayInsideTheSource) {
    // With extensionEnd 512 and the width of 100 passed below, the upper limit is g = 512 - 100 =
    // 412, so a copy starting there still ends at 512. The narrow rule makes the window h = 2 * 16
    // - 1 = 31 wide.
    WmaFexWindowInputs in;
    in.upperRule = 2;
    in.extensionEnd = 512;
    in.layoutVersion = 1;
    in.rangeLevels = 16;
    struct Case {
        const char* name;
        int32_t widthRule, kind;
        bool relative;
        int32_t prediction, lo, hi;
    };
    // A window around a prediction starts h / 2 = 15 below it, so 200 gives [185, 216]. Where that
    // would leave [0, 412] the window is moved and keeps its width: 5 would start at -10, 405
    // would end at 421.
    const std::vector<Case> cases = {
        {"whole source", 0, 0, false, 0, 0, 412},
        {"narrow, at the top", 2, 0, false, 0, 381, 412},
        {"around a prediction", 2, 0, true, 200, 185, 216},
        {"below 0 becomes [0, h]", 2, 0, true, 5, 0, 31},
        {"past g becomes [g - h, g]", 2, 0, true, 405, 381, 412},
        {"half width", 1, 2, false, 0, 206, 412},
        {"odd kinds span 255", 0, 1, false, 0, 0, 255},
        {"odd kind clamped", 0, 3, true, 250, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in.widthRule = c.widthRule;
        int32_t lo = -1;
        int32_t hi = -1;
        wma_fex_copy_window(in, 100, c.kind, c.relative, c.prediction, lo, hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
    // Fixed bands take the band start as their upper limit; a short source is shifted down.
    WmaFexWindowInputs f = in;
    // f is copied after the loop, so it keeps widthRule 0 from the last case and the whole source
    // is open. The first limit is then 300 - 100 = 200.
    f.fixedBandCount = 2;
    f.bandIndex = 1;
    f.bandStart = 300;
    int32_t lo = 0;
    int32_t hi = 0;
    wma_fex_copy_window(f, 100, 0, false, 0, lo, hi);
    EXPECT_EQ(hi, 200);
    f.allowShortSource = 1;
    f.sourceShiftKHz = 2;
    f.sampleRate = 32000;  // 2 kHz = 64 bins of 512
    wma_fex_copy_window(f, 100, 0, false, 0, lo, hi);
    // 300 - 64 = 236: once a short source is allowed, the shift replaces the band width as the
    // distance below the band start.
    EXPECT_EQ(hi, 236);
}

TEST(WmaFexSetup, PredictionsAndTheirUpdates) {
    WmaFexPredictor p;
    p.bandStart = 40;
    p.bandWidth = 8;
    p.ownStartLimit = 30;
    p.runningSource = 500;
    p.runningSourceB = 37;
    p.runningSourceC = 9;
    EXPECT_EQ(wma_fex_source_prediction(p, 0, 10, 100), 100);  // clamped into the window
    // The window holds 16 values, so runningSourceB wraps instead of being clamped: 37 - 2 * 16 =
    // 5. Kind 3 finds its 9 already inside the window, and kind 4 expects 0 although no running
    // value is 0.
    EXPECT_EQ(wma_fex_source_prediction(p, 1, 0, 15), 5);
    EXPECT_EQ(wma_fex_source_prediction(p, 3, 0, 15), 9);
    EXPECT_EQ(wma_fex_source_prediction(p, 4, 0, 15), 0);
    p.ownStartMode = 1;
    p.bandStart = 20;
    EXPECT_EQ(wma_fex_source_prediction(p, 2, 0, 100), 20);  // own start below the limit

    struct Coded {
        const char* name;
        int32_t version, fromBase, altGain, kind, reset, ownStart, optionA, optionB;
        bool coded;
    };
    // Each row differs in the condition that decides it. Version 2 without alternative gains and
    // version 3 on the base path code no source, even with both options on. In version 1 an even
    // kind follows option A, but a pending reset suppresses it. An own start below the limit (20 <
    // 30) forces coding in spite of the reset and option A being off.
    const std::vector<Coded> cases = {
        {"version 2 without alternative gains", 2, 0, 0, 1, 0, 0, 1, 1, false},
        {"version 3 on the tile path", 3, 1, 1, 1, 0, 0, 1, 1, false},
        {"version 1 first band", 1, 0, 0, 0, 1, 0, 1, 1, false},
        {"version 1 later band", 1, 0, 0, 0, 0, 0, 1, 0, true},
        {"version 1 option A off", 1, 0, 0, 2, 0, 0, 0, 1, false},
        {"own start below the limit", 1, 0, 0, 0, 1, 1, 0, 0, true},
        {"odd kind follows option B", 2, 0, 1, 3, 1, 0, 0, 1, true},
    };
    for (const Coded& c : cases) {
        WmaFexPredictor q;
        q.bandStart = 20;
        q.ownStartLimit = 30;
        q.ownStartMode = c.ownStart;
        q.predictionReset = c.reset;
        EXPECT_EQ(wma_fex_source_coded(q, c.version, c.fromBase, c.altGain, c.kind, c.optionA, c.optionB),
                  c.coded)
            << c.name;
    }

    WmaFexPredictor s;
    s.bandStart = 100;
    s.bandWidth = 10;
    // A stored source moves on by the band width, so the next band is predicted to continue where
    // this one stopped: 40 + 10 = 50. Kinds 1 and 3 keep their own running values, 7 + 10 = 17 and
    // 2 + 10 = 12. The stores of kinds 3 and 4 together move runningSource by just one width, from
    // 60 to 70.
    wma_fex_store_param(s, 0, 40);
    EXPECT_EQ(s.runningSource, 50);
    wma_fex_store_param(s, 1, 7);
    EXPECT_EQ(s.runningSource, 60);
    EXPECT_EQ(s.runningSourceB, 17);
    wma_fex_store_param(s, 3, 2);
    EXPECT_EQ(s.runningSourceC, 12);
    wma_fex_store_param(s, 4, 0);
    EXPECT_EQ(s.runningSource, 70);
    s.bandModesOn = 1;
    // With band modes on, a 1 here sets the reset and a 2 clears it. The table above shows the
    // effect of a set reset: a version 1 band of kind 0 then reads no source.
    wma_fex_end_band_update(s, 1);
    EXPECT_EQ(s.predictionReset, 1);
    wma_fex_end_band_update(s, 2);
    EXPECT_EQ(s.predictionReset, 0);
}

TEST(WmaFexBandFields, BandModesByPresetRowAndFlags) {
    struct Case {
        const char* name;
        int32_t row, modeFlag, extraFlag;
        std::string bits;
        int32_t mode;
    };
    // The row decides how many bits exist: rows 12 and 13 need none, and row 7 stops after one bit
    // although modeFlag is set. With row -1 the flag decides on the second bit. extraFlag changes
    // no bit count, but turns the meaning of 01 from mode 2 into mode 4.
    const std::vector<Case> cases = {
        {"row 12: always copy, no bit", 12, 0, 0, "", 0},
        {"row 13: always noise, no bit", 13, 0, 0, "", 1},
        {"row 0: noise", 0, 0, 0, "1", 1},
        {"row 0: mixed", 0, 0, 0, "01", 2},
        {"row 0: measured copy", 0, 0, 1, "01", 4},
        {"row 0: copy", 0, 0, 0, "00", 0},
        {"row 7: no second bit", 7, 1, 0, "0", 0},
        {"no preset, no mode flag", -1, 0, 0, "0", 0},
        {"no preset, mode flag", -1, 1, 0, "01", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FexSetupBits b(c.bits);
        WmaFexChannelFlags flags;
        flags.modeFlag = c.modeFlag;
        int32_t mode = -1;
        ASSERT_EQ(wma_fex_read_band_mode(b.reader, c.row, flags, c.extraFlag, mode), 0);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(b.left(), 0);
    }
    for (auto [bits, value] : std::vector<std::pair<std::string, int32_t>>{
             {"0", kWmaFexNormP1}, {"10", kWmaFexNormP2}, {"11", kWmaFexNormP4}}) {
        FexSetupBits b(bits);
        int32_t v = 0;
        ASSERT_EQ(wma_fex_read_scale_code(b.reader, v), 0);
        EXPECT_EQ(v, value) << bits;
        EXPECT_EQ(b.left(), 0);
    }
}

// Parameters come as 4-bit fields; the kinds asked for are recorded.
struct FourBitParams {
    // Matches the callback form of WmaFexParamReader, with the object itself as context. The kind
    // is recorded before the read, so a failed read still leaves its trace. It draws from the same
    // reader as the function under test, which keeps the parameter bits in their place between the
    // other fields.
    static int32_t read(void* context, int32_t kind, int32_t& value) {
        auto* self = static_cast<FourBitParams*>(context);
        self->kinds.push_back(kind);
        uint32_t v = 0;
        const int32_t rc = wma_fex_bits(*self->reader, 4, v);
        value = static_cast<int32_t>(v);
        return rc;
    }
    WmaBitReader* reader = nullptr;
    std::vector<int32_t> kinds;
};

TEST(WmaFexBandFields, BandParametersReadWhatThePresetSends) {
    struct Case {
        const char* name;
        int32_t row, mode, ownStart, optionC;
        WmaFexChannelFlags flags;
        std::string bits;
        int32_t result;
        WmaFexBandValues want;
        std::vector<int32_t> kinds;
    };
    // The fields come in the order scale, sign, source, flag, and a row leaves out those it does
    // not send, which then keep kWmaFexNormP2, 1 and 0. In the first case 11 is the scale, 1 the
    // negative sign, 0101 the source 5 and 1 the flag. Mixed bands have no scale and put their
    // second source, kind 3, after the flag.
    const std::vector<Case> cases = {
        {"row 0 copy: everything", 0, 0, 0, 0, {}, "11 1 0101 1", 0, {0, 5, 0, kWmaFexNormP4, -1, 1}, {0}},
        {"row 12 copy: the source only", 12, 0, 0, 0, {}, "0110", 0, {0, 6, 0, kWmaFexNormP2, 1, 0}, {0}},
        {"row 0 mixed: two sources",
         0,
         2,
         0,
         0,
         {},
         "0 0011 1 1001",
         0,
         {2, 3, 9, kWmaFexNormP2, 1, 1},
         {2, 3}},
        {"row 0 mixed with option C: one source",
         0,
         2,
         0,
         1,
         {},
         "1 0011 0",
         0,
         {2, 3, 0, kWmaFexNormP2, -1, 0},
         {2}},
        {"row 5 noise: sign, source, no scale",
         5,
         1,
         0,
         0,
         {},
         "1 0111",
         0,
         {1, 7, 0, kWmaFexNormP2, -1, 0},
         {1}},
        {"flag under own start refused",
         0,
         0,
         1,
         0,
         {},
         "10 0 0001 1",
         kFexSetupBad,
         {0, 1, 0, kWmaFexNormP2, 1, 1},
         {0}},
        {"no preset, flags",
         -1,
         0,
         1,
         0,
         {0, 1, 1, 1},
         "0 1 1111 1",
         0,
         {0, 15, 0, kWmaFexNormP1, -1, 1},
         {0}},
        {"no preset, no flags", -1, 1, 0, 0, {}, "1000", 0, {1, 8, 0, kWmaFexNormP2, 1, 0}, {1}},
        {"unknown mode", 0, 3, 0, 0, {}, "", kFexSetupBad, {3, 0, 0, kWmaFexNormP2, 1, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FexSetupBits b(c.bits);
        FourBitParams params;
        params.reader = &b.reader;
        WmaFexBandValues v;
        v.mode = c.mode;
        EXPECT_EQ(wma_fex_read_band_params(b.reader, c.row, c.flags, c.ownStart, c.optionC,
                                           WmaFexParamReader{&FourBitParams::read, &params}, v),
                  c.result);
        // The values are compared after a refusal too: the fields read before it, including the
        // refused flag, stay stored.
        EXPECT_EQ(v.mode, c.want.mode);
        EXPECT_EQ(v.valueA, c.want.valueA);
        EXPECT_EQ(v.valueB, c.want.valueB);
        EXPECT_EQ(v.param1, c.want.param1);
        EXPECT_EQ(v.param2, c.want.param2);
        EXPECT_EQ(v.param3, c.want.param3);
        EXPECT_EQ(params.kinds, c.kinds);
        if (c.result == 0) {
            EXPECT_EQ(b.left(), 0);
        }
    }
}

TEST(WmaFexBandFields, ChannelCounter) {
    struct Case {
        std::string bits;
        int32_t maxAge, counter;
    };
    // After the leading 1, 3-bit parts are summed while they are 7, and 1 is added: 7 + 7 + 1 + 1
    // = 16. In the last case the sum 14 has passed the maximum age 10, so no further part is read
    // and the result is 14 + 1 = 15, not cut to 10.
    for (const Case& c : std::vector<Case>{
             {"0", 12, 12}, {"1 010", 100, 3}, {"1 111 111 001", 100, 16}, {"1 111 111", 10, 15}}) {
        FexSetupBits b(c.bits);
        int32_t counter = 0;
        ASSERT_EQ(wma_fex_read_channel_counter(b.reader, c.maxAge, counter), 0) << c.bits;
        EXPECT_EQ(counter, c.counter) << c.bits;
        EXPECT_EQ(b.left(), 0);
    }
    // A run of 7s that outlasts the data ends there, as a stream error.
    WmaBitWriter w;
    w.putBit(1);
    // One bit and five 3-bit parts fill exactly two bytes, so no padding zeros can end the run.
    // The huge maximum age below keeps the age limit from stopping it first.
    for (int i = 0; i < 5; ++i) w.put(7, 3);
    std::vector<uint8_t> bytes = w.bytes();
    WmaBitReader r;
    r.cursor = bytes.data();
    r.bytesLeft = static_cast<uint32_t>(bytes.size());
    r.endOfInput = 1;
    int32_t counter = 0;
    EXPECT_EQ(wma_fex_read_channel_counter(r, 1 << 30, counter), kFexSetupBad);
}

}  // namespace
}  // namespace codecpack::wma
