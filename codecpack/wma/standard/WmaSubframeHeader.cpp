// Subframe header decoding, versions 1 and 2.
#include "WmaSubframeHeader.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBandLayout.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaGain.h"
#include "WmaHuffman.h"
#include "WmaStandardState.h"
#include "WmaStdEnvelope.h"
#include "WmaSubframeSetup.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// No encoder writes a step near this; past it the sum would only grow towards overflow.
constexpr int32_t kLargestQuantStep = 32767;
// Symbol 60 stands for no change, smaller symbols lower the exponent and larger ones raise it.
constexpr int32_t kExponentOffset = 60;
// Stands in for the missing previous band when the first exponent is itself a coded difference.
constexpr int32_t kFirstExponentV2 = 36;

// State 0: the size of the subframe after this one, then the set-up of every channel (versions 1
// and 2 code all channels in every subframe).
int32_t readLayout(WmaDecoderContext& context) {
    // The only read comes before any change to the audio object, so a stop here can simply run the
    // whole step again.
    WmaAudioObject& audio = *context.audio;
    int32_t next = audio.frameSize;
    if (audio.variableSubframes != 0) {
        const int32_t bits =
            wma_bit_length(static_cast<uint32_t>(wma_bit_length(static_cast<uint32_t>(audio.maxSubframes)))) +
            1;
        uint32_t v = 0;
        if (const int32_t rc = wma_bits_get(context.bitReader, bits, &v); rc != kWmaOk) return rc;
        // The field is a right shift of the frame size: 2048 with v = 3 gives 256. Shifts of 31
        // and more are not carried out but become 0, to be caught by the minimum size check.
        next = v < 31 ? audio.frameSize >> v : 0;
        if (next < audio.minSubframeSize || next > audio.frameSize) return kWmaBadData;
    }
    audio.subframeChannelCount = audio.channels;
    // The list is the identity, so the later states' loops over subframeChannels visit every
    // channel in order.
    for (int32_t c = 0; c < audio.channels; ++c) audio.subframeChannels.data()[c] = static_cast<int16_t>(c);
    if (const int32_t rc = wma_chain_subframe_size(context, next); rc != kWmaOk) return rc;
    // Only a negative result stops the layout; a positive one passes, unlike with the calls around
    // it.
    if (const int32_t rc = subframe_setup(audio); rc < 0) return rc;
    return wma_place_channel_windows(audio);
}

// State 52: sum/difference stereo and the coded flags.
int32_t readCodedFlags(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaStandardState& standard = wma_standard_state(audio);
    WmaBitReader& reader = context.bitReader;
    // Waiting for all the bits first means the step never stops between flags, for which it keeps
    // no position. Stereo takes all three bits, mono just one of its two.
    if (const int32_t rc = wma_bits_ensure(reader, audio.channels + 1); rc != kWmaOk) return rc;
    WmaChannelState* channels = audio.channelStates;
    uint32_t bit = 0;
    if (audio.channels == 1) {
        if (const int32_t rc = wma_bits_get(reader, 1, &bit); rc != kWmaOk) return rc;
        channels[0].coded = static_cast<int32_t>(bit);
        channels[0].msStereo = 0;
        standard.msStereoOn = 0;
    } else {
        uint32_t ms = 0;
        uint32_t coded[2] = {};
        if (const int32_t rc = wma_bits_get(reader, 1, &ms); rc != kWmaOk) return rc;
        for (uint32_t& c : coded) {
            if (const int32_t rc = wma_bits_get(reader, 1, &c); rc != kWmaOk) return rc;
        }
        standard.msStereoOn = static_cast<int32_t>(ms);
        for (int32_t c = 0; c < 2; ++c) {
            channels[c].msStereo = static_cast<int32_t>(ms);
            channels[c].coded = static_cast<int32_t>(coded[c]);
        }
        // In sum/difference mode the second channel carries the difference signal and switches to
        // the second table; the first channel keeps table 0 in both modes.
        channels[1].runLevelTable = context.runLevelTables[ms != 0 ? 1 : 0];
    }
    channels[0].runLevelTable = context.runLevelTables[0];
    // wma_read_quant_step_std only adds to this value. It is set here because that routine can be
    // entered again halfway through a run of escapes and must not start over.
    audio.quantStep = 1;
    context.quantStepEscaping = 0;
    bool anyCoded = false;
    for (int32_t c = 0; c < audio.channels; ++c) anyCoded = anyCoded || channels[c].coded != 0;
    if (anyCoded) {
        // With nothing coded the quantisation step, noise and scale-flag states are skipped. A
        // stream with exponents is then finished, while an LPC stream goes straight to the
        // envelope state.
        context.tileHeaderState = kWmaHeaderQuantStep;
    } else if (audio.exponentCoding != 0) {
        context.tileHeaderState = kWmaHeaderDone;
    } else {
        // Without coded channels an LPC stream still keeps (or flattens) each channel's envelope.
        for (int32_t c = 0; c < audio.channels; ++c) {
            *channels[c].tile->scaleFactorSent = channels[c].subframeIndex == 0 ? 1 : 0;
        }
        // The scale-flag state, which normally zeroes these before the envelope state, is bypassed
        // on this path.
        context.channelLoopIndex = 0;
        context.itemLoopIndex = 0;
        context.tileHeaderState = kWmaHeaderEnvelope;
    }
    return kWmaOk;
}

