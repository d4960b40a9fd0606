// The subframe header every lossy stream shares: a resumable machine over the context's
// tileHeaderState. The quantisation step, the step modifiers, the noise bands, the scale-factor flag
// and the envelope run here in that order for every version; the version (WmaVersion.h) reads each
// of them and every state of its own (the layout, the coded flags, Pro's groups and extension data).
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaAudioObject;

// The shared tileHeaderState values: 0 the layout (every version starts there), 4 quantisation step,
// 5 step modifiers, 6 and 7 noise-band flags and powers, 8 scale-factor flag, 9 exponents, envelope
// or scale factors, 10 done. Every other value is a state of the version's.
inline constexpr int32_t kWmaHeaderLayout = 0;
inline constexpr int32_t kWmaHeaderQuantStep = 4;
inline constexpr int32_t kWmaHeaderModifiers = 5;
inline constexpr int32_t kWmaHeaderNoiseFlags = 6;
inline constexpr int32_t kWmaHeaderNoisePowers = 7;
inline constexpr int32_t kWmaHeaderScaleFlag = 8;
inline constexpr int32_t kWmaHeaderEnvelope = 9;
inline constexpr int32_t kWmaHeaderDone = 10;

// 0 (also at once when the header is done), 0x80040004 (resume later), 0x80040002 or a called
// routine's error.
int32_t wma_decode_subframe_header(WmaDecoderContext& context);

// Sets levelBits and levelMax from the quantisation step q (versions 1 and 2 by the table below;
// version 3: 31 bits, 0x7FFFFFFF and `value` returned unchanged); returns levelMax.
//   q < 15: 13 bits; 15..31: 12; 32..39: 11; 40..44: 10; above 44: 9.
int32_t wma_set_level_limits(int32_t value, int32_t quantStep, WmaAudioObject& audio);

}  // namespace codecpack::wma
