// The version-3 subframe header and its side-information readers.
#include "WmaProSubframeHeader.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBandLayout.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExtension.h"
#include "WmaGain.h"
#include "WmaHeaderMachine.h"
#include "WmaHuffman.h"
#include "WmaLossless.h"
#include "WmaProGroups.h"
#include "WmaProLocalBits.h"
#include "WmaProState.h"
#include "WmaSubframeSetup.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// Reads the version-3 subframe header one state per call: the layout picks the channels that start
// together, then come extension data, the lossless flag, channel groups, coded flags and vector
// counts, with the quantiser step, step modifiers and scale factors read through functions of
// their own. Each state names its successor only once it has succeeded. Loop indices, pending
// escapes and bits left are kept in the context, so a read that runs short can be repeated without
// losing its place. Scale factors have a quick path in registers for when enough input is held,
// and a checked path that can stop at any symbol.
constexpr int32_t kEscapeStart = 0x7FFFFFFF;
// The symbol that means no change: 60 gives a difference of 0, 57 gives -3.
constexpr int32_t kScaleOffset = 60;
// Divided by scaleStep before use, so steps 1 to 4 start the list from 45, 22, 15 or 11.
constexpr int32_t kFirstScaleFactor = 45;
// A gain whose fraction needs fewer fraction bits than this cannot be turned back into a number.
constexpr int32_t kLeastGainFracBits = -29;

// The scratch holds two words per channel and the flag is the second, so channel 3 uses word 7.
int32_t* scaleHeaderDone(WmaDecoderContext& context, int32_t c) {
    return context.channelScratch.data() + 2 * static_cast<size_t>(c) + 1;
}

// State 0: the channels whose current subframe starts at the lowest position and has its size.
int32_t readLayout(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaChannelState* states = audio.channelStates;
    const int32_t channels = audio.channels;
    // Starting from the frame size keeps out a channel already at the frame's end. The strict
    // comparison below lets the first channel at the lowest position decide the size when several
    // are tied.
    int32_t lowest = audio.frameSize;
    int32_t size = 0;
    for (int32_t c = 0; c < channels; ++c) {
        const WmaTileRecord& tile = *states[c].tile;
        if (states[c].subframeIndex >= tile.count) continue;
        if (*tile.position < lowest) {
            lowest = *tile.position;
            size = tile.sizes[states[c].subframeIndex];
        }
    }
    audio.subframeChannelCount = 0;
    // Counts the samples of all channels not yet covered. With a frame of 2048 and two channels at
    // 1024 taking 1024 each, 4096 less both positions and both sizes leaves 0, which marks the
    // last tile of the frame.
    int32_t left = audio.frameSize * channels;
    for (int32_t c = 0; c < channels; ++c) {
        WmaChannelState& channel = states[c];
        WmaTileRecord& tile = *channel.tile;
        // Subtracted before the test below, because channels that sit this subframe out count
        // towards the total too.
        left -= *tile.position;
        if (channel.subframeIndex >= tile.count || *tile.position != lowest ||
            tile.sizes[channel.subframeIndex] != size)
            continue;
        // Channels go in by rising number. One at the same position but with another size is left
        // for a later subframe.
        audio.subframeChannels.data()[audio.subframeChannelCount++] = static_cast<int16_t>(c);
        const int32_t i = channel.subframeIndex;
        channel.prevSubframeSize = tile.sizes[i - 1];
        channel.curSubframeSize = tile.sizes[i];
        // 0 stands for no further subframe in this tile record.
        channel.nextSubframeSize = i + 1 < tile.count ? tile.sizes[i + 1] : 0;
        *tile.position = static_cast<int16_t>(*tile.position + size);
        left -= size;
    }
    // A negative remainder means the positions and sizes run past the frame.
    if (audio.subframeChannelCount == 0 || audio.subframeChannelCount > channels || left < 0 || size <= 0)
        return kWmaBadData;
    const int16_t* list = audio.subframeChannels.data();
    // The length starts at 1, not 0, so a channel whose coefficients are never read still has a
    // valid length for the limit.
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) audio.channelStates[list[k]].codedLength = 1;
    audio.codedLimit = 1;
    context.lastTileOfFrame = left == 0 ? 1 : 0;
    if (const int32_t rc = subframe_setup(audio); rc < 0) return rc;
    if (const int32_t rc = wma_place_channel_windows(audio); rc != kWmaOk) return rc;
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        // A channel's first subframe forgets the earlier scale factors. With hasScaleFactors at 0
        // the next ones sent are read as a full list and not as updates to old values.
        if (channel.subframeIndex == 0) {
            channel.hasScaleFactors = 0;
            channel.scaleStep = 1;
            std::fill(channel.scaleFactors, channel.scaleFactors + kWmaMaxBands, 0);
            std::fill(channel.savedScaleFactors, channel.savedScaleFactors + kWmaMaxBands, 0);
            channel.maxScaleFactor = 0;
        }
        // The coefficient reader's selector bit picks the channel's run-level table later on.
        channel.runLevelTable = context.tables != nullptr ? context.tables->proRunLevel[0] : nullptr;
    }
    return kWmaOk;
}