// State 8: whether the subframe sends exponents or an envelope, and each channel's coefficient area.
int32_t readScaleFlag(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    if (const int32_t rc = wma_bits_ensure(reader, 1); rc != kWmaOk) return rc;
    // The first listed channel's size and position decide for all channels, which share one flag.
    const WmaChannelState& first = audio.channelStates[audio.subframeChannels.data()[0]];
    // The bit is present only in a subframe shorter than the frame; otherwise new exponents or a
    // new envelope are implied.
    uint32_t flag = 1;
    if (audio.variableSubframes != 0 && first.subframeSize < audio.frameSize) {
        if (const int32_t rc = wma_bits_get(reader, 1, &flag); rc != kWmaOk) return rc;
    }
    // The first subframe has no earlier one to keep exponents or an envelope from.
    if (first.subframeIndex == 0 && flag == 0) return kWmaBadData;
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        const int32_t size = wma_to_window_size(audio, channel.subframeSize);
        // codedCount must be final by now, which is why the noise flags, which set it for streams
        // that have them, come before this state.
        const int32_t count = wma_to_window_size(audio, channel.codedCount);
        if (channel.samples == nullptr || count < 0 || count > size) return kWmaBadData;
        // The area sits at the end of the channel's samples: size 2048 and count 1800 start it at
        // sample 248. The range check above keeps it inside the buffer.
        channel.coefficientArea = channel.samples + (size - count);
        if (channel.derivedChannel == 0) {
            // Run-level symbols skip over zero coefficients, so the area has to be zero
            // beforehand.
            std::memset(channel.coefficientArea, 0, sizeof(int32_t) * static_cast<size_t>(count));
        }
        context.channelScratch.data()[2 * static_cast<size_t>(list[k]) + 1] = 0;
        *channel.tile->scaleFactorSent = static_cast<uint8_t>(flag);
    }
    context.channelLoopIndex = 0;
    context.itemLoopIndex = 0;
    context.tileHeaderState = kWmaHeaderEnvelope;
    return kWmaOk;
}

