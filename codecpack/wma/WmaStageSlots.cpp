// Stand-ins for the stages not yet built (see WmaStageSlots.h). Each entry goes when its stage lands.
#include "WmaStageSlots.h"

#include <cstring>

#include "WmaChannelState.h"
#include "WmaCodes.h"

namespace codecpack::wma {

int32_t wma_unbuilt_overlap(WmaAudioObject*, WmaChannelState*) { return kWmaNotAvailable; }
int32_t wma_unbuilt_chex(WmaAudioObject*) { return kWmaNotAvailable; }
int32_t wma_unbuilt_cdlms_filter(WmaDecoderContext*, WmaChannelState*, int32_t*, int32_t) {
    return kWmaNotAvailable;
}
int32_t wma_unbuilt_channel_routine(WmaDecoderContext*, WmaChannelState*) { return kWmaNotAvailable; }

int32_t emit_pcm_float(WmaAudioObject*, uint8_t*, int32_t) { return kWmaFail; }

// Set-up steps: nothing to prepare until their stages exist.
int32_t wma_stage_channel_transform_setup(WmaAudioObject&) { return kWmaOk; }
int32_t wma_stage_fill_dct_matrices(WmaAudioObject&) { return kWmaOk; }
int32_t wma_stage_extension_ring_length(const WmaAudioObject&) { return 0; }
int32_t wma_stage_extension_layer_setup(WmaDecoderContext&) { return kWmaOk; }

// Output conversions a stream may ask for: refused until they exist.

}  // namespace codecpack::wma
