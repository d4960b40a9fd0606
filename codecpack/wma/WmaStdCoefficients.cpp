// Standard run-level coefficient decoding.
#include "WmaStdCoefficients.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaFraction.h"
#include "WmaHuffman.h"

namespace codecpack::wma {

// Turns run-level codes into a channel's coefficient array. The mono and multichannel entry points
// both go through wma_std_channel_coefs, which lets a fast loop place plain pairs already held by
// the bit reader and hands everything else, such as escapes and end codes, to the symbol reader
// one symbol at a time. The position, the phase and the last symbol's run, level and sign are
// shared through the context and the audio object, so both readers must leave them in the same
// form. The last symbol then decides the coded length.
int16_t wma_run_bits(int32_t count) {
    if (count <= 2) return 1;
    return static_cast<int16_t>(wma_bit_length(static_cast<uint32_t>(count - 1)) + 1);
}

int32_t wma_std_read_symbol(WmaDecoderContext& context, WmaChannelState& channel) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    // An escape is read in three pieces, and the phase moves on only after a piece has been read,
    // so a call after a failed read starts at the piece that is still due.
    if (context.coefficientPhase == kWmaSymbolCode) {
        if (channel.runLevelTable == nullptr) return kWmaBadData;
        uint32_t peeked = 0;
        if (const int32_t rc = wma_bits_peek(reader, kWmaCodePeekBits, &peeked); rc != kWmaOk) return rc;
        const uint32_t leaf = wma_huff_walk(*channel.runLevelTable, peeked);
        const int32_t length = wma_leaf_length(leaf);
        switch (wma_leaf_kind(leaf)) {
            case kWmaRunLevelPair: {
                // The sign bit follows the code; both lie within the bits peeked.
                if (const int32_t rc = wma_bits_skip(reader, length + 1); rc != kWmaOk) return rc;
                audio.symbolRun = wma_leaf_run(leaf);
                audio.symbolLevel = wma_leaf_level(leaf);
                // Shifting out the code puts the sign bit on top. A set bit gives 0, which keeps
                // the level; a clear bit gives -1, which makes the caller negate it.
                audio.symbolSign = ((peeked << length) & 0x80000000u) != 0 ? 0 : -1;
                return kWmaOk;
            }
            case kWmaRunLevelEnd:
                if (const int32_t rc = wma_bits_skip(reader, length); rc != kWmaOk) return rc;
                audio.symbolLevel = 0;
                audio.symbolSign = 0;
                // The run is chosen so that the caller's step past it and its one zero level land
                // exactly on the coded count: with 100 coded and index 90, the run is 9, the zero
                // goes to 99 and the index becomes 100.
                audio.symbolRun = channel.codedCount - audio.sampleIndex - 1;
                return kWmaOk;
            case kWmaRunLevelEscape:
                if (const int32_t rc = wma_bits_skip(reader, length); rc != kWmaOk) return rc;
                // Leaving the switch runs straight into the level and run reads below, within the
                // same call.
                context.coefficientPhase = kWmaSymbolEscapeLevel;
                break;
            default:
                return kWmaBadData;
        }
    }
    if (context.coefficientPhase == kWmaSymbolEscapeLevel) {
        uint32_t level = 0;
        if (const int32_t rc = wma_bits_get(reader, audio.levelBits, &level); rc != kWmaOk) return rc;
        audio.symbolLevel = static_cast<int32_t>(level);
        context.coefficientPhase = kWmaSymbolEscapeRun;
    }
    if (context.coefficientPhase == kWmaSymbolEscapeRun) {
        uint32_t field = 0;
        // Run and sign come in one read with the sign lowest: a field of 13 is run 6 with the sign
        // bit set, hence a positive level.
        if (const int32_t rc = wma_bits_get(reader, audio.frameSizeLog2 + 1, &field); rc != kWmaOk) return rc;
        audio.symbolRun = static_cast<int32_t>(field >> 1);
        audio.symbolSign = (field & 1u) != 0 ? 0 : -1;
        // Back to the code phase, so the next call starts a new symbol.
        context.coefficientPhase = kWmaSymbolCode;
        return kWmaOk;
    }
    return kWmaBadData;
}

