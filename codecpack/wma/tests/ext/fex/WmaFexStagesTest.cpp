// The table-free stages of the frequency extension, each on the worked examples that pin it down:
// band layout (fill, rescale, grouping, tonal regions, per-instance segment edges), the small codes
// of the configuration headers, masks and extension groups, half blocks, the coded values with
// their prediction window, and the decibel gains.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaDecoderContext.h"
#include "WmaFexHeaders.h"
#include "WmaFexLayout.h"
#include "WmaFexMasks.h"
#include "WmaFexValues.h"
#include "WmaGain.h"

namespace codecpack::wma {
namespace {

using test::WmaBitWriter;

// Two codes are kept apart because the frequency reader returns both: this one when the data ends
// inside a code, kFexStagesFail when the decoded frequency is impossible.
constexpr int32_t kFexStagesBad = static_cast<int32_t>(0x80040002u);
constexpr int32_t kFexStagesFail = static_cast<int32_t>(0x80004005u);

// A reader over exactly the bits written: a read past them is a stream error.
struct FexStagesBits {
    explicit FexStagesBits(const WmaBitWriter& w) : bytes(w.bytes()), total(w.bitCount()) {
        reader.cursor = bytes.data();
        reader.bytesLeft = static_cast<uint32_t>(bytes.size());
        reader.endOfInput = 1;
    }
    // Bits of the writer not read yet (the padding of the last byte excluded).
    int64_t left() const { return static_cast<int64_t>(total) - reader.bitsConsumed; }
    std::vector<uint8_t> bytes;
    size_t total;
    WmaBitReader reader;
};

// Characters other than 0 and 1 are skipped, so spaces in a case can separate its fields.
WmaBitWriter fexStagesBitsOf(const std::string& s) {
    WmaBitWriter w;
    for (char c : s)
        if (c == '0' || c == '1') w.putBit(c == '1' ? 1u : 0u);
    return w;
}

// Position i of the string is bit i % 8 of byte i / 8, lowest bit first: "10010001" sets bits 0, 3
// and 7 and becomes 0x89. Two zero bytes are added behind the last position.
std::vector<uint8_t> maskOf(const std::string& s) {
    std::vector<uint8_t> m((s.size() + 7) / 8 + 2, 0);
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '1') m[i / 8] = static_cast<uint8_t>(m[i / 8] | (1u << (i % 8)));
    return m;
}

// Inverse of maskOf for the first n positions; the vector must hold at least n bits, as nothing is
// checked here.
std::string maskString(const std::vector<uint8_t>& m, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += ((m[i / 8] >> (i % 8)) & 1) != 0 ? '1' : '0';
    return s;
}

// ---- band layout ----

TEST(WmaFexLayout, FillDropsTheBandPastTheEndAndRescalesTheRest) {
    WmaFexSegments segments;
    segments.edges = {0, 2, 4, 8, 16};
    WmaFexMultipliers m;
    m.segment = {1, 2, 3, 4};
    std::vector<int32_t> w(16, 0);
    int32_t variableStart = 0;
    // 8,8,8,8 fixed, then 8,8,16,16,24 reach 104 >= 100: the 24 goes, the 80 kept are stretched to 100.
    const int32_t n = fex_fill_widths(segments, 16, 200, 300, w.data(), 16, 8, 769, m, 4, variableStart);
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::vector<int32_t>(w.begin(), w.begin() + 8),
              (std::vector<int32_t>{10, 10, 10, 10, 10, 10, 20, 20}));
    // Measured after the rescale: the four fixed bands have grown from 8 to 10, so the variable
    // part starts at 200 + 4 * 10, not at 232.
    EXPECT_EQ(variableStart, 240);
    EXPECT_EQ(std::accumulate(w.begin(), w.begin() + n, 0), 100);
}