// State 11: whether the tile carries extension data, and how many bits.
int32_t readExtensionLength(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    // The most this state can read: 1 flag bit, 2 length bits, 4 width bits and a 15-bit value.
    // Having all 22 first means it never stops halfway, which matters because a repeat would start
    // again from the flag.
    if (const int32_t rc = wma_bits_ensure(reader, 22); rc != kWmaOk) return rc;
    context.extensionBitsLeft = 0;
    context.tileExtensionBits = 0;
    uint32_t v = 0;
    if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
    audio.extensionBitLength = 0;
    if (v == 0) {
        context.tileHeaderState = kWmaProHeaderLosslessFlag;
        return kWmaOk;
    }
    uint32_t length = 0;
    if (const int32_t rc = wma_bits_get(reader, 2, &length); rc != kWmaOk) return rc;
    // Lengths 1 to 3 are sent directly and 0 opens the longer form: a width of 5 and a value of 19
    // give 20 bits. A width of 0 gives length 1, and the largest length is 32768.
    if (length == 0) {
        uint32_t n = 0;
        if (const int32_t rc = wma_bits_get(reader, 4, &n); rc != kWmaOk) return rc;
        uint32_t value = 0;
        if (n > 0) {
            if (const int32_t rc = wma_bits_get(reader, static_cast<int>(n), &value); rc != kWmaOk) return rc;
        }
        length = value + 1;
    }
    context.extensionBitsLeft = static_cast<int32_t>(length);
    context.tileExtensionBits = static_cast<int32_t>(length);
    // Without a mode that uses the data, or with storing switched off, the same number of bits is
    // skipped so that the reader still lands on the lossless flag.
    const bool store = context.extensionStoreOff == 0 && (audio.fexMode1 != 0 || audio.fexMode23 != 0);
    if (store) {
        audio.extensionBitLength = static_cast<int32_t>(length);
        context.extensionBytesStored = 0;
        context.tileHeaderState = kWmaProHeaderStoreExtension;
    } else {
        context.tileHeaderState = kWmaProHeaderPassExtension;
    }
    return kWmaOk;
}

// State 12: the extension data passed over.
int32_t passExtension(WmaDecoderContext& context) {
    // The count falls only after a successful skip, so a repeat passes over just the rest. A
    // length of 50 goes as 24, 24 and 2.
    while (context.extensionBitsLeft > 0) {
        const int32_t n = std::min(context.extensionBitsLeft, 24);
        if (const int32_t rc = wma_bits_skip(context.bitReader, n); rc != kWmaOk) return rc;
        context.extensionBitsLeft -= n;
    }
    return kWmaOk;
}

