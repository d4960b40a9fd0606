// The WMA decoder's kernels: the inverse transform's FFT and DCT-IV, the overlap's cross-fade, the
// 16-bit PCM writer, the reconstruction's noise and scaling, the LPC envelope and the lossless
// filters, as a table of pointers that each decoder takes once, when it is created, for its vector
// level. The plain forms live in the stage files (WmaTransform.cpp, WmaOverlap.cpp, WmaPcmOutput.cpp,
// WmaReconstruct.cpp, WmaLpc.cpp, ...), the vector forms in each family's x86/; every vector form
// gives the plain form's exact bits, and the tests run each level the processor has against the
// plain one.
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "kernel_table.h"

namespace codecpack::wma {

struct CdlmsFilter;

struct WmaKernels {
    WmaFftFn fft;      // the audio object's `fft` slot
    WmaDctIvFn dctIv;  // its `transformDctIV` slot (calls the `fft` it is given)
    // The DCT-IV with its outputs shifted afterwards (wma_dct_iv_shifted, WmaTransform.h).
    void (*dctIvShifted)(int32_t* data, int32_t scale, int32_t n, WmaFftFn fft, int32_t passed, int32_t e);
    // 16-bit PCM from the channels' rows, each value shifted right by `shift` first
    // (wma_interleave16_plain, WmaPcmOutput.h).
    void (*interleave16)(uint8_t* out, const int32_t* const* rows, int32_t channels, int32_t frames,
                         int32_t shift);
    // The overlap's cross-fade and reversal (wma_cross_fade_plain, wma_reverse_plain, WmaOverlap.h).
    void (*crossFade)(int32_t* x, int32_t n, const int32_t* cosines, const int32_t* sines, int32_t g);
    void (*reverse)(int32_t* x, int32_t count);
    // Both and the guard shift up to the middle of the subframe in one pass (wma_reverse_fade_plain).
    void (*reverseFade)(int32_t* x, int32_t cur, int32_t n, const int32_t* cosines, const int32_t* sines,
                        int32_t g);
    // The noise generator's samples in a block (wma_noise_block_plain, WmaReconstruct.h).
    void (*noiseBlock)(uint32_t* state, int32_t* previous, int32_t* out, int32_t count);
    // Words times a gain (wma_scale_words_plain, WmaReconstruct.h).
    void (*scaleWords)(int32_t* out, const int32_t* in, int32_t count, int32_t mantissa, int32_t right,
                       int32_t left);
    // Dithered levels times a gain (wma_dither_words_plain, WmaReconstruct.h).
    void (*ditherWords)(int32_t* out, const int32_t* levels, const int32_t* noise, int32_t count,
                        int32_t factor, int32_t mantissa, int32_t shift);
    // The LPC envelope's weights and their largest (wma_lpc_envelope_plain, WmaLpc.h), and values scaled by a
    // gain and their bins' weight ratios (wma_lpc_weighted_plain, WmaReconstruct.h).
    uint32_t (*lpcEnvelope)(uint32_t* w, int32_t n, const int32_t* b);
    void (*lpcWeighted)(int32_t* out, const int32_t* values, const uint32_t* weights, int32_t count,
                        uint32_t largest, int32_t mantissa, int32_t shift);
    // Coded levels with their dither under the envelope (wma_lpc_dithered_plain, WmaReconstruct.h).
    void (*lpcDithered)(int32_t* out, const int32_t* levels, const int32_t* noise, const uint32_t* weights,
                        int32_t count, uint32_t largest, int32_t factor, int32_t mantissa, int32_t shift);
    // The lossless filters (wma_cdlms_dot16_plain, ..., WmaLossless.h): the sign-LMS dot product over
    // a 16-bit or a 32-bit history, its coefficient update, the scaling of words by a step.
    uint32_t (*cdlmsDot16)(const int16_t* coefs, const int16_t* history, int32_t n);
    uint32_t (*cdlmsDot32)(const int16_t* coefs, const int32_t* history, int32_t n);
    void (*cdlmsUpdate)(int16_t* coefs, const int16_t* updates, int32_t n, int32_t sign);
    void (*scaleByStep)(int32_t* values, int32_t count, int32_t step);
    // A whole sign-LMS filter run over a 16-bit or a 24-bit history (wma_cdlms_run16_plain, ...).
    void (*cdlmsRun16)(CdlmsFilter& filter, int32_t* samples, int32_t count);
    void (*cdlmsRun32)(CdlmsFilter& filter, int32_t* samples, int32_t count);
    // A cascade of 16-bit-history filters over the same samples, the last filter first
    // (wma_cdlms_cascade16_plain).
    void (*cdlmsCascade16)(CdlmsFilter* const* filters, int32_t count, int32_t* samples, int32_t n);
};

#if defined(CODECPACK_X86)
// x86/WmaTransformX86.cpp.
void fftAvx2(int32_t ignored, int32_t* data, int32_t m, int32_t direction);
uint32_t dctIvAvx2(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n, WmaFftFn fft,
                   int32_t passed);
void dctIvShiftedAvx2(int32_t* data, int32_t scale, int32_t n, WmaFftFn fft, int32_t passed, int32_t e);
void fftAvx512(int32_t ignored, int32_t* data, int32_t m, int32_t direction);
uint32_t dctIvAvx512(int32_t* data, int32_t scale, uint32_t* magnitude, int32_t n, WmaFftFn fft,
                     int32_t passed);
void dctIvShiftedAvx512(int32_t* data, int32_t scale, int32_t n, WmaFftFn fft, int32_t passed, int32_t e);
// x86/WmaPcmX86.cpp.
void interleave16Avx2(uint8_t* out, const int32_t* const* rows, int32_t channels, int32_t frames,
                      int32_t shift);
// x86/WmaOverlapX86.cpp.
void crossFadeAvx2(int32_t* x, int32_t n, const int32_t* cosines, const int32_t* sines, int32_t g);
void reverseAvx2(int32_t* x, int32_t count);
void crossFadeAvx512(int32_t* x, int32_t n, const int32_t* cosines, const int32_t* sines, int32_t g);
void reverseFadeAvx2(int32_t* x, int32_t cur, int32_t n, const int32_t* cosines, const int32_t* sines,
                     int32_t g);
void reverseFadeAvx512(int32_t* x, int32_t cur, int32_t n, const int32_t* cosines, const int32_t* sines,
                       int32_t g);
#endif

}  // namespace codecpack::wma
