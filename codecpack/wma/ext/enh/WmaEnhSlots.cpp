// Installs the enhancement layer's routines into the extension control layer's slots.
#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhConfig.h"
#include "WmaEnhLayer.h"
#include "WmaEnhTile.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"

namespace codecpack::wma {

void wma_enh_install_slots(WmaExtSlots& slots) {
    // A frame that carries the layer sends its configuration first; the per-frame header follows
    // before the frame's first tile of layer data.
    slots.enhReadConfig = [](WmaDecoderContext& context) -> int32_t {
        WmaEnhancementLayer* layer = context.audio ? wma_ext(*context.audio).enhancement.get() : nullptr;
        if (layer == nullptr) return kWmaBadData;
        const int32_t rc = wma_read_enh_config(context, *layer);
        layer->headerPending = 1;
        return rc == kWmaNoMoreData ? kWmaBadData : rc;
    };
    slots.enhTile = [](WmaDecoderContext& context, int32_t bit) { return wma_decode_enh_tile(context, bit); };
    // The peaks start above the layer's coded lengths whenever the stream has the layer's record.
    slots.enhPeakStartFromLeaders = [](const WmaAudioObject& audio) -> int32_t {
        return wma_ext(audio).enhancement != nullptr ? 1 : 0;
    };
}

}  // namespace codecpack::wma
