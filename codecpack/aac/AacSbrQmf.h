// The SBR quadrature mirror filter banks: 32-band complex analysis of the core signal and 64-band
// complex synthesis at twice its rate. The analysis takes the core's time values with the filter
// bank's finer scale for SBR (2048 x PCM, AacTransform.h); the synthesis gives the filter bank's unit
// (8 x PCM).
#pragma once

#include <cstdint>

namespace codecpack::aac {

// The histories are windows that move down a longer buffer, so a slot writes only its new values;
// the window is copied back to the buffer's end once it reaches the start. All zero is the
// initial state (silence, position 0).
inline constexpr int32_t kSbrQmfAnalysisRing = 320 + 32 * 31;
inline constexpr int32_t kSbrQmfSynthesisRing = 1280 + 128 * 15;

// The rings start on cache lines (as the records holding them do), so that the slot windows' whole
// loads, at multiples of 8 values from the window's start, each read one line.
struct SbrQmfAnalysis {
    alignas(64) int32_t x[kSbrQmfAnalysisRing];  // x[pos..pos + 320): newest sample first
    int32_t pos;
};

struct SbrQmfSynthesis {
    alignas(64) int32_t v[kSbrQmfSynthesisRing];  // v[pos..pos + 1280): newest block first
    int32_t pos;
};

// Per SBR channel: the analysis ring, the synthesis ring and the right channel's synthesis ring for
// parametric stereo.
struct SbrChannelQmf {
    SbrQmfAnalysis analysis;
    SbrQmfSynthesis synthesis;
    SbrQmfSynthesis synthesis_right;
};

// One slot: 32 new core samples (2048 x PCM) in, the complex values of the lowest `kx` subbands out (the
// other 32 - kx are zero). Returns the OR of the kept magnitudes, for the HF generator's headroom.
uint32_t sbr_qmf_analysis(SbrQmfAnalysis& a, const int32_t* in, int32_t kx, int32_t* re, int32_t* im);

// One slot: the lowest `bands` complex subbands in (the rest count as zero), 64 output samples out.
void sbr_qmf_synthesis(SbrQmfSynthesis& s, const int32_t* re, const int32_t* im, int32_t bands, int32_t* out);

// A ring's window moved by one slot: where the slot's new values go (the analysis' 32 samples,
// newest first; the synthesis' 128 values). Shared by the plain forms and the vector kernels.
int32_t* sbrQmfAnalysisAdvance(SbrQmfAnalysis& a);
int32_t* sbrQmfSynthesisAdvance(SbrQmfSynthesis& s);

// The analysis transform's inputs (a slot's windowed values, below 2^31, whose magnitudes OR to
// `orMag`) brought up by this many bits to 31, for its roundings; its outputs come down by as many.
inline int32_t sbrAnalysisUpShift(uint32_t orMag) { return orMag == 0 ? 0 : __builtin_clz(orMag) - 1; }

// The subband scale: a full-scale core sine gives subband magnitudes near 2^(29 - kSbrQmfScaleShift).
inline constexpr int32_t kSbrQmfScaleShift = 8;
// Subband samples handed to the synthesis from the HF stages stay where its 64-bit sums cannot overflow.
inline constexpr int32_t kSbrSynthesisLimit = (1 << 29) - 1;

// The rotations and the FFT's input order of both banks (Q31 cosine and sine pairs), shared by the
// plain forms and the vector kernels.
struct SbrQmfTables {
    int32_t fftTwiddle[8][6];     // W^j, W^2j, W^3j for W = exp(2 pi i / 32), j = 0..7
    uint8_t fftPos[32];           // input k goes to fftPos[k] (radix 8, then radix 4)
    int32_t analysisPre[32][2];   // exp(i pi m / 32)
    int32_t analysisOdd[32][2];   // exp(i pi (k + 1/2) / 32)
    int32_t analysisPost[32][2];  // exp(-i pi (k + 1/2) / 128)
    int32_t dctPre[32][2];        // exp(i pi (n + 1/4) / 64): the conjugate of the DCT-IV's
    int32_t dctPost[32][2];       // exp(-i pi k / 64)
    SbrQmfTables();
};
const SbrQmfTables& sbr_qmf_tables();

// A frame's 32 slots through each bank (the kernels of AacKernels.h; the plain forms below run the
// single-slot functions above). Analysis: the core's 1024 samples into rows re[slot], im[slot] (bands
// 32..63 cleared), the OR of the magnitudes of slots 0..23 into headroom[0] and of slots 24..31 into
// headroom[1]. Synthesis: slot n from its lowest bands[n] bands (limited to +-(2^29 - 1) first when
// `limit` is set, where the synthesis' 64-bit sums need it), as 16-bit PCM at pcm[pos + t * stride]
// for output sample t.
void sbrAnalysisFramePlain(SbrQmfAnalysis& a, const int32_t* core, int32_t kx, int32_t (*re)[64],
                           int32_t (*im)[64], uint32_t* headroom);
void sbrSynthesisFramePlain(SbrQmfSynthesis& s, const int32_t (*re)[64], const int32_t (*im)[64],
                            const int32_t* bands, bool limit, int16_t* pcm, int32_t pos, int32_t stride);

}  // namespace codecpack::aac
