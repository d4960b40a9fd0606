// Versions 1 and 2: their steps of the shared subframe decoder, their own decoder for streams with an
// LPC envelope or noise substitution, and their reconstruction.
#include "WmaStandardVersion.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaFraction.h"
#include "WmaGain.h"
#include "WmaHuffman.h"
#include "WmaOverlap.h"
#include "WmaReconstruct.h"
#include "WmaStandardState.h"
#include "WmaStdCoefficients.h"
#include "WmaStdEnvelope.h"
#include "WmaSubframeDecoder.h"
#include "WmaSubframeHeader.h"
#include "WmaSubframeSetup.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

void standardVersionZero(int32_t* from, int32_t begin, int32_t end) {
    if (from != nullptr && end > begin)
        std::memset(from + begin, 0, sizeof(int32_t) * static_cast<size_t>(end - begin));
}

bool anyNonZero(const int32_t* values, int32_t count) {
    if (values == nullptr) return false;
    return std::any_of(values, values + std::max(count, 0), [](int32_t v) { return v != 0; });
}

bool anyCoded(const WmaAudioObject& audio) {
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        if (audio.channelStates[list[k]].coded != 0) return true;
    }
    return false;
}

// A normalisation too large for the DCT-IV's rotation word is made up by a left shift of its outputs,
// which would also scale up the transform's rounding by that many bits (version 1's sqrt(2 / frame
// size) always is: 4 bits at the usual sizes, 9 LSB off the true signal instead of 2). As much of that
// shift as the coefficients have room for moves in front of the transform instead, with the scale
// halved as often: the same gain, the rounding of a transform that fits. Returns the scale to use.
int32_t shiftScaleIntoCoefficients(int32_t* x, int32_t count, int32_t scale) {
    int32_t shortfall = 0;
    wma_dct_rotation_scale(scale, count, &shortfall);
    if (shortfall <= 0) return scale;
    uint32_t bits = 0;
    for (int32_t i = 0; i < count; ++i)
        bits |= x[i] < 0 ? 0u - static_cast<uint32_t>(x[i]) : static_cast<uint32_t>(x[i]);
    // Magnitudes stay below 2^30, the pre-rotation's input range.
    const int32_t room = 30 - static_cast<int32_t>(wma_bit_length(bits));
    const int32_t s = std::min(shortfall, std::max(room, 0));
    if (s == 0) return scale;
    for (int32_t i = 0; i < count; ++i) x[i] = static_cast<int32_t>(static_cast<uint32_t>(x[i]) << s);
    return scale >> s;
}

// The inverse transform of the subframe's channels: every coded channel (every channel in version
// 3), each scaled by its normalisation.
void inverseTransform(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0) continue;
        const int32_t l = channel.subframeSize;
        if (l <= 0) continue;
        const int32_t g = audio.version == 1 ? audio.v1NormScale : ((1 << 30) / l) * 2;
        if (context.rateLower != 0 && context.resampleNum > 0) {
            const int64_t start =
                2 * (static_cast<int64_t>(context.resampleDen) * (l / 2) / context.resampleNum);
            if (start < l) standardVersionZero(channel.coefficients, static_cast<int32_t>(start), l);
        }
        if (channel.coded != 0 || audio.version >= 3) {
            standardVersionZero(channel.coefficients, channel.subframeSize, channel.transformLength);
            if (audio.transformDctIV != nullptr) {
                const int32_t scale =
                    audio.version == 1
                        ? shiftScaleIntoCoefficients(channel.coefficients, channel.transformLength, g)
                        : g;
                audio.transformDctIV(channel.coefficients, scale, nullptr, channel.transformLength, audio.fft,
                                     0);
            }
        }
    }
}

// Reconstruction of a subframe whose envelope is LPC or whose noise bands are filled.
int32_t reconstructEnvelope(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = audio.subframeChannels.data();
    if (audio.startupState == 3) {
        for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
            WmaChannelState& channel = audio.channelStates[list[k]];
            if (channel.coded != 0)
                channel.hasNonZero = anyNonZero(channel.coefficientArea, channel.codedCount) ? 1 : 0;
        }
    }
    audio.quantStepGain = wma_db_to_fraction(audio.quantStep, 0);
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.coded != 0) {
            // Under the LPC envelope, or with exponents and noise substitution; exponents without
            // noise never come this way (their levels are scaled band by band).
            int32_t rc = kWmaBadData;
            if (audio.exponentCoding == 0) {
                rc = inverse_quantize_lpc(&audio, &channel, audio.levelMax);
            } else if (audio.noiseSubstitution == 1) {
                rc = inverse_quantize_exponents(&audio, &channel, audio.levelMax);
            }
            if (rc != kWmaOk) return rc;
        } else {
            standardVersionZero(channel.samples, 0, wma_to_window_size(audio, channel.subframeSize));
        }
    }
    if (const int32_t rc = wma_inverse_channel_transform(audio, 1); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_inverse_channel_transform(audio, 0); rc != kWmaOk) return rc;
    if (audio.noiseSubstitution == 0) {
        for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
            WmaChannelState& channel = audio.channelStates[list[k]];
            standardVersionZero(channel.coefficients, audio.outputCutoff, channel.transformLength);
        }
    }
    if (anyCoded(audio)) inverseTransform(context);
    return kWmaOk;
}

