// Constant tables of the SBR tool. The numbers come from codecpack/aac/tables/aac_sbr_*.json; the
// C++ definitions are generated at build time (AacSbrTables.cpp in the build tree).
#pragma once

#include <cstdint>

namespace codecpack::aac {

// One SBR codebook: entries sorted by their left-aligned codeword (value index << 25 | length << 20 |
// codeword << (20 - length)), the longest codeword and the offset (largest absolute value).
struct SbrHuffBook {
    const uint32_t* entries;
    int32_t size;
    int32_t longest;
    int32_t lav;
};

enum SbrBook : int32_t {
    kSbrTEnv15 = 0,
    kSbrFEnv15,
    kSbrTEnvBal15,
    kSbrFEnvBal15,
    kSbrTEnv30,
    kSbrFEnv30,
    kSbrTEnvBal30,
    kSbrFEnvBal30,
    kSbrTNoise30,
    kSbrTNoiseBal30
};
extern const SbrHuffBook kSbrHuffBooks[10];

// Start and stop channel rules by the output-rate index (0 = 96000 .. 11 = 8000).
extern const uint8_t kSbrStartMin[12];
extern const uint8_t kSbrStopMin[12];
extern const int8_t kSbrStartOffset[6][16];
extern const uint8_t kSbrStartRow[9];
extern const int8_t kSbrStopOffset[12][14];
// log2(k) in Q28, k = 1..64.
extern const int32_t kSbrLog2Q28[65];
// The 640-coefficient QMF prototype window in Q31 (analysis uses every second coefficient).
extern const int32_t kSbrQmfPrototypeQ31[640];
// The 512 complex values of the HF noise table in Q31, real and imaginary parts interleaved.
extern const int32_t kSbrNoiseQ31[1024];

// Parametric-stereo IID and ICC codebooks as binary trees (see gen_sbr_tables.py).
extern const int8_t kPsTree_iid_default_df[28][2];
extern const int8_t kPsTree_iid_default_dt[28][2];
extern const int8_t kPsTree_iid_fine_df[60][2];
extern const int8_t kPsTree_iid_fine_dt[60][2];
extern const int8_t kPsTree_icc_df[14][2];
extern const int8_t kPsTree_icc_dt[14][2];

}  // namespace codecpack::aac
