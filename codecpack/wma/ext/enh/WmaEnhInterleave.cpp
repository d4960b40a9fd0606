// The interleaved order of the enhancement layer's coefficients and the peak order's parameters.
#include "WmaEnhInterleave.h"

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhCoefficients.h"
#include "WmaExtension.h"
#include "WmaFexValues.h"
#include "WmaFraction.h"

namespace codecpack::wma {
namespace {

int32_t enhInterleaveLog2Floor(int32_t v) { return wma_bit_length(static_cast<uint32_t>(v)); }

// n bits of the second reader (0 bits read nothing); a shortage there is damaged data.
int32_t take(WmaDecoderContext& context, int32_t n, int32_t* value) {
    if (!context.secondBitReader) return kWmaBadData;
    uint32_t v = 0;
    // Callers pass a width of 0 when the bound of a field is 1 or less; the field is then 0 and
    // the reader does not move.
    if (n > 0) {
        const int32_t rc = wma_bits_get(*context.secondBitReader, n, &v);
        if (rc != kWmaOk) return rc == kWmaNoMoreData ? kWmaBadData : rc;
    }
    *value = static_cast<int32_t>(v);
    return kWmaOk;
}

// The distance between group starts in eighths of a coefficient: period 20 with fraction 4 gives
// 164, or 20.5 coefficients.
int32_t groupStep(const WmaExtChannel& part) { return part.interleaveFraction + 8 * part.interleavePeriod; }

}  // namespace

// The reads must keep this order, because the width of the last group's field depends on the
// period and fraction read before it. Fields are stored as they arrive, so a failure part way
// leaves the part partly updated.
int32_t wma_read_interleave_params(WmaDecoderContext& context, const WmaChannelState& channel,
                                   WmaExtChannel& part) {
    const int32_t n = channel.subframeSize;
    if (n < 16 || n > kWmaEnhMaxOrder) return kWmaBadData;
    int32_t v = 0;
    if (const int32_t rc = take(context, enhInterleaveLog2Floor(n / 16), &v); rc != kWmaOk) return rc;
    const int32_t period = v + 1;
    // Both bounds together reject subframes below 128 coefficients; at exactly 128 the only valid
    // period is 8.
    if (period < 8 || period > n / 16) return kWmaBadData;
    part.interleavePeriod = period;
    if (const int32_t rc = take(context, 3, &part.interleaveFraction); rc != kWmaOk) return rc;
    // Whole steps that fit in the subframe: n = 2048 with step 164 gives 16384 / 164 = 99, the
    // highest last group accepted.
    const int32_t e = n * 8 / groupStep(part);
    if (const int32_t rc = take(context, 3, &part.interleaveFirst); rc != kWmaOk) return rc;
    if (const int32_t rc = take(context, e > 1 ? wma_fex_ceil_log2(e) : 0, &part.interleaveLast);
        rc != kWmaOk)
        return rc;
    // A first group past the last would visit positions twice and make the order longer than the
    // subframe.
    if (part.interleaveLast > e || part.interleaveFirst > 8 || part.interleaveFirst > part.interleaveLast)
        return kWmaBadData;
    return take(context, 2, &part.interleaveWidth);
}

int32_t wma_enh_interleave_starts(const WmaExtChannel& part, int32_t n, int16_t* starts, int32_t room) {
    const int64_t step = groupStep(part);
    if (step <= 0) return 0;
    int32_t count = 0;
    // Starting at 4 eighths rounds each start to the nearest coefficient: with step 164 and width
    // 2, the second start is 168 / 8 - 2 = 19.
    int64_t g = 4;
    for (int32_t i = 0; i < n / 8 && count < room; ++i, g += step) {
        int64_t s = g / 8 - part.interleaveWidth;
        if (s < 0) s = 0;
        if (s >= n) break;
        starts[count++] = static_cast<int16_t>(s);
    }
    return count;
}

// Positions before the first group and from the last start on keep their natural order. Between
// them, the first round takes width + 1 positions of each group and later rounds take one. Starts
// 0, 7, 15 with width 1, first 0 and last 2 give 0, 1, 7, 8, 2, 9, 3, 10, 4, 11, 5, 12, 6, 13, 14,
// then 15 onwards.
int32_t wma_enh_interleave_order(const WmaExtChannel& part, int32_t n, int16_t* order) {
    if (n <= 0 || n > kWmaEnhMaxOrder) return kWmaBadData;
    int16_t starts[kWmaEnhMaxOrder / 8];
    const int32_t count = wma_enh_interleave_starts(part, n, starts, kWmaEnhMaxOrder / 8);
    const int32_t first = part.interleaveFirst;
    const int32_t last = part.interleaveLast;
    if (first < 0 || first > last || count < last + 1) return kWmaBadData;
    int32_t at = 0;
    for (int32_t p = 0; p < starts[first]; ++p) order[at++] = static_cast<int16_t>(p);
    int32_t next[kWmaEnhMaxOrder / 8];
    for (int32_t k = first; k < last; ++k) next[k] = starts[k];
    const int32_t w = part.interleaveWidth;
    while (at < starts[last]) {
        const int32_t before = at;
        for (int32_t k = first; k < last; ++k) {
            const int32_t end = starts[k + 1];
            // Groups can differ in length through rounding and clamping, so a finished one sits
            // out the remaining rounds.
            if (next[k] >= end) continue;
            order[at++] = static_cast<int16_t>(next[k]++);
            while (next[k] < end && next[k] <= starts[k] + w) order[at++] = static_cast<int16_t>(next[k]++);
        }
        if (at == before) return kWmaBadData;  // the starts do not rise: no order
    }
    for (int32_t p = starts[last]; p < n; ++p) order[at++] = static_cast<int16_t>(p);
    return at == n ? kWmaOk : kWmaBadData;
}

int32_t wma_place_interleaved(WmaDecoderContext& context, WmaChannelState& channel, WmaExtChannel& part,
                              int32_t startIndex) {
    if (!context.audio || startIndex < 0) return kWmaInvalidArg;
    WmaAudioObject& audio = *context.audio;
    const int32_t n = channel.subframeSize;
    int16_t order[kWmaEnhMaxOrder];
    if (const int32_t rc = wma_enh_interleave_order(part, n, order); rc != kWmaOk) return rc;
    const int64_t high = audio.highCutoff;
    // A derived channel's symbols are still read, which keeps the bit reader in step, but their
    // values are dropped.
    int32_t* out = channel.derivedChannel != 0 ? nullptr : part.extensionCoefficients;
    int64_t p = audio.sampleIndex;
    for (;;) {
        int32_t value = 0;
        bool done = false;
        if (const int32_t rc = wma_enh_next_value(context, channel, &value, &done); rc != kWmaOk) return rc;
        // p counts in coded order and carries on from sampleIndex; order[p] turns it into a
        // position in the subframe.
        p += static_cast<int64_t>(audio.symbolRun) + 1;
        if (out != nullptr && p <= high - 1 && p < n) {
            const int64_t at = startIndex + static_cast<int64_t>(order[p]);
            if (order[p] <= high - startIndex - 1 && at < n) out[at] = value;
        }
        audio.sampleIndex = static_cast<int32_t>(p < high + 1 ? p : high + 1);
        if (p >= high - 1 || done) break;
    }
    // With a cutoff of 100, index 99 is the last that can be stored, a run landing on 100 ends the
    // loop without a value, and 101 or more is damaged data.
    return p > high ? kWmaBadData : kWmaOk;
}

int32_t wma_read_peak_params(WmaDecoderContext& context, const WmaChannelState& channel,
                             WmaExtChannel& part) {
    const int32_t n = channel.subframeSize;
    if (n < 16) return kWmaBadData;
    int32_t v = 0;
    if (const int32_t rc = take(context, enhInterleaveLog2Floor(n / 8), &v); rc != kWmaOk) return rc;
    part.peakPosition = v + 1;
    // The start is coded against half the peak position; a half of 1 or less takes no bits and
    // leaves the start at 0.
    const int32_t half = part.peakPosition / 2;
    if (const int32_t rc = take(context, half > 1 ? wma_fex_ceil_log2(half) : 0, &part.peakStart);
        rc != kWmaOk)
        return rc;
    return kWmaOk;
}

}  // namespace codecpack::wma
