// Scale values of the frequency extension: one value per band of each band group of a channel, coded by
// the plain coder or the run-length coder, turned into the band gains the rebuild meets; and the extra
// gains of mixed bands. The code tables come from the decoder's table set (none in the production set:
// without them every read is refused as damaged data).
#pragma once

#include <cstdint>

#include "WmaFraction.h"

namespace codecpack::wma {

struct WmaBitReader;
struct WmaFexCodeTables;
struct WmaDecoderContext;
struct WmaChannelState;

// Group modes: how a group's values are coded.
inline constexpr int32_t kWmaFexGroupFirstTable = 0;
inline constexpr int32_t kWmaFexGroupFirstValue = 1;  // an absolute first value, then the first table
inline constexpr int32_t kWmaFexGroupSecondTable = 2;
inline constexpr int32_t kWmaFexGroupNotCoded = 3;  // values 0x7FFF
inline constexpr int32_t kWmaFexGroupOffset = 4;
inline constexpr int32_t kWmaFexGroupNegated = 5;
inline constexpr int32_t kWmaFexMaxValueGroups = 32;

// One channel's scale values being read: the groups (count and sizes), the coder's switches, and the
// decoded values, group after group in group order (group g at the sum of the sizes before it).
struct WmaFexScaleValues {
    int32_t groupCount = 1;
    int32_t groupSizes[kWmaFexMaxValueGroups] = {};
    int32_t capacity = 0;    // room of `values` (maxBands x groups)
    int32_t tileFlag = 0;    // tile values: groups are negated or start with a first value
    int32_t offsetMode = 0;  // every group is an offset group
    int32_t runLength = 0;   // the run-length coder, else the plain one
    int32_t* values = nullptr;
    int32_t* scratch = nullptr;  // `capacity` words the run-length coder sorts its classes in
    // Out.
    int32_t modes[kWmaFexMaxValueGroups] = {};
    int32_t firstValuesFlag = 0;
    int32_t valueOffset = 0;
};

// Run and value of an escaped run-length symbol: run = the sum of 4-bit fields up to the first below 15,
// value = 1 + the sum of 3-bit fields up to the first below 7. E_FAIL for a value of 32768 or more.
int32_t wma_fex_read_run_escape(WmaBitReader& reader, int32_t& run, int32_t& value);

// Appends the low bit of each of `count` values to a stream of 32-bit words, most significant bit first;
// `word` and `position` (bits used in the current word) carry over. Returns the words completed.
int32_t wma_pack_bits(const int32_t* values, int32_t count, uint32_t& word, int32_t& position,
                      uint32_t* output, int32_t capacity);

// Reads the group modes and every group's values with the coder `s.runLength` selects. 0, 0x80040002
// for missing bits, a failed code walk, values past the array or a missing table; E_FAIL for a group mode
// the coder cannot code or an escaped value of 32768 or more.
int32_t wma_fex_read_scale_values(WmaBitReader& reader, const WmaFexCodeTables* tables, WmaFexScaleValues& s);

// Base frames: turns decoded values of `count` bands into gain indexes and gains. Cumulative from
// `start` (0 with first values, else the channel's base index), each running sum stored back and mapped
// through the decibel table; or, with offsets against a reference channel, each value mapped and
// multiplied by the reference's gain, its index the reference's plus the value.
void wma_fex_values_to_gains(int32_t* values, int32_t count, int32_t start, int32_t step,
                             int32_t gainFracAdjust, WmaFraction* gains);
void wma_fex_offsets_to_gains(int32_t* values, int32_t count, const int32_t* referenceValues,
                              const WmaFraction* referenceGains, int32_t step, int32_t gainFracAdjust,
                              WmaFraction* gains);

// Base frames: the scale values of channel `channel` at position `position` of the tile's channel list
// (one group of `fex.bandCount` values), read with the coder of `valueCodingMode` (1 plain, 3
// run-length, else E_FAIL) from the context's second reader and the table set's frequency-extension
// codes, into the channel's gain indexes and gains: cumulative, or from position 1 on, when the stream
// says so, as offsets against `reference`. Sets `fex.firstValuesFlag`.
int32_t wma_fex_scale_values(WmaDecoderContext& context, WmaChannelState& channel,
                             const WmaChannelState* reference, int32_t position, int32_t valueCodingMode,
                             int32_t step);

// The extra gain of a mixed band: a symbol of the extra-gain code less 16, plus the band's scale value
// off the tile path, in `step` dB steps. {0, 0} and 0x80040002 for missing bits or no table.
int32_t wma_fex_read_extra_gain(WmaBitReader& reader, const WmaFexCodeTables* tables, int32_t fromBase,
                                int32_t scaleValue, int32_t step, int32_t gainFracAdjust, WmaFraction& gain);
// The tile path's gain of a measured-copy band: read only with band modes on, mode 4 and the tile set's
// extra flag; else {0, 0}.
int32_t wma_fex_read_tile_gain(WmaBitReader& reader, const WmaFexCodeTables* tables, int32_t fromBase,
                               int32_t bandModesOn, int32_t bandMode, int32_t extraFlag, int32_t step,
                               int32_t gainFracAdjust, WmaFraction& gain);

}  // namespace codecpack::wma