// State 13: the extension data stored a byte at a time (a short last byte left-aligned).
int32_t storeExtension(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    while (context.extensionBitsLeft > 0) {
        // Checked before each byte is read, so nothing is written past the buffer. On failure the
        // length goes back to 0 and the partly filled buffer does not count as data.
        if (context.extensionBytesStored >= wma_ext(audio).extensionBitBufferBytes ||
            wma_ext(audio).extensionBitBuffer.empty()) {
            audio.extensionBitLength = 0;
            return kWmaBadData;
        }
        // A last piece of 3 bits with value 5 is stored as 5 << 5, or 160.
        const int32_t n = std::min(context.extensionBitsLeft, 8);
        uint32_t v = 0;
        if (const int32_t rc = wma_bits_get(context.bitReader, n, &v); rc != kWmaOk) return rc;
        wma_ext(audio).extensionBitBuffer.data()[context.extensionBytesStored++] =
            static_cast<uint8_t>(v << (8 - n));
        context.extensionBitsLeft -= n;
    }
    return kWmaOk;
}

// State 32: the coded flags (and the carry of each channel's scale factors to the subframe's bands).
int32_t readCodedFlags(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    // All flags must be held before the first is read: this state restarts from its first channel,
    // and a stop midway would carry some channels' scale factors twice.
    if (const int32_t rc = wma_bits_ensure(reader, audio.subframeChannelCount); rc != kWmaOk) return rc;
    const int16_t* list = audio.subframeChannels.data();
    bool anyCoded = false;
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        uint32_t v = 0;
        if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
        channel.coded = static_cast<int32_t>(v);
        anyCoded = anyCoded || v != 0;
        // Done for channels that are not coded as well.
        if (const int32_t rc = wma_carry_scale_factors(audio, channel); rc != kWmaOk) return rc;
    }
    // The base to which the coded difference is added: 90 for 16 bits per sample, 135 for 24.
    audio.quantStep = (audio.bitsPerSample * 90) >> 4;
    // Tells wma_read_quant_step_pro that the first 6-bit difference is still to be read.
    context.quantStepEscapeSign = kEscapeStart;
    // With no coded channel there is no step or vector count to read, so the header ends here.
    context.tileHeaderState = anyCoded ? kWmaProHeaderVectorFlag : kWmaHeaderDone;
    return kWmaOk;
}

// State 31: each channel's count of vector symbols.
int32_t readVectorLimits(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = audio.subframeChannels.data();
    // The vector flag state sets the index to 0; here it only advances, so a repeat goes on with
    // the channel whose count ran short.
    for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
        WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
        // The field is as wide as the channel's number of groups of four needs, rounded up: 10
        // coefficients make 3 groups. The clamp keeps a negative count from turning into a huge
        // unsigned one.
        const int32_t bits =
            wma_bit_length(static_cast<uint32_t>(std::max(channel.codedCount + 3, 0) / 4)) + 1;
        uint32_t v = 0;
        if (const int32_t rc = wma_bits_get(context.bitReader, bits, &v); rc != kWmaOk) return rc;
        channel.vectorLimit = static_cast<int32_t>(v);
    }
    return kWmaOk;
}

// State 8: where each channel's coefficients go, and the scale-factor headers still to read.
void placeCoefficients(WmaDecoderContext& context) {
    // Has to run before readScaleFactors, which relies on the cleared header flags and on both
    // indices starting at 0.
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        channel.coefficientArea = channel.samples + audio.lowCutoff;
        *scaleHeaderDone(context, list[k]) = 0;
    }
    context.channelLoopIndex = 0;
    context.itemLoopIndex = 0;
}

// Whether the portion holds `bits` for a stretch read through LocalBits, with the slack that keeps
// every top-up on its eight-byte load.
bool holdsWithSlack(const WmaBitReader& r, uint64_t bits) {
    constexpr uint64_t kSlackBits = 128;
    // Summed in 64 bits so that a large byte count cannot overflow when turned into bits.
    return r.cacheBits + 8ull * r.bytesLeft >= bits + kSlackBits;
}

