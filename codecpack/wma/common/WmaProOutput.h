// The output stage of version-3 streams: the per-block hook that applies a frame's post-processing
// matrix (cross-faded from the previous frame's across the block) before the samples are written.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaAudioObject;

// The pcmHook slot of version-3 decoders: the post-processing matrix, then range control when a side
// value asks for it. 0 or the failure of a step.
int32_t wma_pro_pcm_hook(WmaDecoderContext* context, int32_t* frames, int32_t a, int32_t b);
// A side value asks for range control at output: checked here, set up at the first retrieval.
int32_t wma_side_value_setup(WmaDecoderContext& context, int16_t sideValue);
// Sets up the range control for side value s (nothing for 0, other versions, or when it is set up).
// 0, or the set-up's failure (retried at the next call).
int32_t wma_drc_prepare(WmaDecoderContext& context, int16_t s);
// The frame's post-processing matrix over `frames` frames at each channel's output cursor.
int32_t wma_apply_post_matrix(WmaDecoderContext& context, int32_t frames);
// Writes `frames` 16-bit frames of the output channels at `out` straight from the channels' output
// cursors through the down-mix, in one pass, where the chain would otherwise write every source
// channel and mix them in place afterwards (the same words). False, nothing written, when the
// decoder's output is not of that kind.
bool wma_pro_mix_at_emit(WmaDecoderContext& context, uint8_t* out, int32_t frames);

}  // namespace codecpack::wma
