// The AAC decoder's kernels: the loops of the filter bank and of the spectral tools that have vector
// forms, as a table of pointers that each handle takes once, in open() (AacDecoder::kernels),
// for its vector level. The plain forms live in the stage files, the AVX2 and AVX-512 forms in x86/;
// every vector form gives the plain form's exact bits, and the tests run each level the processor
// has against the plain one.
#pragma once

#include <cstdint>

#include "kernel_table.h"

namespace codecpack::aac {

struct AacDecoder;
struct SbrQmfAnalysis;
struct SbrQmfSynthesis;
struct SbrFx;
struct SbrCovariance;
struct SbrGainBand;

// The prediction coefficients of the bands of one patch run (Q29 times the chirp factors, 0 for a
// band copied as it is), each array indexed by the band's place in the run.
struct SbrPatchCoefficients {
    int64_t a0r[64], a0i[64], a1r[64], a1i[64];
};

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
    // SBR QMF banks over a frame's 32 slots (AacSbrQmf.h).
    void (*sbrAnalysis)(SbrQmfAnalysis& a, const int32_t* core, int32_t kx, int32_t (*re)[64],
                        int32_t (*im)[64], uint32_t* headroom);
    void (*sbrSynthesis)(SbrQmfSynthesis& s, const int32_t (*re)[64], const int32_t (*im)[64],
                         const int32_t* bands, bool limit, int16_t* pcm, int32_t pos, int32_t stride);
    // SBR HF adjustment (AacSbrHfAdjust.cpp). One slot: `count` regenerated bands from band kx (their
    // values at re, im) times their gains, plus each band's sinusoid, or its noise (the table's pair
    // at noiseIndex + 2 (m + 1)) when withNoise; returns the OR of the new magnitudes.
    uint32_t (*sbrAdjustSlot)(int32_t* re, int32_t* im, int32_t count, int32_t kx, const SbrFx* gain,
                              const SbrFx* noise, const SbrFx* sine, int32_t phase, int32_t noiseIndex,
                              bool withNoise);
    // sbrAdjustSlot over slots [j0, j1) of the rows, all with the same gains: slot j at phase
    // phase + (j - j0) and noise index noiseIndex + 2 count (j - j0), both wrapping; orMag[j - j0]
    // gets the slot's OR of magnitudes.
    void (*sbrAdjustSlots)(int32_t (*re)[64], int32_t (*im)[64], int32_t j0, int32_t j1, int32_t count,
                           int32_t kx, const SbrFx* gain, const SbrFx* noise, const SbrFx* sine,
                           int32_t phase, int32_t noiseIndex, bool withNoise, uint32_t* orMag);
    // The gains of one limiter band (sbr_limiter_gains of AacSbrHf.h).
    int32_t (*sbrLimiterGains)(const SbrGainBand* b, int32_t n, int32_t limiter_gains, bool noise, SbrFx* g,
                               SbrFx* qm, SbrFx* sm);
    // The limiter over every group of an envelope: group i covers bands [lo[i], hi[i]) of b (ascending,
    // disjoint, none empty), each as sbrLimiterGains gives it; other bands' gains are left as they are.
    // 0, or -1 when a group's gains cannot be computed.
    int32_t (*sbrLimiterGroups)(const SbrGainBand* b, int32_t n, const int32_t* lo, const int32_t* hi,
                                int32_t groups, int32_t limiter_gains, bool noise, SbrFx* g, SbrFx* qm,
                                SbrFx* sm);
    // The energies of `count` bands from band k over slots [j0, j1). `bound` is an OR of magnitudes
    // known to cover those slots of those bands (all ones if unknown).
    void (*sbrBandEnergies)(const int32_t (*re)[64], const int32_t (*im)[64], int32_t k, int32_t count,
                            int32_t j0, int32_t j1, uint32_t bound, SbrFx* energy);
    // SBR HF generation (AacSbrHfGen.cpp): the covariances of `count` source bands from band p over
    // the 40 slots, and one run of a patch: bands k.. from bands p.. over slots [first, last), each
    // with its prediction coefficients (index b of each array for band k + b); returns the OR of
    // the new magnitudes. `bound` is an OR of magnitudes known to cover the source bands (all ones
    // if unknown), as for the covariances.
    void (*sbrCovariances)(const int32_t (*re)[64], const int32_t (*im)[64], int32_t p, int32_t count,
                           uint32_t bound, SbrCovariance* out);
    uint32_t (*sbrPatch)(int32_t (*re)[64], int32_t (*im)[64], int32_t k, int32_t p, int32_t count,
                         int32_t first, int32_t last, const SbrPatchCoefficients& c, uint32_t bound);
    // longFrame for the finer core: imdctCoreFine's values, windowed, and overlapFrame's saturating
    // sums as the time values, without PCM; null where windowFrame and overlapFrame do it.
    void (*longFrameFine)(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                          int32_t* overlap, int32_t* time);
    // Inverse quantisation of bands [from, to) of a long window (x the window, edge its band edges,
    // sf the scale factor of each band), as dequantiseChannel does them; true on overflow. cb is the
    // run's codebook, a hint only: the values of codebooks up to 8 are at most 7 in magnitude.
    bool (*dequantiseSpan)(int32_t* x, const uint16_t* edge, int32_t from, int32_t to, const int16_t* sf,
                           int32_t cb);
};