// The list's codes, bands from..bands-1, in registers where the portion holds them all at their
// longest (a code is at most kWmaCodePeekBits - 1 bits). False, with nothing read, when it may run
// short; the checked reads then take the list.
bool readHeldScaleFactors(WmaBitReader& reader, const WmaCodeTable& code, int32_t* s, int32_t from,
                          int32_t bands, int32_t first) {
    // Tested before the reader is copied into registers, so a refusal leaves it untouched. Only
    // the bands still missing are counted, since the checked path may already have read some.
    if (from >= bands || !holdsWithSlack(reader, static_cast<uint64_t>(bands - from) * kWmaCodePeekBits))
        return false;
    LocalBits bits(reader);
    // When the list is taken up midway, the last stored band is the base for the next difference.
    int32_t previous = from == 0 ? first : s[from - 1];
    for (int32_t b = from; b < bands; ++b) {
        const uint32_t leaf = wma_huff_walk(code, bits.peek32());
        bits.skip(static_cast<uint32_t>(wma_leaf_length(leaf)));
        // From a first value of 45, symbols 62 and 57 give 47 and then 44.
        previous += static_cast<int32_t>(wma_leaf_symbol(leaf)) - kScaleOffset;
        s[b] = previous;
    }
    // The reader moves only here, once every band has been read.
    bits.store(reader);
    return true;
}

// The run-level scale-factor updates in registers, as wma_read_scale_runlevel reads them, where the
// portion holds one symbol at its longest (a code and a 14-bit escape) for every band left. False,
// with nothing read, when it may run short or an escape's value is still to come.
bool readHeldScaleRunLevel(WmaDecoderContext& context, WmaChannelState& channel, const WmaCodeTable& code,
                           int32_t bands) {
    WmaAudioObject& audio = *context.audio;
    WmaRunLevelState& rl = wma_ext(audio).runLevel;
    constexpr uint64_t kLongestSymbol = kWmaCodePeekBits + 14;
    int32_t position = rl.position;
    // An escape whose code is already consumed has to be finished by the checked path, since this
    // loop expects a code first.
    if (context.scaleFactorEscape != 0 || position >= bands ||
        !holdsWithSlack(context.bitReader, static_cast<uint64_t>(bands - position) * kLongestSymbol))
        return false;
    LocalBits bits(context.bitReader);
    int32_t level = 0;
    int32_t run = 0;
    bool positive = true;
    while (position < bands) {
        // One peek serves both the code and the sign bit after it, so the sign is taken from this
        // copy once the bits have been skipped.
        const uint32_t peeked = bits.peek32();
        const uint32_t leaf = wma_huff_walk(code, peeked);
        const uint32_t kind = wma_leaf_kind(leaf);
        const auto length = static_cast<uint32_t>(wma_leaf_length(leaf));
        if (kind == kWmaRunLevelEscape) {
            bits.skip(length);
            // The level is in the top 8 bits, the run in the next 5 and the sign in the last,
            // where 1 means plus. A value of 327 gives level 5, run 3 and plus.
            const uint32_t e = bits.peek32() >> (32 - 14);
            bits.skip(14);
            level = static_cast<int32_t>(e >> 6);
            run = static_cast<int32_t>((e >> 1) & 31u);
            positive = (e & 1u) != 0;
        } else if (kind == kWmaRunLevelEnd) {
            // The end symbol becomes a run to the last band with level 0: at position 12 of 20 the
            // run is 7, band 19 gets 0 added and the position reaches 20, which ends the loop.
            bits.skip(length);
            level = 0;
            run = bands - position - 1;
            positive = true;
        } else {
            // The code and its sign bit (both among the 32 peeked).
            bits.skip(length + 1);
            level = wma_leaf_level(leaf);
            run = wma_leaf_run(leaf);
            positive = ((peeked << length) >> 31) != 0;
        }
        // A run past the last band ends the updates without changing a band, though its bits are
        // consumed. At position 18 of 20, a run of 3 stops here.
        if (position + run >= bands) break;
        position += run;
        // Added to the saved factors that the scale header copied in, so bands skipped by a run
        // keep their saved value.
        channel.scaleFactors[position] += positive ? level : -level;
        ++position;
    }
    bits.store(context.bitReader);
    // Leaves the state as the checked reader would, with the last symbol's level and run, and a
    // sign of 0 for plus or -1 for minus.
    rl.level = static_cast<int16_t>(level);
    rl.run = static_cast<int16_t>(run);
    rl.sign = positive ? 0 : -1;
    rl.position = static_cast<int16_t>(position);
    return true;
}

