// The interleaved and peak orders of the enhancement layer: their parameters on the second reader
// (bad ones refused), the interleaved order itself, and coefficients written in that order through
// the band-adaptive coder landing where the order says.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaEnhBandWriter.h"
#include "WmaEnhCoderRig.h"
#include "WmaEnhInterleave.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

using test::BandAdaptiveWriter;
using test::CoderRig;
using test::WmaBitWriter;

// Field values as they are meant, before coding: putInterleave stores the period minus one, and
// the fraction counts eighths of a position. Period 8 with fraction 3 therefore spaces the
// harmonics 8.375 positions apart.
struct Interleave {
    int32_t period, fraction, first, last, width;
};

// Writes the fields in the order the parameter reader takes them. Nothing is checked, so that
// refused sets can be written too, but the period must be at least 1: zero would store a wrapped
// value, and with a zero fraction it would also divide by zero.
void putInterleave(WmaBitWriter& w, int32_t n, const Interleave& p) {
    // The period's width is the whole part of log2(n / 16): 7 bits for n = 2048 and 4 for n = 256.
    // Storing period - 1 lets the largest period, n / 16, fit: 128 goes out as 127.
    int32_t bits = 0;
    while ((n / 16) >> (bits + 1)) ++bits;
    w.put(static_cast<uint32_t>(p.period - 1), bits);
    w.put(static_cast<uint32_t>(p.fraction), 3);
    // The number of whole periods that fit in n, with the division scaled by 8 to keep the
    // fraction exact. It sets the width of the last group, ceil(log2(e)) bits, so the period and
    // fraction must come before that field in the stream.
    const int32_t e = n * 8 / (p.fraction + 8 * p.period);
    int32_t lastBits = 0;
    while (e > 1 && (1 << lastBits) < e) ++lastBits;
    w.put(static_cast<uint32_t>(p.first), 3);
    w.put(static_cast<uint32_t>(p.last), lastBits);
    w.put(static_cast<uint32_t>(p.width), 2);
}

// Splits 0 to end into near-equal bands on multiples of 4, giving bands + 1 edges. For end 512 and
// 6 bands they are 0, 84, 168, 256, 340, 424 and 512. The last edge is set to end itself, so the
// bands cover the whole range even when end is no multiple of 4. The band count must be above
// zero.
std::vector<int32_t> enhInterleaveEvenEdges(int32_t end, int32_t bands) {
    std::vector<int32_t> edges;
    for (int32_t b = 0; b <= bands; ++b) edges.push_back(b * end / bands / 4 * 4);
    edges.back() = end;
    return edges;
}

