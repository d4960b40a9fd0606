// The version-3 output stage's block hook: the frame's post-processing matrix, cross-faded from the
// previous frame's, applied before the samples are written.
#include "WmaProOutput.h"

#include <algorithm>
#include <memory>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaDrc.h"
#include "WmaPcmOutput.h"
#include "WmaProKernels.h"

namespace codecpack::wma {

// Does the per-block work on version-3 output, in place at each channel's outputCursor.
// wma_pro_pcm_hook drives it: first the frame's post-processing matrix, then range control, which
// wma_drc_prepare builds on the first call with a non-zero side value. wma_pro_mix_at_emit reads
// the same cursors and writes interleaved 16-bit frames, so the hook's changes must be in place
// before it runs. Matrices, range-control state and the current side value are shared through the
// context.
int32_t wma_apply_post_matrix(WmaDecoderContext& context, int32_t frames) {
    WmaAudioObject& audio = *context.audio;
    const int32_t c = std::min<int32_t>(audio.channels, context.channelArrayCount);
    const size_t square = static_cast<size_t>(c) * static_cast<size_t>(c);
    if (c <= 0 || c > kWmaMaxCodedChannels || context.proMatrixA.size() < square ||
        context.proMatrixC.size() < square || context.proMatrixPrev.size() < square)
        return kWmaInvalidArg;
    const int32_t* a = context.proMatrixA.data();
    const int32_t* b = context.proMatrixPrev.data();
    int32_t* m = context.proMatrixC.data();
    int32_t* x[kWmaMaxCodedChannels];
    // All cursors are checked before any sample is changed, so a null one leaves the block
    // untouched.
    for (int32_t k = 0; k < c; ++k) {
        x[k] = audio.channelStates[k].outputCursor;
        if (x[k] == nullptr) return kWmaInvalidArg;
    }
    const int64_t n = frames;
    int32_t v[kWmaMaxCodedChannels];  // the inputs with 5 more bits, as 32-bit words
    // With no previous matrix there is nothing to fade from, and one copy serves the whole block.
    if (context.postMatrixPresentPrev == 0) std::copy(a, a + square, m);
    for (int32_t i = 0; i < frames; ++i) {
        if (context.postMatrixPresentPrev != 0) {
            // From the previous frame's matrix to this one's across the block, in steps of 2^13.
            for (size_t e = 0; e < square; ++e) {
                // Frame 0 uses the previous matrix and the last frame stops one step short of the
                // new one. Going from 0 to 2^30 over 4 frames, frame 1 gets (1 * 131072 + 3 * 0) /
                // 4 = 32768, which shifted back by 13 is 2^28, a quarter.
                const int64_t mixed = (i * static_cast<int64_t>(a[e] >> 13) + (n - i) * (b[e] >> 13)) / n;
                m[e] = static_cast<int32_t>(static_cast<uint32_t>(mixed) << 13);
            }
        }
        // Copying the frame lets the outputs overwrite x while later rows still read the old
        // inputs.
        for (int32_t k = 0; k < c; ++k) v[k] = static_cast<int32_t>(static_cast<uint32_t>(x[k][i]) << 5);
        for (int32_t j = 0; j < c; ++j) {
            const int32_t* row = m + static_cast<size_t>(j) * static_cast<size_t>(c);
            int64_t sum = 0;
            for (int32_t k = 0; k < c; ++k) sum += (static_cast<int64_t>(row[k]) * v[k]) >> 30;
            // The 5 extra bits keep fractions through the sum: two samples of 1 at gain one half
            // give 16 + 16 = 32, and 32 >> 5 is 1. Without them both products would drop to 0.
            x[j][i] = static_cast<int32_t>(sum >> 5);
        }
    }
    return kWmaOk;
}

// Every condition is tested before the first write, so on false the caller can still take the
// general path. The cursors are read but not advanced.
bool wma_pro_mix_at_emit(WmaDecoderContext& context, uint8_t* out, int32_t frames) {
    constexpr int32_t kMost = 8;
    WmaAudioObject& audio = *context.audio;
    const int32_t in = audio.layoutChannels;
    const auto outChannels = static_cast<int32_t>(context.outputChannels);
    if (context.channelConvert == 0 || context.foldDownFilter != 0 || context.downmixMatrix == nullptr ||
        audio.proKernels == nullptr || audio.floatOutput != 0 || audio.emitPcm != emit_pcm_clipped ||
        audio.pcmFormatCode != kWmaPcm16In2 || audio.containerBytes != 2 || audio.bitsPerSample != 16 ||
        audio.lossless != 0 || audio.extTilesOn != 0 || in < 1 || in > kMost || outChannels < 1 ||
        outChannels > kMost || audio.channelStates == nullptr)
        return false;
    const int32_t* rows[kMost];
    for (int32_t k = 0; k < in; ++k) {
        rows[k] = audio.channelStates[k].outputCursor;
        if (rows[k] == nullptr) return false;
    }
    audio.proKernels->mixRows16(out, rows, frames, in, outChannels, context.downmixMatrix,
                                audio.validSampleMin, audio.validSampleMax);
    return true;
}

// Only checks the range 0 to 2; the context is not touched.
int32_t wma_side_value_setup(WmaDecoderContext&, int16_t sideValue) {
    return sideValue >= 0 && sideValue <= 2 ? kWmaOk : kWmaInvalidArg;
}

int32_t wma_drc_prepare(WmaDecoderContext& context, int16_t s) {
    WmaAudioObject& audio = *context.audio;
    if (s == 0 || audio.version != 3 || context.drcReady != 0) return kWmaOk;
    // Built in a local object and handed to the context only on success, so a failed set-up leaves
    // drcReady at 0.
    std::shared_ptr<WmaDrcState> state = std::make_shared<WmaDrcState>();
    // The first two words are the source's peak and average levels, the next two the targets.
    const int32_t* levels = context.options.reserved;
    WmaDrcSource source;
    source.peakType = 3;
    source.peak = levels[0];
    source.averageType = 3;
    source.average = levels[1];
    source.valid = 1;
    source.sampleRate =
        std::min<int32_t>(audio.transformRate, static_cast<int32_t>(context.outputSampleRate));
    source.channels = audio.channels;
    source.containerBytes = audio.containerBytes;
    source.bitsPerSample = audio.bitsPerSample;
    WmaDrcSettings settings;
    // The defaults must come first, or they would overwrite the choices below.
    wma_drc_settings_defaults(settings);
    settings.peakType = settings.averageType = 3;
    settings.levelControl = 1;
    settings.useGainCodes = 1;
    settings.smoothingPreset = 1;
    settings.targetPeak = levels[2];
    settings.targetAverage = levels[3];
    if (const int32_t rc = wma_drc_setup(*state, source, settings); rc != kWmaOk) return rc;
    context.drc = std::move(state);
    context.drcReady = 1;
    return kWmaOk;
}

int32_t wma_pro_pcm_hook(WmaDecoderContext* context, int32_t* frames, int32_t, int32_t) {
    if (context == nullptr || frames == nullptr || !context->audio) return kWmaInvalidArg;
    WmaAudioObject& audio = *context->audio;
    if (context->postMatrixPresent != 0 && *frames > 0) {
        if (const int32_t rc = wma_apply_post_matrix(*context, *frames); rc != kWmaOk) return rc;
    }
    // Taken afresh on each call: when the option is off the value is 0, which skips range control
    // for this block but keeps its state.
    context->callSideValue =
        (context->options.flags & kWmaOptSideValue) != 0 ? context->options.sideValue : 0;
    if (const int32_t rc = wma_drc_prepare(*context, context->callSideValue); rc != kWmaOk) return rc;
    if (context->drcReady != 0 && context->callSideValue != 0 && context->drc && *frames > 0) {
        int32_t* channels[kWmaMaxCodedChannels];
        const int32_t c = std::min<int32_t>(std::min<int32_t>(audio.channels, context->channelArrayCount),
                                            kWmaMaxCodedChannels);
        for (int32_t k = 0; k < c; ++k) channels[k] = audio.channelStates[k].outputCursor;
        // The gain is passed as a 2^20 fixed-point number, so an outputGain of 0.5 becomes 524288.
        // It applies only to a channel conversion of a stream that is not lossless.
        const int32_t gain = context->channelConvert != 0 && audio.lossless == 0
                                 ? static_cast<int32_t>(context->outputGain * 1048576.0f)
                                 : kDrcOne;
        if (const int32_t rc = wma_drc_apply(*context->drc, channels, audio.dynamicRangeByte,
                                             context->callSideValue, *frames, gain);
            rc != kWmaOk)
            return rc;
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