namespace {

// Run-level pairs whose code and sign bit are held or loadable from the portion, read and placed as
// the symbol reader and the loop below would, with the reader's and the loop's state in locals (the
// level stores could otherwise alias them). Stops at anything else (an escape, the end code, a
// portion's end), leaving it to the symbol reader, and refuses a run past the count as the loop does.
int32_t readHeldPairs(WmaDecoderContext& context, WmaChannelState& channel, int32_t count) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    const WmaCodeTable table = *channel.runLevelTable;
    int32_t* const out = channel.coefficientArea;
    uint64_t cache = reader.cache;
    uint32_t held = reader.cacheBits;
    uint8_t* cursor = reader.cursor;
    uint32_t left = reader.bytesLeft;
    int32_t index = audio.sampleIndex;
    // The last pair's leaf and the bits it was read from; its run, level and sign are set from them.
    uint32_t lastLeaf = 0;
    uint32_t lastPeeked = 0;
    int32_t result = kWmaOk;
    while (index < count) {
        if (held < static_cast<uint32_t>(kWmaCodePeekBits)) {
            // Bytes are added only while 24 or fewer bits are held, so a refill ends with at most
            // 32. If the portion runs out first, the bytes already loaded stay in the cache and
            // are written back below.
            while (held <= 24 && left > 0) {
                cache = (cache << 8) | *cursor++;
                --left;
                held += 8;
            }
            if (held < static_cast<uint32_t>(kWmaCodePeekBits)) break;
        }
        // Lines the next unread bit up with bit 31. With 20 bits held the cache moves up by 12;
        // the cast drops bits already used, and the low end is filled with zeros.
        const uint32_t peeked = held >= 32 ? static_cast<uint32_t>(cache >> (held - 32))
                                           : static_cast<uint32_t>(cache << (32 - held));
        const uint32_t leaf = wma_huff_walk(table, peeked);
        const int32_t length = wma_leaf_length(leaf);
        // The window may end in filler zeros, so a pair counts only if its code and sign bit are
        // really held. Nothing has been taken at this point, and the symbol reader can start at
        // the same code.
        if (wma_leaf_kind(leaf) != kWmaRunLevelPair || static_cast<uint32_t>(length + 1) > held) break;
        held -= static_cast<uint32_t>(length + 1);
        lastLeaf = leaf;
        lastPeeked = peeked;
        const int32_t run = wma_leaf_run(leaf);
        // The level needs a place of its own after the run, so a run that just reaches the count
        // is refused too.
        if (index + run >= count) {
            result = kWmaBadData;
            break;
        }
        // The sign bit after the code: 1 keeps the level, 0 negates it.
        const int32_t negate = static_cast<int32_t>((peeked << length) >> 31) - 1;
        index += run;
        // With negate at -1 this is two's complement negation: 5 ^ -1 is -6, and adding 1 gives
        // -5. With 0 the level passes unchanged.
        out[index] = (wma_leaf_level(leaf) ^ negate) - negate;
        ++index;
    }
    // Every bit loaded and no longer held was read.
    const uint32_t consumed = 8 * (reader.bytesLeft - left) + reader.cacheBits - held;
    reader.cache = cache;
    reader.cacheBits = held;
    reader.cursor = cursor;
    reader.bytesLeft = left;
    // Two bytes loaded, with 10 bits held before and 5 after, make 16 + 10 - 5 = 21 bits read.
    reader.bitsConsumed = static_cast<int32_t>(static_cast<uint32_t>(reader.bitsConsumed) + consumed);
    audio.sampleIndex = index;
    // When no pair was placed, the symbol fields keep their earlier values. Otherwise they must
    // describe the last pair, because wma_std_channel_coefs looks at symbolLevel to set the coded
    // length.
    if (lastLeaf != 0) {
        const int32_t length = wma_leaf_length(lastLeaf);
        audio.symbolRun = wma_leaf_run(lastLeaf);
        audio.symbolSign = ((lastPeeked << length) & 0x80000000u) != 0 ? 0 : -1;
        audio.symbolLevel = audio.symbolSign != 0 ? -wma_leaf_level(lastLeaf) : wma_leaf_level(lastLeaf);
    }
    return result;
}

}  // namespace