// Period 8, no fraction: harmonics every 8 positions; width 1 starts each group one below its
// harmonic, and the first round takes two positions of each group, later rounds one.
TEST(WmaEnhInterleavedOrder, GroupsAreVisitedRoundByRound) {
    WmaExtChannel ch;
    ch.interleavePeriod = 8;
    ch.interleaveFraction = 0;
    ch.interleaveWidth = 1;
    ch.interleaveFirst = 1;
    ch.interleaveLast = 3;
    std::vector<int16_t> order(256);
    ASSERT_EQ(wma_enh_interleave_order(ch, 256, order.data()), kWmaOk);
    // Groups 1 and 2 cover 7 to 14 and 15 to 22. Round one takes 7, 8 and 15, 16; the later rounds
    // pair 9 with 17, 10 with 18 and so on up to 14 with 22. Positions before 7 and from 23 on
    // keep their natural order: 7 + 4 + 12 + 233 = 256.
    std::vector<int16_t> expected;
    for (int16_t p = 0; p < 7; ++p) expected.push_back(p);
    for (int16_t p : {7, 8, 15, 16}) expected.push_back(p);
    for (int16_t k = 9; k <= 14; ++k) {
        expected.push_back(k);
        expected.push_back(static_cast<int16_t>(k + 8));
    }
    for (int16_t p = 23; p < 256; ++p) expected.push_back(p);
    EXPECT_EQ(order, expected);

    // Every parameter set the reader lets through orders each position exactly once.
    for (int32_t n : {256, 1024, 2048}) {
        // 8 is the smallest period the reader accepts and n / 16 the largest its field can hold,
        // so both ends of the range are tried. For n = 256 the largest is 16.
        for (int32_t period : {8, 9, 13, n / 16}) {
            for (int32_t fraction : {0, 3, 7}) {
                ch.interleavePeriod = period;
                ch.interleaveFraction = fraction;
                const int32_t e = n * 8 / (fraction + 8 * period);
                for (int32_t width = 0; width < 4; ++width) {
                    ch.interleaveWidth = width;
                    int16_t starts[kWmaEnhMaxOrder / 8];
                    const int32_t count = wma_enh_interleave_starts(ch, n, starts, kWmaEnhMaxOrder / 8);
                    for (int32_t first : {0, 2, 7}) {
                        // The last group is tried equal to the first, about halfway, and at the
                        // highest start index there is.
                        for (int32_t last : {first, e / 2, count - 1}) {
                            // Sets the reader would refuse are left out, because the claim holds
                            // only for parameters that got past it.
                            if (last < first || last > e) continue;
                            ch.interleaveFirst = first;
                            ch.interleaveLast = last;
                            // Filled with -1, which is no position, so an entry left unwritten
                            // sorts to the front and fails the comparison.
                            std::vector<int16_t> o(static_cast<size_t>(n), -1);
                            ASSERT_EQ(wma_enh_interleave_order(ch, n, o.data()), kWmaOk)
                                << n << " " << period << " " << fraction << " " << width << " " << first
                                << " " << last;
                            std::sort(o.begin(), o.end());
                            // After sorting, entry k must be k. A position visited twice would
                            // push another one out and break the match, so this proves a full
                            // permutation of 0 to n - 1.
                            for (int32_t k = 0; k < n; ++k) ASSERT_EQ(o[static_cast<size_t>(k)], k);
                        }
                    }
                }
            }
        }
    }
    // A last group beyond the starts there are is refused.
    ch.interleavePeriod = 8;
    ch.interleaveFraction = 0;
    ch.interleaveFirst = 0;
    // Period 8 gives only 256 / 8 = 32 periods, so 40 lies past the last start. The order function
    // has to refuse this itself, since the parameters did not come through the reader.
    ch.interleaveLast = 40;
    EXPECT_EQ(wma_enh_interleave_order(ch, 256, order.data()), kWmaBadData);
}

// One parameter set and the code its reading must return. The name becomes the test's suffix, so
// it may hold only letters, digits and underscores and must be unique within the suite.
struct ParamCase {
    const char* name;
    int32_t n;
    Interleave p;
    int32_t expected;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.name; }

class WmaEnhInterleaveParams : public testing::TestWithParam<ParamCase> {};

TEST_P(WmaEnhInterleaveParams, ReadOrRefused) {
    const ParamCase& c = GetParam();
    WmaBitWriter w;
    putInterleave(w, c.n, c.p);
    CoderRig rig(enhInterleaveEvenEdges(c.n, 4), 8);
    // The stream does not carry n, yet the field widths depend on it, so the channel must hold the
    // same size that putInterleave was given.
    rig.channel().subframeSize = static_cast<int16_t>(c.n);
    const int32_t rc = rig.decodeSecond(
        w.bytes(), 0, [](WmaDecoderContext& context, WmaChannelState& ch, WmaExtChannel& part) {
            return wma_read_interleave_params(context, ch, part);
        });
    EXPECT_EQ(rc, c.expected);
    // A refused set ends here: its fields are not compared, and cutting it shorter would prove
    // nothing further.
    if (rc != kWmaOk) return;
    EXPECT_EQ(rig.part().interleavePeriod, c.p.period);
    EXPECT_EQ(rig.part().interleaveFraction, c.p.fraction);
    EXPECT_EQ(rig.part().interleaveFirst, c.p.first);
    EXPECT_EQ(rig.part().interleaveLast, c.p.last);
    EXPECT_EQ(rig.part().interleaveWidth, c.p.width);
    // Every shorter copy of the fields is damaged data.
    for (size_t bytes = 0; bytes + 1 < w.bytes().size(); ++bytes) {
        // Each cut gets a new rig, so no field from the full read can stand in for a missing one.
        // Frame2048 needs 7 + 3 + 3 + 5 + 2 = 20 bits, so a copy of one byte ends inside the
        // fields.
        CoderRig cut(enhInterleaveEvenEdges(c.n, 4), 8);
        cut.channel().subframeSize = static_cast<int16_t>(c.n);
        EXPECT_EQ(
            cut.decodeSecond(std::vector<uint8_t>(w.bytes().begin(),
                                                  w.bytes().begin() + static_cast<std::ptrdiff_t>(bytes)),
                             0,
                             [](WmaDecoderContext& context, WmaChannelState& ch, WmaExtChannel& part) {
                                 return wma_read_interleave_params(context, ch, part);
                             }),
            kWmaBadData);
    }
}