// The table of a vector level; levels the build or processor lacks give the best one below.
const AacKernels& aacKernels(VectorLevel level);

// The level new handles take: the best this processor has (plain where the vector transform cannot
// serve, filterBankX86Usable), unless a test lowered it to check the other levels, which must give
// the same values. aacSetVectorLevel clamps to that best (aacBestVectorLevel) and returns the level
// set.
VectorLevel aacVectorLevel();
VectorLevel aacSetVectorLevel(VectorLevel level);
VectorLevel aacBestVectorLevel();

// The plain forms.
uint32_t magnitudesPlain(const int32_t* x, int32_t count);
void imdctCorePlain(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
void foldPlain(int32_t* out, int32_t n);
void windowPlain(int32_t* v, const int32_t* w, int32_t count, bool reversed, int32_t* sum);
void overlapFramePlain(const int32_t* frame, int32_t* overlap, int32_t* time);
void writePcmPlain(const int32_t* y, int16_t* out, int32_t stride);
bool dequantiseChannelPlain(AacDecoder* d, int32_t j);
bool dequantiseSpanPlain(int32_t* x, const uint16_t* edge, int32_t from, int32_t to, const int16_t* sf,
                         int32_t cb);
void midSideBandPlain(int32_t* l, int32_t* r, int32_t width);
void intensityBandPlain(const int32_t* l, int32_t* r, int32_t width, int32_t is, bool negate);
void generateNoisePlain(uint32_t* state, int32_t* x, int32_t width);
uint32_t substituteNoisePlain(int32_t* x, int32_t width, int32_t nrg);
void imdctCoreFinePlain(const int32_t* in, int32_t* y, int32_t n, int32_t guard);
uint32_t sbrAdjustSlotPlain(int32_t* re, int32_t* im, int32_t count, int32_t kx, const SbrFx* gain,
                            const SbrFx* noise, const SbrFx* sine, int32_t phase, int32_t noiseIndex,
                            bool withNoise);
// sbrAdjustSlots through a kernel of one slot at a time (sbrAdjustSlotPlain for the plain form).
using SbrAdjustSlotKernel = uint32_t (*)(int32_t* re, int32_t* im, int32_t count, int32_t kx,
                                         const SbrFx* gain, const SbrFx* noise, const SbrFx* sine,
                                         int32_t phase, int32_t noiseIndex, bool withNoise);
void sbrAdjustSlotsWith(SbrAdjustSlotKernel one, int32_t (*re)[64], int32_t (*im)[64], int32_t j0, int32_t j1,
                        int32_t count, int32_t kx, const SbrFx* gain, const SbrFx* noise, const SbrFx* sine,
                        int32_t phase, int32_t noiseIndex, bool withNoise, uint32_t* orMag);
void sbrAdjustSlotsPlain(int32_t (*re)[64], int32_t (*im)[64], int32_t j0, int32_t j1, int32_t count,
                         int32_t kx, const SbrFx* gain, const SbrFx* noise, const SbrFx* sine, int32_t phase,
                         int32_t noiseIndex, bool withNoise, uint32_t* orMag);
void sbrCovariancesPlain(const int32_t (*re)[64], const int32_t (*im)[64], int32_t p, int32_t count,
                         uint32_t bound, SbrCovariance* out);
uint32_t sbrPatchPlain(int32_t (*re)[64], int32_t (*im)[64], int32_t k, int32_t p, int32_t count,
                       int32_t first, int32_t last, const SbrPatchCoefficients& c, uint32_t bound);
// sbrLimiterGroups through a kernel of one group at a time (sbr_limiter_gains for the plain form).
using SbrLimiterGainsKernel = int32_t (*)(const SbrGainBand* b, int32_t n, int32_t limiter_gains, bool noise,
                                          SbrFx* g, SbrFx* qm, SbrFx* sm);
int32_t sbrLimiterGroupsWith(SbrLimiterGainsKernel one, const SbrGainBand* b, int32_t n, const int32_t* lo,
                             const int32_t* hi, int32_t groups, int32_t limiter_gains, bool noise, SbrFx* g,
                             SbrFx* qm, SbrFx* sm);
int32_t sbrLimiterGroupsPlain(const SbrGainBand* b, int32_t n, const int32_t* lo, const int32_t* hi,
                              int32_t groups, int32_t limiter_gains, bool noise, SbrFx* g, SbrFx* qm,
                              SbrFx* sm);
void sbrBandEnergiesPlain(const int32_t (*re)[64], const int32_t (*im)[64], int32_t k, int32_t count,
                          int32_t j0, int32_t j1, uint32_t bound, SbrFx* energy);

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
void foldAvx2(int32_t* out, int32_t n);
void foldAvx512(int32_t* out, int32_t n);
void windowAvx2(int32_t* v, const int32_t* w, int32_t count, bool reversed, int32_t* sum);
void windowAvx512(int32_t* v, const int32_t* w, int32_t count, bool reversed, int32_t* sum);
void overlapFrameAvx2(const int32_t* frame, int32_t* overlap, int32_t* time);
void overlapFrameAvx512(const int32_t* frame, int32_t* overlap, int32_t* time);
void longFrameAvx2(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                   int32_t* overlap, int32_t* time, int16_t* out, int32_t stride);
void longFrameAvx512(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                     int32_t* overlap, int32_t* time, int16_t* out, int32_t stride);
void longFrameFineAvx512(const int32_t* x, int32_t guard, const int32_t* rise, const int32_t* fall,
                         int32_t* overlap, int32_t* time);
void writePcmAvx2(const int32_t* y, int16_t* out, int32_t stride);  // other strides than 1 and 2: plain
// x86/AacSpectralX86.cpp.
bool dequantiseChannelAvx2(AacDecoder* d, int32_t j);
bool dequantiseSpanAvx2(int32_t* x, const uint16_t* edge, int32_t from, int32_t to, const int16_t* sf,
                        int32_t cb);
bool dequantiseChannelAvx512(AacDecoder* d, int32_t j);
void midSideBandAvx2(int32_t* l, int32_t* r, int32_t width);
void midSideBandAvx512(int32_t* l, int32_t* r, int32_t width);
void intensityBandAvx2(const int32_t* l, int32_t* r, int32_t width, int32_t is, bool negate);
void intensityBandAvx512(const int32_t* l, int32_t* r, int32_t width, int32_t is, bool negate);
void generateNoiseAvx2(uint32_t* state, int32_t* x, int32_t width);
void generateNoiseAvx512(uint32_t* state, int32_t* x, int32_t width);
uint32_t substituteNoiseAvx2(int32_t* x, int32_t width, int32_t nrg);
uint32_t substituteNoiseAvx512(int32_t* x, int32_t width, int32_t nrg);
// x86/AacSbrQmfX86.cpp and x86/AacSbrHfX86.cpp.
void sbrAnalysisFrameAvx2(SbrQmfAnalysis& a, const int32_t* core, int32_t kx, int32_t (*re)[64],
                          int32_t (*im)[64], uint32_t* headroom);
void sbrSynthesisFrameAvx2(SbrQmfSynthesis& s, const int32_t (*re)[64], const int32_t (*im)[64],
                           const int32_t* bands, bool limit, int16_t* pcm, int32_t pos, int32_t stride);
void sbrCovariancesAvx2(const int32_t (*re)[64], const int32_t (*im)[64], int32_t p, int32_t count,
                        uint32_t bound, SbrCovariance* out);
void sbrBandEnergiesAvx2(const int32_t (*re)[64], const int32_t (*im)[64], int32_t k, int32_t count,
                         int32_t j0, int32_t j1, uint32_t bound, SbrFx* energy);
uint32_t sbrAdjustSlotAvx2(int32_t* re, int32_t* im, int32_t count, int32_t kx, const SbrFx* gain,
                           const SbrFx* noise, const SbrFx* sine, int32_t phase, int32_t noiseIndex,
                           bool withNoise);
void sbrAdjustSlotsAvx2(int32_t (*re)[64], int32_t (*im)[64], int32_t j0, int32_t j1, int32_t count,
                        int32_t kx, const SbrFx* gain, const SbrFx* noise, const SbrFx* sine, int32_t phase,
                        int32_t noiseIndex, bool withNoise, uint32_t* orMag);
void sbrAdjustSlotsAvx512(int32_t (*re)[64], int32_t (*im)[64], int32_t j0, int32_t j1, int32_t count,
                          int32_t kx, const SbrFx* gain, const SbrFx* noise, const SbrFx* sine, int32_t phase,
                          int32_t noiseIndex, bool withNoise, uint32_t* orMag);
uint32_t sbrPatchAvx2(int32_t (*re)[64], int32_t (*im)[64], int32_t k, int32_t p, int32_t count,
                      int32_t first, int32_t last, const SbrPatchCoefficients& c, uint32_t bound);
int32_t sbrLimiterGainsAvx2(const SbrGainBand* b, int32_t n, int32_t limiter_gains, bool noise, SbrFx* g,
                            SbrFx* qm, SbrFx* sm);
int32_t sbrLimiterGroupsAvx2(const SbrGainBand* b, int32_t n, const int32_t* lo, const int32_t* hi,
                             int32_t groups, int32_t limiter_gains, bool noise, SbrFx* g, SbrFx* qm,
                             SbrFx* sm);
uint32_t sbrAdjustSlotAvx512(int32_t* re, int32_t* im, int32_t count, int32_t kx, const SbrFx* gain,
                             const SbrFx* noise, const SbrFx* sine, int32_t phase, int32_t noiseIndex,
                             bool withNoise);
int32_t sbrLimiterGainsAvx512(const SbrGainBand* b, int32_t n, int32_t limiter_gains, bool noise, SbrFx* g,
                              SbrFx* qm, SbrFx* sm);
void sbrCovariancesAvx512(const int32_t (*re)[64], const int32_t (*im)[64], int32_t p, int32_t count,
                          uint32_t bound, SbrCovariance* out);
uint32_t sbrPatchAvx512(int32_t (*re)[64], int32_t (*im)[64], int32_t k, int32_t p, int32_t count,
                        int32_t first, int32_t last, const SbrPatchCoefficients& c, uint32_t bound);
int32_t sbrLimiterGroupsAvx512(const SbrGainBand* b, int32_t n, const int32_t* lo, const int32_t* hi,
                               int32_t groups, int32_t limiter_gains, bool noise, SbrFx* g, SbrFx* qm,
                               SbrFx* sm);
void sbrBandEnergiesAvx512(const int32_t (*re)[64], const int32_t (*im)[64], int32_t k, int32_t count,
                           int32_t j0, int32_t j1, uint32_t bound, SbrFx* energy);
void sbrAnalysisAvx512(SbrQmfAnalysis& a, const int32_t* core, int32_t kx, int32_t (*re)[64],
                       int32_t (*im)[64], uint32_t* headroom);
void sbrSynthesisAvx512(SbrQmfSynthesis& s, const int32_t (*re)[64], const int32_t (*im)[64],
                        const int32_t* bands, bool limit, int16_t* pcm, int32_t pos, int32_t stride);
#endif

}  // namespace codecpack::aac
