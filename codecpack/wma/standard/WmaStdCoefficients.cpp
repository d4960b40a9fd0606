// Standard run-level coefficient decoding.
#include "WmaStdCoefficients.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaFraction.h"
#include "WmaHuffman.h"

namespace codecpack::wma {

int32_t wma_std_read_symbol(WmaDecoderContext& context, WmaChannelState& channel) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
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
                audio.symbolSign = ((peeked << length) & 0x80000000u) != 0 ? 0 : -1;
                return kWmaOk;
            }
            case kWmaRunLevelEnd:
                if (const int32_t rc = wma_bits_skip(reader, length); rc != kWmaOk) return rc;
                audio.symbolLevel = 0;
                audio.symbolSign = 0;
                audio.symbolRun = channel.codedCount - audio.sampleIndex - 1;
                return kWmaOk;
            case kWmaRunLevelEscape:
                if (const int32_t rc = wma_bits_skip(reader, length); rc != kWmaOk) return rc;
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
        if (const int32_t rc = wma_bits_get(reader, audio.frameSizeLog2 + 1, &field); rc != kWmaOk) return rc;
        audio.symbolRun = static_cast<int32_t>(field >> 1);
        audio.symbolSign = (field & 1u) != 0 ? 0 : -1;
        context.coefficientPhase = kWmaSymbolCode;
        return kWmaOk;
    }
    return kWmaBadData;
}

void wma_std_fill_pair_lookup(const WmaCodeTable& table, WmaRunLevelPairs* lookup) {
    constexpr uint32_t kShift = 32 - kWmaPairLookupBits;
    // A pair that lies within `room` bits of `peeked`: its bits (code and sign), run and signed
    // level; 0 bits otherwise. Level 0 pairs stay with the table walk, which keeps their sign.
    // The table walk, checked against the table's size (a table handed in through the core API is
    // only walked this far by a stream that reaches it): 0 for a walk that leaves the table.
    const auto walk = [&table](uint32_t peeked) -> uint32_t {
        if (table.words == nullptr || table.wordCount < 2) return 0;
        size_t node = 1;
        uint32_t width = table.words[0];
        for (int32_t depth = 0; depth < 32 && width >= 1 && width <= 31; ++depth) {
            const size_t at = node + (peeked >> (32 - width));
            if (at >= table.wordCount) return 0;
            const uint32_t entry = table.words[at];
            if ((entry & 1u) != 0) return entry;
            peeked <<= width;
            node += (entry >> 3) & 0x3FFFFu;
            width = entry >> 21;
        }
        return 0;
    };
    const auto pairIn = [&walk](uint32_t peeked, int32_t room, int32_t& run, int32_t& level) {
        const uint32_t leaf = walk(peeked);
        if (leaf == 0) return 0;
        const int32_t bits = wma_leaf_length(leaf) + 1;
        if (wma_leaf_kind(leaf) != kWmaRunLevelPair || bits > room || wma_leaf_run(leaf) > 255 ||
            wma_leaf_level(leaf) == 0)
            return 0;
        run = wma_leaf_run(leaf);
        level = ((peeked << (bits - 1)) & 0x80000000u) != 0 ? wma_leaf_level(leaf) : -wma_leaf_level(leaf);
        return bits;
    };
    for (uint32_t i = 0; i < static_cast<uint32_t>(kWmaPairLookupSize); ++i) {
        WmaRunLevelPairs entry{};
        const uint32_t peeked = i << kShift;
        int32_t run = 0;
        int32_t level = 0;
        const int32_t first = pairIn(peeked, kWmaPairLookupBits, run, level);
        if (first != 0) {
            entry.firstBits = static_cast<uint8_t>(first);
            entry.firstRun = static_cast<uint8_t>(run);
            entry.firstLevel = static_cast<int16_t>(level);
            const int32_t second = pairIn(peeked << first, kWmaPairLookupBits - first, run, level);
            if (second != 0) {
                entry.bothBits = static_cast<uint8_t>(first + second);
                entry.secondRun = static_cast<uint8_t>(run);
                entry.secondLevel = static_cast<int16_t>(level);
            }
        }
        lookup[i] = entry;
    }
}

