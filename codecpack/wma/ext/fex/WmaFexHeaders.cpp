// Small codes of the frequency-extension configuration headers.
#include "WmaFexHeaders.h"

#include <array>
#include <cstddef>

#include "WmaBitReader.h"

namespace codecpack::wma {
namespace {

// Reads short variable-length codes from the extension data and turns them into band counts,
// preset rows and frequencies in hertz. Every read goes through one bit helper that reports
// exhausted data as kWmaFexBadStream, and the readers return at the first error. The layout code
// branches on its first bit, either to explicit counts or to constant tables of (count, alt) rows
// such as this one, where the top codes of the first table lead on to the other three. Frequency
// readers change the caller's value in place, so it must hold the previous frequency before an
// update.
struct Pair {
    uint8_t count;
    uint8_t alt;
};

// `threshold` is the number of rows. Codes from `threshold` upwards have no row: in table 0 they
// select one of the other tables, in tables 1 to 3 they are rejected.
struct PairTable {
    int bits;
    int32_t threshold;
    const Pair* rows;
};

// B = 16.
constexpr Pair kPairs16T0[] = {{4, 2}, {4, 4}, {5, 3}, {5, 5}, {6, 2}, {6, 3}, {6, 6},
                               {7, 3}, {7, 5}, {7, 7}, {8, 4}, {8, 6}, {8, 8}};
// Together the four tables for 16 hold each pair with 1 <= alt <= count <= 8 exactly once, 13 + 8
// + 8 + 7 = 36 rows. A row's position is its code, so the order must not change.
constexpr Pair kPairs16T1[] = {{2, 2}, {3, 2}, {3, 3}, {4, 3}, {5, 2}, {5, 4}, {6, 4}, {6, 5}};
constexpr Pair kPairs16T2[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}};
constexpr Pair kPairs16T3[] = {{7, 2}, {7, 4}, {7, 6}, {8, 2}, {8, 3}, {8, 5}, {8, 7}};
constexpr std::array<PairTable, 4> kPairTables16{{
    {4, 13, kPairs16T0},
    {3, 8, kPairs16T1},
    {3, 8, kPairs16T2},
    {3, 7, kPairs16T3},
}};

// B = 32.
constexpr Pair kPairs32T0[] = {{4, 2},   {4, 4},   {5, 3},  {5, 5},   {6, 3},  {6, 6},  {7, 4},   {7, 7},
                               {8, 4},   {8, 6},   {8, 8},  {9, 5},   {9, 7},  {9, 9},  {10, 5},  {10, 7},
                               {10, 10}, {11, 6},  {11, 8}, {11, 11}, {12, 6}, {12, 9}, {12, 12}, {13, 7},
                               {13, 10}, {13, 13}, {14, 7}, {14, 10}, {14, 14}};
// The tables for 32 follow the same scheme up to count 16: 29 + 16 + 32 + 59 = 136 rows, without
// duplicates.
constexpr Pair kPairs32T1[] = {{2, 2},  {3, 3},  {6, 2},  {7, 2},   {8, 2},   {9, 3},  {10, 3},  {11, 3},
                               {12, 3}, {13, 4}, {15, 8}, {15, 11}, {15, 15}, {16, 8}, {16, 12}, {16, 16}};
constexpr Pair kPairs32T2[] = {{1, 1}, {2, 1},  {3, 1},  {3, 2},  {4, 1},  {4, 3},  {5, 1},  {5, 2},
                               {5, 4}, {6, 1},  {6, 4},  {6, 5},  {7, 1},  {7, 3},  {7, 5},  {7, 6},
                               {8, 1}, {8, 3},  {8, 5},  {8, 7},  {9, 1},  {9, 2},  {9, 4},  {9, 6},
                               {9, 8}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 1}};
constexpr Pair kPairs32T3[] = {
    {10, 2},  {10, 4}, {10, 6}, {10, 8},  {10, 9},  {11, 2},  {11, 4},  {11, 5},  {11, 7}, {11, 9},
    {11, 10}, {12, 2}, {12, 4}, {12, 5},  {12, 7},  {12, 8},  {12, 10}, {12, 11}, {13, 2}, {13, 3},
    {13, 5},  {13, 6}, {13, 8}, {13, 9},  {13, 11}, {13, 12}, {14, 2},  {14, 3},  {14, 4}, {14, 5},
    {14, 6},  {14, 8}, {14, 9}, {14, 11}, {14, 12}, {14, 13}, {15, 2},  {15, 3},  {15, 4}, {15, 5},
    {15, 6},  {15, 7}, {15, 9}, {15, 10}, {15, 12}, {15, 13}, {15, 14}, {16, 2},  {16, 3}, {16, 4},
    {16, 5},  {16, 6}, {16, 7}, {16, 9},  {16, 10}, {16, 11}, {16, 13}, {16, 14}, {16, 15}};
constexpr std::array<PairTable, 4> kPairTables32{{
    {5, 29, kPairs32T0},
    {4, 16, kPairs32T1},
    {5, 32, kPairs32T2},
    {6, 59, kPairs32T3},
}};

