// The inverse transform of the lossy subframes: a fixed-point radix-2 complex FFT and the DCT-IV
// computed through an FFT of half its size. Both are installed in the audio object's `fft` and
// `transformDctIV` slots. Twiddle factors are tables computed once per process (Q30 for the FFT,
// Q31 for the DCT-IV's rotations) and only read afterwards.
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"

namespace codecpack::wma {

// In-place FFT of 2^m interleaved complex points (2 * 2^m words). Each stage but the last halves its
// inputs, so the forward result is the DFT sum scaled by 2^-(m-1). `direction` 1 is the inverse
// (conjugate twiddles, then every word divided by 2^m); anything else is forward. m from 1 to 14.
void fft_complex(int32_t ignored, int32_t* data, int32_t m, int32_t direction);

// In-place DCT-IV of n words (n a power of two, 16..8192): out[j] ~ (scale / 2^30) *
// sum_k x[k] cos(pi/n (k + 1/2)(j + 1/2)). A scale that does not fit the rotation's 31 bits is halved
// until it does and the outputs are shifted left by the same count at the end. Returns the OR of the
// output magnitudes, also stored through `magnitude` when it is not null.
uint32_t dct_iv(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n, WmaFftFn fft, int32_t passed);

// dct_iv without the magnitude, followed by a shift of every output word by e: left (wrapping) for
// e > 0, every word 0 for e >= 32, right (arithmetic, by at most 31) for e < 0. The reconstruction's
// last rescaling, taken in the transform's last pass.
void wma_dct_iv_shifted(int32_t* data, int32_t scale, int32_t n, WmaFftFn fft, int32_t passed, int32_t e);

// What the plain forms above and their vector forms (WmaKernels.h) share, so that both compute the
// same bits: the tables, the DCT-IV's scale handling, and the stages both leave scalar.
// Factors of the FFT stage of span 2^q points, (cos, sin) interleaved in Q30 for j < 2^(q-1); null
// for q outside 1..13. Every row of these tables starts on a 64-byte line.
const int32_t* wma_fft_stage_factors(int32_t log2Span);
// The DCT-IV's pre- and post-rotations of size 2^l (l from 4 to 13), Q31, interleaved; null outside.
const int32_t* wma_dct_pre_rotation(int32_t log2Size);
const int32_t* wma_dct_post_rotation(int32_t log2Size);
// The pre-rotation of size 2^l with every factor w already times the scale word u as the rotation
// forms it (2 high32(w u), interleaved), when u is the word of the scale the subframes pass for that
// size; null for any other word or size.
const int32_t* wma_dct_scaled_pre_rotation(int32_t log2Size, int32_t word);
// The rows above with their sines in the even words and 0 in the odd ones: the second factor words
// as the vector forms' products read them, in whole registers. Null where the rows are null.
const int32_t* wma_fft_stage_sines(int32_t log2Span);
const int32_t* wma_dct_post_rotation_sines(int32_t log2Size);
const int32_t* wma_dct_scaled_pre_rotation_sines(int32_t log2Size, int32_t word);
// log2(n) for a DCT-IV size the transform takes, else -1.
int32_t wma_dct_log2_size(int32_t n);
// The rotation's 31-bit scale word for `scale` and size n, and the left shift that makes up for its
// halvings.
int32_t wma_dct_rotation_scale(int32_t scale, int32_t n, int32_t* extraShift);
// The FFT's last stage (span 2, no halving, no factors) and its bit-reversed reordering.
void wma_fft_last_stage(int32_t* data, int32_t points);
void wma_fft_bit_reverse(int32_t* data, int32_t points);

}  // namespace codecpack::wma