namespace {

// Big-endian 8 bytes.
inline uint64_t loadBigEndian64(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

// Run-level pairs whose code and sign bit are held or loadable from the portion, read and placed as
// the symbol reader and the loop below would, with the reader's state in locals (the level stores
// could otherwise alias them): the held bits left-aligned in 64 bits, refilled 8 bytes at a time, and
// the short pairs two at a time through the lookup when there is one. Stops at anything else (an
// escape, the end code, a portion's end), leaving it to the symbol reader, and refuses a run past the
// count as the loop does. On return the reader holds at most 32 bits, as its own reads leave it.
int32_t readHeldPairs(WmaDecoderContext& context, WmaChannelState& channel, int32_t count) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    const WmaCodeTable table = *channel.runLevelTable;
    const WmaRunLevelPairs* pairs = nullptr;
    for (int32_t k = 0; k < 2; ++k)
        if (channel.runLevelTable == context.runLevelTables[k]) pairs = context.runLevelPairs[k].data();
    int32_t* const out = channel.coefficientArea;
    constexpr uint32_t kPeek = static_cast<uint32_t>(kWmaCodePeekBits);
    uint32_t held = reader.cacheBits;
    uint64_t bits = held != 0 ? reader.cache << (64 - held) : 0;
    uint8_t* cursor = reader.cursor;
    uint32_t left = reader.bytesLeft;
    int32_t index = audio.sampleIndex;
    // The last pair read: its run, signed level and sign (apart, for a level of 0).
    bool any = false;
    int32_t lastRun = 0;
    int32_t lastLevel = 0;
    int32_t lastSign = 0;
    int32_t result = kWmaOk;
    while (index < count) {
        if (held < 32) {
            if (left >= 8) {
                bits |= loadBigEndian64(cursor) >> held;
                const uint32_t taken = (63 - held) >> 3;
                cursor += taken;
                left -= taken;
                held += 8 * taken;
            } else {
                while (held <= 56 && left > 0) {
                    bits |= static_cast<uint64_t>(*cursor++) << (56 - held);
                    --left;
                    held += 8;
                }
                if (held < kPeek) break;
            }
        }
        if (pairs != nullptr) {
            const WmaRunLevelPairs entry = pairs[bits >> (64 - kWmaPairLookupBits)];
            if (entry.firstBits != 0) {
                held -= entry.firstBits;
                bits <<= entry.firstBits;
                any = true;
                lastRun = entry.firstRun;
                lastLevel = entry.firstLevel;
                lastSign = lastLevel < 0 ? -1 : 0;
                if (index + lastRun >= count) {
                    result = kWmaBadData;
                    break;
                }
                index += lastRun;
                out[index] = lastLevel;
                ++index;
                // The second pair as the next turn would read it: while coefficients remain and a
                // whole peek is held.
                if (entry.bothBits == 0 || index >= count || held < kPeek) continue;
                const uint32_t second = static_cast<uint32_t>(entry.bothBits - entry.firstBits);
                held -= second;
                bits <<= second;
                lastRun = entry.secondRun;
                lastLevel = entry.secondLevel;
                lastSign = lastLevel < 0 ? -1 : 0;
                if (index + lastRun >= count) {
                    result = kWmaBadData;
                    break;
                }
                index += lastRun;
                out[index] = lastLevel;
                ++index;
                continue;
            }
        }
        const uint32_t peeked = static_cast<uint32_t>(bits >> 32);
        const uint32_t leaf = wma_huff_walk(table, peeked);
        const int32_t length = wma_leaf_length(leaf);
        if (wma_leaf_kind(leaf) != kWmaRunLevelPair || static_cast<uint32_t>(length + 1) > held) break;
        held -= static_cast<uint32_t>(length + 1);
        bits <<= length + 1;
        // The sign bit after the code: 1 keeps the level, 0 negates it.
        const int32_t negate = static_cast<int32_t>((peeked << length) >> 31) - 1;
        any = true;
        lastRun = wma_leaf_run(leaf);
        lastLevel = (wma_leaf_level(leaf) ^ negate) - negate;
        lastSign = negate;
        if (index + lastRun >= count) {
            result = kWmaBadData;
            break;
        }
        index += lastRun;
        out[index] = lastLevel;
        ++index;
    }
    // Whole bytes beyond 32 held bits go back to the portion (only bytes loaded here).
    const uint32_t loaded = reader.bytesLeft - left;
    if (held > 32) {
        const uint32_t back = std::min((held - 25) >> 3, loaded);
        cursor -= back;
        left += back;
        held -= 8 * back;
    }
    // Every bit loaded and no longer held was read.
    const uint32_t consumed = 8 * (reader.bytesLeft - left) + reader.cacheBits - held;
    reader.cache = held != 0 ? bits >> (64 - held) : 0;
    reader.cacheBits = held;
    reader.cursor = cursor;
    reader.bytesLeft = left;
    reader.bitsConsumed = static_cast<int32_t>(static_cast<uint32_t>(reader.bitsConsumed) + consumed);
    audio.sampleIndex = index;
    if (any) {
        audio.symbolRun = lastRun;
        audio.symbolSign = lastSign;
        audio.symbolLevel = lastLevel;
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
        if (context.coefficientPhase == kWmaSymbolCode && channel.runLevelTable != nullptr) {
            if (const int32_t rc = readHeldPairs(context, channel, count); rc != kWmaOk) return rc;
            if (audio.sampleIndex >= count) break;
        }
        if (const int32_t rc = wma_std_read_symbol(context, channel); rc != kWmaOk) return rc;
        const int32_t level = audio.symbolSign != 0 ? -audio.symbolLevel : audio.symbolLevel;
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
        channel.codedLength = static_cast<uint16_t>(std::max(0, audio.sampleIndex - audio.symbolRun - 1));
    }
    return kWmaOk;
}

int32_t wma_std_coefs_mono(WmaDecoderContext* context, WmaChannelState* channel) {
    if (context == nullptr || channel == nullptr || !context->audio) return kWmaInvalidArg;
    if (channel->coded == 0) return kWmaOk;
    if (const int32_t rc = wma_std_channel_coefs(*context, *channel, channel->codedCount); rc != kWmaOk)
        return rc;
    context->audio->codedLimit = std::max<int32_t>(context->audio->codedLimit, channel->codedLength);
    return kWmaOk;
}

int32_t wma_std_coefs_multi(WmaDecoderContext* context, WmaChannelState*) {
    if (context == nullptr || !context->audio) return kWmaInvalidArg;
    WmaAudioObject& audio = *context->audio;
    const int16_t* list = audio.subframeChannels.data();
    for (; context->channelLoopIndex < audio.subframeChannelCount; ++context->channelLoopIndex) {
        WmaChannelState& channel = audio.channelStates[list[context->channelLoopIndex]];
        if (channel.coded != 0) {
            if (const int32_t rc = wma_std_channel_coefs(*context, channel, channel.codedCount); rc != kWmaOk)
                return rc;
            audio.codedLimit = std::max<int32_t>(audio.codedLimit, channel.codedLength);
        }
        // Version 1 starts each channel's coefficients on a byte.
        if (audio.version == 1) wma_bits_align_byte(context->bitReader);
        audio.sampleIndex = 0;
        context->coefficientPhase = kWmaSymbolCode;
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
