// Set-up by format tag and its validation.
#include "WmaSetup.h"

#include <algorithm>
#include <new>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaContextSetup.h"
#include "WmaDecodeDriver.h"
#include "WmaDecoderContext.h"
#include "WmaFraction.h"
#include "WmaFrameLength.h"
#include "WmaLosslessVersion.h"
#include "WmaPcmOutput.h"
#include "WmaProMix.h"
#include "WmaProOutput.h"
#include "WmaProVersion.h"
#include "WmaStandardVersion.h"
#include "WmaSubframeDecoder.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// Checks a source and output format pair and builds a decoder context for it. The tag gives the
// version and the codec family, the validation settles which conversions are allowed, and the
// configured audio object then supplies the channel count and rates from which buffers, downmix
// and resampling are prepared. Steps that depend on the family go through audio.stages, which has
// to exist before the configuration runs. Later steps read what earlier ones stored, so their
// order matters, and a failing step returns at once with the context partly built.
bool validBits(uint32_t bits) { return bits == 16 || bits == 20 || bits == 24 || bits == 32; }

// All the run-level pointers are required although a stream uses one pair, because the pair is
// known only after the audio object is configured and this check runs before that.
bool hasStandardTables(const WmaTableSet& tables) {
    if (tables.exponentCode == nullptr || tables.noisePowerCode == nullptr) return false;
    for (const WmaCodeTable* code : tables.coefficientRunLevel) {
        if (code == nullptr) return false;
    }
    return true;
}

bool hasProTables(const WmaTableSet& tables) {
    return tables.scaleFactorCode != nullptr && tables.scaleFactorRunLevel != nullptr &&
           tables.proRunLevel[0] != nullptr && tables.proRunLevel[1] != nullptr &&
           tables.fourValueCode != nullptr && tables.twoValueCode != nullptr &&
           tables.oneValueCode != nullptr;
}

}  // namespace

// The version is tested first, so versions 1 and 2 get the standard object even when `lossless` is
// set. The non-throwing new turns a failed allocation into a null pointer, which the caller has to
// check.
std::unique_ptr<WmaVersion> wma_version_for(int32_t version, bool lossless) {
    if (version <= 2) return std::unique_ptr<WmaVersion>(new (std::nothrow) WmaStandardVersion());
    if (lossless) return std::unique_ptr<WmaVersion>(new (std::nothrow) WmaLosslessVersion());
    return std::unique_ptr<WmaVersion>(new (std::nothrow) WmaProVersion());
}

// Knows more tags than wma_version_for_tag: 0x165, 0x166 and 0x167 have a class here but version 0
// there, so they can pass the validation on its own and are still refused by the set-up.
WmaTagClass wma_tag_class(uint16_t formatTag) {
    switch (formatTag) {
        case 0x160:
        case 0x161:
        case 0x165:
            return WmaTagClass::kStandard;
        case 0x162:
        case 0x166:
            return WmaTagClass::kPro;
        case 0x163:
        case 0x167:
            return WmaTagClass::kLossless;
        default:
            return WmaTagClass::kUnknown;
    }
}

int32_t wma_version_for_tag(uint16_t formatTag) {
    switch (formatTag) {
        case 0x160:
            return 1;
        case 0x161:
            return 2;
        case 0x162:
        case 0x163:
            return 3;
        default:
            return 0;
    }
}