TEST(WmaFexLayout, RescaleCapsStopsAtTheMinimumAndNeverDrifts) {
    struct Case {
        const char* name;
        std::vector<int32_t> in;
        int32_t total, minWidth, maxWidth;
        std::vector<int32_t> out;
        int32_t capped;
    };
    // Thirds of 100 end at 33, 66 and 100, so the last band takes the remainder. In the cap case 9
    // would become 90 and is cut to 50; the missing 40 are not handed to another band. In the
    // third case 1 * 10 / 32 falls below the minimum, so the band becomes 2 and the pass ends with
    // 30 and 1 as they came.
    const std::vector<Case> cases = {
        {"thirds keep their sum", {1, 1, 1}, 100, 0, 769, {33, 33, 34}, 0},
        {"a cap is reported", {1, 9}, 100, 0, 50, {10, 50}, 1},
        {"below the minimum stops uncompacted", {1, 30, 1}, 10, 2, 769, {2, 30, 1}, 0},
        {"zero widths are dropped", {0, 4, 4}, 16, 0, 769, {8, 8}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> w = c.in;
        const int32_t sum = std::accumulate(w.begin(), w.end(), 0);
        int32_t count = 0;
        EXPECT_EQ(fex_rescale_widths(w.data(), c.total, sum, c.minWidth, c.maxWidth,
                                     static_cast<int32_t>(w.size()), count),
                  c.capped);
        // The count can be smaller than the input, since zero widths are squeezed out; what lies
        // behind it is not part of the result.
        w.resize(static_cast<size_t>(count));
        EXPECT_EQ(w, c.out);
    }
    // Many bands of a prime total: the cumulative rounding lands exactly on the total.
    std::vector<int32_t> w(37, 3);
    int32_t count = 0;
    fex_rescale_widths(w.data(), 1009, 111, 0, 769, 37, count);
    EXPECT_EQ(std::accumulate(w.begin(), w.begin() + count, 0), 1009);
}

TEST(WmaFexLayout, GroupsShareTheBandsEvenlyAfterTheFixedOnes) {
    struct Case {
        int32_t bands, fixed, groups;
        std::vector<int32_t> out;
    };
    // Each fixed band is a group of its own, and each later group takes the bands left divided by
    // the groups left: 10 / 4 = 2, 8 / 3 = 2, 6 / 2 = 3, then 3. With 7 bands and 2 fixed, the one
    // remaining group takes all 5.
    for (const Case& c : std::vector<Case>{{10, 0, 4, {2, 2, 3, 3}},
                                           {10, 1, 4, {1, 3, 3, 3}},
                                           {4, 0, 4, {1, 1, 1, 1}},
                                           {7, 2, 3, {1, 1, 5}}}) {
        std::vector<int32_t> out(static_cast<size_t>(c.groups));
        wma_fex_distribute(c.bands, c.fixed, c.groups, out.data());
        EXPECT_EQ(out, c.out) << c.bands << " bands, " << c.fixed << " fixed";
    }
    WmaFexBands b;
    wma_fex_bands_init(b, 16);
    b.bandCount = 10;
    b.subBandCount = 4;
    // The widths 1 to 10 make each group's sum unique. The groups of 2, 2, 3 and 3 bands give 1 +
    // 2, 3 + 4, 5 + 6 + 7 and 8 + 9 + 10.
    for (int32_t i = 0; i < 10; ++i) b.bandWidths[static_cast<size_t>(i)] = i + 1;
    wma_fex_group_lists(b);
    EXPECT_EQ(std::vector<int32_t>(b.subBandWidths.begin(), b.subBandWidths.begin() + 4),
              (std::vector<int32_t>{3, 7, 18, 27}));
}

// The own start at 130 lies 30 above the range start, which leaves room for fixed bands of base
// width 8. The loop checks that the bands follow each other without gap or overlap and cover 100
// to 400 exactly.
TEST(WmaFexLayout, FixedBandsAreAddedUntilTheVariablePartReachesTheOwnStart) {
    WmaFexBands b;
    wma_fex_bands_init(b, 16);
    b.rangeStart = 100;
    b.rangeEnd = 400;
    b.baseWidth = 8;
    b.layoutVersion = 2;
    b.ownStartLimit = 130;
    WmaFexMultipliers m;
    const int32_t n = fex_band_widths(b, 12, 0, m);
    ASSERT_GT(n, 0);
    EXPECT_EQ(b.bandStarts[0], 100);
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_EQ(b.bandStarts[static_cast<size_t>(i)], 100 + sum);
        sum += b.bandWidths[static_cast<size_t>(i)];
    }
    EXPECT_EQ(sum, 300);
    // Layout version 1 never adds fixed bands: the first band is already a growing one.
    WmaFexBands v1 = b;
    v1.layoutVersion = 1;
    const int32_t n1 = fex_band_widths(v1, 12, 0, m);
    EXPECT_LT(n1, n);
}

// Two instances with different band capacities lay out the same range side by side, on two threads,
// exactly as each does alone: the segment edges belong to the instance.
TEST(WmaFexLayout, SegmentEdgesBelongToTheInstance) {
    // Multipliers of 1 and a base width of 4 would need 1000 bands for 4000 positions, so the
    // capacity limits the count and the result has exactly 16 or 64 bands. maxWidth is raised
    // because 16 bands have to stretch to 250 each. Each call has its own state, so a difference
    // between runs can come only from something shared inside the layout code.
    auto layout = [](int32_t capacity) {
        WmaFexBands b;
        wma_fex_bands_init(b, capacity);
        b.rangeStart = 0;
        b.rangeEnd = 4000;
        b.baseWidth = 4;
        b.maxWidth = 4000;
        WmaFexMultipliers m;
        m.segment = {1, 1, 1, 1};
        const int32_t n = fex_band_widths(b, capacity, 0, m);
        return std::vector<int32_t>(b.bandWidths.begin(), b.bandWidths.begin() + n);
    };
    const std::vector<int32_t> alone16 = layout(16);
    const std::vector<int32_t> alone64 = layout(64);
    EXPECT_EQ(alone16.size(), 16u);
    EXPECT_EQ(alone64.size(), 64u);
    std::vector<int32_t> side16;
    std::vector<int32_t> side64;
    for (int round = 0; round < 50; ++round) {
        // Each thread writes its own vector, and both are joined before the comparison, so the
        // test adds no race. The rounds are repeated because a clash over shared edges would
        // depend on timing.
        std::thread a([&] { side16 = layout(16); });
        std::thread c([&] { side64 = layout(64); });
        a.join();
        c.join();
        ASSERT_EQ(side16, alone16);
        ASSERT_EQ(side64, alone64);
    }
}

