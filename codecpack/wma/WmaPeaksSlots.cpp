// Installs the spectral peaks' routines into the extension control layer's slots.
#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaDecoderContext.h"
#include "WmaExtTypes.h"
#include "WmaPeaks.h"

namespace codecpack::wma {
namespace {

int32_t readPeaks(WmaDecoderContext& context, int32_t channel, int32_t* found) {
    // The enhancement layer's layout is not reachable from here yet: while that layer is active the
    // peaks are refused rather than flattened on the wrong bands.
    const int32_t rc = wma_read_peaks(context, channel, nullptr, found);
    // A channel whose peaks failed keeps none.
    if (rc != 0 && channel >= 0 && channel < context.channelArrayCount)
        wma_clear_peaks(context.channels[static_cast<size_t>(channel)], kWmaMaxPeaks);
    return rc;
}

void clearPeaks(WmaDecoderContext& context, int32_t channel) {
    if (channel >= 0 && channel < context.channelArrayCount)
        wma_clear_peaks(context.channels[static_cast<size_t>(channel)], kWmaMaxPeaks);
}

}  // namespace

void wma_peaks_install_slots(WmaExtSlots& slots) {
    slots.peaksRead = readPeaks;
    slots.peaksClear = clearPeaks;
}

}  // namespace codecpack::wma