// A fresh differential list of scale factors: 45 / scaleStep plus the first difference, then each band
// the previous plus its difference.
int32_t readScaleFactorList(WmaDecoderContext& context, WmaChannelState& channel, int32_t bands) {
    const WmaCodeTable* code = context.tables != nullptr ? context.tables->scaleFactorCode : nullptr;
    if (code == nullptr) return kWmaBadData;
    int32_t* s = channel.scaleFactors;
    // Tried first. If it refuses, the loop below goes on from the same band, one checked symbol at
    // a time.
    if (readHeldScaleFactors(context.bitReader, *code, s, context.itemLoopIndex, bands,
                             kFirstScaleFactor / std::max(channel.scaleStep, 1))) {
        context.itemLoopIndex = bands;
        return kWmaOk;
    }
    for (; context.itemLoopIndex < bands; ++context.itemLoopIndex) {
        const int32_t b = context.itemLoopIndex;
        int32_t symbol = 0;
        // The index rises only after the band is stored, so a symbol that ran short is read again
        // for the same band.
        if (const int32_t rc = wma_huff_read_symbol(*code, context.bitReader, &symbol); rc != kWmaOk)
            return rc;
        const int32_t d = symbol - kScaleOffset;
        // The division is in whole numbers, and a step below 1 counts as 1. With step 2 and symbol
        // 63, band 0 becomes 22 + 3 = 25.
        s[b] = b == 0 ? kFirstScaleFactor / std::max(channel.scaleStep, 1) + d : s[b - 1] + d;
    }
    return kWmaOk;
}

// State 9: each channel's scale-factor header, then its scale factors when the subframe sends them.
int32_t readScaleFactors(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = audio.subframeChannels.data();
    // Capped because the factor arrays hold kWmaMaxBands entries.
    const int32_t bands = std::min(audio.bandCount, kWmaMaxBands);
    for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
        const int32_t c = list[context.channelLoopIndex];
        WmaChannelState& channel = audio.channelStates[c];
        // The flag keeps a repeat from reading the same header twice and from setting the band
        // index back in the middle of a list.
        if (*scaleHeaderDone(context, c) == 0) {
            if (const int32_t rc = wma_read_scale_header(context, c); rc != kWmaOk) return rc;
            context.itemLoopIndex = 0;
        }
        // Without new factors the channel keeps those it has, and its recorded maximum and size
        // stay too.
        if (*channel.tile->scaleFactorSent == 0) continue;
        // The same flag made the scale header choose its branch, so it must not change between the
        // header and this read.
        if (channel.hasScaleFactors != 0) {
            if (const int32_t rc = wma_read_scale_runlevel(context, channel, bands); rc != kWmaOk) return rc;
        } else if (const int32_t rc = readScaleFactorList(context, channel, bands); rc != kWmaOk) {
            return rc;
        }
        audio.exponentBlockSize = channel.subframeSize;
        channel.maxScaleFactor =
            bands > 0 ? *std::max_element(channel.scaleFactors, channel.scaleFactors + bands) : 0;
        // Set only after a complete read. Were it set earlier, a list cut short would be taken up
        // again as run-level updates.
        channel.hasScaleFactors = 1;
        channel.scaleFactorSize = channel.subframeSize;
        channel.scaleFactorBands = audio.bandCount;
        // The next channel's list has to begin at band 0.
        context.itemLoopIndex = 0;
    }
    return kWmaOk;
}

}  // namespace