// The first failed check decides the code. An unknown tag with a zero block align, for example,
// answers kWmaFormatRefused, because the tag is looked at before the block align.
int32_t wma_validate_format(const WmaSourceFormat* source, const WmaPcmFormat* pcm,
                            const WmaOutputOptions* options) {
    if (pcm == nullptr || source == nullptr) return kWmaInvalidArg;
    const WmaTagClass cls = wma_tag_class(source->formatTag);
    if (cls == WmaTagClass::kUnknown) return kWmaFormatRefused;
    const bool standard = cls == WmaTagClass::kStandard;
    const bool lossless = cls == WmaTagClass::kLossless;
    const bool pro = cls == WmaTagClass::kPro;
    if (lossless && pcm->sampleRate != source->sampleRate) return kWmaFormatRefused;
    if (standard && (source->sampleRate > 48000 || source->channels > 2 || source->bitsPerSample != 16)) {
        return kWmaFormatRefused;
    }
    if (!standard && source->channels > 32) return kWmaFormatRefused;
    if (source->sampleRate == 0 || source->channels == 0) return kWmaFormatRefused;
    if (pcm->isFloat != 0 || !validBits(pcm->bitsPerSample)) return kWmaFormatRefused;
    // The container must hold the sample bits rounded up to whole bytes: 20 bits need (20 + 7) / 8
    // = 3 bytes, so a 2-byte container is refused while 3 and 4 bytes pass.
    if (pcm->containerBytes < 2 || pcm->containerBytes > 4 ||
        pcm->containerBytes < (pcm->bitsPerSample + 7) / 8) {
        return kWmaFormatRefused;
    }
    if (!validBits(source->bitsPerSample)) return kWmaFormatRefused;
    if (static_cast<int32_t>(source->bytesPerSecond) < 0 || source->blockAlign == 0) return kWmaInvalidArg;
    // A differing channel layout is refused for standard streams and accepted for Lossless only
    // when the output has two channels. Pro streams pass with any layout here; whether a
    // conversion exists is decided later, when the set-up builds the downmix.
    if (pcm->channelMask != source->channelMask && (standard || (lossless && pcm->channels != 2))) {
        return kWmaFormatRefused;
    }
    if (pcm->channels != source->channels && (standard || (lossless && pcm->channels != 2))) {
        return kWmaFormatRefused;
    }
    if (options != nullptr && (options->sideValue < 0 || options->sideValue > 2)) return kWmaFormatRefused;
    // Widened to 64 bits so that the products in the ratio checks below cannot wrap. An output
    // rate of 0 is refused in each branch, since the source rate is known to be nonzero here.
    const uint64_t in = source->sampleRate;
    const uint64_t out = pcm->sampleRate;
    const uint16_t flags = options != nullptr ? options->flags : 0;
    if (lossless) {
        if (in != out || (flags & (kWmaOptHalfRate | kWmaOptDoubleRate)) != 0) return kWmaFormatRefused;
    } else if (pro && (source->advancedEncodeOptions != 0 || source->advancedEncodeOptions2 != 0)) {
        if (in != out) return kWmaFormatRefused;
    } else if (pro) {
        // Pro without advanced options may keep the rate or lower it to no less than half: a 48000
        // source takes outputs from 24000 to 48000, and 22050 is refused because 48000 > 44100.
        if ((flags & kWmaOptDoubleRate) != 0 || out > in || in > 2 * out) return kWmaFormatRefused;
    } else {
        // Standard streams have the widest range, from a quarter of the source rate to six times
        // it: 44100 allows outputs from 11025 to 264600.
        if (in > 4 * out || out > 6 * in) return kWmaFormatRefused;
    }
    return kWmaOk;
}

