// The extension framework's place in the decoder: the set-up chain makes the layers' states and the
// tile ring, each channel takes its slices of the ring's buffers, a reset empties the ring, the base
// decoder writes its subframes into the ring's input, the subframe decoder calls the extension steps,
// and each frame's output count comes from the ring.
#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaFexTiles.h"
#include "WmaOverlap.h"
#include "WmaPcmOutput.h"

namespace codecpack::wma {
namespace {

WmaExtTileRing* ringOf(WmaAudioObject& audio) {
    return audio.extTileRing && audio.extTileRing->tiles != nullptr ? audio.extTileRing.get() : nullptr;
}

}  // namespace

int32_t wma_ext_stage_records(WmaAudioObject& audio) {
    wma_ext_install_slots(audio.extSlots);
    if (audio.chexOn == 0) return kWmaOk;
    // The channel extension's state comes before the ring: the ring's parameter sets are sized by it.
    audio.chexState = wmaNew<WmaChexState>();
    if (!audio.chexState) return kWmaOutOfMemory;
    if (audio.extSlots.chexInit == nullptr) return kWmaFormatRefused;
    return audio.extSlots.chexInit(audio);
}

int32_t wma_ext_stage_ring(WmaAudioObject& audio) {
    if (audio.extTilesOn == 0) return kWmaOk;
    if (const int32_t rc = wma_ext_ring_init(audio); rc != kWmaOk) return rc;
    // The tiled frequency extension decodes each tile's parameters as the ring rebuilds it.
    if (audio.tiledFex != 0 && audio.fex && audio.extTileRing)
        audio.extTileRing->fexTileHook = wma_fex_tile_hook;
    return kWmaOk;
}

void wma_ext_stage_reset(WmaAudioObject& audio) {
    if (audio.extTilesOn != 0) wma_ext_ring_reset(audio);
}

void wma_ext_pass_over(WmaAudioObject& audio) {
    // Without the layers' tables the extension data are passed over; the base layer then plays
    // through the ordinary windows, every channel decoded as the base layer codes it.
    audio.extTilesOn = audio.chexOn = audio.tiledFex = 0;
    audio.chexActive = audio.tiledFexActive = 0;
}

int32_t wma_ext_place_channel(WmaAudioObject& audio, WmaChannelState& channel) {
    WmaExtTileRing* ring = ringOf(audio);
    if (ring == nullptr || audio.channelStates == nullptr) return kWmaNotAvailable;
    const int32_t ch = static_cast<int32_t>(&channel - audio.channelStates);
    if (ch < 0 || ch >= ring->channels || channel.extInput == nullptr) return kWmaBadData;
    // A derived channel has no base input: the channel extension produces it.
    if (channel.derivedChannel != 0) return kWmaOk;
    if (channel.subframeIndex == 0) {
        if (const int32_t rc = wma_ext_rebase_channel(audio, channel); rc < 0) return rc;
    }
    // Index 0 of the subframe's window is its boundary with the previous subframe; the window reaches
    // half the previous subframe back and the transform's length forward.
    const int64_t index =
        static_cast<int64_t>(audio.extPosition) - ring->channelBufferPos[ch] + channel.subframeCounter;
    const int64_t length = std::max<int32_t>(channel.transformLength, channel.outputSubframeSize);
    if (index - channel.prevSubframeSize / 2 < 0 || index + length > ring->inputWords) return kWmaBadData;
    channel.coefficients = channel.samples = channel.extInput + index;
    channel.subframeCounter = static_cast<int16_t>(channel.subframeCounter + channel.outputSubframeSize);
    return kWmaOk;
}

int32_t wma_ext_subframe_start(WmaDecoderContext& context) {
    if (const int32_t rc = wma_ext_frame_start(context); rc != kWmaOk) return rc;
    wma_enh_flag(context);
    return kWmaOk;
}

int32_t wma_ext_subframe_peaks(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (audio.enhancementActive != 0) return kWmaOk;
    if (const int32_t rc = wma_ext_peak_flag(context); rc != kWmaOk) return rc;
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        if (const int32_t rc = wma_ext_peak_channel(context, list[k]); rc != kWmaOk) return rc;
        audio.codedLimit = std::max<int32_t>(audio.codedLimit, audio.channelStates[list[k]].codedLength);
    }
    return kWmaOk;
}

int32_t wma_drop_frame_output(WmaDecoderContext& context, int32_t* frames) {
    WmaAudioObject& audio = *context.audio;
    // The base windows' count means nothing here: every delivered sample comes from the ring.
    audio.pcmReadPosition = audio.pcmWritePosition;
    frame_consume(audio);
    if (audio.startupState == 3) audio.startupState = 1;
    int32_t count = 0;
    // Only a frame just committed adds output: the count of a call that ended no frame stays 0, so
    // the samples of a frame are never counted twice.
    if (audio.frameCommitted != 0 && ringOf(audio) != nullptr) {
        audio.frameCommitted = 0;
        count = std::clamp(wma_ext_output_available(audio), 0, 0x7FFF);
    }
    *frames = count;
    context.pendingFrames = count;
    context.decodeState = count != 0 ? 3 : 2;
    return kWmaOk;
}

}  // namespace codecpack::wma