// Adds the coded difference to the base that readCodedFlags set. The start marker and the escaping
// flag record how far it got, so a repeat reads only what is missing.
int32_t wma_read_quant_step_pro(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    uint32_t v = 0;
    if (context.quantStepEscapeSign == kEscapeStart) {
        if (const int32_t rc = wma_bits_get(reader, 6, &v); rc != kWmaOk) return rc;
        context.quantStepEscaping = 0;
        // Extends the 6-bit sign: 45 becomes 13 - 32 = -19, while 19 stays 19.
        const int32_t value = static_cast<int32_t>(v ^ 32u) - 32;
        // Kept for the escapes, which are unsigned and go on in the direction of the first
        // difference.
        context.quantStepEscapeSign = (v & 32u) != 0 ? -1 : 1;
        audio.quantStep += value;
        // Either end of the range opens a chain of 5-bit additions that lasts as long as they read
        // 31. A first value of 31 followed by 31 and 4 raises the step by 66.
        context.quantStepEscaping = (value == -32 || value == 31) ? 1 : 0;
    }
    while (context.quantStepEscaping != 0) {
        if (const int32_t rc = wma_bits_get(reader, 5, &v); rc != kWmaOk) return rc;
        audio.quantStep += static_cast<int32_t>(v) * context.quantStepEscapeSign;
        if (v != 31) context.quantStepEscaping = 0;
        if (audio.quantStep < 1) {
            audio.quantStep = 62;
            return kWmaBadData;
        }
        // Each escape adds 31 with no end of its own: a step past what its gain can hold is refused.
        if (wma_db_to_fraction(audio.quantStep, 0).fracBits < kLeastGainFracBits) return kWmaBadData;
    }
    return kWmaOk;
}

// Expects channelLoopIndex to be -1 on first entry when there are several channels; that value
// means the shared field width is still unread.
int32_t wma_read_step_modifiers(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    if (audio.version < 3) {
        context.channelLoopIndex = 0;
        return kWmaOk;
    }
    const int16_t* list = audio.subframeChannels.data();
    // A single channel has no modifier in the stream: no bits are read and its gain is one.
    if (audio.subframeChannelCount == 1) {
        audio.channelStates[list[0]].stepModifier = 0;
        audio.channelStates[list[0]].stepGain = kWmaFracOne;
        return kWmaOk;
    }
    uint32_t v = 0;
    if (context.channelLoopIndex == -1) {
        if (const int32_t rc = wma_bits_get(reader, 3, &v); rc != kWmaOk) return rc;
        context.stepModifierBits = static_cast<int32_t>(v);
        context.channelLoopIndex = 0;
    }
    for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
        // The flag and its value have to be held together, because a repeat for this channel
        // starts again at the flag.
        if (const int32_t rc = wma_bits_ensure(reader, context.stepModifierBits + 1); rc != kWmaOk) return rc;
        if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
        int32_t m = 0;
        if (v != 0) {
            m = 1;
            if (context.stepModifierBits > 0) {
                if (const int32_t rc = wma_bits_get(reader, context.stepModifierBits, &v); rc != kWmaOk)
                    return rc;
                // Values start at 1, as a clear flag already means 0. With a width of 2, value 3
                // gives 4; the widest field, 7 bits, gives at most 128, which fits the byte.
                m = 1 + static_cast<int32_t>(v);
            }
        }
        WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
        channel.stepModifier = static_cast<uint8_t>(m);
        channel.stepGain = wma_db_to_fraction(m, 0);
    }
    return kWmaOk;
}