int32_t wma_setup_by_format_tag(WmaDecoderContext* context, const WmaSourceFormat* source,
                                const WmaPcmFormat* pcm, const WmaOutputOptions* options,
                                WmaDecodeState* decodeStateOut, uint16_t outputOptions) {
    (void)outputOptions;
    if (context == nullptr || decodeStateOut == nullptr || source == nullptr) return kWmaInvalidArg;
    // The variant tags cannot complete a set-up; they are refused with the unknown ones.
    const int32_t version = wma_version_for_tag(source->formatTag);
    if (version == 0) return kWmaFormatRefused;
    const bool losslessTag = wma_tag_class(source->formatTag) == WmaTagClass::kLossless;
    const uint16_t e = source->encodeOptions;
    // A version-3 stream with a Pro tag also becomes Lossless when bit 0 of its encode options is
    // set. The validation below looks at the tag alone, so such a stream is still checked by the
    // Pro rules.
    const bool lossless = losslessTag || (version == 3 && (e & 0x1) != 0);

    if (const int32_t rc = wma_validate_format(source, pcm, options); rc != kWmaOk) return rc;
    // Version 1 has one subframe size, so a stream that varies it could never decode a frame.
    if (version == 1 && (e & 0x6) == 0x6) return kWmaFormatRefused;
    // Tables the caller put into the context beforehand are kept; the built-in ones only fill a
    // null pointer.
    if (context->tables == nullptr) context->tables = &wma_builtin_tables();
    const WmaTableSet& tables = *context->tables;
    // Versions 1 and 2 code every frame with the exponent (or noise-power) and run-level codes.
    if (version <= 2 && !hasStandardTables(tables)) return kWmaFormatRefused;
    // Lossy version-3 streams code every subframe with the Pro scale-factor and coefficient codes.
    if (version == 3 && !lossless && !hasProTables(tables)) return kWmaFormatRefused;
    // Band-adaptive coding is part of the base layer: without its tables nothing could be decoded.
    if (version == 3 && !lossless && (e & 0x2000) != 0 && tables.bandAdaptive == nullptr)
        return kWmaFormatRefused;

    if (const int32_t rc = wma_context_defaults(*context); rc != kWmaOk) return rc;
    context->audio = audio_object_new();
    if (!context->audio) return kWmaOutOfMemory;
    context->inputPacket = wma_input_packet;
    WmaAudioObject& audio = *context->audio;
    audio.owner = context;
    // Known from the tag before the configuration reads it.
    audio.lossless = lossless ? 1 : 0;
    // Installed before the configuration, which would otherwise make a version object of its own.
    audio.stages = wma_version_for(version, lossless);
    if (!audio.stages) return kWmaOutOfMemory;

    // The frame length is an argument of the configuration, so it is worked out first; zero or
    // less means there is none for this rate, bit rate and version.
    const int32_t s = wma_frame_length_for_format(static_cast<int32_t>(source->sampleRate),
                                                  source->bytesPerSecond * 8u, version, e);
    if (s <= 0) return kWmaFormatRefused;

    // The context keeps its own copy, so flags added below do not reach the caller's options.
    context->options = options != nullptr ? *options : WmaOutputOptions{};
    if ((context->options.flags & kWmaOptKeepFexSpectrum) != 0) audio.skipFexRebuild = 1;
    if ((context->options.flags & kWmaOptSkipChexMix) != 0) audio.skipChexMix = 1;
    // A nonzero side value switches the side-value step on even without its flag; with the flag
    // set, the step runs for the value 0 too.
    if (context->options.sideValue != 0) context->options.flags |= kWmaOptSideValue;

    // Takes the larger of the two sizes: a 16-bit source with a 4-byte output container gives 4, a
    // 24-bit source with a 2-byte one gives 3.
    const int32_t containerBytes =
        std::max<int32_t>((source->bitsPerSample + 7) / 8, static_cast<int32_t>(pcm->containerBytes));
    int32_t rc = wma_audio_object_configure(
        audio, version, 0, s, static_cast<int32_t>(source->sampleRate), source->channels, containerBytes,
        source->bitsPerSample, source->channelMask, static_cast<int32_t>(source->bytesPerSecond),
        source->blockAlign, e, source->advancedEncodeOptions,
        static_cast<int32_t>(source->advancedEncodeOptions2), static_cast<int32_t>(pcm->sampleRate),
        static_cast<int32_t>(pcm->isFloat), &context->options.flags);
    if (rc != kWmaOk) return rc;
    audio.stages->configured(*context);

    if (wma_packet_header_bits(audio) > 32) return kWmaFormatRefused;

    // Sizes from here on use the configured channel count, not the one in the source description.
    const int32_t channels = audio.channels;
    context->channels = wmaNewArray<WmaChannelState>(static_cast<size_t>(channels));
    if (!context->channels) return kWmaOutOfMemory;
    context->channelArrayCount = channels;
    WmaChannelState* states = context->channels.get();
    if ((rc = channel_states_init(audio, states)) != kWmaOk) return rc;
    if ((rc = wma_context_channel_buffers(*context, states)) != kWmaOk) return rc;
    // The audio object only borrows this pointer; the context owns the array, which must therefore
    // stay in place as long as the audio object uses it.
    audio.channelStates = states;
    if ((rc = audio.stages->setUpChannels(audio, states)) != kWmaOk) return rc;
    if ((rc = wma_point_channel_envelopes(*context)) != kWmaOk) return rc;

    context->outputChannels = pcm->channels;
    context->outputChannelMask = pcm->channelMask;
    if (pcm->channels != audio.channels || pcm->channelMask != audio.channelMask) {
        if (version <= 2) return kWmaFormatRefused;
        context->channelConvert = 1;
        // A fold-down needs its flag, a two-channel output and more than two decoded channels. Its
        // filter is set up with the output's sample format but the decoded channel layout, hence
        // the altered copy of `pcm`. Other layout changes take the direct downmix below, where any
        // failure counts as an unsupported format.
        if ((context->options.flags & kWmaOptFoldDown) != 0 && pcm->channels == 2 && audio.channels > 2) {
            context->foldDownFilter = 1;
            context->foldDownParam = 1000;
            WmaPcmFormat sourcePcm = *pcm;
            sourcePcm.channels = audio.channels;
            sourcePcm.channelMask = audio.channelMask;
            if ((rc = wma_fold_down_setup(*context, sourcePcm)) != kWmaOk) return rc;
            context->foldDownReady = 1;
            if ((rc = wma_build_downmix(*context, audio.channels, audio.channelMask, 3, 0)) != kWmaOk) {
                return rc;
            }
        } else if (wma_build_downmix(*context, audio.channels, audio.channelMask, pcm->channels,
                                     pcm->channelMask) != kWmaOk) {
            return kWmaFormatRefused;
        }
    }

    // Words in one channels-by-channels matrix: 6 channels give 36.
    const size_t square = static_cast<size_t>(channels) * static_cast<size_t>(channels);
    if (version >= 3) {
        if ((rc = wmaAllocate(context->proMatrixA, square)) != kWmaOk) return rc;
        if ((rc = wmaAllocate(context->proMatrixPrev, square)) != kWmaOk) return rc;
        if ((rc = wmaAllocate(context->proMatrixC, square)) != kWmaOk) return rc;
    }
    // The mix buffers must hold the wider of the decoded and output layouts, and at least 6 words
    // for a fold-down: 8 channels to 2 need 8 words, 4 channels folded to 2 get 6.
    size_t mixWords = std::max<size_t>(static_cast<size_t>(channels), pcm->channels);
    if (context->foldDownReady != 0) mixWords = std::max<size_t>(mixWords, 6);
    if ((rc = wmaAllocate(context->mixBufferA, mixWords)) != kWmaOk) return rc;
    if ((rc = wmaAllocate(context->mixBufferB, mixWords)) != kWmaOk) return rc;

    wma_output_bits_setup(*context, *pcm);

    context->outputSampleRate = pcm->sampleRate;
    // The comparison uses the rate the transform produces, which need not be the source rate.
    // 22050 to 44100 sets rateDoubled; 44100 to 32000 sets rateConvert and rateLower; 32000 to
    // 44100 sets rateConvert alone.
    const int64_t produced = audio.transformRate;
    const int64_t wanted = pcm->sampleRate;
    if (wanted == 2 * produced) {
        context->rateDoubled = 1;
    } else if (wanted != produced) {
        context->rateConvert = 1;
        if (wanted < produced) context->rateLower = 1;
    }
    wma_reduce_ratio(*context, audio.transformRate, static_cast<int32_t>(pcm->sampleRate));
    // Both reduced terms must stay below 10000. 44100 to 48000 reduces by 300 to 147 and 160 and
    // passes; 44100 to 44101 has no common factor and is refused.
    if (context->resampleNum >= 10000 || context->resampleDen >= 10000) return kWmaFormatRefused;
    if (context->rateDoubled != 0 || context->rateConvert != 0) {
        if ((rc = wmaAllocate(context->resampleState1, pcm->channels)) != kWmaOk) return rc;
        if ((rc = wmaAllocate(context->resampleState2, pcm->channels)) != kWmaOk) return rc;
    }
    if ((rc = wma_output_scratch_setup(*context)) != kWmaOk) return rc;

    audio.pcmHook = version >= 3 ? wma_pro_pcm_hook : wma_pcm_hook;
    if ((context->options.flags & kWmaOptSideValue) != 0) {
        if ((rc = wma_side_value_setup(*context, context->options.sideValue)) != kWmaOk) return rc;
    }

    wma_channel_pointers(*context);
    wma_bits_init(context->bitReader, context, audio);

    // The set number selects a pair of neighbouring tables: set 1 takes entries 0 and 1, set 3
    // takes entries 4 and 5. Both pointers must be in place before setUpCoefficientReaders is
    // called.
    if (audio.coefficientTableSet < 1 || audio.coefficientTableSet > 3) return kWmaInvalidArg;
    const int32_t set = audio.coefficientTableSet - 1;
    context->runLevelTables[0] = tables.coefficientRunLevel[2 * set];
    context->runLevelTables[1] = tables.coefficientRunLevel[2 * set + 1];
    if ((rc = audio.stages->setUpCoefficientReaders(*context)) != kWmaOk) return rc;
    for (int32_t i = 0; i < channels; ++i) states[i].runLevelTable = context->runLevelTables[0];

    audio.startupState = 3;
    audio.frameCounter = -2;
    context->groupIndex = 0;

    if ((rc = wmaAllocate(context->channelTransform, static_cast<size_t>(channels))) != kWmaOk) return rc;
    if ((rc = wmaAllocate(context->channelTransformMatrices, square * static_cast<size_t>(channels))) !=
        kWmaOk) {
        return rc;
    }
    // One allocation holds a matrix for each channel, and entry i points at word square * i: with
    // 2 channels the matrices start at words 0 and 4. Reallocating channelTransformMatrices would
    // leave these pointers dangling.
    for (int32_t i = 0; i < channels; ++i) {
        context->channelTransform.data()[static_cast<size_t>(i)].matrix =
            context->channelTransformMatrices.data() + square * static_cast<size_t>(i);
    }
    audio.channelGroups = context->channelTransform.data();
    audio.channelGroupCount = 0;

    // Written again so that the value from the tag and encode options stands, whatever the steps
    // since the first assignment did to it.
    audio.lossless = lossless ? 1 : 0;
    if ((rc = wmaAllocate(context->perChannelWords, static_cast<size_t>(channels))) != kWmaOk) return rc;

    context->firstFrame = 1;
    context->bitReader.endOfInput = 0;
    context->lastTimeStamp = context->nextTimeStamp = kWmaNoTimeStamp;
    context->decodeState = WmaDecodeState::kNeedsInput;
    *decodeStateOut = WmaDecodeState::kNeedsInput;

    // The result is held back until the assignments below are done, so they take effect even when
    // the extension set-up fails.
    rc = audio.stages->setUpExtension(*context);

    // Mono gets its shift directly, which keeps an argument of 0 away from wma_bit_length.
    audio.channelShift = channels == 1 ? 30 : 29 - wma_bit_length(static_cast<uint32_t>(channels - 1));
    // The source layout replaces the configured one only now, after the buffers and the downmix
    // have been sized and built from the configured values.
    audio.channels = audio.sourceChannels;
    audio.channelMask = audio.sourceChannelMask;
    return rc;
}

}  // namespace codecpack::wma
