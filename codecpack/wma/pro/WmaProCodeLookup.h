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

// The whole-vector entries laid out for the decoding loop, whose chain from one vector to the next
// is then a lookup and one shift: the magnitudes in bits 0..15 (the first in the top nibble), which
// values are not zero in bits 16..19 (bit 3 - i for value i), the code's length in bits 20..24 and
// the bits the vector takes with its signs in bits 27..31. 0 where the whole-vector entry is 0.
inline constexpr uint32_t kWmaProStepMagnitudes = 0xFFFFu;
inline constexpr int kWmaProStepNonZeroShift = 16;
inline constexpr int kWmaProStepCodeShift = 20;
inline constexpr int kWmaProStepTakenShift = 27;
void wma_pro_build_vector_steps(const uint32_t* whole, uint32_t* steps);
// The vector steps in half the room, since the loop reads them cold after every transform: each
// entry holds the bits the vector takes with its signs (bits 11..15) and where its step is among the
// distinct steps (bits 0..10); the loop's chain needs only the first, the values come from the
// second. 0 where the step is 0 (distinct step 0 is the 0 step).
inline constexpr int kWmaProCompactStepBits = 11;
inline constexpr uint32_t kWmaProCompactStepMask = (1u << kWmaProCompactStepBits) - 1;
struct WmaProCompactVectorSteps {
    uint16_t entries[1 << kWmaProWholeVectorBits];
    uint32_t distinct[1 << kWmaProCompactStepBits];
    int32_t distinctCount;
};
// False (the entries all 0) when the steps have more distinct values than the entries can point to.
bool wma_pro_build_compact_vector_steps(const uint32_t* steps, WmaProCompactVectorSteps& compact);

// A run-level lookup entry as the decoding loop takes it: positions are counted from the one before
// the entry's first value, and a single pair is written as if it were both values of a double one.
struct WmaProRunLevelStep {
    uint8_t length;     // bits taken, signs included; 0: not in the lookup
    uint8_t firstStep;  // the first value's position (its run + 1)
    uint16_t lastStep;  // the last value's position (the first's again for a single pair)
    int8_t firstLevel;  // the values, signed
    int8_t lastLevel;
    uint8_t unused[2];
};
void wma_pro_build_runlevel_steps(const WmaProRunLevelEntry* entries, WmaProRunLevelStep* steps);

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
const uint32_t* wma_pro_vector_steps(const WmaCodeTable* four, const WmaCodeTable* two);
// Null unless both codes are the built-in ones and their steps fit the compact form.
const WmaProCompactVectorSteps* wma_pro_compact_vector_steps(const WmaCodeTable* four,
                                                             const WmaCodeTable* two);
const WmaProRunLevelStep* wma_pro_runlevel_steps(const WmaCodeTable* code);

}  // namespace codecpack::wma
