// Coefficient masks of the frequency extension and the small permutations around them: the zero-run
// filter that turns "coefficient present" bits into "may be rebuilt" bits, half-resolution rows, the
// spreading of four group values over the band segments, the extension's channel groups made from the
// base layer's transform groups, and the half-block split and merge of a spectrum.
#pragma once

#include <cstdint>

#include "WmaDecoderContext.h"
#include "WmaFexLayout.h"

namespace codecpack::wma {

// Words of a channel's 23-word extension record used by the groups.
inline constexpr int32_t kWmaExtWordLinks = 13;   // bit c for each channel rebuilt with this one
inline constexpr int32_t kWmaExtWordGroups = 14;  // bit g for each transform group holding it
inline constexpr int32_t kWmaExtWordGroupId = 18;
inline constexpr int32_t kWmaExtWordSaved = 22;
inline constexpr int32_t kWmaExtRecordWords = 23;

// Over positions 0..count-1 of `row`: afterwards a bit is set exactly when it was clear and lies in a
// run of at least n clear bits; n = 0 inverts every bit.
void wma_fex_zero_runs(uint8_t* row, int32_t count, int32_t n);

// Half-resolution row of `count` full positions: bit k is the OR of full bits 2k and 2k+1, then the
// zero-run filter with run n over count/2 positions.
void wma_fex_half_mask(uint8_t* half, const uint8_t* full, int32_t count, int32_t n);

// Positions e(k-1)..e(k)-1 of `out` take a (plain) or a * p[k-1], for the four segments of the
// instance; `firstOut` becomes 0 and `valueOut` out[0].
void wma_fex_expand_groups(const WmaFexSegments& segments, const int32_t p[4], int32_t a, int32_t plain,
                           int32_t* out, int32_t& firstOut, int32_t& valueOut);

// A transform group whose channels are rebuilt alone: one channel, or the predefined identity.
bool wma_fex_group_is_plain(const WmaChannelGroup& group);

// Extension group ids (word 18 of each channel's record) from the base layer's `count` transform
// groups. Mode 1 numbers the groups that are not plain 0, 1, ...; modes 2 and 3 (byChannel) name each
// group after its first member channel. Groups sharing a channel merge. Returns the number of groups.
int32_t wma_fex_assign_group_ids(bool byChannel, const WmaChannelGroup* groups, int32_t count,
                                 int32_t* records, int32_t channels);

// Adds channel c's links (word 13) and transform-group bits (word 14) from the transform groups.
void wma_fex_group_bits(const WmaChannelGroup* groups, int32_t count, int32_t* records, int32_t channel);

// The perfect shuffle of n (a power of two) values: forwards a0 b0 a1 b1 ... -> a0 a1 ... b0 b1 ...,
// backwards the inverse.
void fex_deinterleave(int32_t* values, int32_t n, bool forwards);

// Half-block form in place: pairs (x, y) become ((x + y)/2, (x - y)/2), sums first, differences second.
// With an odd `rangeStartFull` the coefficient just below it is set aside in `saved` and zeroed first.
void fex_split_halves_in_place(int32_t* values, int32_t n, int32_t rangeStartFull, int32_t& saved);
// Back from the half-block form; an odd `rangeStartFull` with a nonzero `saved` (and no mirror mode)
// puts the set-aside coefficient back.
void fex_merge_halves(int32_t* values, int32_t n, int32_t rangeStartFull, int32_t saved, int32_t mirrorMode);

// A peak shape code applied to a value pair.
void fex_peak_shape(int32_t& u, int32_t& v, int32_t code);

// Converts `count` peak positions between transform sizes `from` and `to` (compared as 16-bit values).
void rescale_shorts(int32_t from, int32_t to, int16_t* list, int32_t count);

}  // namespace codecpack::wma
