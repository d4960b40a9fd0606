// Direct lookups for the version-3 coefficient codes: one table read decodes a whole vector code
// with its signs, or one or two run-level symbols with their signs, from the next bits of the
// stream. They are derived from the decoder's code tables (any complete code in the walker's layout)
// and only shorten the common codes: an entry that does not fit its width is left empty, and the
// decoder then walks the code table as before. The built-in codes' lookups are made once per
// process.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaCodeTable;

// A four-value code and the sign bits of its non-zero values (1 positive), `length` bits in all
// (0: not in the lookup: a longer code, a code with its signs longer than the width, or the escape).
// `lead`/`inner`/`trail` are the zero runs the vector makes: before its first non-zero value, the
// longest between two, after its last (an all-zero vector has lead = trail = 4).
struct WmaProVectorEntry {
    int8_t values[4];
    uint8_t length;
    uint8_t lead;
    uint8_t inner;
    uint8_t trail;
};

inline constexpr int kWmaProVectorLookupBits = 10;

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

// Fills 2^kWmaProVectorLookupBits entries from a four-value code (symbols below 126 are vectors of
// the magnitudes in kWmaFourValueMagnitudes).
void wma_pro_build_vector_lookup(const WmaCodeTable& code, WmaProVectorEntry* entries);
// Fills 2^kWmaProRunLevelLookupBits entries from a run-level code.
void wma_pro_build_runlevel_lookup(const WmaCodeTable& code, WmaProRunLevelEntry* entries);
// Fills 2^kWmaProPairLookupBits entries from a two-value code (symbols below 136 are pairs of the
// magnitudes in kWmaTwoValueMagnitudes).
void wma_pro_build_pair_lookup(const WmaCodeTable& code, uint16_t* entries);

// The lookups of the built-in codes; null for any other table (a stand-in set walks its codes).
const WmaProVectorEntry* wma_pro_vector_lookup(const WmaCodeTable* code);
const WmaProRunLevelEntry* wma_pro_runlevel_lookup(const WmaCodeTable* code);
const uint16_t* wma_pro_pair_lookup(const WmaCodeTable* code);

}  // namespace codecpack::wma