// A channel's exponents: version 1 starts with a 5-bit field + 10, version 2 with 36 plus the first
// code's difference; every further band adds its code's difference (symbol - 60).
int32_t readExponents(WmaDecoderContext& context, WmaChannelState& channel) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    const WmaCodeTable* code = context.tables != nullptr ? context.tables->exponentCode : nullptr;
    int32_t* e = channel.scaleFactors;
    // The cap keeps the writes within kWmaMaxBands entries.
    const int32_t bands = std::min(audio.bandCount, kWmaMaxBands);
    // A resume continues at the band that stopped; the previous exponent it builds on is already
    // stored in the channel.
    for (; context.itemLoopIndex < bands; ++context.itemLoopIndex) {
        const int32_t b = context.itemLoopIndex;
        if (b == 0 && audio.version == 1) {
            uint32_t v = 0;
            if (const int32_t rc = wma_bits_get(reader, 5, &v); rc != kWmaOk) return rc;
            // Gives 10 to 41, with no table needed.
            e[0] = static_cast<int32_t>(v) + 10;
            continue;
        }
        if (code == nullptr) return kWmaBadData;
        int32_t symbol = 0;
        if (const int32_t rc = wma_huff_read_symbol(*code, reader, &symbol); rc != kWmaOk) return rc;
        const int32_t d = symbol - kExponentOffset;
        // In version 2, symbol 58 first gives 36 - 2 = 34, and symbol 63 next gives 37.
        e[b] = b == 0 ? kFirstExponentV2 + d : e[b - 1] + d;
    }
    // Subframes that keep their exponents do not run this, so it leaves the size the exponents
    // were sent for.
    audio.exponentBlockSize = channel.subframeSize;
    // Taken only when all bands are in. Without bands max_element would return the end pointer,
    // which must not be read.
    channel.maxScaleFactor = bands > 0 ? *std::max_element(e, e + bands) : 0;
    channel.hasScaleFactors = 1;
    return kWmaOk;
}

// State 9: exponents, or the LSP envelope (and the noise-band gains it implies).
int32_t readEnvelope(WmaDecoderContext& context) {
    // Leaves tileHeaderState as it is; moving on after success is up to the caller.
    WmaAudioObject& audio = *context.audio;
    if (audio.exponentCoding == 0) {
        if (const int32_t rc = wma_read_lsp_envelope(context); rc != kWmaOk) return rc;
        // Reached only when every channel's envelope is complete, so a stop in the reader never
        // leads to gains from half-read data.
        if (audio.noiseSubstitution != 0) wma_noise_band_gains_lpc(context);
        return kWmaOk;
    }
    const int16_t* list = audio.subframeChannels.data();
    for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
        WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
        const bool sent = *channel.tile->scaleFactorSent != 0;
        // Three outcomes: sent and coded reads exponents, sent but uncoded zeroes them without
        // taking bits, and not sent keeps those of the earlier subframe.
        if (sent && channel.coded != 0) {
            if (const int32_t rc = readExponents(context, channel); rc != kWmaOk) return rc;
        } else if (sent) {
            std::fill(channel.scaleFactors, channel.scaleFactors + std::min(audio.bandCount, kWmaMaxBands),
                      0);
            channel.maxScaleFactor = 0;
        }
        // The next channel must start at band 0.
        context.itemLoopIndex = 0;
    }
    return kWmaOk;
}

}  // namespace

// Starting from 1, the fields 127, 127 and 5 give 1 + 127 + 127 + 5 = 260.
int32_t wma_read_quant_step_std(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    for (;;) {
        uint32_t v = 0;
        // When the bits run out, the escapes already added stay in quantStep, and the next call
        // carries on with the following field.
        if (const int32_t rc = wma_bits_get(context.bitReader, 7, &v); rc != kWmaOk) return rc;
        if (v != 127) {
            // Any field below 127 ends the run, including 0, which is how an exact multiple of 127
            // is coded.
            audio.quantStep += static_cast<int32_t>(v);
            context.quantStepEscaping = 0;
            return kWmaOk;
        }
        audio.quantStep += 127;
        context.quantStepEscaping = 1;
        // Checked after each escape, so a long run of them cannot overflow the sum.
        if (audio.quantStep > kLargestQuantStep) return kWmaBadData;
    }
}

int32_t wma_std_header_state(WmaDecoderContext& context) {
    switch (context.tileHeaderState) {
        case kWmaHeaderLayout:
            if (const int32_t rc = readLayout(context); rc != kWmaOk) return rc;
            // Set only after the layout succeeds, so a stopped layout is entered again from its
            // start.
            context.tileHeaderState = kWmaHeaderCodedFlags;
            return kWmaOk;
        case kWmaHeaderCodedFlags:
            // This step chooses the next state itself, since that depends on the coded flags.
            return readCodedFlags(context);
        default:
            return kWmaBadData;
    }
}

int32_t wma_std_read_scale_flag(WmaDecoderContext& context) { return readScaleFlag(context); }

int32_t wma_std_read_envelope(WmaDecoderContext& context) { return readEnvelope(context); }

}  // namespace codecpack::wma
