// Temporal noise shaping: all-pole filters over a window's coefficients from coded reflection
// coefficients (and the all-zero form long-term prediction applies to its estimate).
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacSpectralTools.h"
#include "AacTables.h"
#include "fixed_point.h"

namespace codecpack::aac {
namespace {

__extension__ using Int128 = __int128;

// Direct-form coefficients (Q24) of the TNS filter from its reflection coefficients.
int32_t tnsFilterCoefficients(const AacTnsWindow& t, int32_t f, int32_t order, int32_t* a) {
    const int32_t* table = kTnsCoefQ31[t.coef_res * 2 + t.coef_compress[f]];
    int32_t old[21];
    a[0] = 1 << 24;
    for (int32_t i = 1; i <= order; ++i) {
        const int32_t k = table[t.coef[f][i - 1] & 15];
        std::memcpy(old, a, sizeof(int32_t) * static_cast<size_t>(i));
        for (int32_t j = 1; j < i; ++j) {
            a[j] = sat32(static_cast<int64_t>(old[j]) + 2 * sar64(static_cast<int64_t>(old[i - j]) * k, 32));
        }
        a[i] = sar32(k, 7);
    }
    return order;
}

// The filter's output for one coefficient: (in * 2^24 + sum) rounded back to Q0 and saturated.
int32_t roundedOutput(Int128 acc) {
    return static_cast<int32_t>(std::clamp<Int128>((acc + (1 << 23)) >> 24, INT32_MIN, INT32_MAX));
}

// The same for a sum 64 bits hold: adding the half first could pass 64 bits, adding the bit below the
// point after the shift cannot, and rounds alike.
int32_t roundedOutput(int64_t acc) {
    return static_cast<int32_t>(std::clamp<int64_t>((acc >> 24) + ((acc >> 23) & 1), INT32_MIN, INT32_MAX));
}

// The all-pole (synthesis) filter over n coefficients from x[0], stepping by Step (1 upwards, -1
// downwards). Its state is the filter's own last outputs, which are the coefficients just written
// behind x, so they are read there rather than kept in a shifted copy. The oldest outputs come first:
// only the last term waits for the output just written, so the others are summed meanwhile.
// The sum is exactly the 128-bit one. Outputs are 32-bit, so when the coefficients' magnitudes add up
// to less than kSafeCoefficientSum no sum can pass 64 bits and none is checked (a real stream's
// filters stay far below it); otherwise each sum runs in 64 bits and is done again in 128 when a step
// overflows, which up to twenty products of two 32-bit values can do on a damaged stream.
// The limit leaves room to add the half before the shift as well.
constexpr int64_t kSafeCoefficientSum = (INT64_MAX - (int64_t{1} << 56)) / (int64_t{1} << 31);

// One output of the unchecked filter with `taps` outputs behind it. Each output waits on the one
// before, so the rounding adds the half first (the sum has room for it) and saturation is a branch
// that is never taken on a real stream, not a select the next output would wait for.
template <int32_t Step>
int32_t uncheckedOutput(const int32_t* x, const int32_t* a, int32_t taps) {
    int64_t older = 0;
    for (int32_t k = taps; k >= 2; --k) older += static_cast<int64_t>(a[k]) * x[-k * Step];
    const int64_t last = taps >= 1 ? static_cast<int64_t>(a[1]) * x[-Step] : 0;
    const int64_t out = (static_cast<int64_t>(*x) * (1 << 24) - older - last + (1 << 23)) >> 24;
    if (out != static_cast<int32_t>(out)) [[unlikely]]
        return out < 0 ? INT32_MIN : INT32_MAX;
    return static_cast<int32_t>(out);
}

// The unchecked filter once Order outputs lie behind x: the order fixed, so the taps are unrolled.
template <int32_t Step, int32_t Order>
void uncheckedSteady(int32_t* x, int32_t n, const int32_t* a) {
    for (int32_t m = 0; m < n; ++m, x += Step) *x = uncheckedOutput<Step>(x, a, Order);
}

template <int32_t Step, size_t... Orders>
constexpr auto steadyForms(std::index_sequence<Orders...>) {
    return std::array<void (*)(int32_t*, int32_t, const int32_t*), sizeof...(Orders)>{
        &uncheckedSteady<Step, static_cast<int32_t>(Orders)>...};
}

template <int32_t Step>
void synthesisFilter(int32_t* x, int32_t n, const int32_t* a, int32_t order) {
    int64_t magnitudes = 0;
    for (int32_t k = 1; k <= order; ++k) magnitudes += a[k] < 0 ? -static_cast<int64_t>(a[k]) : a[k];
    if (magnitudes < kSafeCoefficientSum) {
        static constexpr auto kSteady = steadyForms<Step>(std::make_index_sequence<21>());
        const int32_t warmUp = std::min(order, n);
        for (int32_t m = 0; m < warmUp; ++m, x += Step) *x = uncheckedOutput<Step>(x, a, m);
        kSteady[static_cast<size_t>(order)](x, n - warmUp, a);
        return;
    }
    for (int32_t m = 0; m < n; ++m, x += Step) {
        const int32_t taps = std::min(m, order);
        int64_t acc = static_cast<int64_t>(*x) * (1 << 24);
        bool overflowed = false;
        for (int32_t k = taps; k >= 1; --k)
            overflowed |= __builtin_sub_overflow(acc, static_cast<int64_t>(a[k]) * x[-k * Step], &acc);
        if (!overflowed) {
            *x = roundedOutput(acc);
            continue;
        }
        Int128 wide = static_cast<Int128>(*x) * (1 << 24);
        for (int32_t k = 1; k <= taps; ++k) wide -= static_cast<int64_t>(a[k]) * x[-k * Step];
        *x = roundedOutput(wide);
    }
}

// The all-zero (analysis) filter, whose state is its inputs, overwritten as it goes: kept newest first.
void analysisFilter(int32_t* x, int32_t step, int32_t n, const int32_t* a, int32_t order) {
    int32_t state[20] = {};
    for (int32_t m = 0; m < n; ++m, x += step) {
        Int128 acc = static_cast<Int128>(*x) * (1 << 24);
        for (int32_t k = 0; k < order; ++k) acc += static_cast<int64_t>(a[k + 1]) * state[k];
        std::memmove(state + 1, state, sizeof(int32_t) * static_cast<size_t>(order - 1));
        state[0] = *x;
        *x = roundedOutput(acc);
    }
}

}  // namespace

// Runs the TNS filters of window w of channel j over `x`; `analysis` selects the all-zero form.
void aac_tns_window(const AacDecoder* d, const AacChannelInfo& ch, int32_t w, int32_t* x, bool analysis) {
    const AacIcsInfo& ics = ch.ics;
    const bool shortWindows = ics.window_sequence == kEightShort;
    const int32_t rate = aac_table_rate(d);
    const int32_t maxOrder = shortWindows ? 7 : (d->object_type == 1 ? 20 : 12);
    const int32_t maxBands = shortWindows ? kTnsMaxBandsShort[rate] : kTnsMaxBandsLong[rate];
    const int32_t numBands = shortWindows ? kNumSwbShort[rate] : kNumSwbLong[rate];
    const uint16_t* edge = aac_band_edges(d, ics);
    const AacTnsWindow& t = ch.tns.window[w];
    int32_t top = numBands;
    for (int32_t f = 0; f < t.n_filt; ++f) {
        const int32_t bottom = std::max(top - t.length[f], 0);
        const int32_t order = std::min<int32_t>(t.order[f], maxOrder);
        const int32_t start = edge[std::min({bottom, maxBands, static_cast<int32_t>(ics.max_sfb)})];
        const int32_t end = edge[std::min({top, maxBands, static_cast<int32_t>(ics.max_sfb)})];
        top = bottom;
        if (order == 0 || start >= end) continue;
        int32_t a[21];
        tnsFilterCoefficients(t, f, order, a);
        const int32_t n = end - start;
        if (analysis)
            analysisFilter(x + (t.direction[f] ? end - 1 : start), t.direction[f] ? -1 : 1, n, a, order);
        else if (t.direction[f])
            synthesisFilter<-1>(x + end - 1, n, a, order);
        else
            synthesisFilter<1>(x + start, n, a, order);
    }
}

void aac_temporal_noise_shaping(AacDecoder* d, int32_t channels) {
    for (int32_t j = 0; j < channels; ++j) {
        const AacChannelInfo& ch = d->ch[j];
        if (!ch.tns.present || !aac_channel_selected(d, j)) continue;
        const bool shortWindows = ch.ics.window_sequence == kEightShort;
        for (int32_t w = 0; w < (shortWindows ? 8 : 1); ++w) {
            aac_tns_window(d, ch, w, coefficients(d, j) + (shortWindows ? 128 * w : 0), false);
        }
    }
}

}  // namespace codecpack::aac
