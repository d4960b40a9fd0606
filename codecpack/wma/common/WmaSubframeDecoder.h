// The subframe decoder every lossy stream shares: a resumable machine over subframeState that reads
// the subframe header, each channel's coefficients, and then reconstructs the subframe, calling the
// stream's version (WmaVersion.h) for every step that differs. Standard streams with an LPC envelope
// or noise substitution take their own machine instead (WmaStandardVersion.h).
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;

// subframeState values.
inline constexpr int32_t kWmaSubframeHeader = 0;
inline constexpr int32_t kWmaSubframeCoefficients = 1;
inline constexpr int32_t kWmaSubframeLossless = 2;
inline constexpr int32_t kWmaSubframeEnhancement = 4;
inline constexpr int32_t kWmaSubframeReconstruct = 5;
inline constexpr int32_t kWmaSubframeDone = 8;

// Points every channel's envelope at its exponents or its row of LPC weights. 0.
int32_t wma_point_channel_envelopes(WmaDecoderContext& context);

// 0 when the subframe is done; 0x80040004 for more input; the failures of the steps.
int32_t wma_subframe_decode(WmaDecoderContext* context);

// Side information for tests: the subframe's coefficients are in place (the observer's
// subframeDecoded, when one is installed).
void wma_report_subframe(WmaDecoderContext& context);

}  // namespace codecpack::wma
