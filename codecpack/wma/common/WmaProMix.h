// Mixing matrices of the output stage: the down-mix (or up-mix) from the stream's speakers to the
// output's, built once at set-up from the speakers' angles (each source panned between its two
// neighbouring output speakers, the low-frequency channel spread evenly), in Q23.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaDecoderContext;
struct WmaPcmFormat;

// Designs the fold-down of the source (option 0x100) into the context. 0 or the design's failure.
int32_t wma_fold_down_setup(WmaDecoderContext& context, const WmaPcmFormat& source);

// Replaces the context's down-mix matrix (output rows of source-channel Q23 words) and its float
// form. 0, 0x80040000 (counts or masks out of range, unequal counts without a conversion),
// 0x80070057 (a mask whose bit count is not its channel count), 0x80004005 (unknown speaker, zero
// pan), 0x8007000E.
int32_t wma_build_downmix(WmaDecoderContext& context, uint32_t sourceChannels, uint32_t sourceMask,
                          uint32_t outputChannels, uint32_t outputMask);
// The Q23 rows (`q23[out][src]`) and float rows of a speaker-mask conversion.
int32_t wma_build_mask_downmix(uint32_t sourceChannels, uint32_t sourceMask, uint32_t outputChannels,
                               uint32_t outputMask, int32_t** q23, float** gains);
// Pan gains `gains[out][src]` of masks without the low-frequency speaker.
int32_t wma_pan_gains(uint32_t sourceChannels, uint32_t sourceMask, uint32_t outputChannels,
                      uint32_t outputMask, float** gains);
// Ascending bubble sort of n angles, the index array moved along.
void wma_sort_angles(float* angles, int32_t* indices, int32_t n);

}  // namespace codecpack::wma
