// Installs the spectral peaks' routines into the extension control layer's slots.
#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaPeaks.h"

namespace codecpack::wma {
namespace {

int32_t readPeaks(WmaDecoderContext& context, int32_t channel, int32_t* found) {
    // While the enhancement layer is active the peaks flatten its band values on its layout.
    const WmaEnhancementLayer* layer = context.audio ? wma_ext(*context.audio).enhancement.get() : nullptr;
    WmaPeakBands layout;
    if (layer != nullptr) layout = WmaPeakBands{layer->valueCount, layer->bandEdges};
    const int32_t rc = wma_read_peaks(context, channel, layer != nullptr ? &layout : nullptr, found);
    // A channel whose peaks failed keeps none.
    if (rc != 0 && channel >= 0 && channel < context.channelArrayCount)
        wma_clear_peaks(wma_ext(*context.audio).channels[static_cast<size_t>(channel)], kWmaMaxPeaks);
    return rc;
}

void clearPeaks(WmaDecoderContext& context, int32_t channel) {
    if (channel >= 0 && channel < context.channelArrayCount)
        wma_clear_peaks(wma_ext(*context.audio).channels[static_cast<size_t>(channel)], kWmaMaxPeaks);
}

}  // namespace

void wma_peaks_install_slots(WmaExtSlots& slots) {
    slots.peaksRead = readPeaks;
    slots.peaksClear = clearPeaks;
}

}  // namespace codecpack::wma
