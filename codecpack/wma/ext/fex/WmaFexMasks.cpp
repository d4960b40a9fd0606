// Frequency-extension masks, group ids and half blocks.
#include "WmaFexMasks.h"

#include <algorithm>
#include <utility>

namespace codecpack::wma {
namespace {

// Holds the bit, integer and record operations the frequency extension is built on.
// wma_fex_zero_runs turns a row of nonzero flags into a row of zero runs, and wma_fex_half_mask
// does the same at half resolution. Two functions write channel grouping into per-channel records,
// both treating plain groups apart. fex_split_halves_in_place and fex_merge_halves form a pair
// around fex_deinterleave, with the value saved by the first handed to the second. The functions
// keep no state of their own and work in the caller's arrays.
bool bitAt(const uint8_t* row, int32_t i) { return ((row[i >> 3] >> (i & 7)) & 1) != 0; }
void setBit(uint8_t* row, int32_t i, bool on) {
    const auto m = static_cast<uint8_t>(1u << (i & 7));
    if (on)
        row[i >> 3] |= m;
    else
        row[i >> 3] &= static_cast<uint8_t>(~m);
}

int32_t& word(int32_t* records, int32_t channel, int32_t w) {
    return records[channel * kWmaExtRecordWords + w];
}

int32_t channelsOf(const WmaChannelGroup& g, int32_t channels, int32_t* out) {
    int32_t n = 0;
    // Channels are listed in ascending order; wma_fex_assign_group_ids relies on this when it
    // takes the first member as the id.
    for (int32_t c = 0; c < std::min(channels, kWmaMaxCodedChannels); ++c)
        if (g.membership[c] != 0) out[n++] = c;
    return n;
}

}  // namespace

// Rewrites the row in place: a bit ends up set only where it lies in a run of at least n clear
// bits. The row 1 0 0 0 1 0 with n = 3 becomes 0 1 1 1 0 0. The meaning of the bits flips, so a
// second pass over the result does not reproduce it.
void wma_fex_zero_runs(uint8_t* row, int32_t count, int32_t n) {
    if (n <= 0) {
        // With no minimum run, every clear position counts, which is a plain inversion.
        for (int32_t i = 0; i < count; ++i) setBit(row, i, !bitAt(row, i));
        return;
    }
    int32_t k = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (bitAt(row, i)) {
            setBit(row, i, false);
            k = 0;
            continue;
        }
        ++k;
        // The run has just reached n, so its earlier positions, written as 0 while it was too
        // short, are set now. These lie behind i, so no unread input is touched.
        if (k == n)
            for (int32_t j = i - n + 1; j < i; ++j) setBit(row, j, true);
        setBit(row, i, k >= n);
    }
}

void wma_fex_half_mask(uint8_t* half, const uint8_t* full, int32_t count, int32_t n) {
    // Sixteen full positions make one half byte, and a half bit is set if either position of its
    // pair is. The count should be a multiple of 16, as the filter below covers count / 2 bits
    // while only whole bytes are written here.
    for (int32_t b = 0; b < count / 16; ++b) {
        const uint32_t pair =
            static_cast<uint32_t>(full[2 * b]) | (static_cast<uint32_t>(full[2 * b + 1]) << 8);
        uint8_t out = 0;
        for (int k = 0; k < 8; ++k)
            if (((pair >> (2 * k)) & 3u) != 0) out = static_cast<uint8_t>(out | (1u << k));
        half[b] = out;
    }
    wma_fex_zero_runs(half, count / 2, n);
}

void wma_fex_expand_groups(const WmaFexSegments& segments, const int32_t p[4], int32_t a, int32_t plain,
                           int32_t* out, int32_t& firstOut, int32_t& valueOut) {
    for (size_t k = 1; k <= 4; ++k)
        for (int32_t i = segments.edges[k - 1]; i < segments.edges[k]; ++i)
            out[i] = plain != 0 ? a : static_cast<int32_t>(static_cast<int64_t>(a) * p[k - 1]);
    firstOut = 0;
    valueOut = out[0];
}

bool wma_fex_group_is_plain(const WmaChannelGroup& group) {
    return group.groupChannelCount == 1 || (group.predefined == 1 && group.transformType == 2);
}

// Channels joined directly or through a shared channel end up with one id. Groups {0, 1}, {2, 3}
// and {1, 2} first give ids 0, 0, 1, 1, and the third group then turns them all into 0.
int32_t wma_fex_assign_group_ids(bool byChannel, const WmaChannelGroup* groups, int32_t count,
                                 int32_t* records, int32_t channels) {
    channels = std::min(channels, kWmaMaxCodedChannels);
    for (int32_t c = 0; c < channels; ++c) word(records, c, kWmaExtWordGroupId) = -1;
    int32_t made = 0;
    int32_t members[kWmaMaxCodedChannels];
    for (int32_t g = 0; g < count; ++g) {
        if (!byChannel && wma_fex_group_is_plain(groups[g])) continue;
        const int32_t n = channelsOf(groups[g], channels, members);
        if (n == 0) continue;
        int32_t id = -1;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t held = word(records, members[i], kWmaExtWordGroupId);
            // The lowest id already held by a member wins, so a group that touches earlier ones
            // hands out no new id.
            if (held != -1 && (id == -1 || held < id)) id = held;
        }
        if (id == -1) {
            id = byChannel ? members[0] : made;
            ++made;
        }
        for (int32_t i = 0; i < n; ++i) {
            const int32_t held = word(records, members[i], kWmaExtWordGroupId);
            if (held != -1 && held != id)
                for (int32_t c = 0; c < channels; ++c)
                    if (word(records, c, kWmaExtWordGroupId) == held)
                        word(records, c, kWmaExtWordGroupId) = id;
            word(records, members[i], kWmaExtWordGroupId) = id;
        }
    }
    // This counts the ids handed out and is not lowered by merges: the three groups above return 2
    // though one id remains.
    return made;
}

