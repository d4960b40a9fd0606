// The extension framework's place in the decoder: the set-up chain makes the layers' states and the
// tile ring, each channel takes its slices of the ring's buffers, a reset empties the ring, the base
// decoder writes its subframes into the ring's input, the subframe decoder calls the extension steps,
// and each frame's output count comes from the ring.
#include <algorithm>
#include <cmath>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhLayer.h"
#include "WmaEnhTile.h"
#include "WmaExt.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexInit.h"
#include "WmaFexTiles.h"
#include "WmaMemory.h"
#include "WmaOverlap.h"
#include "WmaPcmOutput.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

WmaExtTileRing* extWiringRingOf(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    return ext.extTileRing && ext.extTileRing->tiles != nullptr ? ext.extTileRing.get() : nullptr;
}

}  // namespace

WmaExtension::WmaExtension() = default;
WmaExtension::~WmaExtension() = default;

int32_t extension_bits_minimum(const WmaAudioObject& audio) {
    const int32_t n = audio.frameSize;
    if (n > 4095 && audio.channels > 6) return 130016;
    if (n >= 2048) return 65072;
    if (n < 1024) return 15920;
    return 32304;
}

int32_t wma_ext_make_channels(WmaAudioObject& audio, int32_t count) {
    WmaExtension& ext = wma_ext(audio);
    ext.channelCount = 0;
    ext.channels.reset();
    if (count <= 0) return kWmaOk;
    ext.channels = wmaNewArray<WmaExtChannel>(static_cast<size_t>(count));
    if (!ext.channels) return kWmaOutOfMemory;
    ext.channelCount = count;
    return kWmaOk;
}

int32_t wma_ext_alloc(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (audio.fexMode1 == 0 && audio.fexMode23 == 0 && audio.extTilesOn == 0) return kWmaOk;
    int64_t bits = audio.packetBits;
    const float f = static_cast<float>(audio.frameSize) * 6.0f / static_cast<float>(audio.sampleRate) *
                        static_cast<float>(audio.bytesPerSecond) * 8.0f +
                    1.0f;
    const double rounded = std::floor(static_cast<double>(f) + 0.5);
    bits = std::max<int64_t>(bits, rounded > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int64_t>(rounded));
    if (audio.extensionLayer != 0) bits = std::max<int64_t>(bits, extension_bits_minimum(audio));
    const int64_t bytes = ((bits + 31) / 32) * 4;
    if (bytes > 0x7FFFFFFF) return kWmaOutOfMemory;
    ext.extensionBitBufferBytes = static_cast<int32_t>(bytes);
    if (const int32_t rc = wmaAllocate(ext.extensionBitBuffer, static_cast<size_t>(bytes)); rc != kWmaOk)
        return rc;
    if (const int32_t rc = wma_ext_stage_records(audio); rc != kWmaOk) return rc;
    if (audio.extensionBuffers != 0) {
        const int64_t c = audio.channels;
        const int64_t n = audio.frameSize;
        int64_t maskBytes;
        if (audio.fexMode1 != 0) {
            ext.fexMaskCount = static_cast<int32_t>(c / 2 + 1);
            maskBytes = n * ext.fexMaskCount * 3 / 16;
        } else {
            ext.fexMaskCount = static_cast<int32_t>(c);
            maskBytes = c * n / 8;
        }
        if (maskBytes < 0) return kWmaInvalidArg;
        if (const int32_t rc = wmaAllocate(ext.fexMasks, static_cast<size_t>(maskBytes)); rc != kWmaOk)
            return rc;
    }
    if (audio.fexPresent != 0 || audio.tiledFex != 0)
        if (const int32_t rc = wma_fex_init(audio); rc != kWmaOk) return rc;
    if (audio.extensionLayer != 0 && audio.version >= 3) {
        ext.enhancement.reset(wmaNew<WmaEnhancementLayer>().release());
        if (!ext.enhancement) return kWmaOutOfMemory;
        if (const int32_t rc = wma_enh_setup(audio, ext.enhancement.get()); rc != kWmaOk) return rc;
    }
    return wma_ext_stage_ring(audio);
}

int32_t wma_ext_setup_readers(WmaDecoderContext& context) {
    const WmaAudioObject& audio = *context.audio;
    const WmaExtension& ext = wma_ext(audio);
    if (audio.fexPresent != 0 || audio.chexOn != 0 || audio.extTilesOn != 0 || audio.extensionLayer != 0) {
        context.secondBitReader = wmaNew<WmaBitReader>();
        if (!context.secondBitReader) return kWmaOutOfMemory;
        wma_bits_init(*context.secondBitReader, &context, audio);
    }
    if (ext.fex && context.tables != nullptr && context.tables->frequencyExtension != nullptr)
        ext.fex->noiseTable = static_cast<const WmaFexCodeTables*>(context.tables->frequencyExtension)->noise;
    if (ext.enhancement)
        if (const int32_t rc = wma_init_enh_channel_buffers(context); rc != kWmaOk) return rc;
    return wma_fex_bind_peaks(*context.audio, context.channels.get(), context.channelArrayCount);
}

int32_t wma_ext_stage_records(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    wma_ext_install_slots(ext.extSlots);
    if (audio.chexOn == 0) return kWmaOk;
    // The channel extension's state comes before the ring: the ring's parameter sets are sized by it.
    ext.chexState = wmaNew<WmaChexState>();
    if (!ext.chexState) return kWmaOutOfMemory;
    if (ext.extSlots.chexInit == nullptr) return kWmaFormatRefused;
    return ext.extSlots.chexInit(audio);
}

int32_t wma_ext_stage_ring(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (audio.extTilesOn == 0) return kWmaOk;
    if (const int32_t rc = wma_ext_ring_init(audio); rc != kWmaOk) return rc;
    // The tiled frequency extension decodes each tile's parameters as the ring rebuilds it.
    if (audio.tiledFex != 0 && ext.fex && ext.extTileRing) ext.extTileRing->fexTileHook = wma_fex_tile_hook;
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
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    WmaExtTileRing* ring = extWiringRingOf(audio);
    if (ring == nullptr || audio.channelStates == nullptr) return kWmaNotAvailable;
    const int32_t ch = static_cast<int32_t>(&channel - audio.channelStates);
    if (ch < 0 || ch >= ring->channels || channelExt.extInput == nullptr) return kWmaBadData;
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
    channel.coefficients = channel.samples = channelExt.extInput + index;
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
    if (wma_ext(audio).enhancementActive != 0) return kWmaOk;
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
    if (wma_ext(audio).frameCommitted != 0 && extWiringRingOf(audio) != nullptr) {
        wma_ext(audio).frameCommitted = 0;
        count = std::clamp(wma_ext_output_available(audio), 0, 0x7FFF);
    }
    *frames = count;
    context.pendingFrames = count;
    context.decodeState = count != 0 ? WmaDecodeState::kFramesWaiting : WmaDecodeState::kReadyToDecode;
    return kWmaOk;
}

}  // namespace codecpack::wma
