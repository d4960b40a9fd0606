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

struct SbrQmfAnalysis {
    int32_t x[kSbrQmfAnalysisRing];  // x[pos..pos + 320): newest sample first
    int32_t pos;
};

struct SbrQmfSynthesis {
    int32_t v[kSbrQmfSynthesisRing];  // v[pos..pos + 1280): newest block first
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

// The subband scale: a full-scale core sine gives subband magnitudes near 2^(29 - kSbrQmfScaleShift).
inline constexpr int32_t kSbrQmfScaleShift = 8;

}  // namespace codecpack::aac