// Each refused case breaks a single rule. FirstAfterLast has a valid period of 64 and e = 2048 x 8
// / 512 = 32, so its last group of 4 is in range and only the order of 5 and 4 is wrong. The limit
// of 28 needs a check of its own, because 5 bits can also carry 29 to 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, WmaEnhInterleaveParams,
    testing::Values(ParamCase{"Frame2048", 2048, {100, 5, 2, 9, 3}, kWmaOk},
                    ParamCase{"LargestPeriod", 2048, {128, 7, 0, 1, 0}, kWmaOk},
                    ParamCase{"PeriodBelowEight", 2048, {7, 0, 0, 3, 1}, kWmaBadData},
                    ParamCase{"Subframe256AllowsOnly8To16", 256, {5, 0, 0, 1, 1}, kWmaBadData},
                    // e = 256 x 8 / 72 = 28 in 5 bits: a last group of 28 is allowed, 29 is not.
                    ParamCase{"LastAtTheLimit", 256, {9, 0, 0, 28, 1}, kWmaOk},
                    ParamCase{"LastPastTheLimit", 256, {9, 0, 0, 29, 1}, kWmaBadData},
                    ParamCase{"FirstAfterLast", 2048, {64, 0, 5, 4, 1}, kWmaBadData}),
    [](const testing::TestParamInfo<ParamCase>& info) { return std::string(info.param.name); });

