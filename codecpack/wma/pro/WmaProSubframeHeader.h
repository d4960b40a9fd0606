// The version-3 subframe header: which channels start a subframe here, the tile's extension data,
// the channel groups, coded flags, vector counts, the quantisation step and its per-channel
// modifiers, and each channel's scale factors (a fresh differential list, or run-level deltas on the
// previous ones). A resumable machine over the context's tileHeaderState; every reader answers
// 0x80040004 with nothing of its field consumed, and the next call continues there.
#pragma once

#include <cstdint>

#include "WmaHeaderMachine.h"

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaChannelState;

// tileHeaderState values of version 3, in the order they run.
inline constexpr int32_t kWmaProHeaderLayout = 0;
inline constexpr int32_t kWmaProHeaderExtension = 11;
inline constexpr int32_t kWmaProHeaderPassExtension = 12;
inline constexpr int32_t kWmaProHeaderStoreExtension = 13;
inline constexpr int32_t kWmaProHeaderLosslessFlag = 14;
inline constexpr int32_t kWmaProHeaderGroups = 15;
inline constexpr int32_t kWmaProHeaderVectorFlag = 30;
inline constexpr int32_t kWmaProHeaderVectorLimits = 31;
inline constexpr int32_t kWmaProHeaderCodedFlags = 32;
inline constexpr int32_t kWmaProHeaderPureLossless = 40;

// The states of the version-3 header outside the shared ones (WmaHeaderMachine.h): layout, extension
// data, lossless flag, pure-lossless header, groups, coded flags, vector counts. 0x80040002 for a
// subframe without channels or with a negative remaining sample count, a lossless flag the stream
// cannot have, an extension buffer overflow, and any other state.
int32_t wma_pro_header_state(WmaDecoderContext& context);

// The shared scale-factor flag state of version 3: each channel's coefficient area (nothing to read).
void wma_pro_place_coefficients(WmaDecoderContext& context);
// The shared envelope state of version 3: each channel's scale factors.
int32_t wma_pro_read_scale_factors(WmaDecoderContext& context);

// The quantisation step: a 6-bit two's-complement field added to quantStep, with 5-bit escapes
// while the field is -32 or 31 (each escape adds its value, a 31 asking for another). The caller sets
// quantStepEscapeSign to 0x7FFFFFFF first. 0x80040002 when the step falls below 1 (then 62) or its
// gain 10^(step/20) grows past what a fraction holds.
int32_t wma_read_quant_step_pro(WmaDecoderContext& context);

// Per-channel step modifiers and their gains 10^(m/20); the caller sets channelLoopIndex to -1.
int32_t wma_read_step_modifiers(WmaDecoderContext& context);

// Channel c's scale-factor header: whether the subframe sends scale factors, their step, and the
// start of the run-level deltas.
int32_t wma_read_scale_header(WmaDecoderContext& context, int32_t c);

// Run-level deltas added to the channel's scale factors, bands 0..bands-1.
int32_t wma_read_scale_runlevel(WmaDecoderContext& context, WmaChannelState& channel, int32_t bands);

}  // namespace codecpack::wma