TEST(WmaFexLayout, RegionsAreRunsOfTheMaskAtLeastTheMinimumLong) {
    //                              0         1         2         3
    //                              0123456789012345678901234567890123456
    const std::vector<uint8_t> m = maskOf("0011100111111000011000011111111100000");
    WmaFexBands b;
    wma_fex_bands_init(b, 16);
    b.regionScan = 0;
    b.regionTo = 37;
    b.regionMinRun = 4;
    b.moreRegions = 1;
    std::vector<std::pair<int32_t, int32_t>> found;
    // moreRegions has to be set before the first call. Each call goes on from where the last one
    // stopped, and a negative regionStart marks a call that found no further region. The runs of 3
    // at position 2 and of 2 at position 17 are shorter than the minimum of 4 and are passed over.
    while (b.moreRegions != 0) {
        wma_fex_next_region(b, m.data());
        if (b.regionStart >= 0) found.emplace_back(b.regionStart, b.regionLength);
    }
    EXPECT_EQ(found, (std::vector<std::pair<int32_t, int32_t>>{{7, 6}, {23, 9}}));

    // Policy 0: the regular layout starts at the first region and no region band remains.
    WmaFexBands r;
    wma_fex_bands_init(r, 16);
    r.rangeStart = 0;
    r.rangeEnd = 64;
    r.regionTo = 37;
    r.regionMinRun = 4;
    r.regionMaxWidth = 4;
    r.moreRegions = 1;
    r.layoutVersion = 2;
    r.baseWidth = 4;
    r.ownStartLimit = 40;
    // The mask has usable regions, yet neither a fixed band nor a moved own start may result, and
    // the bands still cover all 64 positions from 0.
    const int32_t n = fex_band_widths_with_regions(r, m.data(), 8, 0, WmaFexMultipliers{});
    EXPECT_EQ(r.fixedBandCount, 0);
    EXPECT_EQ(r.ownStartLimit, 40);
    ASSERT_GT(n, 0);
    EXPECT_EQ(r.bandStarts[0], 0);
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += r.bandWidths[static_cast<size_t>(i)];
    EXPECT_EQ(sum, 64);
}

// ---- configuration headers ----

