// The decode driver: the input side (each portion of a coded packet into the main bit reader, with
// its time stamp), the packet synchronisation that finds frame starts, the frame state machine that
// runs one frame through its header, subframes and reconstruction, and the rate arithmetic of the
// output count. Every step stops with 0x80040004 when the portion runs out and continues with the next
// portion where it stopped.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
enum class WmaDecodeState : int32_t;
struct WmaAudioObject;
struct WmaInputPacket;

// The input-packet routine installed in the context's inputPacket: the portion's time stamp, then the
// portion into the main bit reader. 0, 6 when the packet does not continue the previous one (the
// decoder resynchronises: startupState 6, firstFrame 1), or a negative code.
int32_t wma_input_packet(WmaDecoderContext& context, const WmaInputPacket& packet);

// Hands one portion to the installed input-packet routine: `decodeState` is kIdle meanwhile and
// kReadyToDecode once the routine took the portion; it is also stored through `decodeStateOut`. 0x80070057
// for a missing record, or data = null with a nonzero length.
int32_t wma_decoder_input(WmaDecoderContext* context, uint8_t* data, uint32_t length, int32_t newPacket,
                          int32_t endOfData, int32_t hasTime, uint32_t timeLow, uint32_t timeHigh,
                          WmaDecodeState* decodeStateOut);

// Decodes (at most) one frame. Out: the output frames ready and the new decodeState. 0x8004000A when
// not kReadyToDecode; a bad frame resets the decoder and answers 0; other failures are returned with
// decodeState kIdle.
int32_t wma_decoder_decode(WmaDecoderContext& context, int32_t* framesOut, WmaDecodeState* decodeStateOut);

// Finds the next frame start at a packet start: 0 when the reader stands there (or the frame in
// progress simply continues), 0x80040004 when the portion ends first, 0x80040002 for an impossible
// packet header.
int32_t wma_sync_packet(WmaDecoderContext& context);

// Frame steps until a frame ends or the input runs out: 0 with the frames ready, kWmaNoFrameStart
// when the packet holds no further frame start, 0x80040004, 0x80040002 or a step's failure.
inline constexpr int32_t kWmaNoFrameStart = 4;
int32_t wma_decode_frame(WmaDecoderContext& context, int32_t* framesOut);

// Re-bases outputSamples from a confirmed time stamp (at each packet boundary).
void wma_apply_time_stamp(WmaDecoderContext& context);

// Frame end: the range of reconstructed samples the frame makes deliverable, given the `ready`
// samples per channel it completes; the start delay and (version 3) the end trim are taken off.
// 0 with the count of frames to deliver, or 0x80040002 for a range that ends before it starts.
int32_t wma_frame_output_range(WmaAudioObject& audio, int32_t ready, int32_t* count);

// resampleNum = a / gcd(a, b), resampleDen = b / gcd(a, b); a zero divisor leaves a and b.
void wma_reduce_ratio(WmaDecoderContext& context, int32_t a, int32_t b);

// Output frames for n decoded frames under the context's rate conversion.
int32_t wma_output_frame_count(const WmaDecoderContext& context, int32_t n);

// Up to `frames` ready frames into `pcm` within `capacity` bytes; *copied gets the frames written
// and *decodeStateOut the state that follows (kReadyToDecode all delivered, kFramesWaiting more
// waiting).
int32_t wma_decoder_get_pcm(WmaDecoderContext& context, uint8_t* pcm, uint32_t capacity, int32_t frames,
                            int32_t* copied, WmaDecodeState* decodeStateOut);

}  // namespace codecpack::wma
