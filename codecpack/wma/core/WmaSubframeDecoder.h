// The subframe decoders the frame driver calls through the context's subframeDecoder: a resumable
// machine over subframeState that reads the subframe header, each channel's coefficients, and then
// reconstructs the subframe (inverse quantisation, channel transform, inverse transform).
// wma_subframe_decode_envelope serves standard streams with an LPC envelope or noise substitution,
// wma_subframe_decode every other stream (standard streams with exponents, and all of version 3).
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

// Installs the subframe decoder for the stream and points every channel's envelope at its exponents
// or its row of LPC weights. 0.
int32_t wma_install_subframe_decoder(WmaDecoderContext& context);

// 0 when the subframe is done; 0x80040004 for more input; the failures of the steps.
int32_t wma_subframe_decode_envelope(WmaDecoderContext* context);
int32_t wma_subframe_decode(WmaDecoderContext* context);

// The version-3 states of wma_subframe_decode (every state; 0 once done).
int32_t wma_pro_subframe_step(WmaDecoderContext& context);

}  // namespace codecpack::wma
