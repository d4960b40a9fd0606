// The decoder context's life: creation, defaults, per-channel buffers, the audio object's set-up
// chain, reset and destroy.
#pragma once

#include <cstdint>
#include <memory>

#include "WmaDecoderContext.h"
#include "WmaRecords.h"

namespace codecpack::wma {

// The decoder's reset and destroy entry points. Reset returns the context to a fresh start (after a
// seek); destroy releases everything the context and its audio object own (the record itself stays).
int32_t wma_core_reset(WmaDecoderContext* context);
int32_t wma_core_destroy(WmaDecoderContext* context);

// Creation and defaults.
std::unique_ptr<WmaDecoderContext> wma_context_create();
int32_t wma_context_defaults(WmaDecoderContext& context);

// Per-channel structures.
int32_t wma_context_channel_buffers(WmaDecoderContext& context, WmaChannelState* channels);
void wma_context_free_channel_buffers(WmaDecoderContext& context, WmaChannelState* channels);
void wma_channel_pointers(WmaDecoderContext& context);

// The audio object's set-up chain, in its fixed order.
int32_t wma_audio_object_configure(WmaAudioObject& audio, int32_t version, int32_t variant, int32_t frameSize,
                                   int32_t sampleRate, uint16_t channels, int32_t containerBytes,
                                   uint16_t bitsPerSample, uint32_t channelMask, int32_t bytesPerSecond,
                                   int32_t blockAlign, uint32_t encodeOptions, uint32_t advancedEncodeOptions,
                                   int32_t advancedEncodeOptions2, int32_t outputRate, int32_t floatOutput,
                                   const uint16_t* decoderFlags);

// Output conversion.
void wma_output_bits_setup(WmaDecoderContext& context, const WmaPcmFormat& pcm);

// PCM format checks.
int32_t wma_check_pcm_format(const WmaPcmFormat& pcm);
void wma_pcm_format_from_source(const WmaSourceFormat& source, WmaPcmFormat& pcm);

}  // namespace codecpack::wma
