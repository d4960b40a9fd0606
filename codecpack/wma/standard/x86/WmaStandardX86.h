// The x86 forms of the standard decoder's reconstruction and LPC kernels, for the kernel tables.
#pragma once

#include <cstdint>

namespace codecpack::wma {

#if defined(CODECPACK_X86)
// x86/WmaReconstructX86.cpp.
void noiseBlockAvx2(uint32_t* state, int32_t* previous, int32_t* out, int32_t count);
// Each word's 64-bit product with the mantissa goes right by `right`, then left by `left`, and is
// saturated last: word 3, mantissa 5, shifts 1 and 2 give 15, 7, 28.
void scaleWordsAvx2(int32_t* out, const int32_t* in, int32_t count, int32_t mantissa, int32_t right,
                    int32_t left);
// The noise term is cut to its high word twice, after `factor` and after `mantissa`, before it
// joins level times mantissa: noise 2^30, factor 16, mantissa 2^30 add 1.
void ditherWordsAvx2(int32_t* out, const int32_t* levels, const int32_t* noise, int32_t count, int32_t factor,
                     int32_t mantissa, int32_t shift);
// `state` and `previous` are read and written back, so a run split over several calls continues
// unbroken only if both are carried along.
void noiseBlockAvx512(uint32_t* state, int32_t* previous, int32_t* out, int32_t count);
// A count of 20 takes a second step under mask 0xF; zero writes nothing.
void scaleWordsAvx512(int32_t* out, const int32_t* in, int32_t count, int32_t mantissa, int32_t right,
                      int32_t left);
// Both inputs are loaded before each store, so `out` may be either array itself.
void ditherWordsAvx512(int32_t* out, const int32_t* levels, const int32_t* noise, int32_t count,
                       int32_t factor, int32_t mantissa, int32_t shift);
// x86/WmaLpcX86.cpp.
uint32_t lpcEnvelopeAvx2(uint32_t* w, int32_t n, const int32_t* b);
void lpcWeightedAvx2(int32_t* out, const int32_t* values, const uint32_t* weights, int32_t count,
                     uint32_t largest, int32_t mantissa, int32_t shift);
void lpcDitheredAvx2(int32_t* out, const int32_t* levels, const int32_t* noise, const uint32_t* weights,
                     int32_t count, uint32_t largest, int32_t factor, int32_t mantissa, int32_t shift);
uint32_t lpcEnvelopeAvx512(uint32_t* w, int32_t n, const int32_t* b);
void lpcWeightedAvx512(int32_t* out, const int32_t* values, const uint32_t* weights, int32_t count,
                       uint32_t largest, int32_t mantissa, int32_t shift);
void lpcDitheredAvx512(int32_t* out, const int32_t* levels, const int32_t* noise, const uint32_t* weights,
                       int32_t count, uint32_t largest, int32_t factor, int32_t mantissa, int32_t shift);
#endif

}  // namespace codecpack::wma
