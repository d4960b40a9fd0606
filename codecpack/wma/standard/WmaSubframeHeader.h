// The subframe header: a resumable machine over the context's tileHeaderState that says which
// channels a subframe covers and how they are coded. Versions 1 and 2 (this file): the next subframe
// size, sum/difference stereo, coded flags, quantisation step and level limits, noise-band side
// information, the scale-factor flag and the exponents or the LSP envelope. Version 3 has its own
// machine (wma_pro_decode_subframe_header) over the same state word.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaAudioObject;

// tileHeaderState values of versions 1 and 2, in the order they run: 0 layout, 52 stereo and coded
// flags, 4 quantisation step, 5 step modifiers, 6 and 7 noise bands, 8 scale-factor flag, 9
// exponents or envelope, 10 done.
inline constexpr int32_t kWmaHeaderLayout = 0;
inline constexpr int32_t kWmaHeaderQuantStep = 4;
inline constexpr int32_t kWmaHeaderModifiers = 5;
inline constexpr int32_t kWmaHeaderEnvelope = 9;
inline constexpr int32_t kWmaHeaderDone = 10;
inline constexpr int32_t kWmaHeaderCodedFlags = 52;

// 0 (also at once when the header is done), 0x80040004 (resume later), 0x80040002 or a called
// routine's error.
int32_t wma_decode_subframe_header(WmaDecoderContext& context);

// Versions 1 and 2: adds the coded quantisation step (7-bit fields, each 127 adding 127 and asking for
// another) to quantStep. Resumable inside a run of escapes; a step past 32767 is refused (0x80040002).
int32_t wma_read_quant_step_std(WmaDecoderContext& context);

// Sets levelBits and levelMax from the quantisation step q (versions 1 and 2 by the table below;
// version 3: 31 bits, 0x7FFFFFFF and `value` returned unchanged); returns levelMax.
//   q < 15: 13 bits; 15..31: 12; 32..39: 11; 40..44: 10; above 44: 9.
int32_t wma_set_level_limits(int32_t value, int32_t quantStep, WmaAudioObject& audio);

}  // namespace codecpack::wma
