// Tile header pieces of the frequency extension's first form.
#include "WmaFexTileHeader.h"

#include <algorithm>
#include <array>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexApply.h"
#include "WmaFexConfig.h"
#include "WmaFexMasks.h"
#include "WmaFexTile.h"

namespace codecpack::wma {
namespace {

// Number of bits needed to write x: 0 gives 0, 1 gives 1, 8 gives 4.
int32_t bitLength(uint32_t x) {
    int32_t n = 0;
    while (x != 0) {
        ++n;
        x >>= 1;
    }
    return n;
}

// Record words a group passes on to the channels that join it.
constexpr std::array<int32_t, 5> kGroupWords{kWmaExtWordBandListFlag, kWmaExtWordExplicitList,
                                             kWmaExtWordBandCount, kWmaExtWordBandCountAlt,
                                             kWmaExtWordMultiplierRow};

}  // namespace

int32_t wma_fex_read_start_band(WmaDecoderContext& context, int32_t n, int32_t& band) {
    band = 0;
    if (n < 1) return kWmaBadData;
    int32_t v = 0;
    if (const int32_t rc = wma_fex_read_field(context, 3, v); rc != kWmaOk) return rc;
    if (v < 7) {
        // Up to 8 bands the code is the band itself, held below n by the clamp. Above that it is n
        // * v / 8 rounded up: with n = 20, code 3 gives 67 / 8 = 8.
        const int32_t scaled = n <= 8 ? v : (n * v + 7) / 8;
        band = std::clamp(scaled, 0, n - 1);
        return kWmaOk;
    }
    // The escape divides by N/8 - 1: without at least 16 bands it cannot be decoded.
    if (n < 16) return kWmaBadData;
    // The 3-bit code reaches 7 bands, and the escape numbers the n - 7 others. For n = 20 that is
    // m = 13 and b = 4, with 16 - 13 = 3 passed on as the number of unused code values.
    const int32_t m = n - 7;
    const int32_t b = m > 1 ? bitLength(static_cast<uint32_t>(m - 1)) : 0;
    int32_t d = 0;
    if (const int32_t rc = wma_read_truncated(context, b, (1 << b) - m, &d); rc != kWmaOk) return rc;
    // Steps over the bands the 3-bit code already reaches. With n = 16 those are 0, 2, 4 up to 12
    // and the divisor is 1: d = 0 gives band 1, d = 6 gives 13, and from d = 7 on the result is d
    // + 7, so 14 and 15.
    const int32_t q = d / (n / 8 - 1);
    band = q < 7 ? d + q + 1 : d + 7;
    return kWmaOk;
}

int32_t wma_fex_read_power(WmaDecoderContext& context, int32_t& value) {
    value = 1;
    for (;;) {
        int32_t b = 0;
        if (const int32_t rc = wma_fex_read_field(context, 1, b); rc != kWmaOk) return rc;
        if (b == 0) return kWmaOk;
        value <<= 1;
        // The bits 1110 give 8. The largest value returned is 2^19, and the bound also ends the
        // loop on a long run of 1 bits before the shift can overflow.
        if (value >= (1 << 20)) return kWmaBadData;
    }
}

// Each pass lets the first channel without a group lead a new one: the layout is read straight
// into the leader's record and then copied to the channels that join. Records are filled as the
// bits arrive, so a failure leaves earlier groups in place.
int32_t wma_fex_read_groups(WmaDecoderContext& context, WmaAudioObject& audio, const int32_t* list,
                            int32_t count, int32_t allChannelsTakePart) {
    if (wma_ext(audio).fex == nullptr || audio.channelExtRecords.data() == nullptr) return kWmaBadData;
    WmaFexState& fex = *wma_ext(audio).fex;
    const int32_t B = fex.maxBands;
    const int32_t channels = static_cast<int32_t>(audio.channels);
    if (count < 0 || count > channels || count > 32 || (count > 0 && list == nullptr)) return kWmaBadData;
    for (int32_t i = 0; i < count; ++i)
        if (list[i] < 0 || list[i] >= channels) return kWmaBadData;
    // The width storage is one array cut into rows of B entries, one row per group; bounding the
    // group number by the row count keeps the row pointer below inside it.
    const int32_t rows = B > 0 ? static_cast<int32_t>(fex.config.multiplierRows.size()) / B : 0;
    auto rec = [&](int32_t ch) {
        return audio.channelExtRecords.data() + static_cast<size_t>(ch) * kWmaExtRecordWords;
    };
    // Bit i stands for position i in the list, not for a channel number, which is why the count
    // may not pass 32.
    uint32_t assigned = 0;
    int32_t left = count;
    int32_t group = 0;
    WmaFexSegments segments;
    segments.edges[4] = B;
    while (left > 0) {
        if (group >= fex.fexMaxGroups || group >= rows) return kWmaBadData;
        int32_t first = -1;
        for (int32_t i = 0; i < count && first < 0; ++i)
            if ((assigned & (1u << i)) == 0) first = i;
        int32_t* r = rec(list[first]);
        r[kWmaExtWordMultiplierRow] = group;
        if (const int32_t rc = wma_fex_read_field(context, 1, r[kWmaExtWordBandListFlag]); rc != kWmaOk)
            return rc;
        if (const int32_t rc = wma_fex_read_field(context, 1, r[kWmaExtWordExplicitList]); rc != kWmaOk)
            return rc;
        // Either layout flag widens the count field by one bit: with 4 count bits the range is 1
        // to 16 bands, or 1 to 32 with a flag set.
        const int32_t widthBits =
            fex.fexBandCountBits + ((r[kWmaExtWordBandListFlag] | r[kWmaExtWordExplicitList]) != 0 ? 1 : 0);
        int32_t bands = 0;
        if (const int32_t rc = wma_fex_read_field(context, widthBits, bands); rc != kWmaOk) return rc;
        bands += 1;
        // The count sizes the group's row of widths.
        if (bands > B) return kWmaBadData;
        if (r[kWmaExtWordExplicitList] != 0) {
            int32_t step = 0;
            if (const int32_t rc = wma_fex_read_band_step(context, step); rc != kWmaOk) return rc;
            int32_t any = 0;
            int32_t* row =
                fex.config.multiplierRows.data() + static_cast<size_t>(group) * static_cast<size_t>(B);
            if (const int32_t rc = wma_fex_read_widths(context, segments, fex.limits.multipliersB, step,
                                                       r[kWmaExtWordBandListFlag], bands, row, any);
                rc != kWmaOk)
                return rc;
            if (any == 0) return kWmaBadData;
        }
        r[kWmaExtWordBandCount] = r[kWmaExtWordBandCountAlt] = bands;
        // A single channel left over has to join, so no bit is spent on asking.
        int32_t all = 1;
        if (left != 1) {
            if (const int32_t rc = wma_fex_read_field(context, 1, all); rc != kWmaOk) return rc;
        }
        int32_t joined = 0;
        for (int32_t i = 0; i < count; ++i) {
            if ((assigned & (1u << i)) != 0) continue;
            int32_t join = 1;
            // The leader gets a join bit like the others. With three channels, all = 0 and the
            // bits 1, 0, 1, positions 0 and 2 form this group and position 1 leads the next.
            if (all == 0) {
                if (const int32_t rc = wma_fex_read_field(context, 1, join); rc != kWmaOk) return rc;
            }
            if (join == 0) continue;
            assigned |= 1u << i;
            ++joined;
            int32_t* member = rec(list[i]);
            for (int32_t w : kGroupWords) member[w] = r[w];
        }
        // A group that nobody joins would leave the count of remaining channels unchanged, so it
        // is refused.
        if (joined == 0 || joined > left) return kWmaBadData;
        left -= joined;
        ++group;
    }
    if (allChannelsTakePart != 0 && count > 0) {
        // When all channels take part, the first listed channel's layout replaces whatever the
        // other records hold, including those of channels that are not in the list.
        const int32_t* r = rec(list[0]);
        for (int32_t ch = 0; ch < channels; ++ch)
            for (int32_t w : kGroupWords) rec(ch)[w] = r[w];
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
