// The AAC decoder's kernels: the loops of the filter bank and of the spectral tools that have vector
// forms, as a table of pointers that each handle takes once, when it is created (AacDecoder::kernels),
// for its vector level. The plain forms live in the stage files, the AVX2 and AVX-512 forms in x86/;
// every vector form gives the plain form's exact bits, and the tests run each level the processor
// has against the plain one.
#pragma once

#include <cstdint>

#include "cpu.h"

namespace codecpack::aac {

struct AacDecoder;

struct AacKernels {
    // Filter bank (AacImdct.cpp, AacFilterBank.cpp).
    uint32_t (*magnitudes)(const int32_t* x, int32_t count);  // OR of |x[i]|; count 128 or 1024
    // The DCT-IV core of the inverse MDCT: n / 2 coefficients in, the middle half of the output.
    void (*imdctCore)(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
    void (*fold)(int32_t* out, int32_t n);  // the middle half at out + n / 4 into n values
    // v[n] windowed by w[n] (w[count - 1 - n] when reversed), or added to sum when one is given.
    void (*window)(int32_t* v, const int32_t* w, int32_t count, bool reversed, int32_t* sum);
    // Overlap-add of a windowed frame that is not ONLY_LONG.
    void (*overlapFrame)(const int32_t* frame, int32_t* overlap, int32_t* time);
    // An ONLY_LONG frame from coefficients to time values and, when `out` is given (strides 1 and
    // 2), PCM in one pass; null where the transform and the plain overlap-add do it.
    void (*longFrame)(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                      int32_t* overlap, int32_t* time, int16_t* out, int32_t stride);
    // One channel's 1024 time values as samples at every stride-th position.
    void (*writePcm)(const int32_t* y, int16_t* out, int32_t stride);
    // Spectral tools (AacQuantisation.cpp, AacStereo.cpp, AacNoise.cpp).
    // Inverse quantisation of element channel j, its noise and intensity flags; true on overflow.
    bool (*dequantiseChannel)(AacDecoder* d, int32_t j);
    void (*midSideBand)(int32_t* l, int32_t* r, int32_t width);
    void (*intensityBand)(const int32_t* l, int32_t* r, int32_t width, int32_t is, bool negate);
    void (*generateNoise)(uint32_t* state, int32_t* x, int32_t width);
    uint32_t (*substituteNoise)(int32_t* x, int32_t width, int32_t nrg);  // the band's energy
    // imdctCore with kAacFineTimeBits more fraction bits in its output (AacTransform.h), for the
    // time values the SBR stage takes.
    void (*imdctCoreFine)(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
};

// The table of a vector level (kAacVectorPlain, kAacVectorAvx2, kAacVectorAvx512 of AacDecoder.h).
const AacKernels& aac_kernels(int32_t level);

// The plain forms.
uint32_t magnitudesPlain(const int32_t* x, int32_t count);
void imdctCorePlain(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
void foldPlain(int32_t* out, int32_t n);
void windowPlain(int32_t* v, const int32_t* w, int32_t count, bool reversed, int32_t* sum);
void overlapFramePlain(const int32_t* frame, int32_t* overlap, int32_t* time);
void writePcmPlain(const int32_t* y, int16_t* out, int32_t stride);
bool dequantiseChannelPlain(AacDecoder* d, int32_t j);
void midSideBandPlain(int32_t* l, int32_t* r, int32_t width);
void intensityBandPlain(const int32_t* l, int32_t* r, int32_t width, int32_t is, bool negate);
void generateNoisePlain(uint32_t* state, int32_t* x, int32_t width);
uint32_t substituteNoisePlain(int32_t* x, int32_t width, int32_t nrg);
void imdctCoreFinePlain(const int32_t* in, int32_t* y, int32_t n, int32_t guard);

#if defined(CODECPACK_X86)
// x86/AacFilterBankX86.cpp. The vector transform reads its first stage's inputs in groups the
// plain FFT's order must allow; where it does not, the vector levels stay off.
bool filterBankX86Usable();
uint32_t magnitudesAvx2(const int32_t* x, int32_t count);
uint32_t magnitudesAvx512(const int32_t* x, int32_t count);
void imdctCoreAvx2(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
void imdctCoreAvx512(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
void imdctCoreFineAvx2(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
void imdctCoreFineAvx512(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
void foldAvx512(int32_t* out, int32_t n);
void windowAvx2(int32_t* v, const int32_t* w, int32_t count, bool reversed, int32_t* sum);
void windowAvx512(int32_t* v, const int32_t* w, int32_t count, bool reversed, int32_t* sum);
void overlapFrameAvx512(const int32_t* frame, int32_t* overlap, int32_t* time);
void longFrameAvx2(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                   int32_t* overlap, int32_t* time, int16_t* out, int32_t stride);
void longFrameAvx512(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                     int32_t* overlap, int32_t* time, int16_t* out, int32_t stride);
void writePcmAvx2(const int32_t* y, int16_t* out, int32_t stride);  // other strides than 1 and 2: plain
// x86/AacSpectralX86.cpp.
bool dequantiseChannelAvx2(AacDecoder* d, int32_t j);
bool dequantiseChannelAvx512(AacDecoder* d, int32_t j);
void midSideBandAvx2(int32_t* l, int32_t* r, int32_t width);
void midSideBandAvx512(int32_t* l, int32_t* r, int32_t width);
void intensityBandAvx2(const int32_t* l, int32_t* r, int32_t width, int32_t is, bool negate);
void intensityBandAvx512(const int32_t* l, int32_t* r, int32_t width, int32_t is, bool negate);
void generateNoiseAvx2(uint32_t* state, int32_t* x, int32_t width);
void generateNoiseAvx512(uint32_t* state, int32_t* x, int32_t width);
uint32_t substituteNoiseAvx2(int32_t* x, int32_t width, int32_t nrg);
uint32_t substituteNoiseAvx512(int32_t* x, int32_t width, int32_t nrg);
#endif

}  // namespace codecpack::aac
