// Decoder context set-up helpers: creation and defaults, the per-channel structures and their
// pointers, the audio object's set-up chain, PCM format checks and the bit-depth conversion.
#include "WmaContextSetup.h"

#include <algorithm>
#include <new>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaBandLayout.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaSetup.h"
#include "WmaTables.h"
#include "WmaVersion.h"

namespace codecpack::wma {

// Creates, configures, restarts and tears down a decoder context. A new record is given its
// defaults, the audio object is configured by a chain that stops at the first error, and the
// channel records are then pointed into buffers owned by the context and the audio object. Those
// pointers are borrowed, so the buffers must outlive them, and they can be set only once both sets
// of buffers exist. A restart rewinds reader, channel and time stamp state in place, while
// destroying releases the contents and leaves the record reusable. Creation returns null if the
// record cannot be allocated or prepared.
std::unique_ptr<WmaDecoderContext> wma_context_create() {
    std::unique_ptr<WmaDecoderContext> context = wmaNew<WmaDecoderContext>();
    if (!context) return nullptr;
    if (wma_context_defaults(*context) != kWmaOk) return nullptr;
    return context;
}

// Destroys the contents, then rebuilds the record in the same storage, so its address does not
// change. Tables and observer are carried across; other settings are lost.
int32_t wma_context_defaults(WmaDecoderContext& context) {
    if (const int32_t rc = wma_core_destroy(&context); rc != kWmaOk) return rc;
    // Copied out first, because the destructor call below ends the life of the record that holds
    // them.
    const WmaTableSet* tables = context.tables;
    const WmaObserver* observer = context.observer;
    // Everything the record owns is released by its destructor; a fresh record is all zeros.
    context.~WmaDecoderContext();
    new (&context) WmaDecoderContext();
    context.tables = tables;
    context.observer = observer;
    // This points into the reader itself, so it has to be set after the record is rebuilt.
    context.bitReader.carryPtr = context.bitReader.carry;
    context.discontinuity = 1;
    context.seekableSeen = 0;
    context.frameState = 0;
    context.subframeState = 0;
    context.tileHeaderState = 0;
    context.frameHeaderState = 2;
    context.coefficientPhase = 0;
    context.lastTileOfFrame = 1;
    context.startupFrames = 2;
    context.decodeState = WmaDecodeState::kIdle;
    context.firstFrame = 1;
    return kWmaOk;
}

// Allocates the scratch and tile memory and links a tile to each channel. The audio object must
// already know its channel count and maxSubframes, and a channel array, if given, needs at least
// that many entries.
int32_t wma_context_channel_buffers(WmaDecoderContext& context, WmaChannelState* channels) {
    const WmaAudioObject& audio = *context.audio;
    const int32_t count = audio.channels;
    if (int32_t rc = wmaAllocate(context.channelScratch, static_cast<size_t>(count) * 2); rc != kWmaOk)
        return rc;
    if (int32_t rc = wmaAllocate(context.tileRecords, static_cast<size_t>(count)); rc != kWmaOk) return rc;
    // Per channel: the slot before the first size, maxSubframes + 1 sizes, the position (all int16)
    // and the scale-factor-sent byte, rounded to an even stride.
    const size_t stride = 2 * static_cast<size_t>(audio.maxSubframes) + 8;
    if (int32_t rc = wmaAllocate(context.tileBytes, stride * static_cast<size_t>(count)); rc != kWmaOk)
        return rc;
    for (int32_t i = 0; i < count; ++i) {
        WmaTileRecord& tile = context.tileRecords.data()[static_cast<size_t>(i)];
        tile.buffer = context.tileBytes.data() + stride * static_cast<size_t>(i);
        // Starting one int16 in makes sizes[-1] a valid slot for the size before the first. With
        // maxSubframes 16 the stride is 40 bytes: sizes start at byte 2, the position is at 36,
        // the sent byte at 38, and byte 39 pads the stride to an even length.
        tile.sizes = reinterpret_cast<int16_t*>(tile.buffer) + 1;
        tile.position = tile.sizes + audio.maxSubframes + 1;
        tile.scaleFactorSent = reinterpret_cast<uint8_t*>(tile.position + 1);
        if (channels != nullptr) channels[i].tile = &tile;
    }
    return kWmaOk;
}

// Clears the tile pointers before freeing the records they point to. The loop runs over
// channelArrayCount, so that count must still describe the array when this is called.
void wma_context_free_channel_buffers(WmaDecoderContext& context, WmaChannelState* channels) {
    context.channelScratch.reset();
    if (channels != nullptr) {
        for (int32_t i = 0; i < context.channelArrayCount; ++i) channels[i].tile = nullptr;
    }
    context.tileRecords.reset();
    context.tileBytes.reset();
}

// Points the channel records into the audio object's stores, so it must run after
// audio_object_alloc_buffers and again if those buffers are replaced.
void wma_channel_pointers(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    context.channelScratch.clear();
    // The smaller of the two counts keeps the loop inside the channel array when the audio object
    // has more channels.
    const int32_t count = std::min<int32_t>(audio.channels, context.channelArrayCount);
    const int32_t f = audio.outputFrameSize;
    const int32_t bands = audio.maxBandCount;
    for (int32_t i = 0; i < count; ++i) {
        WmaChannelState& ch = context.channels[static_cast<size_t>(i)];
        const size_t index = static_cast<size_t>(i);
        // The step of 28 has to equal kScaleFactorsPerChannel, which sized both stores.
        ch.scaleFactors = audio.scaleFactorStore.data() + 28 * index;
        ch.savedScaleFactors = audio.savedScaleFactorStore.data() + 28 * index;
        ch.codedCount = audio.highCutoff - audio.lowCutoff;
        // Each channel's window of the reconstruction buffer; samples start half a frame in.
        const int64_t start = static_cast<int64_t>(f) * 3 / 2 * i + f / 2;
        // For a frame of 2048, channel 1 starts at 3072 + 1024 = 4096, inside a two-channel total
        // of 6144. A start outside the buffer leaves the channel's sample pointers as they were.
        if (start >= 0 && start < audio.reconTotalLength) {
            ch.samples = ch.coefficients = audio.reconBuffer.data() + start;
        }
        ch.pendingOverlap = 0x7fff;
        if (bands > 0) {
            ch.noiseBandFlags = audio.noiseBandFlagStore.data() + index * static_cast<size_t>(bands);
            ch.bandGains = audio.bandGainStore.data() + index * static_cast<size_t>(bands);
            ch.noiseBandPowers = audio.noiseBandPowerStore.data() + index * static_cast<size_t>(bands);
        }
        if (ch.tile != nullptr) {
            ch.tile->count = 1;
            // The channel begins as one tile spanning the frame, and the slot before it claims a
            // full-size predecessor too.
            ch.tile->sizes[0] = ch.tile->sizes[-1] = static_cast<int16_t>(audio.frameSize);
            *ch.tile->position = 0;
        }
    }
}

// Runs the set-up steps in dependency order: format, derived parameters, buffers, the tables that
// fill those buffers, routines, then a reset. The first error skips the remaining steps and is
// returned; the object is then partly set up and should be released, not used.
int32_t wma_audio_object_configure(WmaAudioObject& audio, int32_t version, int32_t variant, int32_t frameSize,
                                   int32_t sampleRate, uint16_t channels, int32_t containerBytes,
                                   uint16_t bitsPerSample, uint32_t channelMask, int32_t bytesPerSecond,
                                   int32_t blockAlign, uint32_t encodeOptions, uint32_t advancedEncodeOptions,
                                   int32_t advancedEncodeOptions2, int32_t outputRate, int32_t floatOutput,
                                   const uint16_t* decoderFlags) {
    // Stages that are already installed are kept; otherwise they are picked by version and the
    // lossless flag.
    if (audio.stages == nullptr) audio.stages = wma_version_for(version, audio.lossless != 0);
    if (audio.stages == nullptr) return kWmaOutOfMemory;
    int32_t rc = audio_object_set_format(audio, version, variant, frameSize, sampleRate, channels,
                                         containerBytes, bitsPerSample, channelMask, bytesPerSecond,
                                         blockAlign, encodeOptions, advancedEncodeOptions,
                                         advancedEncodeOptions2, outputRate, floatOutput, decoderFlags);
    if (rc == kWmaOk) rc = audio_object_derive_parameters(audio);
    if (rc == kWmaOk) rc = audio_object_alloc_buffers(audio);
    // Matches alloc_band_maps, which makes no maps below version 3.
    if (rc == kWmaOk && audio.version >= 3) wma_compute_band_maps(audio);
    if (rc == kWmaOk) level_low_bins(audio);
    // The channel transform's DCT matrices are built once per process (WmaChannelTransform.cpp), so
    // there are none to make here.
    if (rc == kWmaOk) rc = noise_first_bands(audio);
    if (rc == kWmaOk) rc = install_reconstruction_routines(audio);
    if (rc == kWmaOk) rc = audio_object_reset(audio);
    return rc;
}

// Chooses the output sample width. Output follows the audio object unless 16 bits were asked for
// and the audio has another depth: 24 bits in 3 bytes then becomes 16 bits in 2.
void wma_output_bits_setup(WmaDecoderContext& context, const WmaPcmFormat& pcm) {
    const WmaAudioObject& audio = *context.audio;
    context.to16Bits = 0;
    context.outputContainerBytes = audio.containerBytes;
    context.outputBits = static_cast<int16_t>(audio.bitsPerSample);
    if (audio.bitsPerSample != 16 && pcm.bitsPerSample == 16) {
        context.to16Bits = 1;
        context.outputBits = 16;
        context.outputContainerBytes = std::min(audio.containerBytes, 2);
        // If the container did not shrink there is nothing to narrow, so audio already held in 2
        // bytes or fewer keeps its own depth.
        if (context.outputContainerBytes == audio.containerBytes) {
            context.to16Bits = 0;
            context.outputBits = static_cast<int16_t>(audio.bitsPerSample);
        }
    }
}

// Accepts integer PCM of 16, 20, 24 or 32 bits in a container of 2 to 4 bytes.
int32_t wma_check_pcm_format(const WmaPcmFormat& pcm) {
    if (pcm.isFloat != 0) return kWmaFormatRefused;
    const uint32_t bits = pcm.bitsPerSample;
    if (bits != 16 && bits != 20 && bits != 24 && bits != 32) return kWmaFormatRefused;
    if (pcm.containerBytes < 2 || pcm.containerBytes > 4) return kWmaFormatRefused;
    // The container must hold the rounded-up depth: 20 bits needs (20 + 7) / 8 = 3 bytes, so 20
    // bits in 2 bytes is refused.
    if (pcm.containerBytes < (bits + 7) / 8) return kWmaFormatRefused;
    return kWmaOk;
}

// Copies the source's count and mask first, so they stand wherever the layout function for tag
// 0x162 writes nothing.
void wma_pcm_format_from_source(const WmaSourceFormat& source, WmaPcmFormat& pcm) {
    pcm.sampleRate = source.sampleRate;
    pcm.channels = source.channels;
    pcm.bitsPerSample = source.bitsPerSample;
    pcm.channelMask = source.channelMask;
    pcm.isFloat = 0;
    pcm.containerBytes = (static_cast<uint32_t>(source.bitsPerSample) + 7) / 8;
    if (source.formatTag == 0x162) {
        coded_channel_layout_from_options(source.advancedEncodeOptions, source.advancedEncodeOptions2,
                                          source.channels, &pcm.channels, source.channelMask,
                                          &pcm.channelMask);
    }
}

// Rewinds the decoder without freeing or reallocating. A missing context or audio object counts as
// success, since there is nothing to rewind.
int32_t wma_core_reset(WmaDecoderContext* context) {
    if (context == nullptr || !context->audio) return kWmaOk;
    WmaAudioObject& audio = *context->audio;
    WmaBitReader& reader = context->bitReader;
    // Comes before the reader fields below, so the values set there are the ones that remain.
    wma_bits_restart(reader);
    reader.firstPacket = 1;
    reader.packetCounter = 0;
    reader.headerWord = 0;
    reader.packetCounterFresh = 0;
    reader.headerWordFresh = 0;

    audio.channelSamplesDecoded.clear();
    audio.startupState = 3;
    audio.frameCounter = -2;
    audio.pcmReadPosition = 0;
    audio.pcmWritePosition = 0;

    const int32_t s = audio.frameSize;
    // Goes by the size of the channel array, not audio.channels, so channels beyond the current
    // count are rewound too.
    for (int32_t i = 0; i < context->channelArrayCount; ++i) {
        WmaChannelState& ch = context->channels[static_cast<size_t>(i)];
        ch.prevSubframeSize = ch.curSubframeSize = static_cast<int16_t>(s / 2);
        if (ch.tile != nullptr) ch.tile->sizes[-1] = static_cast<int16_t>(s);
        ch.subframeCounter = 0;
    }

    context->discontinuity = 1;
    context->seekableSeen = 0;
    reader.lastSequence = -2;
    context->outputSamples = 0;
    context->decodeState = WmaDecodeState::kNeedsInput;
    context->timeStampRun = 0;
    context->frameState = 0;
    context->useSecondReader = 0;
    context->timeStampApplied = 0;
    context->startupFrames = 2;
    context->extensionBitsLeft = 0;
    context->firstFrame = 1;
    reader.endOfInput = 0;
    context->outputGain = 1.0f;
    context->outputFailed = 0;
    context->timeStampPending = 0;
    context->lastTimeStamp = context->nextTimeStamp = kWmaNoTimeStamp;
    audio.enhancementPresent = 0;

    const int32_t rc = audio_object_reset(audio);
    // The audio object's reset clears the frame counter; a restart keeps it at -2.
    audio.frameCounter = -2;
    if (rc == kWmaOk) {
        audio.freshStart = 1;
        audio.fexBypassAllowed = 1;
    }
    return rc;
}

// Releases the contents but not the record. It can be repeated, or run on a fresh record as
// wma_context_defaults does, because empty members are simply reset again.
int32_t wma_core_destroy(WmaDecoderContext* context) {
    if (context == nullptr) return kWmaOk;
    // Undoes a layout swap that is still active, so the audio object gets its own channel count
    // and mask back before teardown.
    if (context->audio && context->audio->layoutActive != 0) {
        context->audio->channels = context->audio->savedChannels;
        context->audio->channelMask = context->audio->savedChannelMask;
        context->audio->layoutActive = 0;
    }
    context->channelTransform.reset();
    context->channelTransformMatrices.reset();
    context->mixBufferA.reset();
    context->mixBufferB.reset();
    context->perChannelWords.reset();
    // Has to precede the release of the channel array and the zeroing of its count, because it
    // walks that array to clear the tile pointers.
    wma_context_free_channel_buffers(*context, context->channels.get());
    context->channels.reset();
    context->channelArrayCount = 0;
    context->resampleState1.reset();
    context->resampleState2.reset();
    context->outputScratch.reset();
    context->proMatrixA.reset();
    context->proMatrixPrev.reset();
    context->proMatrixC.reset();
    context->secondBitReader.reset();
    // The channel array is already gone here, so the audio object's pointer is cleared before its
    // destructor runs.
    if (context->audio) context->audio->channelStates = nullptr;
    audio_object_release(context->audio);
    return kWmaOk;
}

}  // namespace codecpack::wma
