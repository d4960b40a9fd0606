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
// (conjugate twiddles, then every word divided by 2^m); anything else is forward. m from 1 to 15.
void fft_complex(int32_t ignored, int32_t* data, int32_t m, int32_t direction);

// In-place DCT-IV of n words (n a power of two, 16..8192): out[j] ~ (scale / 2^30) *
// sum_k x[k] cos(pi/n (k + 1/2)(j + 1/2)). A scale that does not fit the rotation's 31 bits is halved
// until it does and the outputs are shifted left by the same count at the end. Returns the OR of the
// output magnitudes, also stored through `magnitude` when it is not null.
uint32_t dct_iv(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n, WmaFftFn fft, int32_t passed);

}  // namespace codecpack::wma