TEST(WmaFexHeaders, PairCodeRowsForBothCapacities) {
    struct Case {
        const char* name;
        int32_t capacity;
        std::string bits;
        int32_t count, alt;
    };
    // For capacity 16 the first 4 bits are a row up to 12, while 13, 14 and 15 lead to tables 1, 2
    // and 3 with a second index. Capacity 32 does the same with 5 bits, where 29, 30 and 31 are
    // followed by 4, 5 and 6 bits. Capacity 64 has no pairs: 10111 is 23, so both counts are 24.
    const std::vector<Case> cases = {
        {"16: first row", 16, "0000", 4, 2},
        {"16: last row of table 0", 16, "1100", 8, 8},
        {"16: 13 switches to table 1", 16, "1101 011", 4, 3},
        {"16: table 2", 16, "1110 111", 8, 1},
        {"16: table 3", 16, "1111 110", 8, 7},
        {"32: table 0", 32, "11100", 14, 14},
        {"32: table 1", 32, "11101 1111", 16, 16},
        {"32: table 2", 32, "11110 11111", 16, 1},
        {"32: table 3", 32, "11111 111010", 16, 15},
        {"64: a plain count", 64, "10111", 24, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FexStagesBits b(fexStagesBitsOf(c.bits));
        WmaFexLayoutCode code;
        // Half the capacity sets the width of the plain count: for 64 this has to come out as 5,
        // the length of the code in the last case.
        const int32_t countBits = wma_bit_length(static_cast<uint32_t>(c.capacity / 2));
        ASSERT_EQ(wma_fex_read_pair_code(b.reader, c.capacity, countBits, code), 0);
        EXPECT_EQ(code.bandCount, c.count);
        EXPECT_EQ(code.bandCountAlt, c.alt);
        EXPECT_EQ(b.left(), 0);
    }
    // Row 7 of table 3 does not exist (threshold 7): a stream error, as is a short code.
    FexStagesBits past(fexStagesBitsOf("1111 111"));
    WmaFexLayoutCode code;
    EXPECT_EQ(wma_fex_read_pair_code(past.reader, 16, 3, code), kFexStagesBad);
    // Table 3 of capacity 32 takes 5 + 6 bits; the data ends after 8.
    FexStagesBits shortCode(fexStagesBitsOf("11111 111"));
    EXPECT_EQ(wma_fex_read_pair_code(shortCode.reader, 32, 4, code), kFexStagesBad);
}

TEST(WmaFexHeaders, BandListFormReadsOneMoreBitWhenAFlagIsSet) {
    struct Case {
        std::string bits;
        int32_t listFlag, explicitList, count;
    };
    // After the leading 1 come the two flags, then the count less one. With both flags clear it
    // has 3 bits, so 101 gives 6 and the form ends at 8; the fourth bit extends it to 16. There is
    // no pair here, so both counts get the same value.
    for (const Case& c :
         std::vector<Case>{{"1 0 0 101", 0, 0, 6}, {"1 1 0 1111", 1, 0, 16}, {"1 0 1 0000", 0, 1, 1}}) {
        FexStagesBits b(fexStagesBitsOf(c.bits));
        WmaFexLayoutCode code;
        ASSERT_EQ(wma_fex_read_layout_code(b.reader, 16, 3, code), 0) << c.bits;
        EXPECT_EQ(code.bandListFlag, c.listFlag);
        EXPECT_EQ(code.explicitBandList, c.explicitList);
        EXPECT_EQ(code.bandCount, c.count);
        EXPECT_EQ(code.bandCountAlt, c.count);
        EXPECT_EQ(b.left(), 0);
    }
}

TEST(WmaFexHeaders, PresetCodesFindTheirRows) {
    struct Case {
        int32_t select;
        std::string bits;
        int32_t result, row;
    };
    // Two bits choose directly unless they are 11; then select 1 reads two more bits and select 2
    // reads three. The same bits mean different rows per select: 00 is row 0 under select 1 and
    // row 6 under select 2.
    const std::vector<Case> cases = {
        {1, "00", 0, 0},     {1, "10", 0, 2},      {1, "11 10", 0, 6},  {1, "11 00", 0, 3},
        {2, "11 000", 0, 5}, {2, "11 111", 0, 13}, {2, "00", 0, 6},     {2, "10", 0, 8},
        {1, "11 11", 0, 7},  {2, "11 100", 0, 10}, {2, "11 010", 0, 4},
    };
    for (const Case& c : cases) {
        FexStagesBits b(fexStagesBitsOf(c.bits));
        // -2 differs from every row and from -1, the result for a code without a row, so a row
        // that is not written would be noticed.
        int32_t row = -2;
        EXPECT_EQ(wma_fex_read_preset(b.reader, c.select, row), c.result) << c.select << " " << c.bits;
        EXPECT_EQ(row, c.row) << c.select << " " << c.bits;
    }
    // Code 3 of select 2 belongs to no row.
    EXPECT_EQ(wma_fex_preset_row(2, 3), -1);
    EXPECT_EQ(wma_fex_preset_row(1, 24), -1);
}

TEST(WmaFexHeaders, EndFrequencyFromTheKilohertzCode) {
    struct Case {
        std::string bits;
        int32_t rate, result, hz;
    };
    // The 2-bit parts are summed into k while they are 3, and the result is rate / 2 - 1000 * k -
    // 499. For 11 11 01, k = 3 + 3 + 1 = 7 and 22050 - 7000 - 499 = 14551. The four 3s of the last
    // case fill one byte, so no padding can end that code. Both failures leave 0 in hz.
    const std::vector<Case> cases = {
        {"11 11 01", 44100, 0, 14551},
        {"00", 44100, 0, 21551},
        {"10", 48000, 0, 21501},
        {"11 11 11 11 10", 8000, kFexStagesFail, 0},  // k = 14: below 0 Hz
        {"11 11 11 11", 44100, kFexStagesBad, 0},     // the data ends inside the code
    };
    for (const Case& c : cases) {
        FexStagesBits b(fexStagesBitsOf(c.bits));
        int32_t hz = -1;
        EXPECT_EQ(wma_fex_read_end_khz(b.reader, c.rate, hz), c.result) << c.bits;
        EXPECT_EQ(hz, c.hz) << c.bits;
    }
    // A run of 3s longer than any rate allows is refused before it is summed further.
    WmaBitWriter w;
    // k above 21 already puts the frequency below 0 at this rate, far before the 200 parts run
    // out. Expecting kFexStagesFail, not kFexStagesBad, shows that the limit stops the sum and not
    // the end of the data.
    for (int i = 0; i < 200; ++i) w.put(3, 2);
    FexStagesBits b(w);
    int32_t hz = 0;
    EXPECT_EQ(wma_fex_read_end_khz(b.reader, 44100, hz), kFexStagesFail);
}

// Callback for a newly sent frequency. Its results lie between 5000 and 5007, so they cannot be
// mistaken for the old value or for one of the steps tried below: 011 gives 5003.
int32_t readFiveThousand(WmaBitReader& r, int32_t& hz) {
    uint32_t v = 0;
    const int32_t rc = wma_fex_bits(r, 3, v);
    hz = 5000 + static_cast<int32_t>(v);
    return rc;
}

TEST(WmaFexHeaders, FrequencyUpdatesAndDeltas) {
    struct Case {
        const char* name;
        std::string bits;
        int32_t before, result, after;
    };
    // A leading 1 calls the reader, 00 keeps the value, and 01 brings a 2-bit size and a sign bit,
    // where 1 means down. Size 00 is 250 Hz and 11 is 1000 Hz. A result below zero is refused, but
    // it is already stored, so a caller must check the code before using hz.
    const std::vector<Case> cases = {
        {"unchanged", "00", 4000, 0, 4000},
        {"new value", "1 011", 4000, 0, 5003},
        {"up 250", "01 00 0", 4000, 0, 4250},
        {"down 1000", "01 11 1", 4000, 0, 3000},
        {"below zero", "01 11 1", 500, kFexStagesBad, -500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FexStagesBits b(fexStagesBitsOf(c.bits));
        int32_t hz = c.before;
        EXPECT_EQ(wma_fex_read_frequency_update(b.reader, readFiveThousand, hz, true), c.result);
        EXPECT_EQ(hz, c.after);
    }
    struct Delta {
        std::string bits;
        int32_t before, result, after;
    };
    // The start has finer steps: 125 << code, so 00 is 125, 10 is 500 and 11 is 1000. As above,
    // the refused -200 remains in hz.
    for (const Delta& d : std::vector<Delta>{{"0", 3000, 0, 3000},
                                             {"1 00 0", 3000, 0, 3125},
                                             {"1 11 1", 3000, 0, 2000},
                                             {"1 10 1", 300, kFexStagesBad, -200}}) {
        FexStagesBits b(fexStagesBitsOf(d.bits));
        int32_t hz = d.before;
        EXPECT_EQ(wma_fex_read_start_delta(b.reader, hz), d.result) << d.bits;
        EXPECT_EQ(hz, d.after) << d.bits;
    }
}

// ---- masks and groups ----

TEST(WmaFexMasks, ZeroRunFilterKeepsOnlyLongGaps) {
    struct Case {
        std::string in;
        int32_t n;
        std::string out;
    };
    // The output marks the gaps, not the coefficients: a position becomes 1 if it lies in a run of
    // at least n zeros. In 10010001 the gaps have lengths 2 and 3, so n = 3 keeps positions 4 to
    // 6. Lengths 0 and 1 both accept every gap, and an empty mask of 8 fails at n = 9.
    const std::vector<Case> cases = {
        {"10010001", 3, "00001110"}, {"10010001", 0, "01101110"}, {"10010001", 1, "01101110"},
        {"00000000", 9, "00000000"}, {"00000000", 8, "11111111"}, {"0110000000001", 4, "0001111111110"},
        {"11111111", 2, "00000000"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> m = maskOf(c.in);
        wma_fex_zero_runs(m.data(), static_cast<int32_t>(c.in.size()), c.n);
        EXPECT_EQ(maskString(m, c.in.size()), c.out) << c.in << " run " << c.n;
    }
    // Bits past the count stay as they were.
    std::vector<uint8_t> m = maskOf("0000000011");
    wma_fex_zero_runs(m.data(), 8, 2);
    EXPECT_EQ(maskString(m, 10), "1111111111");
}

TEST(WmaFexMasks, HalfRowsOrPairsThenFilter) {
    // 32 full positions -> 16 half positions; pairs 0-1, 4-5 hold a coefficient.
    const std::vector<uint8_t> full = maskOf("10000100000000000000000000000001");
    // Filled with ones so that a bit the function merely leaves alone would show. Position 31 also
    // occupies the last pair, so half positions 0, 2 and 15 are taken. The gap at 1 is shorter
    // than 3 and is dropped; the one from 3 to 14 stays.
    std::vector<uint8_t> half(4, 0xFF);
    wma_fex_half_mask(half.data(), full.data(), 32, 3);
    EXPECT_EQ(maskString(half, 16), "0001111111111110");
}

TEST(WmaFexMasks, FourGroupValuesSpreadOverTheInstanceSegments) {
    const int32_t p[4] = {2, 3, 5, 7};
    for (int32_t capacity : {16, 64}) {
        WmaFexSegments s;
        // Setting the last edge alone is enough: the expected runs of 2, 2 and 4 follow from the
        // default edges 0, 2, 4 and 8, and the last group fills the rest up to the capacity. Each
        // output is the group value times 10.
        s.edges[4] = capacity;
        std::vector<int32_t> out(static_cast<size_t>(capacity), -1);
        int32_t first = -1;
        int32_t value = -1;
        wma_fex_expand_groups(s, p, 10, 0, out.data(), first, value);
        std::vector<int32_t> want;
        want.insert(want.end(), 2, 20);
        want.insert(want.end(), 2, 30);
        want.insert(want.end(), 4, 50);
        want.insert(want.end(), static_cast<size_t>(capacity - 8), 70);
        EXPECT_EQ(out, want) << capacity;
        EXPECT_EQ(first, 0);
        EXPECT_EQ(value, 20);
        // With the flag set the four values are ignored and the unit 10 itself goes everywhere.
        wma_fex_expand_groups(s, p, 10, 1, out.data(), first, value);
        EXPECT_EQ(out, std::vector<int32_t>(static_cast<size_t>(capacity), 10));
    }
}

// Builds a group from its channel list; the member count is taken from the list, so a channel
// named twice would be counted twice.
WmaChannelGroup fexStagesGroupOf(std::vector<int32_t> channels, int32_t transformType = 0,
                                 int32_t predefined = 0) {
    WmaChannelGroup g;
    g.groupChannelCount = static_cast<int32_t>(channels.size());
    g.transformType = transformType;
    g.predefined = predefined;
    for (int32_t c : channels) g.membership[c] = 1;
    return g;
}

TEST(WmaFexMasks, ExtensionGroupsMergeOverSharedChannels) {
    struct Case {
        const char* name;
        bool byChannel;
        std::vector<WmaChannelGroup> groups;
        std::vector<int32_t> ids;
        int32_t count;
    };
    // Joining is transitive: in the last case {4, 0} connects {0} with {1, 4}, so all three
    // channels end up with id 0. The expected count there is still 2, so the return value must not
    // be read as the number of different ids left. Without byChannel the ids count up from 0 and
    // skip plain groups.
    const std::vector<Case> cases = {
        {"mode 1: a shared channel merges",
         false,
         {fexStagesGroupOf({0, 1}), fexStagesGroupOf({1, 2}), fexStagesGroupOf({4, 5})},
         {0, 0, 0, -1, 1, 1},
         2},
        {"mode 1: plain groups take no id",
         false,
         {fexStagesGroupOf({0}), fexStagesGroupOf({1, 2}, 2, 1), fexStagesGroupOf({3, 4})},
         {-1, -1, -1, 0, 0, -1},
         1},
        {"modes 2/3: named after the first channel",
         true,
         {fexStagesGroupOf({2, 3}), fexStagesGroupOf({3, 5})},
         {-1, -1, 2, 2, -1, 2},
         1},
        {"modes 2/3: plain groups too",
         true,
         {fexStagesGroupOf({0}), fexStagesGroupOf({1, 4}), fexStagesGroupOf({4, 0})},
         {0, 0, -1, -1, 0, -1},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pre-filled with 7, which no case expects as an id, so a channel without a group must be
        // given its -1 explicitly. Word 18 of a record holds the id.
        std::vector<int32_t> records(6 * kWmaExtRecordWords, 7);
        EXPECT_EQ(wma_fex_assign_group_ids(c.byChannel, c.groups.data(),
                                           static_cast<int32_t>(c.groups.size()), records.data(), 6),
                  c.count);
        std::vector<int32_t> ids;
        for (int32_t ch = 0; ch < 6; ++ch)
            ids.push_back(records[static_cast<size_t>(ch * kWmaExtRecordWords + 18)]);
        EXPECT_EQ(ids, c.ids);
    }
    // Links and group bits of channel 1: a plain group adds only itself, a real group its members.
    const std::vector<WmaChannelGroup> groups = {fexStagesGroupOf({1}), fexStagesGroupOf({0, 1, 3})};
    std::vector<int32_t> records(4 * kWmaExtRecordWords, 0);
    wma_fex_group_bits(groups.data(), 2, records.data(), 1);
    // Word 13 holds one bit per linked channel: 0, 1 and 3 give 1 + 2 + 8 = 0b1011. In word 14
    // just bit 1 is set, the index of the second group; the plain group at index 0 leaves no bit.
    EXPECT_EQ(records[kWmaExtRecordWords + 13], 0b1011);
    EXPECT_EQ(records[kWmaExtRecordWords + 14], 0b10);
}

TEST(WmaFexMasks, ShuffleAndHalfBlocks) {
    std::vector<int32_t> v = {0, 100, 1, 101, 2, 102, 3, 103};
    // true moves the even positions to the front and the odd ones behind them, false undoes it;
    // both work in place.
    fex_deinterleave(v.data(), 8, true);
    EXPECT_EQ(v, (std::vector<int32_t>{0, 1, 2, 3, 100, 101, 102, 103}));
    fex_deinterleave(v.data(), 8, false);
    EXPECT_EQ(v, (std::vector<int32_t>{0, 100, 1, 101, 2, 102, 3, 103}));
    std::vector<int32_t> big(256);
    std::iota(big.begin(), big.end(), 0);
    std::vector<int32_t> copy = big;
    fex_deinterleave(big.data(), 256, true);
    for (int32_t k = 0; k < 128; ++k) {
        ASSERT_EQ(big[static_cast<size_t>(k)], 2 * k);
        ASSERT_EQ(big[static_cast<size_t>(128 + k)], 2 * k + 1);
    }
    fex_deinterleave(big.data(), 256, false);
    EXPECT_EQ(big, copy);

    // Split then merge: exact for even sums, the low bit lost for odd ones, and the coefficient just
    // below an odd start restored.
    std::vector<int32_t> s = {10, 4, -7, 2, 9, 9, 5, -3};
    int32_t saved = 0;
    // Position 4 lies just below the start 5 but shares a pair with it, so its 9 is saved and
    // counted as 0. Half sums then fill the front and half differences the back, rounded towards
    // zero: (10 + 4) / 2 = 7, (-7 + 2) / 2 = -2 and (0 + 9) / 2 = 4.
    fex_split_halves_in_place(s.data(), 8, 5, saved);
    EXPECT_EQ(saved, 9);
    EXPECT_EQ(s, (std::vector<int32_t>{7, -2, 4, 1, 3, -4, -4, 4}));
    // Each pair comes back as sum plus and minus difference: -2 - 4 = -6 replaces -7, and 4 + 4 =
    // 8 replaces 9. The saved 9 then goes back to position 4, where the pair alone would give 4 -
    // 4 = 0.
    fex_merge_halves(s.data(), 8, 5, saved, 0);
    EXPECT_EQ(s, (std::vector<int32_t>{10, 4, -6, 2, 9, 8, 5, -3}));
    // In mirror mode the set-aside coefficient stays out.
    std::vector<int32_t> m = {10, 4, -7, 2, 9, 9, 5, -3};
    fex_split_halves_in_place(m.data(), 8, 5, saved);
    fex_merge_halves(m.data(), 8, 5, saved, 1);
    EXPECT_EQ(m[4], 0);
}

TEST(WmaFexMasks, PeakShapesAndSizeConversion) {
    struct Case {
        int32_t code, u, v;
    };
    // Both values enter as 9, so a code that clears v can be told from one that leaves it. Halves
    // are rounded down before the sign is applied: 9 / 2 is 4, then -4. Codes 0 and 7 share the
    // same result.
    for (const Case& c : std::vector<Case>{
             {1, 9, -9}, {2, -4, 9}, {3, 9, -4}, {4, 9, 9}, {5, 4, 9}, {6, 9, 4}, {0, 9, 0}, {7, 9, 0}}) {
        int32_t u = 9;
        int32_t v = 9;
        fex_peak_shape(u, v, c.code);
        EXPECT_EQ(u, c.u) << c.code;
        EXPECT_EQ(v, c.v) << c.code;
    }
    std::vector<int16_t> list = {8, 16, 100};
    // The entries are scaled in place by new size over old size, here 512 / 2048, and each call
    // continues with the list the one before it left.
    rescale_shorts(2048, 512, list.data(), 3);
    EXPECT_EQ(list, (std::vector<int16_t>{2, 4, 25}));
    rescale_shorts(512, 1024, list.data(), 3);
    EXPECT_EQ(list, (std::vector<int16_t>{4, 8, 50}));
    rescale_shorts(1024, 1024 + 65536, list.data(), 3);  // equal as 16-bit values
    EXPECT_EQ(list, (std::vector<int16_t>{4, 8, 50}));
}

// ---- coded values ----

TEST(WmaFexValues, RangeCodeSizes) {
    WmaFexCodeRange r;
    // The window of 7 does not count the prediction itself, so 64 - 7 - 1 = 56 indices lie
    // outside. They need 6 bits, but 2^6 - 56 = 8 codes are spare, so the first 8 can do with one
    // bit less: that is the threshold. For 16 levels, 16 - 1 - 1 = 14 and 2^4 - 14 = 2.
    wma_fex_range_sizes(r, 1, 64);
    EXPECT_EQ(r.rangeLevels, 64);
    EXPECT_EQ(r.rangeBits, 6);
    EXPECT_EQ(r.windowSize, 7);
    EXPECT_EQ(r.windowAbove, 4);
    EXPECT_EQ(r.windowBelow, 3);
    EXPECT_EQ(r.windowBits, 3);
    EXPECT_EQ(r.outsideCount, 56);
    EXPECT_EQ(r.outsideBits, 6);
    EXPECT_EQ(r.outsideThreshold, 8);
    wma_fex_range_sizes(r, 1, 16);
    EXPECT_EQ(r.windowSize, 1);
    EXPECT_EQ(r.outsideBits, 4);
    EXPECT_EQ(r.outsideThreshold, 2);
}

TEST(WmaFexValues, WindowCodesSkipThePrediction) {
    WmaFexCodeRange r;
    wma_fex_range_sizes(r, 1, 64);
    struct Case {
        int32_t predicted, lo, hi;
    };
    // The window spans 8 indices, the prediction included. From 20 it runs 3 down and 4 up; near
    // an end it is shifted, not shortened, so 2 gives [0, 7] and 63 gives [56, 63].
    for (const Case& c : std::vector<Case>{{20, 17, 24}, {2, 0, 7}, {3, 0, 7}, {59, 56, 63}, {63, 56, 63}}) {
        r.predictedIndex = c.predicted;
        int32_t lo = 0;
        int32_t hi = 0;
        wma_fex_window(r, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.predicted;
        EXPECT_EQ(hi, c.hi) << c.predicted;
    }
    // lo 3, predicted index 4: window codes 0, 1, 2 give 3, 5, 6.
    WmaFexCodeRange w;
    wma_fex_range_sizes(w, 1, 64);
    // windowBelow is lowered from 3 to 1 so that the window starts right below index 4. The range
    // has exactly 64 values for 64 levels, so an index is the value itself.
    w.windowBelow = 1;
    w.rangeMin = 0;
    w.rangeMax = 63;
    for (auto [code, want] : std::vector<std::pair<uint32_t, int32_t>>{{0, 3}, {1, 5}, {2, 6}}) {
        WmaBitWriter bits;
        bits.putBit(1);
        bits.put(code, 3);
        FexStagesBits b(bits);
        int32_t value = -1;
        ASSERT_EQ(wma_fex_read_coded_value(b.reader, w, true, 4, value), 0);
        EXPECT_EQ(value, want) << code;
        EXPECT_EQ(b.left(), 0);
    }
}

TEST(WmaFexValues, CodedValuesWithAndWithoutPrediction) {
    WmaFexCodeRange r;
    wma_fex_range_sizes(r, 1, 16);
    struct Case {
        const char* name;
        int32_t rangeMin, rangeMax;
        bool predicted;
        int32_t prediction;
        std::string bits;
        int32_t result, value;
    };
    // A range of 5 values needs 3 bits, not the 4 of the full code. In 0 to 159 each of the 16
    // levels covers 10 values and index 0 gives the middle, 5. After an escape, 000 is a short
    // code for index 0; 111 is not below the threshold 2, so one more bit makes 15, and 15 - 2 =
    // 13 is the last of the 14 outside indices, value 15.
    const std::vector<Case> cases = {
        {"single value reads nothing", 7, 7, false, 0, "", 0, 7},
        {"plain index", 0, 15, false, 0, "1011", 0, 11},
        {"short range plain", 10, 14, false, 0, "011", 0, 13},
        {"wide range spread", 0, 159, false, 0, "0000", 0, 5},
        {"equal to the prediction", 0, 15, true, 9, "0", 0, 9},
        {"equal to a prediction in a wide range", 100, 1099, true, 777, "0", 0, 777},
        {"escaped below the window", 0, 15, true, 9, "1 1 000", 0, 0},
        {"escaped above the window", 0, 15, true, 9, "1 1 111 1", 0, 15},
        {"prediction out of range", 0, 15, true, 16, "0", kFexStagesBad, 0},
        {"inverted range", 5, 4, false, 0, "", kFexStagesBad, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on a copy, so the limits of one case do not reach the next.
        WmaFexCodeRange range = r;
        range.rangeMin = c.rangeMin;
        range.rangeMax = c.rangeMax;
        FexStagesBits b(fexStagesBitsOf(c.bits));
        int32_t value = -1;
        EXPECT_EQ(wma_fex_read_coded_value(b.reader, range, c.predicted, c.prediction, value), c.result);
        EXPECT_EQ(value, c.value);
        if (c.result == 0) {
            EXPECT_EQ(b.left(), 0);
        }
    }
    // A plain index of 10 bits from one byte of data.
    WmaFexCodeRange wide;
    wma_fex_range_sizes(wide, 1, 1024);
    wide.rangeMin = 0;
    wide.rangeMax = 5000;
    FexStagesBits b(fexStagesBitsOf("11111111"));
    int32_t value = -1;
    EXPECT_EQ(wma_fex_read_coded_value(b.reader, wide, false, 0, value), kFexStagesBad);
    EXPECT_EQ(value, 0);
}

TEST(WmaFexValues, ThePredictionsIndexMapsBackExactly) {
    for (int32_t levels : {16, 64, 256})
        for (int32_t width : {17, 100, 333, 1000})
            for (int32_t p = 0; p < width; p += 7) {
                // This is the forward mapping: p itself if there is a level for each value,
                // otherwise p * levels / width in 64 bits. With 16 levels, width 100 and p = 49
                // the index is 7, and mapping it back near 99 must give 99 exactly, not some other
                // value of that level.
                const int64_t q =
                    levels >= width ? p
                                    : std::min<int64_t>(static_cast<int64_t>(p) * levels / width, levels - 1);
                ASSERT_EQ(wma_fex_index_near(static_cast<int32_t>(q), levels, 50, 50 + width - 1, 50 + p),
                          50 + p)
                    << levels << " levels, width " << width << ", p " << p;
                // Every index lands inside the range.
                for (int32_t i = 0; i < std::min(levels, width); i += 5) {
                    const int32_t v = wma_fex_index_near(i, levels, 50, 50 + width - 1, 50 + p);
                    ASSERT_GE(v, 50);
                    ASSERT_LE(v, 50 + width - 1);
                }
            }
}

// ---- gains ----

TEST(WmaFexGains, DecibelTableRowsAndValueToGain) {
    struct Row {
        int32_t level;
        WmaFraction g;
    };
    // A fraction is the mantissa over 2 to the power of its fraction bits. 1073741824 / 2^30 is
    // 1.0 for 0 dB, and 1342177280 / 2^27 is 10.0 for 20 dB.
    for (const Row& r : std::vector<Row>{
             {-1, {31, 1913946752}}, {0, {30, 1073741824}}, {1, {30, 1204758144}}, {20, {27, 1342177280}}}) {
        EXPECT_EQ(wma_db_table_entry(r.level), r.g) << r.level;
    }
    for (int32_t level : {-32, 40, 257}) {
        const WmaFraction g = wma_db_table_entry(level);
        EXPECT_NEAR(std::ldexp(static_cast<double>(g.mantissa), -g.fracBits), std::pow(10.0, level / 20.0),
                    std::pow(10.0, level / 20.0) * 1e-7)
            << level;
    }
    // 1 dB with 24-bit output (gainFracAdjust 8), and -0.5 dB.
    const WmaFraction oneDb = wma_fex_value_to_gain(1, 4, 16, 8);
    EXPECT_EQ(oneDb, (WmaFraction{30 - 8, 1204758144}));
    const WmaFraction halfDown = wma_fex_value_to_gain(1, 4, -8, 0);
    // Between two levels the gains are mixed linearly, here half of -1 dB and half of 0 dB. That
    // gives 0.94563, not the 0.94406 of a true -0.5 dB. The shift by 4 before the product keeps it
    // inside 32 bits and drops low bits, so the order matters for the exact comparison.
    const WmaFraction expected = wma_frac_add({31, (1913946752 >> 4) * 8}, {30, (1073741824 >> 4) * 8});
    EXPECT_EQ(halfDown, expected);
    EXPECT_NEAR(std::ldexp(static_cast<double>(halfDown.mantissa), -halfDown.fracBits),
                (std::pow(10.0, -1 / 20.0) + 1.0) / 2, 1e-6);
    // Steps of 3 dB, and levels past the table's ends take the computed power.
    for (int32_t index : {-20, -11, 0, 5, 30, 86, 90, 200}) {
        const WmaFraction g = wma_fex_index_gain(3, index, 0);
        const double want = std::pow(10.0, 3 * index / 20.0);
        // Past the table a small power keeps only the bits the single-precision conversion gives it.
        const double tolerance = 3 * index < kWmaDbTableLow || 3 * index > kWmaDbTableHigh ? 1e-4 : 1e-6;
        // The ratio is compared, not the difference, because the gains run from -60 dB to 600 dB,
        // that is from 0.001 to 10^30.
        EXPECT_NEAR(std::ldexp(static_cast<double>(g.mantissa), -g.fracBits) / want, 1.0, tolerance) << index;
    }
}

TEST(WmaFexGains, BaseIndexMeasuresTheBandBelowTheStart) {
    // 1000 coefficients of a level whose rms is 2^20 with 10 fraction bits: 1024.0, 60.2 dB.
    std::vector<int32_t> c(1000, 0);
    // The alternating sign makes the plain sum zero, so only a measure of energy can find the
    // level.
    for (size_t i = 0; i < c.size(); ++i) c[i] = (i % 2 == 0) ? (1 << 20) : -(1 << 20);
    struct Case {
        int32_t firstWidth, mode, want;
    };
    // The last argument is the step in dB: 60.2 dB gives 60 in steps of 1 and 20 in steps of 3. A
    // first width of zero or less leaves nothing to measure and gives 0.
    for (const Case& k : std::vector<Case>{{4, 1, 60}, {4, 3, 20}, {30, 1, 60}, {0, 1, 0}, {-3, 1, 0}}) {
        EXPECT_EQ(wma_fex_base_index(c.data(), 500, k.firstWidth, 10, 0, k.mode), k.want)
            << k.firstWidth << " " << k.mode;
    }
    // Silence and a quiet band (below 0 dB) are 0, never negative.
    std::vector<int32_t> silent(1000, 0);
    EXPECT_EQ(wma_fex_base_index(silent.data(), 500, 8, 10, 0, 1), 0);
    // 3 with 10 fraction bits is about 0.003, near -51 dB, so without the lower limit the index
    // would be negative.
    std::vector<int32_t> quiet(1000, 3);
    EXPECT_EQ(wma_fex_base_index(quiet.data(), 500, 8, 10, 0, 1), 0);
    // Only the n coefficients just below the start count: 12 = the multiple of 4 at least 10.
    std::vector<int32_t> edge(1000, 0);
    for (int32_t i = 488; i < 500; ++i) edge[static_cast<size_t>(i)] = 1 << 20;
    EXPECT_EQ(wma_fex_base_index(edge.data(), 500, 4, 10, 0, 1), 60);
    // 1024 times the level of its neighbours: if the measurement reached one position too far
    // down, the result would rise far above 60.
    edge[487] = 1 << 30;  // outside the measured band
    EXPECT_EQ(wma_fex_base_index(edge.data(), 500, 4, 10, 0, 1), 60);
}

}  // namespace
}  // namespace codecpack::wma
