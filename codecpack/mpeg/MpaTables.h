// Constant tables of the MPEG audio decoder. The definitions are generated at build time by
// tables/gen_mpa_tables.py from the standards' numbers (tables/*.json) and the formulas stated there.
#pragma once

#include <cstdint>

namespace codecpack::mpeg {

// Layer III scale-factor bands of one sample rate: widths of the 22 long and 13 short bands, and for
// mixed blocks the count of long bands (up to line 36) and the short-band widths that follow them.
struct MpaBandTable {
    uint8_t longWidth[22];
    uint8_t shortWidth[13];
    uint8_t mixedLongBands;
    uint8_t mixedShortBands;
    uint8_t mixedShortWidth[13];
};

// One big-value Huffman table: the 16-bit lookup array (null for the unused tables 4 and 14), the
// linbits of the escape value 15 and the width of the first lookup.
struct MpaHuffDesc {
    const uint16_t* code;
    uint8_t linbits;
    uint8_t firstBits;
};

// Layer II quantisation class: levels, bits per sample when grouped (0 = not grouped), bits of one
// codeword, factor C and offset D (both with 28 fraction bits).
struct MpaQuantClass {
    int32_t levels;
    int32_t groupedBits;
    int32_t codeBits;
    int32_t c;
    int32_t d;
};

extern const uint16_t kBitRateKbps[6 * 16];      // rows: MPEG-1 I, II, III; MPEG-2 I, II, III
extern const int32_t kSampleRates[9];            // by rate index
extern const MpaBandTable kBands[9];             // by rate index
extern const uint8_t kSlen[16 * 2];              // MPEG-1 scalefac_compress -> slen1, slen2
extern const uint8_t kLsfBandCounts[6 * 3 * 4];  // [case][block kind][partition]
extern const int32_t kAliasCs[8];                // Q31
extern const int32_t kAliasCa[8];                // Q31
extern const MpaHuffDesc kHuffBig[32];
extern const uint16_t kHuffCount1A[];
extern const uint16_t kHuffCount1B[];
extern const uint32_t kPow43[8207];          // mantissa << 5 | exponent
extern const int32_t kSynthWindow[16 * 32];  // D * 2^14 per tap, 32 output samples each
extern const int32_t kSynthWindowAbsSum;     // the largest sum of |window| over one output's 16 taps
extern const int32_t
    kDctIv16[16 * 16];  // Q31 cosines of the odd halves of the 32-point transform, [input][output]
extern const int32_t kDctIv8[8 * 8];
extern const int32_t kDctIv4[4 * 4];
extern const int32_t kDctIv2[2 * 2];
extern const int32_t kImdct36[18 * 18];         // Q27, [input][output 9..26]
extern const int32_t kImdct12[6 * 6];           // Q27, [input][output 3..8]
extern const int32_t kImdctWindowLong[3 * 36];  // Q31, block types 0, 1, 3
extern const int32_t kImdctWindowShort[12];     // Q31
extern const int32_t kIntensityMpeg1[7];        // Q30 left factors
extern const int32_t kIntensityLsf[2 * 16];     // Q30, [intensity_scale][k]
extern const int32_t kScaleFactors[64];         // Q28
extern const int32_t kLayer1Factors[16];        // Q28
extern const MpaQuantClass kQuantClasses[17];

}  // namespace codecpack::mpeg