// `rows` carries no length and the lookup checks only `threshold`, so these asserts tie the
// thresholds to the real array sizes. A row added or removed must be matched in the table entry as
// well.
static_assert(std::size(kPairs16T0) == 13 && std::size(kPairs16T1) == 8 && std::size(kPairs16T2) == 8 &&
              std::size(kPairs16T3) == 7);
static_assert(std::size(kPairs32T0) == 29 && std::size(kPairs32T1) == 16 && std::size(kPairs32T2) == 32 &&
              std::size(kPairs32T3) == 59);

const std::array<PairTable, 4>* pairTables(int32_t maxBands) {
    if (maxBands == 16) return &kPairTables16;
    if (maxBands == 32) return &kPairTables32;
    return nullptr;
}

// Code columns A (select 1) and B (select 2) of the 14 preset rows; -1 where a row has no code.
constexpr std::array<std::array<int8_t, 2>, 14> kPresetCodes{{
    {0, -1},
    {1, -1},
    {2, -1},
    {12, 25},
    {13, 26},
    {-1, 24},
    {14, 0},
    {15, 27},
    {-1, 2},
    {-1, 1},
    {-1, 28},
    {-1, 29},
    {-1, 30},
    {-1, 31},
}};

}  // namespace

// A width of zero or less reads nothing and yields 0, so a count field of no bits means a count of
// 1 to the callers here. The reader's 0x80040004 is translated to kWmaFexBadStream, other errors
// pass through, and `out` is 0 after a failure.
int32_t wma_fex_bits(WmaBitReader& reader, int n, uint32_t& out) {
    out = 0;
    if (n <= 0) return 0;
    const int32_t rc = wma_bits_get(reader, n, &out);
    if (rc == 0) return 0;
    out = 0;
    return rc == static_cast<int32_t>(0x80040004u) ? kWmaFexBadStream : rc;
}

// `count` and `alt` stay untouched when the result is false.
bool wma_fex_pair_row(int32_t maxBands, int32_t table, int32_t row, int32_t& count, int32_t& alt) {
    const auto* tables = pairTables(maxBands);
    if (tables == nullptr || table < 0 || table > 3) return false;
    const PairTable& t = (*tables)[static_cast<size_t>(table)];
    if (row < 0 || row >= t.threshold) return false;
    count = t.rows[row].count;
    alt = t.rows[row].alt;
    return true;
}

int32_t wma_fex_read_pair_code(WmaBitReader& reader, int32_t maxBands, int32_t countBits,
                               WmaFexLayoutCode& out) {
    out = WmaFexLayoutCode{};
    uint32_t c = 0;
    const auto* tables = pairTables(maxBands);
    if (tables == nullptr) {
        if (const int32_t rc = wma_fex_bits(reader, countBits, c); rc != 0) return rc;
        out.bandCount = out.bandCountAlt = static_cast<int32_t>(c) + 1;
        return 0;
    }
    if (const int32_t rc = wma_fex_bits(reader, (*tables)[0].bits, c); rc != 0) return rc;
    int32_t table = 0;
    // The codes left over in table 0 choose the next table. For 16 bands the first field has 4
    // bits and 13 rows, so 14 gives table 14 - 13 + 1 = 2; a following 3-bit code 4 then selects
    // the pair (5, 1).
    if (static_cast<int32_t>(c) >= (*tables)[0].threshold) {
        table = static_cast<int32_t>(c) - (*tables)[0].threshold + 1;
        if (table > 3) return kWmaFexBadStream;
        if (const int32_t rc = wma_fex_bits(reader, (*tables)[static_cast<size_t>(table)].bits, c); rc != 0)
            return rc;
    }
    // Rejects codes that fit the field but have no row, such as 7 in the last table for 16 bands,
    // which has 7 rows in a 3-bit field.
    if (!wma_fex_pair_row(maxBands, table, static_cast<int32_t>(c), out.bandCount, out.bandCountAlt))
        return kWmaFexBadStream;
    return 0;
}

int32_t wma_fex_read_band_list_form(WmaBitReader& reader, int32_t countBits, WmaFexLayoutCode& out) {
    out = WmaFexLayoutCode{};
    uint32_t v = 0;
    if (const int32_t rc = wma_fex_bits(reader, 1, v); rc != 0) return rc;
    out.bandListFlag = static_cast<int32_t>(v);
    if (const int32_t rc = wma_fex_bits(reader, 1, v); rc != 0) return rc;
    out.explicitBandList = static_cast<int32_t>(v);
    // Either flag widens the count field by one bit, doubling its range: with countBits = 4 the
    // count runs from 1 to 16 without flags and from 1 to 32 with one. Both flags together still
    // add a single bit.
    const int n = countBits + ((out.bandListFlag | out.explicitBandList) != 0 ? 1 : 0);
    // Keeps the request within the 24 bits that one field may have. The two flags in `out` are
    // already set when this fails.
    if (n > 24) return kWmaFexBadStream;
    if (const int32_t rc = wma_fex_bits(reader, n, v); rc != 0) return rc;
    out.bandCount = out.bandCountAlt = static_cast<int32_t>(v) + 1;
    return 0;
}

