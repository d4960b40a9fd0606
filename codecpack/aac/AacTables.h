// Constant tables of the AAC decoder. The numbers come from codecpack/aac/tables/*.json; the C++
// definitions are generated at build time (AacTables.cpp in the build tree).
#pragma once

#include <cstdint>

namespace codecpack::aac {

// Sampling frequency by rate index 0..11.
extern const int32_t kAacRates[12];
// Scale-factor band edges by rate index, padded with the window length past the last band.
extern const uint16_t kSwbLong[12][52];
extern const uint16_t kSwbShort[12][16];
// Band counts and the highest band Main prediction reaches, by rate index.
inline constexpr uint8_t kNumSwbLong[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
inline constexpr uint8_t kNumSwbShort[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
inline constexpr uint8_t kMaxPredSfb[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};

// Multi-level Huffman lookup tables (entry format in gen_aac_tables.py): index 1..11 for the
// spectral codebooks, slot 0 unused.
extern const uint16_t* const kSpectralBooks[12];
extern const uint16_t kHuffScalefactor[];

// Longest codeword of each spectral codebook (bits peeked per walk), index 1..11.
inline constexpr uint8_t kSpectralPeekBits[12] = {0, 11, 9, 16, 12, 13, 11, 12, 10, 15, 12, 12};
inline constexpr uint8_t kScalefactorPeekBits = 19;

}  // namespace codecpack::aac

namespace codecpack::aac {

// TNS reflection coefficients, Q31: [coef_res * 2 + coef_compress][raw field].
extern const int32_t kTnsCoefQ31[4][16];
// TNS_MAX_BANDS by rate index, long and short windows.
inline constexpr uint8_t kTnsMaxBandsLong[12] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
inline constexpr uint8_t kTnsMaxBandsShort[12] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};

}  // namespace codecpack::aac
