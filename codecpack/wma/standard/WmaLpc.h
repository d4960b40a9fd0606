// The LPC envelope of versions 1 and 2: ten quantised line spectral pairs become the two symmetric
// polynomials P and Q, their combination the LPC filter, and the filter's magnitude response over a
// subframe's coefficient grid the envelope weights |A(w)|^(-1/2), up to a common scale (only the ratio
// of each weight to the largest is used afterwards).
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaChannelState;

// Row j holds about -2 cos(w) in Q30 for each code of LSP index j; rows 0, 8 and 9 have 8 codes
// (3-bit indices), the others 16.
extern const int32_t kWmaLspCodebook[10][16];
inline int wma_lsp_index_bits(int j) { return (j == 0 || j == 8 || j == 9) ? 3 : 4; }

// Multiplies the symmetric list of `count` Q27 coefficients by {1.0, t, 1.0} (t in Q30), in place;
// the list grows by two. poly_mul_even takes lists of an even count, poly_mul_odd of an odd one (the
// same product; the names say which polynomial uses them).
void poly_mul_even(int32_t* count, int32_t* list, int32_t t);
void poly_mul_odd(int32_t* count, int32_t* list, int32_t t);

// P_1..P_5 and Q_1..Q_5 (Q27) of the ten codebook indices.
void lsp_to_polynomials(const uint8_t indices[10], int32_t p[5], int32_t q[5]);
// The ten LPC coefficients (Q27) of P and Q.
void lpc_from_polynomials(const int32_t p[5], const int32_t q[5], int32_t a[10]);

// About 2^31 * (x^2 + y^2)^(-1/4); all bits set when x and y are 0.
uint32_t inverse_fourth_root(int32_t x, int32_t y);

// Fills the channel's envelope with one weight per coefficient of the LPC filter with predictor
// coefficients a_1..a_10 (Q27): the subframe's size with lpcPerSubframe, else the frame's, which
// must be a power of two from 64 to 4096. Sets maxWeight. 0x80004005 for another size or when every
// weight is 0. The weights come from the audio object's kernel table (wma_lpc_envelope_plain without
// one).
int32_t lpc_envelope(const WmaAudioObject& audio, const int32_t a[10], WmaChannelState& channel);

// The tables of an envelope of n bins (n a power of two from 64 to 4096): for the angles
// w_k = pi k / n, k = 0..n/4, row 2 (i - 1) holds cos(i w_k) and row 2 (i - 1) + 1 sin(i w_k) in Q30
// (i = 1..10, from cos w_k and sin w_k by the two-term recurrence), each row `stride` words from the
// last with the angles side by side; and the fourth root's mantissa (257 entries) and exponent (64)
// tables. Made once per process.
struct WmaLpcTables {
    const int32_t* harmonics;
    int32_t stride;
    const uint32_t* mantissa;
    const uint32_t* exponent;
};
WmaLpcTables wma_lpc_tables(int32_t n);

// The n weights |A(w)|^(-1/2) of the inverse filter 1 + sum b_i e^(-j i w) (b_1..b_10 in Q25) over
// an envelope of n bins (a power of two from 64 to 4096), and the largest of them: the plain form of
// the envelope kernel (WmaKernels.h). Each angle k = 0..n/4 gives the bins k, n/2 - k, n/2 + k and
// n - k; wma_lpc_envelope_range writes those of the angles [from, to) alone and answers their largest.
uint32_t wma_lpc_envelope_plain(uint32_t* w, int32_t n, const int32_t b[10]);
uint32_t wma_lpc_envelope_range(uint32_t* w, int32_t n, const int32_t b[10], int32_t from, int32_t to);

}  // namespace codecpack::wma
