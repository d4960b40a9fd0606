// The decode driver's input side and its rate arithmetic: the portion hand-over from the stream
// layer to the main bit reader, the reduction of the resampling ratio and the output frame count.
// The frame state machine itself (wma_decoder_decode) is declared in WmaStageSlots.h until it lands.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaInputPacket;

// The input-packet routine installed in the context's inputPacket: the portion's time stamp, then the
// portion into the main bit reader. 0, 6 when the packet does not continue the previous one (the
// decoder resynchronises: startupState 6, firstFrame 1), or a negative code.
int32_t wma_input_packet(WmaDecoderContext& context, const WmaInputPacket& packet);

// Hands one portion to the installed input-packet routine: `decodeState` is 0 meanwhile and 2 once
// the routine took the portion; it is also stored through `decodeStateOut`. 0x80070057 for a missing
// record, or data = null with a nonzero length.
int32_t wma_decoder_input(WmaDecoderContext* context, uint8_t* data, uint32_t length, int32_t newPacket,
                          int32_t endOfData, int32_t hasTime, uint32_t timeLow, uint32_t timeHigh,
                          int32_t* decodeStateOut);

// resampleNum = a / gcd(a, b), resampleDen = b / gcd(a, b); a zero divisor leaves a and b.
void wma_reduce_ratio(WmaDecoderContext& context, int32_t a, int32_t b);

// Output frames for n decoded frames under the context's rate conversion.
int32_t wma_output_frame_count(const WmaDecoderContext& context, int32_t n);

}  // namespace codecpack::wma
