// Version-3 coefficients of one channel's subframe, in two phases: vectors (codes for four, two or
// one magnitudes, signs after each vector) until the stop rule, then run-level symbols. The audio
// object's proCoefficientDecoder slot names the phase to resume, so a call repeated after 0x80040004
// lands where the input ran short. Three variants share the codes:
// - plain: values go to the channel's coefficients; a vector or symbol starts only when 320 or 80
//   bits are buffered, so nothing is written twice;
// - masked (the enhancement layer, in the reconstruction state): values go to the free positions of
//   the occupied mask of the channel's extension part, in its extensionCoefficients; a walk never
//   passes highCutoff, the coefficient array or the mask;
// - stereo (channel extension with two channels, or extension buffers): a derived channel's values go
//   to the first channel's coefficients, and stored nonzero values set their bit in currentMask.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaChannelState;
struct WmaBitReader;

// coefPhase values.
inline constexpr int32_t kWmaCoefVectors = 1;
inline constexpr int32_t kWmaCoefRunLevel = 2;

// The entry routine: picks the run-level table by its selector bit, resets the phase state and
// runs the variant the stream and the subframe state ask for.
int32_t wma_pro_coef_start(WmaDecoderContext* context, WmaChannelState* channel);
// The reset hook run after each channel: reinstalls the entry routine.
int32_t wma_pro_coef_reset(WmaDecoderContext* context, WmaChannelState* channel);

int32_t wma_pro_vectors(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_pro_runlevel(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_pro_vectors_masked(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_pro_runlevel_masked(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_pro_vectors_stereo(WmaDecoderContext* context, WmaChannelState* channel);
int32_t wma_pro_runlevel_stereo(WmaDecoderContext* context, WmaChannelState* channel);

// An escape value: prefix 0 then 8 bits, 10 then 16, 110 then 24, 111 then 24 and 7 bits.
int32_t wma_read_escape_value(WmaBitReader& reader, uint32_t* value);
// A coded run with `bits` = runBits: 0 -> 0; 10 + 2 bits -> 1..4; 110 + bits -> 4 + value; 111 ->
// 2^bits + 1 with nothing consumed (a run past every end).
int32_t wma_read_coded_run(WmaBitReader& reader, int32_t bits, int32_t* run);

// The Pro coefficients of a coded channel through the slot (0x80040002 for a subframe of size 0 or a
// position past highCutoff afterwards).
int32_t wma_pro_coefficients(WmaDecoderContext& context, WmaChannelState& channel);

}  // namespace codecpack::wma