// Decides whether the channel sends scale factors and prepares the read that follows: a step for a
// fresh list, or the saved factors as the base for updates.
int32_t wma_read_scale_header(WmaDecoderContext& context, int32_t c) {
    WmaAudioObject& audio = *context.audio;
    WmaProState& pro = wma_pro_state(audio);
    WmaBitReader& reader = context.bitReader;
    WmaChannelState& channel = audio.channelStates[c];
    // One flag and two step bits are the most it reads, so it never stops between them.
    if (const int32_t rc = wma_bits_ensure(reader, 3); rc != kWmaOk) return rc;
    // Stands when no flag is read: a channel's first subframe sends its factors without saying so,
    // unless the subframe is pure lossless.
    uint32_t v = 1;
    if (channel.subframeIndex > 0 || pro.losslessSubframe == 1) {
        if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
    }
    *channel.tile->scaleFactorSent = static_cast<uint8_t>(v);
    if (v != 0 && channel.hasScaleFactors == 0) {
        if (const int32_t rc = wma_bits_get(reader, 2, &v); rc != kWmaOk) return rc;
        // Two bits give a step from 1 to 4.
        channel.scaleStep = static_cast<int32_t>(v) + 1;
    } else if (v != 0) {
        // The run-level state is shared by all channels, so the position and pending escape of the
        // previous one are cleared first.
        wma_ext(audio).runLevel.position = 0;
        context.scaleFactorEscape = 0;
        std::copy(channel.savedScaleFactors,
                  channel.savedScaleFactors + std::min(audio.bandCount, kWmaMaxBands), channel.scaleFactors);
    }
    *scaleHeaderDone(context, c) = 1;
    return kWmaOk;
}

// The position and the pending escape outlive the call, so a repeat goes on at the symbol that ran
// short. The base factors must already be in place, since each symbol adds to them.
int32_t wma_read_scale_runlevel(WmaDecoderContext& context, WmaChannelState& channel, int32_t bands) {
    WmaAudioObject& audio = *context.audio;
    WmaRunLevelState& rl = wma_ext(audio).runLevel;
    WmaBitReader& reader = context.bitReader;
    const WmaCodeTable* code = context.tables != nullptr ? context.tables->scaleFactorRunLevel : nullptr;
    if (code == nullptr) return kWmaBadData;
    if (readHeldScaleRunLevel(context, channel, *code, bands)) return kWmaOk;
    while (rl.position < bands) {
        int32_t level = 0;
        int32_t run = 0;
        bool positive = true;
        if (context.scaleFactorEscape == 0) {
            uint32_t leaf = 0;
            // Only looks at the code; its bits are consumed in the branches below, once its kind
            // is known.
            if (const int32_t rc = wma_huff_peek_leaf(*code, reader, &leaf); rc != kWmaOk) return rc;
            const uint32_t kind = wma_leaf_kind(leaf);
            if (kind == kWmaRunLevelEscape) {
                if (const int32_t rc = wma_bits_skip(reader, wma_leaf_length(leaf)); rc != kWmaOk) return rc;
                // Marks the code as consumed with its 14-bit value still to come. If that value
                // runs short, the next call skips the code and reads the value directly.
                context.scaleFactorEscape = 3;
            } else if (kind == kWmaRunLevelEnd) {
                if (const int32_t rc = wma_bits_skip(reader, wma_leaf_length(leaf)); rc != kWmaOk) return rc;
                run = bands - rl.position - 1;
            } else {
                // The code and its sign bit together, or neither.
                if (const int32_t rc = wma_bits_ensure(reader, wma_leaf_length(leaf) + 1); rc != kWmaOk)
                    return rc;
                if (const int32_t rc = wma_bits_skip(reader, wma_leaf_length(leaf)); rc != kWmaOk) return rc;
                uint32_t sign = 0;
                if (const int32_t rc = wma_bits_get(reader, 1, &sign); rc != kWmaOk) return rc;
                level = wma_leaf_level(leaf);
                run = wma_leaf_run(leaf);
                positive = sign != 0;
            }
        }
        // Tested separately and not as an else, so an escape found just above is completed in the
        // same round.
        if (context.scaleFactorEscape != 0) {
            uint32_t e = 0;
            if (const int32_t rc = wma_bits_get(reader, 14, &e); rc != kWmaOk) return rc;
            level = static_cast<int32_t>(e >> 6);
            run = static_cast<int32_t>((e >> 1) & 31u);
            positive = (e & 1u) != 0;
            context.scaleFactorEscape = 0;
        }
        rl.level = static_cast<int16_t>(level);
        rl.run = static_cast<int16_t>(run);
        rl.sign = positive ? 0 : -1;
        // A run past the last band ends the loop before any factor is changed.
        if (rl.position + run >= bands) break;
        rl.position = static_cast<int16_t>(rl.position + run);
        channel.scaleFactors[rl.position] += positive ? level : -level;
        rl.position = static_cast<int16_t>(rl.position + 1);
    }
    return kWmaOk;
}

