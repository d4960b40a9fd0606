// Making, configuring and releasing the audio object: the set-up the stream layer runs before the
// version's decoder takes over.
#pragma once

#include <cstdint>
#include <memory>

#include "WmaAudioObject.h"

namespace codecpack::wma {

// Configuration (WmaAudioConfig.cpp).
std::unique_ptr<WmaAudioObject> audio_object_new();
// First step of the set-up chain. wma_audio_object_configure installs the version's stages before
// calling it.
int32_t audio_object_set_format(WmaAudioObject& audio, int32_t version, int32_t flag, int32_t frameSize,
                                int32_t sampleRate, uint16_t channels, int32_t containerBytes,
                                uint16_t bitsPerSample, uint32_t channelMask, int32_t bytesPerSecond,
                                int32_t blockAlign, uint32_t encodeOptions, uint32_t advancedEncodeOptions,
                                int32_t advancedEncodeOptions2, int32_t outputRate, int32_t floatOutput,
                                const uint16_t* decoderFlags);
// Callers may pass a null maskOut. wma_core_query_memory presets its count to zero and reads zero
// as no change of layout.
void coded_channel_layout_from_options(uint32_t advancedOptions, uint32_t advancedOptions2, uint32_t channels,
                                       uint32_t* channelsOut, uint32_t channelMask, uint32_t* maskOut);
int32_t audio_object_read_extension_mode(WmaAudioObject& audio);
// Must follow audio_object_set_format and precede audio_object_alloc_buffers, which sizes its
// buffers from the object's parameters.
int32_t audio_object_derive_parameters(WmaAudioObject& audio);
int32_t noise_substitution_setup(WmaAudioObject& audio);
int32_t noise_first_bands(WmaAudioObject& audio);
// Called after the buffers are allocated and before noise_first_bands.
void level_low_bins(WmaAudioObject& audio);
int32_t install_reconstruction_routines(WmaAudioObject& audio);
void select_sample_accessors(WmaGetSampleFn* get, WmaPutSampleFn* put, int32_t pcmFormatCode);

// Memory (WmaAudioMemory.cpp).
int32_t audio_object_alloc_buffers(WmaAudioObject& audio);
int32_t alloc_band_maps(WmaAudioObject& audio);
// Does nothing on a null map and leaves the pointer null, so repeating it is harmless.
void release_band_maps(WmaAudioObject& audio);
int32_t channel_states_init(WmaAudioObject& audio, WmaChannelState* channels);
int32_t audio_object_reset(WmaAudioObject& audio);
void audio_object_release(std::unique_ptr<WmaAudioObject>& audio);
// The counts and sizes arrays need depth entries. After a failure, free whatever *out holds.
int32_t nested_array_alloc(void** out, int32_t depth, const int32_t* counts, const int32_t* sizes);
void nested_array_free(void* array, int32_t depth, const int32_t* counts);

}  // namespace codecpack::wma
