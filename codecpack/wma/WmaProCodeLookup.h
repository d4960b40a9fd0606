// Direct lookups for the version-3 coefficient codes: one table read decodes a whole vector code, a
// pair code, or one or two run-level symbols with their signs, from the next bits of the stream. They are
// derived from the decoder's code tables (any complete code in the walker's layout) and only shorten the
// common codes: an entry that does not fit its width is left empty, and the decoder then walks the code table
// as before. The built-in codes' lookups are made once per process.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaCodeTable;

// A four-value code without its signs: the magnitudes in bits 0..15 (the first in the top nibble,
// as kWmaFourValueMagnitudes packs them), the code's length in bits 16..20 and its kind in bits
// 24..25: 0 not in the lookup (a longer code), 1 a vector, 2 the escape to pair codes.
inline constexpr int kWmaProVectorLookupBits = 11;
inline constexpr uint32_t kWmaProVectorKindValues = 1;
inline constexpr uint32_t kWmaProVectorKindEscape = 2;

struct WmaProVectorLookup {
    uint32_t entries[1 << kWmaProVectorLookupBits];
    uint32_t escapeLength;  // the escape code's length (0 when it does not fit the lookup)
};

// One or two run-level pairs, each code followed by its sign: `count` pairs (0: not in the lookup),
// the first `firstLength` bits long, both `length` bits long; levels carry their signs.
struct WmaProRunLevelEntry {
    uint8_t count;
    uint8_t firstLength;
    uint8_t length;
    uint8_t runs[2];
    int8_t levels[2];
    uint8_t unused;
};

inline constexpr int kWmaProRunLevelLookupBits = 11;

// A two-value code: its length in bits 8..12, the magnitudes in bits 4..7 and 0..3 (0: not in the
// lookup: a longer code or the escape). Signs come after the whole vector, not here.
inline constexpr int kWmaProPairLookupBits = 10;

// A whole vector from one read: a four-value code, or the escape followed by two pair codes, when the
// code (escape and pairs together) fits the index. The magnitudes in bits 0..15 (the first in the top
// nibble), the code's length in bits 16..20, the count of non-zero values (the signs that follow the
// code) in bits 21..23, and the vector's zero runs: before its first non-zero value in bits 24..26,
// after its last in bits 27..29 (both 4 for four zeros), the longest between two in bits 30..31. 0 when
// the vector's code does not fit (the decoder then reads it by parts).
inline constexpr int kWmaProWholeVectorBits = 12;

// Fills 2^kWmaProWholeVectorBits entries from a four-value code and a two-value code.
void wma_pro_build_whole_vector_lookup(const WmaCodeTable& four, const WmaCodeTable& two, uint32_t* entries);

// Fills the lookup from a four-value code (symbols below 126 are vectors of the magnitudes in
// kWmaFourValueMagnitudes, 126 the escape).
void wma_pro_build_vector_lookup(const WmaCodeTable& code, WmaProVectorLookup& lookup);
// Fills 2^kWmaProRunLevelLookupBits entries from a run-level code.
void wma_pro_build_runlevel_lookup(const WmaCodeTable& code, WmaProRunLevelEntry* entries);
// Fills 2^kWmaProPairLookupBits entries from a two-value code (symbols below 136 are pairs of the
// magnitudes in kWmaTwoValueMagnitudes).
void wma_pro_build_pair_lookup(const WmaCodeTable& code, uint16_t* entries);

// The lookups of the built-in codes; null for any other table (a stand-in set walks its codes).
const WmaProVectorLookup* wma_pro_vector_lookup(const WmaCodeTable* code);
const WmaProRunLevelEntry* wma_pro_runlevel_lookup(const WmaCodeTable* code);
const uint16_t* wma_pro_pair_lookup(const WmaCodeTable* code);
// Null unless both codes are the built-in ones.
const uint32_t* wma_pro_whole_vector_lookup(const WmaCodeTable* four, const WmaCodeTable* two);

}  // namespace codecpack::wma
