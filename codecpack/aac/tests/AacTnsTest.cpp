// Temporal noise shaping against the filter in its plainest form (a shifted state and an exact 128-bit
// sum for every output): the decoder's shortcuts (state read back from the coefficients, 64-bit sums
// where the filter cannot pass them, taps unrolled per order) must give the same bits, in both
// directions, at every order, and on damaged streams whose sums pass 64 bits and whose outputs saturate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "AacDecoder.h"
#include "AacElement.h"
#include "AacTables.h"
#include "fixed_point.h"

using namespace codecpack::aac;
using aac_test::Element;
using codecpack::sar32;
using codecpack::sar64;
using codecpack::sat32;

namespace {

__extension__ using Int128 = __int128;

struct TnsCase {
    const char* name;
    int32_t objectType;  // 1 (Main) allows order 20 on long windows, LC 12
    bool shortWindows;
    int32_t order;
    bool down;
    bool analysis;      // the all-zero form long-term prediction runs
    uint8_t coefRes;    // 0: 3-bit coefficients, 1: 4-bit
    bool extreme;       // every reflection coefficient at its largest magnitude
    int32_t amplitude;  // the coefficients' largest magnitude
};

void PrintTo(const TnsCase& c, std::ostream* os) { *os << c.name; }

// The direct-form coefficients (Q24) from the reflection coefficients, step by step.
std::vector<int32_t> directForm(const AacTnsWindow& t, int32_t order) {
    const int32_t* table = kTnsCoefQ31[t.coef_res * 2 + t.coef_compress[0]];
    std::vector<int32_t> a(static_cast<size_t>(order) + 1, 0), old;
    a[0] = 1 << 24;
    for (int32_t i = 1; i <= order; ++i) {
        const int32_t k = table[t.coef[0][i - 1] & 15];
        old = a;
        for (int32_t j = 1; j < i; ++j)
            a[j] = sat32(static_cast<int64_t>(old[j]) + 2 * sar64(static_cast<int64_t>(old[i - j]) * k, 32));
        a[i] = sar32(k, 7);
    }
    return a;
}

// The filter over x[start, end): a shifted state of the last inputs (analysis) or outputs, newest
// first, and the whole sum in 128 bits.
void plainFilter(int32_t* x, int32_t start, int32_t end, bool down, bool analysis,
                 const std::vector<int32_t>& a) {
    const int32_t order = static_cast<int32_t>(a.size()) - 1;
    std::vector<int32_t> state(static_cast<size_t>(order), 0);
    for (int32_t m = 0; m < end - start; ++m) {
        int32_t& v = x[down ? end - 1 - m : start + m];
        Int128 acc = static_cast<Int128>(v) * (1 << 24);
        for (int32_t k = 0; k < order; ++k) {
            const Int128 term =
                static_cast<Int128>(a[static_cast<size_t>(k) + 1]) * state[static_cast<size_t>(k)];
            acc += analysis ? term : -term;
        }
        const int32_t in = v;
        v = static_cast<int32_t>(std::clamp<Int128>((acc + (1 << 23)) >> 24, INT32_MIN, INT32_MAX));
        std::rotate(state.rbegin(), state.rbegin() + 1, state.rend());
        state[0] = analysis ? in : v;
    }
}

class AacTns : public ::testing::TestWithParam<TnsCase> {};

TEST_P(AacTns, GivesThePlainFiltersBits) {
    const TnsCase& c = GetParam();
    Element e;
    AacDecoder* d = e.d();
    d->object_type = c.objectType;
    AacChannelInfo& ch = d->ch[0];
    const int32_t rate = 4;  // the element's 44.1 kHz
    ch.ics.window_sequence = c.shortWindows ? kEightShort : kOnlyLong;
    const int32_t numBands = c.shortWindows ? kNumSwbShort[rate] : kNumSwbLong[rate];
    ch.ics.max_sfb = static_cast<uint8_t>(numBands);
    const int32_t window = c.shortWindows ? 3 : 0;
    AacTnsWindow& t = ch.tns.window[window];
    t = AacTnsWindow{};
    t.n_filt = 1;
    t.coef_res = c.coefRes;
    t.length[0] = static_cast<uint8_t>(numBands);
    t.order[0] = static_cast<uint8_t>(c.order);
    t.direction[0] = c.down ? 1 : 0;
    std::mt19937 random(static_cast<uint32_t>(c.order * 131 + c.down * 7 + c.analysis * 3 + c.extreme));
    const uint8_t largest = c.coefRes ? 7 : 3;  // the largest positive index of the table in use
    for (int32_t i = 0; i < c.order; ++i)
        t.coef[0][i] = c.extreme ? (i % 2 ? largest : static_cast<uint8_t>(largest + 1))
                                 : static_cast<uint8_t>(random() & 15);

    const int32_t bins = c.shortWindows ? 128 : 1024;
    int32_t* x = e.x(0) + (c.shortWindows ? 128 * window : 0);
    std::uniform_int_distribution<int32_t> value(-c.amplitude, c.amplitude);
    for (int32_t i = 0; i < bins; ++i) x[i] = value(random);
    std::vector<int32_t> expected(x, x + bins);

    const uint16_t* edge = c.shortWindows ? kSwbShort[rate] : kSwbLong[rate];
    const int32_t maxBands = c.shortWindows ? kTnsMaxBandsShort[rate] : kTnsMaxBandsLong[rate];
    const int32_t maxOrder = c.shortWindows ? 7 : (c.objectType == 1 ? 20 : 12);
    const int32_t top = std::min(numBands, maxBands);
    plainFilter(expected.data(), edge[0], edge[top], c.down, c.analysis,
                directForm(t, std::min(c.order, maxOrder)));

    aac_tns_window(d, ch, window, x, c.analysis);
    EXPECT_EQ(std::vector<int32_t>(x, x + bins), expected);
}

constexpr int32_t kFullScale = INT32_MAX;
constexpr int32_t kUsual = 1 << 20;

INSTANTIATE_TEST_SUITE_P(
    Filters, AacTns,
    ::testing::Values(TnsCase{"lc_order12_up", 2, false, 12, false, false, 1, false, kUsual},
                      TnsCase{"lc_order12_down", 2, false, 12, true, false, 1, false, kUsual},
                      TnsCase{"lc_order1_3bit", 2, false, 1, false, false, 0, false, kUsual},
                      TnsCase{"lc_order15_capped_to_12", 2, false, 15, true, false, 1, false, kUsual},
                      TnsCase{"main_order20_down", 1, false, 20, true, false, 1, false, kUsual},
                      TnsCase{"short_order7", 2, true, 7, false, false, 1, false, kUsual},
                      TnsCase{"analysis_order12", 2, false, 12, false, true, 1, false, kUsual},
                      // Damaged streams: sums past 64 bits and saturated outputs.
                      TnsCase{"extreme_order20_full_scale", 1, false, 20, false, false, 1, true, kFullScale},
                      TnsCase{"extreme_order12_full_scale_down", 2, false, 12, true, false, 1, true,
                              kFullScale},
                      TnsCase{"random_order20_full_scale", 1, false, 20, false, false, 1, false, kFullScale},
                      TnsCase{"extreme_analysis_full_scale", 1, false, 20, true, true, 1, true, kFullScale},
                      // Small filters at full scale: sums that 64 bits hold, outputs that saturate.
                      TnsCase{"lc_order2_full_scale", 2, false, 2, false, false, 1, false, kFullScale},
                      TnsCase{"lc_order5_full_scale_down", 2, false, 5, true, false, 0, false, kFullScale}),
    [](const ::testing::TestParamInfo<TnsCase>& info) { return std::string(info.param.name); });

}  // namespace
