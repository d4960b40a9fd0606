// PCM output of the lossy path: how many samples of the current frame are complete, their delivery
// as interleaved clipped PCM from the channels' reconstruction windows, the move of the overlap tail
// when a frame has gone out, and the output chain after the writer (channel mixing, 2x up-sampling,
// the rational resampler, the shift to 16 bits).
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaAudioObject;
struct WmaDecoderContext;

// Samples per channel that the current frame completes, minus those already delivered.
int32_t frame_samples_ready(WmaAudioObject& audio);
// Moves the windows down by one output frame once it has been delivered.
void frame_consume(WmaAudioObject& audio);
// Moves the windows down by `count` samples.
void shift_windows(int32_t count, WmaAudioObject& audio);
// Up to *count frames (in: wanted; out: delivered) into *buffer within `bytes`, for `outChannels`
// output channels. 0, 0x80004005, or the code of the hook or the writer.
int32_t audio_object_get_pcm(WmaAudioObject& audio, WmaDecoderContext* context, int32_t* count,
                             uint8_t** buffer, uint32_t bytes, int32_t outChannels);
// The emitPcm slot for integer output: each channel's values clipped to the sample width.
int32_t emit_pcm_clipped(WmaAudioObject* audio, uint8_t* out, int32_t frames);
// A block written as 16-bit words straight from the windows when the output chain would only shift
// a wider source down to 16 bits; false (nothing written) otherwise.
bool emit_pcm_at_16(WmaDecoderContext& context, uint8_t* out, int32_t frames);
// 16-bit little-endian PCM, interleaved, from `channels` rows of `frames` values each, saturated to
// 16 bits: the plain form of the kernel the clipped writer uses for 16-bit output (WmaKernels.h).
void wma_interleave16_plain(uint8_t* out, const int32_t* const* rows, int32_t channels, int32_t frames,
                            int32_t shift);
// The pcmHook slot: versions 1 and 2 have no post-processing matrix and no range control.
int32_t wma_pcm_hook(WmaDecoderContext* context, int32_t* frames, int32_t a, int32_t b);

// The output chain's sizes: bytes of an output sample; bytes one source frame takes while the chain
// works on it (the source width at the wider of the source layout and the output channels); source
// frames whose trip through the chain fits `room` bytes at `perFrame` bytes a frame.
int32_t wma_output_sample_bytes(const WmaDecoderContext& context);
uint32_t wma_output_work_bytes(const WmaDecoderContext& context);
int64_t wma_output_frames_for_room(const WmaDecoderContext& context, uint32_t room, uint32_t perFrame);

// The output chain on *frames frames at `pcm`.
// Sets up the buffer the output chain runs in when the caller's cannot hold its working width.
int32_t wma_output_scratch_setup(WmaDecoderContext& context);

int32_t wma_output_postprocess(WmaDecoderContext& context, int32_t* frames, uint8_t* pcm, uint32_t capacity);
int32_t wma_upsample2(WmaDecoderContext& context, int32_t* frames, uint8_t* pcm, uint32_t capacity);
int32_t wma_resample(WmaDecoderContext& context, int32_t* frames, uint8_t* pcm, uint32_t capacity);
void wma_shift_to_16(WmaDecoderContext& context, int32_t frames, uint8_t* pcm);
int32_t wma_mix_channels(WmaDecoderContext& context, int32_t frames, uint8_t* pcm);

}  // namespace codecpack::wma