int32_t wma_fex_read_layout_code(WmaBitReader& reader, int32_t maxBands, int32_t countBits,
                                 WmaFexLayoutCode& out) {
    uint32_t form = 0;
    if (const int32_t rc = wma_fex_bits(reader, 1, form); rc != 0) return rc;
    return form != 0 ? wma_fex_read_band_list_form(reader, countBits, out)
                     : wma_fex_read_pair_code(reader, maxBands, countBits, out);
}

// `code` must not be negative, since -1 marks an empty cell and would match it. The same code can
// mean different rows per column: 0 is row 0 for select 1 and row 6 for select 2.
int32_t wma_fex_preset_row(int32_t select, int32_t code) {
    if (select != 1 && select != 2) return -1;
    for (size_t r = 0; r < kPresetCodes.size(); ++r)
        if (kPresetCodes[r][static_cast<size_t>(select - 1)] == code) return static_cast<int32_t>(r);
    return -1;
}

int32_t wma_fex_read_preset(WmaBitReader& reader, int32_t select, int32_t& row) {
    row = -1;
    if (select != 1 && select != 2) return kWmaFexFail;
    uint32_t v = 0;
    if (const int32_t rc = wma_fex_bits(reader, 2, v); rc != 0) return rc;
    int32_t code = static_cast<int32_t>(v);
    // The value 3 is an escape to a second field. Select 1 reads 2 more bits for codes 12 to 15,
    // select 2 reads 3 more bits for codes 24 to 31. For select 2, the fields 3 and 1 give code
    // 25, which is row 3.
    if (v == 3) {
        uint32_t w = 0;
        if (const int32_t rc = wma_fex_bits(reader, select == 1 ? 2 : 3, w); rc != 0) return rc;
        code = static_cast<int32_t>(w) + (select == 1 ? 12 : 24);
    }
    row = wma_fex_preset_row(select, code);
    return row < 0 ? kWmaFexFail : 0;
}

int32_t wma_fex_read_end_khz(WmaBitReader& reader, int32_t sampleRate, int32_t& hz) {
    hz = 0;
    int32_t k = 0;
    for (;;) {
        uint32_t f = 0;
        if (const int32_t rc = wma_fex_bits(reader, 2, f); rc != 0) return rc;
        k += static_cast<int32_t>(f);
        // A field of 3 means that another follows, a smaller one ends the sum. At 44100 Hz the
        // fields 3 and 1 give k = 4 and an end of 22050 - 4000 - 499 = 17551 Hz.
        if (f < 3) break;
        // The sum can never pass the rate itself: past it the end is below 0 whatever follows.
        if (k > sampleRate / 1000 + 3) return kWmaFexFail;
    }
    const int64_t end = static_cast<int64_t>(sampleRate / 2) - 1000 * static_cast<int64_t>(k) - 499;
    if (end <= 0) return kWmaFexFail;
    hz = static_cast<int32_t>(end);
    return 0;
}

int32_t wma_fex_read_frequency_update(WmaBitReader& reader, WmaFexFrequencyReader readNew, int32_t& hz,
                                      bool nonNegative) {
    uint32_t b = 0;
    if (const int32_t rc = wma_fex_bits(reader, 1, b); rc != 0) return rc;
    if (b != 0) {
        if (readNew == nullptr) return kWmaFexBadStream;
        if (const int32_t rc = readNew(reader, hz); rc != 0) return rc;
    } else {
        if (const int32_t rc = wma_fex_bits(reader, 1, b); rc != 0) return rc;
        // The prefix 01 carries a relative change: d = 2 with the sign bit set lowers the
        // frequency by 750 Hz. The prefix 00 leaves `hz` as it came in.
        if (b != 0) {
            uint32_t d = 0;
            uint32_t s = 0;
            if (const int32_t rc = wma_fex_bits(reader, 2, d); rc != 0) return rc;
            if (const int32_t rc = wma_fex_bits(reader, 1, s); rc != 0) return rc;
            const int32_t step = 250 * static_cast<int32_t>(d) + 250;
            hz += s != 0 ? -step : step;
        }
    }
    // The sign test covers all three paths, including an unchanged value. `hz` keeps the negative
    // result when it fails, so the caller must not use it after an error.
    return nonNegative && hz < 0 ? kWmaFexBadStream : 0;
}

int32_t wma_fex_read_start_delta(WmaBitReader& reader, int32_t& hz) {
    uint32_t b = 0;
    // A clear first bit ends the code with success and no change; a read error leaves through the
    // same return.
    if (const int32_t rc = wma_fex_bits(reader, 1, b); rc != 0 || b == 0) return rc;
    uint32_t d = 0;
    uint32_t s = 0;
    if (const int32_t rc = wma_fex_bits(reader, 2, d); rc != 0) return rc;
    if (const int32_t rc = wma_fex_bits(reader, 1, s); rc != 0) return rc;
    // Doubles per code, so d = 3 gives 1000 Hz. Unlike the version-3 update the steps are not
    // evenly spaced.
    const int32_t step = 125 << d;
    hz += s != 0 ? -step : step;
    return hz < 0 ? kWmaFexBadStream : 0;
}

}  // namespace codecpack::wma