struct PlaceCase {
    const char* name;
    int32_t n;
    int32_t start;  // the layer's start index
    Interleave p;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class WmaEnhInterleavedPlacement : public testing::TestWithParam<PlaceCase> {};

// Values written in coded order land at start + order[i] while that stays below the cut-off; the
// derived channel stores nothing; damaged copies are refused or decoded, never written outside.
TEST_P(WmaEnhInterleavedPlacement, ValuesLandWhereTheOrderSays) {
    const PlaceCase& c = GetParam();
    // The seed comes from the case itself, so a failing case repeats with the same values.
    std::mt19937 rng(static_cast<uint32_t>(c.n + c.start));
    std::vector<int32_t> coded(static_cast<size_t>(c.n), 0);
    // About two thirds of the values stay zero and the others lie between -20 and 20, which gives
    // the coder both runs of zeros and signed values.
    for (int32_t& v : coded)
        if (rng() % 3 == 0) v = static_cast<int32_t>(rng() % 41) - 20;
    // A nonzero final value makes the coded order matter right up to its last entry.
    coded.back() = 5;
    const std::vector<int32_t> edges = enhInterleaveEvenEdges(c.n, 6);
    WmaBitWriter w;
    putInterleave(w, c.n, c.p);
    BandAdaptiveWriter writer(test::tables(), edges, 8, 4);
    // The writer returns the values its stream stands for. They must equal the input, since the
    // expected placement below is built from coded.
    ASSERT_EQ(writer.write(w, coded), coded);
    // The parameters come first in the stream and fill part, from which the placement takes its
    // order. A failed read returns at once, so nothing is placed with half-read parameters.
    auto place = [&](WmaDecoderContext& context, WmaChannelState& ch, WmaExtChannel& part) {
        if (const int32_t rc = wma_read_interleave_params(context, ch, part); rc != kWmaOk) return rc;
        return wma_place_interleaved(context, ch, part, c.start);
    };
    // The model's parameters are set from the case and not from a decoded channel, so a misread
    // field cannot shift the expected result along with the actual one.
    WmaExtChannel model;
    model.interleavePeriod = c.p.period;
    model.interleaveFraction = c.p.fraction;
    model.interleaveFirst = c.p.first;
    model.interleaveLast = c.p.last;
    model.interleaveWidth = c.p.width;
    std::vector<int16_t> order(static_cast<size_t>(c.n));
    ASSERT_EQ(wma_enh_interleave_order(model, c.n, order.data()), kWmaOk);
    std::vector<int32_t> expected(static_cast<size_t>(c.n), 0);
    // The condition keeps start + order[i] at n - 1 or below. With n = 512 and start 100, orders
    // up to 411 are stored and the 100 values at orders 412 to 511 are dropped; positions 0 to 99
    // stay zero.
    for (int32_t i = 0; i < c.n; ++i)
        if (order[static_cast<size_t>(i)] <= c.n - c.start - 1)
            expected[static_cast<size_t>(c.start + order[static_cast<size_t>(i)])] =
                coded[static_cast<size_t>(i)];
    {
        CoderRig rig(edges, 8);
        ASSERT_EQ(rig.decodeSecond(w.bytes(), 0, place), kWmaOk);
        EXPECT_EQ(rig.extension(), expected);
    }
    {
        CoderRig rig(edges, 8);
        // The same stream must still decode without error on a derived channel; only the storing
        // is left out.
        rig.channel().derivedChannel = 1;
        ASSERT_EQ(rig.decodeSecond(w.bytes(), 0, place), kWmaOk);
        EXPECT_EQ(rig.extension(), std::vector<int32_t>(static_cast<size_t>(c.n), 0));
    }
    const std::vector<uint8_t> full = w.bytes();
    // One bit is flipped per round, counted from the top of each byte: bit 10 is mask 0x20 of byte
    // 1. A step of 5 touches each byte at least once and moves through all eight bit places.
    for (size_t bit = 0; bit < full.size() * 8; bit += 5) {
        std::vector<uint8_t> bytes = full;
        bytes[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        CoderRig rig(edges, 8);
        const int32_t rc = rig.decodeSecond(bytes, 0, place);
        EXPECT_TRUE(rc == kWmaOk || rc == kWmaBadData) << "bit " << bit << ": " << rc;
    }
}

// The cases vary the start index, the fraction and the size. Their last groups stay within the
// limit: for LongSubframe e = 2048 x 8 / (6 + 8 x 37) = 54, and the last group is 40.
INSTANTIATE_TEST_SUITE_P(Cases, WmaEnhInterleavedPlacement,
                         testing::Values(PlaceCase{"FromZero", 512, 0, {8, 3, 1, 6, 2}},
                                         PlaceCase{"FromAStartIndex", 512, 100, {10, 0, 0, 4, 1}},
                                         PlaceCase{"LongSubframe", 2048, 0, {37, 6, 3, 40, 3}}),
                         [](const testing::TestParamInfo<PlaceCase>& info) {
                             return std::string(info.param.name);
                         });

// The width of the start field depends on the position just read, so a wrong position also shifts
// whatever follows. The test therefore checks both values and the place where reading stopped.
TEST(WmaEnhPeakParams, PositionAndStartWidthsFollowTheSubframe) {
    struct Case {
        int32_t n, position, start, startBits;
    };
    // Subframe 2048: 8 bits of position; position 100 gives ceil(log2(50)) = 6 bits of start,
    // position 3 none; subframe 256: 5 bits of position.
    for (const Case& c :
         {Case{2048, 100, 37, 6}, Case{2048, 3, 0, 0}, Case{256, 32, 15, 4}, Case{2048, 256, 127, 7}}) {
        WmaBitWriter w;
        // The whole part of log2(n / 8), one bit more than the interleave period takes. The
        // position is stored minus one, so 256 fits in 8 bits for n = 2048.
        int32_t bits = 0;
        while ((c.n / 8) >> (bits + 1)) ++bits;
        w.put(static_cast<uint32_t>(c.position - 1), bits);
        w.put(static_cast<uint32_t>(c.start), c.startBits);
        w.put(0x2A, 6);  // what follows stays unread
        CoderRig rig(enhInterleaveEvenEdges(c.n, 4), 8);
        rig.channel().subframeSize = static_cast<int16_t>(c.n);
        auto read = [](WmaDecoderContext& context, WmaChannelState& ch, WmaExtChannel& part) {
            return wma_read_peak_params(context, ch, part);
        };
        ASSERT_EQ(rig.decodeSecond(w.bytes(), 0, read), kWmaOk) << c.position;
        EXPECT_EQ(rig.part().peakPosition, c.position);
        EXPECT_EQ(rig.part().peakStart, c.start);
        uint32_t rest = 0;
        // Reads on from where the parameter reader stopped. The pattern 101010 shows a slip by a
        // single bit either way, because the six bits read would then no longer be 0x2A.
        ASSERT_EQ(wma_bits_get(*rig.context().secondBitReader, 6, &rest), kWmaOk);
        EXPECT_EQ(rest, 0x2Au) << c.position;
        CoderRig cut(enhInterleaveEvenEdges(c.n, 4), 8);
        cut.channel().subframeSize = static_cast<int16_t>(c.n);
        // An empty stream cannot even hold the position, so it is refused also where the start
        // takes no bits.
        EXPECT_EQ(cut.decodeSecond({}, 0, read), kWmaBadData);
    }
}

}  // namespace
}  // namespace codecpack::wma