int32_t wma_std_channel_coefs(WmaDecoderContext& context, WmaChannelState& channel, int32_t count) {
    WmaAudioObject& audio = *context.audio;
    context.runBits = wma_run_bits(count);
    int32_t* out = channel.coefficientArea;
    if (count > 0 && out == nullptr) return kWmaBadData;
    while (audio.sampleIndex < count) {
        // The fast loop knows only whole codes, so an escape left half read must first be finished
        // by the symbol reader.
        if (context.coefficientPhase == kWmaSymbolCode && channel.runLevelTable != nullptr) {
            if (const int32_t rc = readHeldPairs(context, channel, count); rc != kWmaOk) return rc;
            if (audio.sampleIndex >= count) break;
        }
        if (const int32_t rc = wma_std_read_symbol(context, channel); rc != kWmaOk) return rc;
        const int32_t level = audio.symbolSign != 0 ? -audio.symbolLevel : audio.symbolLevel;
        // Stored back with its sign, as the fast loop also leaves it.
        audio.symbolLevel = level;
        if (audio.symbolRun < 0 || audio.sampleIndex + audio.symbolRun >= count) return kWmaBadData;
        audio.sampleIndex += audio.symbolRun;
        out[audio.sampleIndex] = level;
        ++audio.sampleIndex;
    }
    if (count <= 0) {
        channel.codedLength = 0;
    } else if (audio.symbolLevel != 0) {
        channel.codedLength = static_cast<uint16_t>(count);
    } else {
        // A zero level at the end, as the end code leaves, means that the tail is empty. Taking
        // back the run and the one zero finds where it began: 100 - 9 - 1 = 90.
        channel.codedLength = static_cast<uint16_t>(std::max(0, audio.sampleIndex - audio.symbolRun - 1));
    }
    return kWmaOk;
}

int32_t wma_std_coefs_mono(WmaDecoderContext* context, WmaChannelState* channel) {
    if (context == nullptr || channel == nullptr || !context->audio) return kWmaInvalidArg;
    if (channel->coded == 0) return kWmaOk;
    if (const int32_t rc = wma_std_channel_coefs(*context, *channel, channel->codedCount); rc != kWmaOk)
        return rc;
    // The limit only grows, so it covers the longest channel seen since it was last reset.
    context->audio->codedLimit = std::max<int32_t>(context->audio->codedLimit, channel->codedLength);
    return kWmaOk;
}

int32_t wma_std_coefs_multi(WmaDecoderContext* context, WmaChannelState*) {
    if (context == nullptr || !context->audio) return kWmaInvalidArg;
    WmaAudioObject& audio = *context->audio;
    const int16_t* list = audio.subframeChannels.data();
    // The loop index is kept in the context and not zeroed here: after a failed read, another call
    // takes up the same channel, and the caller must reset it for a new subframe.
    for (; context->channelLoopIndex < audio.subframeChannelCount; ++context->channelLoopIndex) {
        WmaChannelState& channel = audio.channelStates[list[context->channelLoopIndex]];
        if (channel.coded != 0) {
            if (const int32_t rc = wma_std_channel_coefs(*context, channel, channel.codedCount); rc != kWmaOk)
                return rc;
            audio.codedLimit = std::max<int32_t>(audio.codedLimit, channel.codedLength);
        }
        // Version 1 starts each channel's coefficients on a byte.
        if (audio.version == 1) wma_bits_align_byte(context->bitReader);
        // Done only once a channel is complete, ready for the next one. The first channel relies
        // on the caller for a zero index and the code phase.
        audio.sampleIndex = 0;
        context->coefficientPhase = kWmaSymbolCode;
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