// Handles one state and returns, so the caller has to call it again for the next. On failure
// tileHeaderState stays as it was.
int32_t wma_pro_header_state(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaProState& pro = wma_pro_state(audio);
    WmaLosslessState& lossless = wma_lossless_state(audio);
    int32_t rc = kWmaOk;
    uint32_t v = 0;
    switch (context.tileHeaderState) {
        case kWmaProHeaderLayout:
            if ((rc = readLayout(context)) != kWmaOk) return rc;
            context.tileHeaderState = kWmaProHeaderExtension;
            break;
        case kWmaProHeaderExtension:
            // Picks the next state itself: pass, store, or the lossless flag when there is no
            // extension data.
            if ((rc = readExtensionLength(context)) != kWmaOk) return rc;
            break;
        case kWmaProHeaderPassExtension:
            if ((rc = passExtension(context)) != kWmaOk) return rc;
            context.tileHeaderState = kWmaProHeaderLosslessFlag;
            break;
        case kWmaProHeaderStoreExtension:
            if ((rc = storeExtension(context)) != kWmaOk) return rc;
            context.tileHeaderState = kWmaProHeaderLosslessFlag;
            break;
        case kWmaProHeaderLosslessFlag:
            if ((rc = wma_bits_get(context.bitReader, 1, &v)) != kWmaOk) return rc;
            pro.losslessSubframe = static_cast<int32_t>(v);
            // A pure lossless subframe is refused while fexMode23 is on.
            if (v != 0 && audio.fexMode23 != 0) return kWmaBadData;
            // Set on both paths before they part, so values from an earlier subframe do not carry
            // over.
            lossless.losslessArithmetic = 0;
            lossless.seekableTile = 1;
            if (v != 0) {
                context.tileHeaderState = kWmaProHeaderPureLossless;
            } else {
                // The group reader keeps its own place, which has to be at its start for each
                // subframe.
                context.groupParseState = 0;
                context.tileHeaderState = kWmaProHeaderGroups;
            }
            break;
        case kWmaProHeaderGroups:
            if ((rc = wma_read_channel_groups(context)) != kWmaOk) return rc;
            context.tileHeaderState = kWmaProHeaderCodedFlags;
            break;
        case kWmaProHeaderCodedFlags:
            // Sets the next state itself, depending on whether any channel is coded.
            if ((rc = readCodedFlags(context)) != kWmaOk) return rc;
            break;
        case kWmaProHeaderVectorFlag:
            if ((rc = wma_bits_get(context.bitReader, 1, &v)) != kWmaOk) return rc;
            audio.vectorCountCoded = static_cast<int32_t>(v);
            // Reset here and not in readVectorLimits, which may be entered more than once for a
            // subframe.
            context.channelLoopIndex = 0;
            context.tileHeaderState = v != 0 ? kWmaProHeaderVectorLimits : kWmaHeaderQuantStep;
            break;
        case kWmaProHeaderVectorLimits:
            if ((rc = readVectorLimits(context)) != kWmaOk) return rc;
            context.tileHeaderState = kWmaHeaderQuantStep;
            break;
        default:
            // The pure-lossless header's own states.
            if (!wma_is_pure_lossless_header_state(context.tileHeaderState)) return kWmaBadData;
            if ((rc = wma_pure_lossless_header(context)) != kWmaOk) return rc;
            break;
    }
    return kWmaOk;
}

// Call this once before wma_pro_read_scale_factors, and not between its repeats: it would clear
// the flags that show which headers have been read.
void wma_pro_place_coefficients(WmaDecoderContext& context) { placeCoefficients(context); }

// May be called again after running short; channels already finished are not read twice.
int32_t wma_pro_read_scale_factors(WmaDecoderContext& context) { return readScaleFactors(context); }

}  // namespace codecpack::wma