// Reconstruction of a standard subframe whose coefficients came band-scaled.
int32_t reconstructStandard(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        if (channel.derivedChannel != 0) continue;
        channel.hasNonZero = 0;
        if (channel.coded == 0) {
            standardVersionZero(channel.coefficients, 0, channel.transformLength);
        } else {
            if (const int32_t rc = wma_std_scale_levels(audio, channel); rc != kWmaOk) return rc;
            if (audio.startupState == 3)
                channel.hasNonZero = anyNonZero(channel.coefficients, channel.subframeSize) ? 1 : 0;
        }
    }
    if (const int32_t rc = wma_inverse_channel_transform(audio, 1); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_inverse_channel_transform(audio, 0); rc != kWmaOk) return rc;
    if (anyCoded(audio) || audio.fexPresent != 0 || audio.extensionLayer != 0) inverseTransform(context);
    return kWmaOk;
}

}  // namespace

int32_t wma_subframe_decode_envelope(WmaDecoderContext* contextPointer) {
    if (contextPointer == nullptr || !contextPointer->audio) return kWmaInvalidArg;
    WmaDecoderContext& context = *contextPointer;
    WmaAudioObject& audio = *context.audio;
    for (;;) {
        switch (context.subframeState) {
            case kWmaSubframeHeader:
                if (const int32_t rc = wma_decode_subframe_header(context); rc != kWmaOk) return rc;
                context.subframeState = kWmaSubframeCoefficients;
                audio.sampleIndex = 0;
                context.channelLoopIndex = 0;
                context.coefficientPhase = kWmaSymbolCode;
                break;
            case kWmaSubframeCoefficients: {
                if (context.standardCoefficientDecoder == nullptr) return kWmaBadData;
                WmaChannelState* first = &audio.channelStates[audio.subframeChannels.data()[0]];
                if (const int32_t rc = context.standardCoefficientDecoder(&context, first); rc != kWmaOk)
                    return rc;
                wma_report_subframe(context);
                context.subframeState = kWmaSubframeReconstruct;
                break;
            }
            case kWmaSubframeReconstruct:
                if (const int32_t rc = reconstructEnvelope(context); rc != kWmaOk) return rc;
                context.subframeState = kWmaSubframeDone;
                break;
            case kWmaSubframeDone:
                return kWmaOk;
            default:
                return kWmaBadData;
        }
    }
}

int32_t WmaStandardVersion::decodeSubframe(WmaDecoderContext& context) {
    const WmaAudioObject& audio = *context.audio;
    if (audio.exponentCoding == 0 || audio.noiseSubstitution == 1)
        return wma_subframe_decode_envelope(&context);
    return wma_subframe_decode(&context);
}

int32_t WmaStandardVersion::readHeaderState(WmaDecoderContext& context) {
    return wma_std_header_state(context);
}

int32_t WmaStandardVersion::readQuantStep(WmaDecoderContext& context) {
    return wma_read_quant_step_std(context);
}

int32_t WmaStandardVersion::readNoiseBands(WmaDecoderContext& context) {
    return wma_read_noise_bands(context);
}

int32_t WmaStandardVersion::readScaleFlag(WmaDecoderContext& context) {
    return wma_std_read_scale_flag(context);
}

int32_t WmaStandardVersion::readEnvelope(WmaDecoderContext& context) {
    return wma_std_read_envelope(context);
}

int32_t WmaStandardVersion::clearedWords(const WmaAudioObject& audio, const WmaChannelState&) {
    return audio.outputCutoff;
}

int32_t WmaStandardVersion::firstCoefficient(const WmaAudioObject& audio) {
    return wma_std_band_start(audio);
}

void WmaStandardVersion::startCoefficients(WmaDecoderContext& context, WmaChannelState*) {
    context.coefficientPhase = kWmaSymbolCode;
}

int32_t WmaStandardVersion::channelCoefficients(WmaDecoderContext& context, WmaChannelState& channel) {
    return wma_std_band_coefficients(*context.audio, context, channel);
}

void WmaStandardVersion::channelDone(WmaDecoderContext& context) {
    // Version 1 starts each channel's coefficients on a byte when there are several.
    const WmaAudioObject& audio = *context.audio;
    if (audio.version == 1 && audio.channels > 1) wma_bits_align_byte(context.bitReader);
}

int32_t WmaStandardVersion::reconstructSubframe(WmaDecoderContext& context) {
    return reconstructStandard(context);
}

// The run-level reader of one-channel or two-channel streams, and the two-pair lookups of the
// stream's run-level tables (plain, sum/difference).
int32_t WmaStandardVersion::setUpCoefficientReaders(WmaDecoderContext& context) {
    const WmaAudioObject& audio = *context.audio;
    context.standardCoefficientDecoder = audio.sourceChannels == 1 ? wma_std_coefs_mono : wma_std_coefs_multi;
    for (int32_t k = 0; k < 2; ++k) {
        if (context.runLevelTables[k] == nullptr) continue;
        if (const int32_t rc = wmaAllocate(context.runLevelPairs[k], kWmaPairLookupSize); rc != kWmaOk)
            return rc;
        wma_std_fill_pair_lookup(*context.runLevelTables[k], context.runLevelPairs[k].data());
    }
    return kWmaOk;
}

// The noise generator restarts with every reset.
void WmaStandardVersion::resetBuffers(WmaAudioObject&) {
    state_.noiseLcgState = 0;
    state_.noisePrevious = 0;
}

int32_t WmaStandardVersion::subframeFinished(WmaAudioObject& audio) {
    return wma_overlap_subframe_std(audio, 0);
}

}  // namespace codecpack::wma
