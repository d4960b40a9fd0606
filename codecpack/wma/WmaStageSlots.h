// The routines of stages that are not part of this build yet, under the names the stages will give
// them. Set-up steps of those stages succeed without doing anything (nothing reads what they would
// prepare until the stage exists). Routines of the lossless path reached while decoding answer
// kWmaNotAvailable, so a payload that gets there fails like damaged data and the client sees -10,
// never a crash.
// A stage that lands moves its declarations to its own header and deletes its entries in
// WmaStageSlots.cpp.
#pragma once

#include <cstdint>

#include "WmaAudioObject.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"

namespace codecpack::wma {

// ---- Extension layers of version 3 (reached only with their flags set).
void fex_frame_reset(WmaAudioObject& audio);
int32_t wma_drop_frame_output(WmaDecoderContext& context, int32_t* frames);

// Routine slots of the audio object and the context.
int32_t wma_unbuilt_overlap(WmaAudioObject* audio, WmaChannelState* channel);
int32_t wma_unbuilt_chex(WmaAudioObject* audio);
int32_t wma_unbuilt_cdlms_filter(WmaDecoderContext* context, WmaChannelState* channel, int32_t* samples,
                                 int32_t count);
int32_t wma_unbuilt_channel_routine(WmaDecoderContext* context, WmaChannelState* channel);

// The float-output writer: float output is refused by the set-up, so this writer only ever fails.
int32_t emit_pcm_float(WmaAudioObject* audio, uint8_t* out, int32_t frames);

// Set-up steps of later stages, in the order the set-up chain runs them.
int32_t wma_stage_extension_records(WmaAudioObject& audio);  // channel/frequency extension, layer, tile ring
int32_t wma_stage_channel_transform_setup(WmaAudioObject& audio);  // version-3 DCT matrices
int32_t wma_stage_fill_dct_matrices(WmaAudioObject& audio);
int32_t wma_stage_extension_ring_length(const WmaAudioObject& audio);  // 0 until the tile ring exists
void wma_stage_extension_reset(WmaAudioObject& audio);
int32_t wma_stage_extension_layer_setup(WmaDecoderContext& context);

}  // namespace codecpack::wma