// Bits are only added, so the two words must be cleared before the first call. For channel 0 in a
// group 1 made of channels 0 and 2, Links gains 5 and Groups gains 2; a plain group adds just the
// channel's own link bit.
void wma_fex_group_bits(const WmaChannelGroup* groups, int32_t count, int32_t* records, int32_t channel) {
    if (channel < 0 || channel >= kWmaMaxCodedChannels) return;
    for (int32_t g = 0; g < count; ++g) {
        if (groups[g].membership[channel] == 0) continue;
        if (wma_fex_group_is_plain(groups[g])) {
            word(records, channel, kWmaExtWordLinks) |= static_cast<int32_t>(1u << channel);
            continue;
        }
        for (int32_t c = 0; c < kWmaMaxCodedChannels; ++c)
            if (groups[g].membership[c] != 0)
                word(records, channel, kWmaExtWordLinks) |= static_cast<int32_t>(1u << c);
        word(records, channel, kWmaExtWordGroups) |= static_cast<int32_t>(1u << (g % 32));
    }
}

void fex_deinterleave(int32_t* values, int32_t n, bool forwards) {
    // The quarter swaps work only for a power of two of at least 4; other lengths leave the array
    // as it is.
    if (n < 4 || (n & (n - 1)) != 0) return;
    int stages = 0;
    while ((1 << (stages + 2)) <= n) ++stages;  // stages j = 0 .. log2(n) - 2
    for (int s = 0; s < stages; ++s) {
        // Forwards moves even positions to the first half and odd ones to the second: 0..7 becomes
        // 0 2 1 3 4 6 5 7, then 0 2 4 6 1 3 5 7. Each swap is its own inverse, so running the
        // stages in reverse order restores the interleaving.
        const int j = forwards ? s : stages - 1 - s;
        const int32_t block = 4 << j;
        const int32_t quarter = block / 4;
        for (int32_t b = 0; b < n; b += block)
            std::swap_ranges(values + b + quarter, values + b + 2 * quarter, values + b + 2 * quarter);
    }
}

void fex_split_halves_in_place(int32_t* values, int32_t n, int32_t rangeStartFull, int32_t& saved) {
    // An odd range start falls in the middle of a pair. The value just below it is set aside and
    // zeroed, so that it does not leak into the pair's sum and difference. In other cases saved is
    // left untouched.
    if ((rangeStartFull & 1) != 0 && rangeStartFull - 1 < n && rangeStartFull >= 1) {
        saved = values[rangeStartFull - 1];
        values[rangeStartFull - 1] = 0;
    }
    for (int32_t k = 0; k + 1 < n; k += 2) {
        const int64_t x = values[k];
        const int64_t y = values[k + 1];
        // The halving truncates towards zero, so an odd sum loses a unit: 7 and 4 become 5 and 1,
        // and merging gives 6 and 4. The 64-bit operands keep the sum from overflowing.
        values[k] = static_cast<int32_t>((x + y) / 2);
        values[k + 1] = static_cast<int32_t>((x - y) / 2);
    }
    fex_deinterleave(values, n, true);
}

void fex_merge_halves(int32_t* values, int32_t n, int32_t rangeStartFull, int32_t saved, int32_t mirrorMode) {
    const int32_t h = n / 2;
    for (int32_t k = 0; k < h; ++k) {
        const int64_t s = values[k];
        const int64_t d = values[h + k];
        // No halving is needed here, as the split already did it. Going through uint32_t makes a
        // result beyond 32 bits wrap.
        values[k] = static_cast<int32_t>(static_cast<uint32_t>(s + d));
        values[h + k] = static_cast<int32_t>(static_cast<uint32_t>(s - d));
    }
    fex_deinterleave(values, n, false);
    // The value set aside by the split replaces whatever the merge computed there, but only if it
    // is nonzero and mirrorMode is 0.
    if ((rangeStartFull & 1) != 0 && saved != 0 && mirrorMode == 0 && rangeStartFull >= 1 &&
        rangeStartFull - 1 < n)
        values[rangeStartFull - 1] = saved;
}

void fex_peak_shape(int32_t& u, int32_t& v, int32_t code) {
    switch (code) {
        case 1:
            v = -v;
            break;
        case 2:
            // Negates and halves in one step, truncating towards zero: 5 becomes -2.
            u = u / -2;
            break;
        case 3:
            v = v / -2;
            break;
        case 4:
            break;
        case 5:
            u = u / 2;
            break;
        case 6:
            v = v / 2;
            break;
        // Any other code, 0 included, keeps u and drops v.
        default:
            v = 0;
            break;
    }
}

void rescale_shorts(int32_t from, int32_t to, int16_t* list, int32_t count) {
    const auto f = static_cast<int16_t>(from);
    const auto t = static_cast<int16_t>(to);
    if (f == t || f <= 0 || t <= 0) return;
    for (int32_t i = 0; i < count; ++i) {
        // The ratio is a whole-number quotient, so the scaling is exact only if one size is a
        // multiple of the other. From 2048 to 512 an entry of 300 becomes 75, and back again 300;
        // from 100 to 60 the quotient is 1 and nothing changes.
        if (t < f)
            list[i] = static_cast<int16_t>(list[i] / (f / t));
        else
            list[i] = static_cast<int16_t>(list[i] * (t / f));
    }
}

}  // namespace codecpack::wma
