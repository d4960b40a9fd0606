// The subframe header of versions 1 and 2, their steps of the shared machine (WmaHeaderMachine.h):
// the next subframe size, sum/difference stereo, coded flags, the quantisation step, the
// scale-factor flag and the exponents or the LSP envelope (the noise bands are WmaStdEnvelope.h's).
#pragma once

#include <cstdint>

#include "WmaHeaderMachine.h"

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaAudioObject;

// tileHeaderState values of versions 1 and 2, in the order they run: 0 layout, 52 stereo and coded
// flags, then the shared states of WmaHeaderMachine.h (4 quantisation step, 5 step modifiers, 6 and 7
// noise bands, 8 scale-factor flag, 9 exponents or envelope, 10 done).
inline constexpr int32_t kWmaHeaderCodedFlags = 52;

// The states of versions 1 and 2 outside the shared ones: the layout and the coded flags (0x80040002
// for any other state).
int32_t wma_std_header_state(WmaDecoderContext& context);

// Versions 1 and 2: adds the coded quantisation step (7-bit fields, each 127 adding 127 and asking for
// another) to quantStep. Resumable inside a run of escapes; a step past 32767 is refused (0x80040002).
int32_t wma_read_quant_step_std(WmaDecoderContext& context);

// The scale-factor flag and each channel's coefficient area; then the exponents, or the LSP envelope
// (and the noise-band gains it implies).
int32_t wma_std_read_scale_flag(WmaDecoderContext& context);
int32_t wma_std_read_envelope(WmaDecoderContext& context);

}  // namespace codecpack::wma
