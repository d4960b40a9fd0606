// Constant tables of the parametric-stereo synthesis, generated at build time from
// codecpack/aac/tables/aac_ps.json by tools/gen_ps_tables.py (AacPsTables.cpp in the build tree).
#pragma once

#include <cstdint>

namespace codecpack::aac {

// Mixing matrices {h11, h12, h21, h22} in Q30 by IID index + 7 (+ 15 for the fine grid) and ICC
// index: procedure A (scale factors and one angle) and procedure B (two rotations).
extern const int32_t kPsMixA[15][8][4];
extern const int32_t kPsMixAFine[31][8][4];
extern const int32_t kPsMixB[15][8][4];
extern const int32_t kPsMixBFine[31][8][4];

// Hybrid filters, 13 taps, Q31: the complex 8-band filter of QMF band 0 (one row per sub-subband,
// centre frequency (q + 1/2) pi / 4) and the real 2-band low-pass of QMF bands 1 and 2.
extern const int32_t kPsHybrid8Re[8][13];
extern const int32_t kPsHybrid8Im[8][13];
extern const int32_t kPsHybrid2[13];

// Decorrelator of the 30 all-pass bands (10 hybrid bands, then QMF bands 3..22), Q31: the overall
// fractional-delay phase factor, the phase factor of each of the three links and the links'
// coefficients with the decay slope applied.
extern const int32_t kPsPhiRe[30];
extern const int32_t kPsPhiIm[30];
extern const int32_t kPsLinkRe[30][3];
extern const int32_t kPsLinkIm[30][3];
extern const int32_t kPsLinkGain[30][3];

// Parameter band of each of the 71 bands (10 hybrid bands, then QMF bands 3..63).
extern const uint8_t kPsParBandOf[71];

}  // namespace codecpack::aac
