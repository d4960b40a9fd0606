// Band-adaptive coefficient coding, shared by the main layer and the enhancement layer. Every state
// of the machine reads at most one code, one field or one group of sign bits, and changes state only
// after its read succeeded, so a shortage on the main reader leaves everything as it was.
#include "WmaEnhCoefficients.h"

#include <climits>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhTables.h"
#include "WmaExtension.h"
#include "WmaHuffman.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// The machine has finished the channel (the last triple handed out was its end).
constexpr int32_t kWmaBandDone = 20;

// The second reader is used only when it is both selected and present; otherwise reading stays on
// the main one.
WmaBitReader& readerOf(WmaDecoderContext& context) {
    return context.useSecondReader != 0 && context.secondBitReader ? *context.secondBitReader
                                                                   : context.bitReader;
}

const WmaBandAdaptiveTables* bandTables(const WmaDecoderContext& context) {
    if (context.tables == nullptr) return nullptr;
    return static_cast<const WmaBandAdaptiveTables*>(context.tables->bandAdaptive);
}

// The smallest number of bits that can tell n values apart: 5 gives 3, 4 gives 2, and 1 or less
// gives 0.
int32_t ceilLog2(int32_t n) {
    int32_t bits = 0;
    while ((1 << bits) < n) ++bits;
    return bits;
}

// One symbol of `table`, its code consumed. A missing table is damaged data (a set without it).
int32_t readSymbol(const WmaCodeTable* table, WmaBitReader& reader, int32_t* symbol) {
    if (table == nullptr || table->words == nullptr) return kWmaBadData;
    return wma_huff_read_symbol(*table, reader, symbol);
}

// Moves the band index past every band whose upper edge the consumed count has reached; at the
// block's end exactly, only past bands that end below it.
void followBands(WmaDecoderContext& context, const WmaAudioObject& audio, int32_t end) {
    if (audio.bandEdges == nullptr) return;
    const int32_t count = context.coefIndexCount;
    while (context.coefBandIndex < audio.bandCount) {
        const int32_t upper = audio.bandEdges[context.coefBandIndex + 1];
        // With edges 0, 4, 8, 16, a count of 8 moves on to band 2. At a count of 16 that is also
        // the block's end, the band ending there stays current. Stepping past it would make the
        // index equal to the band count, which wma_choose_table_set rejects as damaged data.
        if (count == end ? upper < end : upper <= count) {
            ++context.coefBandIndex;
        } else {
            break;
        }
    }
}

// The end is handed out as an ordinary triple with level 0, so callers place or skip it like any
// other and recognise it by the phase alone.
void finish(WmaDecoderContext& context, WmaAudioObject& audio, int32_t run) {
    audio.symbolRun = run;
    audio.symbolLevel = 0;
    audio.symbolSign = 0;
    context.zeroRun = 0;
    context.coefPhase = kWmaBandDone;
}

// A magnitude of a vector is in; the next state follows from how many are.
void afterSingle(WmaDecoderContext& context, int32_t magnitude) {
    // An odd slot means the pair is half filled, so another single follows; an even one returns to
    // pairs. Neither route passes through a choosing state, since the band index moves only after
    // a whole vector and the chosen table still applies.
    context.vectorValues[context.vectorSlot++] = magnitude;
    if (context.vectorSlot == 4) {
        context.coefPhase = kWmaBandSigns;
    } else {
        context.coefPhase = (context.vectorSlot % 2 == 0) ? kWmaBandPair : kWmaBandSingle;
    }
}

// The earlier coefficient sits in the upper nibble: 0x53 gives 5, then 3. Pair states are entered
// with slot 0 or 2, so two values always fit.
void afterPair(WmaDecoderContext& context, uint32_t nibbles) {
    context.vectorValues[context.vectorSlot++] = static_cast<int32_t>((nibbles >> 4) & 15u);
    context.vectorValues[context.vectorSlot++] = static_cast<int32_t>(nibbles & 15u);
    context.coefPhase = context.vectorSlot == 4 ? kWmaBandSigns : kWmaBandPair;
}

// Nibbles are taken from the top, so 0x1203 gives 1, 2, 0, 3. A quad fills the whole vector, and
// its signs come next.
void setQuad(WmaDecoderContext& context, uint32_t nibbles) {
    for (int i = 0; i < 4; ++i)
        context.vectorValues[i] = static_cast<int32_t>((nibbles >> (12 - 4 * i)) & 15u);
    context.vectorSlot = 4;
    context.coefPhase = kWmaBandSigns;
}

// Makes one transition of the machine. A return of kWmaOk with `delivered` still false means only
// that the state advanced; a triple is ready in the audio object's symbol fields once it is true.
// On an error the phase stays where it was, which is what lets wma_band_coder_next be called again
// after a shortage.
int32_t step(WmaDecoderContext& context, WmaChannelState& channel, const WmaBandAdaptiveTables& tables,
             bool& delivered) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = readerOf(context);
    const int32_t end = channel.codedCount;
    const WmaBandAdaptiveSet& quadSet = tables.sets[context.tableChoice[0] & 7];
    const WmaBandAdaptiveSet& pairSet = tables.sets[context.tableChoice[1] & 7];
    const WmaBandAdaptiveSet& runSet = tables.sets[context.tableChoice[3] & 7];
    int32_t symbol = 0;
    switch (context.coefPhase) {
        case kWmaBandChooseQuad:
        case kWmaBandChoosePair:
        case kWmaBandChooseSingle:
        case kWmaBandChooseRunLevel: {
            // The kind is the distance from the first choosing state, so the four phase constants
            // have to stay consecutive and in the order quad, pair, single, run-level, matching
            // kNext.
            const int32_t kind = context.coefPhase - kWmaBandChooseQuad;
            if (const int32_t rc = wma_choose_table_set(context, kind); rc != kWmaOk) return rc;
            static constexpr int32_t kNext[4] = {kWmaBandQuad, kWmaBandPair, kWmaBandSingle,
                                                 kWmaBandRunLevel};
            context.coefPhase = kNext[kind];
            if (kind == 0) context.vectorSlot = 0;
            return kWmaOk;
        }
        case kWmaBandQuad:
            // With a coded vector count, reaching the channel's limit ends the vector part. This
            // is tested before any read, so a limit of 0 goes to run-level coding without a quad
            // code.
            if (audio.vectorCountCoded != 0 && context.vectorCount == channel.vectorLimit) {
                context.coefPhase = kWmaBandChooseRunLevel;
                return kWmaOk;
            }
            // The next free position is sampleIndex + zeroRun + 1. With an end of 16, a last
            // position of 11 and 4 pending zeros it is 16, so nothing is left to read. The sum is
            // 64 bits wide so that it cannot overflow.
            if (static_cast<int64_t>(context.zeroRun) + audio.sampleIndex + 1 >= end) {
                finish(context, audio, context.zeroRun);
                delivered = true;
                return kWmaOk;
            }
            if (const int32_t rc = readSymbol(context.quadTable, reader, &symbol); rc != kWmaOk) return rc;
            // Every vector counts once, when its first code is in, whether that code gives the
            // values directly or leads to pairs.
            ++context.vectorCount;
            context.vectorSlot = 0;
            // Symbols below the escape index the map directly. The escape itself splits the vector
            // into two pairs, the symbol after it selects the large table, and anything higher is
            // damaged. Pairs and singles follow the same pattern.
            if (symbol == context.quadEscape) {
                context.coefPhase = kWmaBandChoosePair;
            } else if (symbol < context.quadEscape) {
                if (quadSet.quadMap == nullptr) return kWmaBadData;
                setQuad(context, quadSet.quadMap[symbol]);
            } else if (symbol == context.quadEscape + 1) {
                context.coefPhase = kWmaBandLargeQuad;
            } else {
                return kWmaBadData;
            }
            return kWmaOk;
        case kWmaBandLargeQuad:
            if (const int32_t rc = readSymbol(tables.largeQuad, reader, &symbol); rc != kWmaOk) return rc;
            if (symbol >= tables.largeQuadSymbols || tables.largeQuadMap == nullptr) return kWmaBadData;
            setQuad(context, tables.largeQuadMap[symbol]);
            return kWmaOk;
        case kWmaBandPair:
            if (const int32_t rc = readSymbol(context.pairTable, reader, &symbol); rc != kWmaOk) return rc;
            if (symbol == context.pairEscape) {
                // The slot is kept through the escape, so an escape on the second pair fills slots
                // 2 and 3 with singles and leaves the first pair as it is.
                context.coefPhase = kWmaBandChooseSingle;
            } else if (symbol < context.pairEscape) {
                if (pairSet.pairMap == nullptr) return kWmaBadData;
                afterPair(context, pairSet.pairMap[symbol]);
            } else if (symbol == context.pairEscape + 1) {
                context.coefPhase = kWmaBandLargePair;
            } else {
                return kWmaBadData;
            }
            return kWmaOk;
        case kWmaBandLargePair:
            if (const int32_t rc = readSymbol(tables.largePair, reader, &symbol); rc != kWmaOk) return rc;
            if (symbol >= tables.largePairSymbols || tables.largePairMap == nullptr) return kWmaBadData;
            afterPair(context, tables.largePairMap[symbol]);
            return kWmaOk;
        case kWmaBandSingle:
            if (const int32_t rc = readSymbol(context.singleTable, reader, &symbol); rc != kWmaOk) return rc;
            if (symbol == context.singleEscape) {
                context.coefPhase = kWmaBandSingleEscape;
            } else if (symbol < context.singleEscape) {
                // Below the escape the symbol is the magnitude itself; there is no map for
                // singles.
                afterSingle(context, symbol);
            } else if (symbol == context.singleEscape + 1) {
                context.coefPhase = kWmaBandLargeSingle;
            } else {
                return kWmaBadData;
            }
            return kWmaOk;
        case kWmaBandSingleEscape: {
            int32_t value = 0;
            // Escaped magnitudes start at 100 because the large single table covers 50 to 99. The
            // escape state lives in the context, so a shortage halfway through the value can be
            // resumed.
            if (const int32_t rc = wma_read_escape_value_resumable(100, reader, context.escapeState,
                                                                   context.escapeHigh, &value);
                rc != kWmaOk)
                return rc;
            afterSingle(context, value);
            return kWmaOk;
        }
        case kWmaBandLargeSingle:
            if (const int32_t rc = readSymbol(tables.largeSingle, reader, &symbol); rc != kWmaOk) return rc;
            // Fifty symbols cover magnitudes 50 to 99: symbol 7 gives 57.
            if (symbol >= 50) return kWmaBadData;
            afterSingle(context, 50 + symbol);
            return kWmaOk;
        case kWmaBandSigns: {
            int32_t nonzero = 0;
            for (int i = 0; i < 4; ++i) nonzero += context.vectorValues[i] != 0 ? 1 : 0;
            uint32_t bits = 0;
            if (nonzero > 0) {
                // All the sign bits of a vector come in one read, so a shortage cannot leave some
                // of them consumed. An all-zero vector has none and skips the read.
                if (const int32_t rc = wma_bits_get(reader, nonzero, &bits); rc != kWmaOk) return rc;
            }
            int32_t taken = 0;
            for (int i = 0; i < 4; ++i) {
                int32_t mask = 0;
                if (context.vectorValues[i] != 0) {
                    // The first nonzero value owns the highest bit, and a set bit means positive.
                    // For values 3, 0, 1, 2 and bits 101 the masks are 0, 0, -1, 0, which gives 3,
                    // 0, -1, 2.
                    mask = ((bits >> (nonzero - 1 - taken)) & 1u) != 0 ? 0 : -1;
                    ++taken;
                }
                context.vectorValues[4 + i] = mask;
            }
            // All four positions are counted here, zeros included and before any value is
            // delivered. The band index is thus already up to date when the next table choice is
            // made.
            context.coefIndexCount += 4;
            followBands(context, audio, end);
            context.vectorSlot = 0;
            context.coefPhase = kWmaBandDeliver;
            return kWmaOk;
        }
        case kWmaBandDeliver:
            // No reading happens here. Each call continues at the stored slot and hands out one
            // nonzero value, so a vector with three of them takes three calls.
            while (context.vectorSlot < 4) {
                const int32_t slot = context.vectorSlot++;
                const int32_t magnitude = context.vectorValues[slot];
                if (magnitude != 0) {
                    // The run takes in zeros left over from earlier vectors. Starting with no
                    // pending zeros, vector 0, 3, 0, 0 gives run 1 with level 3, and a following
                    // vector that begins with 5 gives run 2 with level 5.
                    audio.symbolRun = context.zeroRun;
                    audio.symbolLevel = magnitude;
                    audio.symbolSign = context.vectorValues[4 + slot];
                    context.zeroRun = 0;
                    // The early return skips the phase change after the loop, so a value in the
                    // last slot has to choose the next phase itself.
                    if (context.vectorSlot == 4) {
                        context.coefPhase = (audio.vectorCountCoded == 0 && context.runLevelSwitch != 0)
                                                ? kWmaBandChooseRunLevel
                                                : kWmaBandChooseQuad;
                    }
                    delivered = true;
                    return kWmaOk;
                }
                ++context.zeroRun;
                // Without a coded vector count, a long run of zeros triggers the change to
                // run-level coding. With an end of 2048 the limit is 8, so the ninth zero in a row
                // sets the switch. It stays set until the reset and takes effect when the current
                // vector is used up.
                if (audio.vectorCountCoded == 0 && context.zeroRun > (end >> 8)) context.runLevelSwitch = 1;
                if (static_cast<int64_t>(context.zeroRun) + audio.sampleIndex + 2 >= end) {
                    finish(context, audio, context.zeroRun);
                    delivered = true;
                    return kWmaOk;
                }
            }
            context.coefPhase = (audio.vectorCountCoded == 0 && context.runLevelSwitch != 0)
                                    ? kWmaBandChooseRunLevel
                                    : kWmaBandChooseQuad;
            return kWmaOk;
        case kWmaBandRunLevel:
            if (const int32_t rc = readSymbol(context.runLevelChoice, reader, &symbol); rc != kWmaOk)
                return rc;
            // Symbols 0 and 1 are reserved for the escape and the end of the block, which is why
            // the maps below are indexed with symbol - 2.
            if (symbol == 0) {
                context.coefPhase = kWmaBandEscapeLevel;
            } else if (symbol == 1) {
                context.coefIndexCount = end;
                // The run is chosen so that the caller's position, sampleIndex + run + 1, comes
                // out exactly at the end of the coded range.
                finish(context, audio, end - audio.sampleIndex - 1);
                delivered = true;
            } else if (symbol >= context.runLevelThreshold) {
                // The symbol only announces that the pair comes from the second table; its value
                // is not used further.
                context.coefPhase = kWmaBandRunLevel2;
            } else {
                if (symbol - 2 >= runSet.runLevelSymbols - 2 || runSet.runMap == nullptr ||
                    runSet.levelMap == nullptr)
                    return kWmaBadData;
                // With 2 zeros pending from the vector part and a coded run of 3, the symbol's run
                // is 5 while the index count grows by only 4. The triple is not delivered until
                // its sign has been read.
                audio.symbolRun = runSet.runMap[symbol - 2] + context.zeroRun;
                audio.symbolLevel = runSet.levelMap[symbol - 2];
                // The pending zeros were counted by the vector phase already.
                context.coefIndexCount += runSet.runMap[symbol - 2] + 1;
                context.zeroRun = 0;
                context.coefPhase = kWmaBandPairSign;
            }
            return kWmaOk;
        case kWmaBandRunLevel2:
            if (const int32_t rc = readSymbol(context.runLevelChoice2, reader, &symbol); rc != kWmaOk)
                return rc;
            // The second table has no reserved symbols, so its maps are indexed by the symbol as
            // it is.
            if (symbol >= runSet.runLevel2Symbols || runSet.run2Map == nullptr || runSet.level2Map == nullptr)
                return kWmaBadData;
            audio.symbolRun = runSet.run2Map[symbol] + context.zeroRun;
            audio.symbolLevel = runSet.level2Map[symbol];
            context.coefIndexCount += runSet.run2Map[symbol] + 1;
            context.zeroRun = 0;
            context.coefPhase = kWmaBandPairSign;
            return kWmaOk;
        case kWmaBandEscapeLevel: {
            int32_t value = 0;
            if (const int32_t rc = wma_read_escape_value_resumable(0, reader, context.escapeState,
                                                                   context.escapeHigh, &value);
                rc != kWmaOk)
                return rc;
            audio.symbolLevel = value;
            // An escape arrives as level, run and sign in three states. The coefficient is counted
            // here and its run in the next state, which together add the same run + 1 as a table
            // pair.
            context.coefIndexCount += 1;
            context.coefPhase = kWmaBandEscapeRun;
            return kWmaOk;
        }
        case kWmaBandEscapeRun: {
            int32_t run = 0;
            if (const int32_t rc = wma_read_coded_run_strict(context.runBits, reader, &run); rc != kWmaOk)
                return rc;
            audio.symbolRun = run + context.zeroRun;
            context.coefIndexCount += run;
            context.zeroRun = 0;
            context.coefPhase = kWmaBandEscapeSign;
            return kWmaOk;
        }
        case kWmaBandPairSign:
        case kWmaBandEscapeSign: {
            uint32_t bit = 0;
            if (const int32_t rc = wma_bits_get(reader, 1, &bit); rc != kWmaOk) return rc;
            audio.symbolSign = bit != 0 ? 0 : -1;
            // The count is checked once run and level are both known, so a pair that reaches past
            // the coded range is refused instead of delivered.
            if (context.coefIndexCount > end) return kWmaBadData;
            followBands(context, audio, end);
            // Run-level coding goes on with run-level coding; no path leads back to vectors before
            // the next reset.
            context.coefPhase = kWmaBandChooseRunLevel;
            delivered = true;
            return kWmaOk;
        }
        case kWmaBandDone:
            // Asking again after the end reads nothing and gives another end triple, this time
            // with run 0.
            finish(context, audio, 0);
            delivered = true;
            return kWmaOk;
        default:
            return kWmaBadData;
    }
}

// The level shifted as the plain coefficient reader shifts it (in 32 bits), then signed.
int32_t signedLevel(const WmaAudioObject& audio, int32_t* value) {
    // Unsigned arithmetic keeps both the shift and the negation defined when the value wraps.
    // Level 3 with a shift of 2 and a nonzero sign mask gives -12.
    const uint32_t magnitude = static_cast<uint32_t>(audio.symbolLevel) << (audio.pureLosslessShift & 31);
    *value = static_cast<int32_t>(audio.symbolSign != 0 ? 0u - magnitude : magnitude);
    return kWmaOk;
}

bool isDone(const WmaDecoderContext& context) { return context.coefPhase == kWmaBandDone; }

}  // namespace

// Reads a length prefix and then a value of 8, 16, 24 or 31 bits. `state` and `high` record how
// far the read has come and must be kept unchanged between calls; both have to be 0 before a new
// value, as wma_band_coder_reset leaves them.
int32_t wma_read_escape_value_resumable(int32_t offset, WmaBitReader& reader, int32_t& state, int32_t& high,
                                        int32_t* value) {
    if (state == 0) {
        uint32_t peeked = 0;
        if (const int32_t rc = wma_bits_peek(reader, 3, &peeked); rc != kWmaOk) return rc;
        const uint32_t prefix = peeked >> 29;
        int consumed = 3;
        int32_t next = 4;
        // Prefix 0 announces 8 bits, 10 announces 16, 110 announces 24 and 111 announces 31. Only
        // the prefix's own one to three bits are skipped, since the rest of the peek belongs to
        // the value.
        if ((prefix & 4u) == 0) {
            consumed = 1;
            next = 1;
        } else if ((prefix & 2u) == 0) {
            consumed = 2;
            next = 2;
        } else if ((prefix & 1u) == 0) {
            next = 3;
        }
        if (const int32_t rc = wma_bits_skip(reader, consumed); rc != kWmaOk) return rc;
        // Set only after the skip succeeded, so a shortage before this point reads the prefix
        // afresh next time.
        state = next;
    }
    uint32_t v = 0;
    int64_t result = 0;
    switch (state) {
        case 1:
        case 2:
        case 3:
            if (const int32_t rc = wma_bits_get(reader, 8 * state, &v); rc != kWmaOk) return rc;
            result = v;
            break;
        case 4:
            if (const int32_t rc = wma_bits_get(reader, 24, &v); rc != kWmaOk) return rc;
            // The 24 upper bits are already consumed, so they are saved and the state moves on
            // before the last 7 are asked for. A shortage there resumes in state 5 without reading
            // the upper part again.
            high = static_cast<int32_t>(v);
            state = 5;
            [[fallthrough]];
        case 5:
            if (const int32_t rc = wma_bits_get(reader, 7, &v); rc != kWmaOk) return rc;
            result = (static_cast<int64_t>(high) << 7) | v;
            break;
        default:
            state = 0;
            return kWmaBadData;
    }
    // Cleared before the range check, so that even a refused value leaves the next one to start
    // from its prefix. With offset 100, prefix 0 and a byte of 20 the result is 120.
    state = 0;
    high = 0;
    result += offset;
    // A value this decoder could not hold as a level is damaged data, never a wrapped number.
    if (result > INT32_MAX) return kWmaBadData;
    *value = static_cast<int32_t>(result);
    return kWmaOk;
}

// Prefix 0 means a run of 0, prefix 10 has two more bits for 1 to 4, prefix 110 is followed by a
// field of `bits` bits added to 4, and 111 is damaged. With 5 bits, 110 and a field of 9 give 13.
// The run is written only on success.
int32_t wma_read_coded_run_strict(int32_t bits, WmaBitReader& reader, int32_t* run) {
    if (bits < 0 || bits > 24) return kWmaBadData;
    // Prefix and field are asked for together before anything is consumed. This read keeps no
    // state, so a shortage between the two parts could not be resumed.
    if (const int32_t rc = wma_bits_ensure(reader, bits + 3); rc != kWmaOk) return rc;
    uint32_t peeked = 0;
    if (const int32_t rc = wma_bits_peek(reader, 3, &peeked); rc != kWmaOk) return rc;
    const uint32_t prefix = peeked >> 29;
    uint32_t v = 0;
    if ((prefix & 4u) == 0) {
        if (const int32_t rc = wma_bits_skip(reader, 1); rc != kWmaOk) return rc;
        *run = 0;
        return kWmaOk;
    }
    if ((prefix & 2u) == 0) {
        // The two prefix bits are fetched along with the two value bits and masked away: 1001
        // leaves 1 and gives a run of 2.
        if (const int32_t rc = wma_bits_get(reader, 4, &v); rc != kWmaOk) return rc;
        *run = 1 + static_cast<int32_t>(v & 3u);
        return kWmaOk;
    }
    if ((prefix & 1u) == 0) {
        if (const int32_t rc = wma_bits_get(reader, 3, &v); rc != kWmaOk) return rc;
        v = 0;
        // A field width of 0 makes no read, and the run is then exactly 4.
        if (bits > 0) {
            if (const int32_t rc = wma_bits_get(reader, bits, &v); rc != kWmaOk) return rc;
        }
        *run = 4 + static_cast<int32_t>(v);
        return kWmaOk;
    }
    return kWmaBadData;
}

// Makes sure the table set for one kind of code covers the current band, reading a new choice only
// when the last one has run out. The tables, escape symbols and threshold it puts in the context
// are what the reading states then use.
int32_t wma_choose_table_set(WmaDecoderContext& context, int32_t kind) {
    const WmaAudioObject& audio = *context.audio;
    const WmaBandAdaptiveTables* tables = bandTables(context);
    if (tables == nullptr || kind < 0 || kind > 3) return kWmaBadData;
    const int32_t band = context.coefBandIndex;
    if (band >= audio.bandCount || band < 0) return kWmaBadData;
    // Still inside the bands of the last choice, so nothing is read. After a reset that choice
    // covers 0 bands, which makes the first use of each kind read one.
    if (band - context.tableChoiceStart[kind] < context.tableChoiceBands[kind]) return kWmaOk;
    const int32_t left = audio.bandCount - band;
    // The count needs to express only up to left - 1 bands, because a flag covers the case of all
    // remaining ones. With 5 bands left, 2 bits give 1 to 4; with 2 or fewer left no field is
    // needed.
    const int32_t n = left <= 2 ? 0 : ceilLog2(left - 1);
    WmaBitReader& reader = readerOf(context);
    // Both fields are made available first, so a shortage cannot fall between the flag and the
    // count and lose the flag.
    if (const int32_t rc = wma_bits_ensure(reader, 4 + n); rc != kWmaOk) return rc;
    uint32_t head = 0;
    if (const int32_t rc = wma_bits_get(reader, 4, &head); rc != kWmaOk) return rc;
    int32_t bands = left;
    // The top bit of the four means that the choice holds for all remaining bands; the low three
    // are the set number.
    if ((head & 8u) == 0) {
        uint32_t e = 0;
        if (n > 0) {
            if (const int32_t rc = wma_bits_get(reader, n, &e); rc != kWmaOk) return rc;
        }
        bands = static_cast<int32_t>(e) + 1;
        // The field can say more than is left: with 6 bands left it has 3 bits and could claim 8.
        if (bands > left) return kWmaBadData;
    }
    const int32_t set = static_cast<int32_t>(head & 7u);
    // Recorded only after all reads and checks, so a failed call leaves the previous choice in
    // force.
    context.tableChoiceStart[kind] = band;
    context.tableChoiceBands[kind] = bands;
    context.tableChoice[kind] = set;
    const WmaBandAdaptiveSet& s = tables->sets[set];
    switch (kind) {
        case 0:
            context.quadTable = s.quad;
            context.quadEscape = wma_quad_escape(set);
            break;
        case 1:
            context.pairTable = s.pair;
            context.pairEscape = wma_pair_escape(set);
            break;
        case 2:
            context.singleTable = s.single;
            context.singleEscape = wma_single_escape(set);
            break;
        default:
            context.runLevelChoice = s.runLevel;
            context.runLevelChoice2 = s.runLevel2;
            context.runLevelThreshold = wma_runlevel_threshold(set);
            break;
    }
    return kWmaOk;
}

// Must run before the first symbol of a channel. It forgets pending zeros, half-read escapes and
// table choices, and begins with choosing a quad table. The audio object's sampleIndex is not
// touched.
void wma_band_coder_reset(WmaDecoderContext& context) {
    context.runLevelSwitch = 0;
    context.zeroRun = 0;
    context.vectorCount = 0;
    context.coefBandIndex = 0;
    context.coefIndexCount = 0;
    context.escapeState = 0;
    context.escapeHigh = 0;
    context.vectorSlot = 4;
    for (int32_t& v : context.vectorValues) v = 0;
    for (int k = 0; k < 4; ++k) {
        context.tableChoiceStart[k] = 0;
        context.tableChoiceBands[k] = 0;
        context.tableChoice[k] = 0;
    }
    context.coefPhase = kWmaBandChooseQuad;
}

// Runs the machine until it has a triple or fails. Since the whole position is kept in the
// context, the same call can be repeated after kWmaNoMoreData and goes on where it stopped.
int32_t wma_band_coder_next(WmaDecoderContext& context, WmaChannelState& channel) {
    if (!context.audio) return kWmaInvalidArg;
    const WmaBandAdaptiveTables* tables = bandTables(context);
    if (tables == nullptr) return kWmaBadData;
    const bool second = context.useSecondReader != 0 && context.secondBitReader;
    for (;;) {
        bool delivered = false;
        int32_t rc = step(context, channel, *tables, delivered);
        // Running out on the second reader is reported as damaged data, so that the caller does
        // not take it for a shortage on the main reader and wait.
        if (rc == kWmaNoMoreData && second) rc = kWmaBadData;
        if (rc != kWmaOk) return rc;
        if (delivered) return kWmaOk;
    }
}

// Decodes symbols into the channel's samples until the cutoff or the end is reached. sampleIndex
// holds the last position reached, so after a shortage another call carries on from there.
int32_t wma_pro_vectors_banded(WmaDecoderContext* contextPointer, WmaChannelState* channelPointer) {
    if (contextPointer == nullptr || !contextPointer->audio || channelPointer == nullptr)
        return kWmaInvalidArg;
    WmaDecoderContext& context = *contextPointer;
    WmaChannelState& channel = *channelPointer;
    WmaAudioObject& audio = *context.audio;
    const int32_t last = audio.highCutoff - 1;
    for (;;) {
        if (const int32_t rc = wma_band_coder_next(context, channel); rc != kWmaOk) return rc;
        const bool done = isDone(context);
        const int64_t p = static_cast<int64_t>(audio.sampleIndex) + audio.symbolRun + 1;
        // A position outside the cutoff or the subframe is not an error here; its value is
        // dropped.
        if (p <= last && p >= 0 && p < channel.subframeSize && channel.samples != nullptr) {
            int32_t value = 0;
            if (const int32_t rc = signedLevel(audio, &value); rc != kWmaOk) return rc;
            channel.samples[p] = value;
        }
        if (p >= last || done) {
            // A symbol on the last position makes the length the full cutoff; otherwise it ends
            // after the previous position. With a cutoff of 100, position 99 gives 100, while an
            // end at 128 after position 41 gives 42. It has to be computed before sampleIndex
            // moves on.
            channel.codedLength = static_cast<uint16_t>(p == last ? audio.highCutoff : audio.sampleIndex + 1);
            if (p <= last) audio.sampleIndex = static_cast<int32_t>(p);
            return kWmaOk;
        }
        audio.sampleIndex = static_cast<int32_t>(p);
    }
}

// The walk is the same for both codings, because the phase in the context already says which one
// is running.
int32_t wma_pro_runlevel_banded(WmaDecoderContext* context, WmaChannelState* channel) {
    return wma_pro_vectors_banded(context, channel);
}

// For the first call of a channel only. After a shortage, decoding has to continue through the
// stored decoder pointer, since calling this again would reset the machine and lose the position.
int32_t wma_pro_coef_start_banded(WmaDecoderContext* context, WmaChannelState* channel) {
    if (context == nullptr || !context->audio || channel == nullptr) return kWmaInvalidArg;
    wma_band_coder_reset(*context);
    context->audio->proCoefficientDecoder = wma_pro_vectors_banded;
    return wma_pro_vectors_banded(context, channel);
}

// Gives one triple per call, unlike wma_pro_vectors_banded, which works through the channel.
int32_t wma_enh_coef_vector(WmaDecoderContext* context, WmaChannelState* channel) {
    if (context == nullptr || !context->audio || channel == nullptr) return kWmaInvalidArg;
    const int32_t rc = wma_band_coder_next(*context, *channel);
    // The test relies on the numbering of the phases: those from kWmaBandChooseRunLevel on belong
    // to run-level coding, except delivery and the end. It is made even when the step failed,
    // since the phase may have moved before the shortage.
    if (context->coefPhase >= kWmaBandChooseRunLevel && context->coefPhase != kWmaBandDeliver &&
        context->coefPhase != kWmaBandDone)
        context->audio->proCoefficientDecoder = wma_enh_coef_runlevel;
    return rc;
}

int32_t wma_enh_coef_runlevel(WmaDecoderContext* context, WmaChannelState* channel) {
    if (context == nullptr || !context->audio || channel == nullptr) return kWmaInvalidArg;
    return wma_band_coder_next(*context, *channel);
}

// Like the main layer's start, this resets the machine, so it is only for a channel's first
// symbol; the pointer it stores serves the following ones.
int32_t wma_enh_coef_start(WmaDecoderContext* context, WmaChannelState* channel) {
    if (context == nullptr || !context->audio || channel == nullptr) return kWmaInvalidArg;
    wma_band_coder_reset(*context);
    context->audio->proCoefficientDecoder = wma_enh_coef_vector;
    return wma_enh_coef_vector(context, channel);
}

namespace {

// The walks below count one symbol per call, so the stored decoder has to be one that hands out a
// single triple, as the ones set by wma_enh_coef_start do.
int32_t nextSymbol(WmaDecoderContext& context, WmaChannelState& channel) {
    WmaAudioObject& audio = *context.audio;
    if (audio.proCoefficientDecoder == nullptr) return kWmaBadData;
    return audio.proCoefficientDecoder(&context, &channel);
}

// The walk shared by the plain and offset placements: positions p = sampleIndex + run + 1, values
// stored at offset + p while that is a coefficient of the coded range.
int32_t placeWalk(WmaDecoderContext& context, WmaChannelState& channel, int32_t* coefficients,
                  int32_t offset) {
    WmaAudioObject& audio = *context.audio;
    if (channel.subframeSize < 1) return kWmaBadData;
    const int64_t high = audio.highCutoff;
    const int64_t limit = high < channel.subframeSize ? high : channel.subframeSize;
    // A derived channel still has its symbols read, so the reader and the position advance as
    // usual, but its values are thrown away.
    int32_t* out = channel.derivedChannel != 0 ? nullptr : coefficients;
    int64_t p = audio.sampleIndex;
    for (;;) {
        // On a shortage the walk returns with sampleIndex at the last finished symbol, and a new
        // call takes its position from there.
        if (const int32_t rc = nextSymbol(context, channel); rc != kWmaOk) return rc;
        if (audio.symbolRun < 0) return kWmaBadData;
        p += static_cast<int64_t>(audio.symbolRun) + 1;
        const int64_t at = p + offset;
        // The undisplaced and the displaced position both have to lie below the cutoff. With
        // offset 100 and a cutoff of 400, position 350 would land on 450 and is dropped, while the
        // walk itself goes on.
        if (out != nullptr && p <= high - 1 && at <= high - 1 && at < limit) {
            int32_t value = 0;
            if (const int32_t rc = signedLevel(audio, &value); rc != kWmaOk) return rc;
            out[at] = value;
        }
        // The position is capped one past the cutoff before it is narrowed to 32 bits, so a huge
        // run cannot wrap.
        audio.sampleIndex = static_cast<int32_t>(p < high + 1 ? p : high + 1);
        if (p >= high - 1 || isDone(context)) break;
    }
    // A position equal to the cutoff is a regular end, reached when the end triple falls there.
    // Anything beyond means the runs overshot.
    return p > high ? kWmaBadData : kWmaOk;
}

}  // namespace

int32_t wma_enh_place_plain(WmaDecoderContext& context, WmaChannelState& channel, WmaExtChannel& part) {
    if (!context.audio) return kWmaInvalidArg;
    return placeWalk(context, channel, part.extensionCoefficients, 0);
}

int32_t wma_enh_place_offset(WmaDecoderContext& context, WmaChannelState& channel, WmaExtChannel& part,
                             int32_t startIndex) {
    if (!context.audio || startIndex < 0) return kWmaInvalidArg;
    return placeWalk(context, channel, part.extensionCoefficients, startIndex);
}

// Builds the table that turns a coded run into a distance, putting places near the peak early so
// that short runs reach them. Entries below `start` map to themselves. With peak 5, start 2 and 10
// entries the table is 0, 1, 5, 2, 4, 6, 3, 7, 8, 9.
void wma_enh_peak_order_table(int32_t peak, int32_t start, int16_t* order, int32_t entries) {
    int32_t i = 0;
    for (; i < entries && i < start; ++i) order[i] = static_cast<int16_t>(i);
    if (i >= entries) return;
    order[i++] = static_cast<int16_t>(peak);
    if (i < entries) order[i++] = static_cast<int16_t>(start);
    int32_t k = 1;
    // Descending from the peak, ascending from it and from the start, until the sequences meet; the
    // positions past the peak continue alone.
    while (i < entries) {
        // The sequence falling from the peak has met the one rising from the start once it reaches
        // a place already listed. In the example, k = 2 gives 3 on both sides, so only peak + 2 =
        // 7 is added.
        const bool meet = peak - k <= start + k - 1;
        if (!meet) order[i++] = static_cast<int16_t>(peak - k);
        if (i < entries) order[i++] = static_cast<int16_t>(peak + k);
        if (!meet && i < entries) order[i++] = static_cast<int16_t>(start + k);
        ++k;
    }
}

int32_t wma_enh_place_peak_order(WmaDecoderContext& context, WmaChannelState& channel, WmaExtChannel& part,
                                 int32_t startIndex, int32_t peak, int32_t start) {
    if (!context.audio || startIndex < 0) return kWmaInvalidArg;
    WmaAudioObject& audio = *context.audio;
    if (channel.subframeSize < 8) return kWmaBadData;
    // Two entries for every full 8 coefficients: a subframe of 2048 gives 512.
    const int32_t entries = channel.subframeSize / 8 * 2;
    if (peak < 0 || start < 0 || start > entries) return kWmaBadData;
    int16_t order[2048];  // subframes of up to 8192 coefficients
    const int32_t n = entries < static_cast<int32_t>(sizeof order / sizeof order[0])
                          ? entries
                          : static_cast<int32_t>(sizeof order / sizeof order[0]);
    wma_enh_peak_order_table(peak, start, order, n);
    const int64_t high = audio.highCutoff;
    const int64_t limit = high < channel.subframeSize ? high : channel.subframeSize;
    int32_t* out = channel.derivedChannel != 0 ? nullptr : part.extensionCoefficients;
    int64_t index = 0;
    bool first = true;
    int64_t p = audio.sampleIndex;
    for (;;) {
        if (const int32_t rc = nextSymbol(context, channel); rc != kWmaOk) return rc;
        const int32_t run = audio.symbolRun;
        if (run < 0) return kWmaBadData;
        // Runs beyond the table are used as they are.
        const int64_t delta = run < n ? order[run] : run;
        // Two positions are kept: `index` follows the reordered distances and says where a value
        // goes, while `p` adds up the coded runs and decides when the walk ends. With peak 5 and
        // start 2, a first run of 2 gives index 5, and a following run of 1 gives 5 + 1 + 1 = 7.
        index = first ? delta : index + delta + 1;
        first = false;
        if (index < 0) return kWmaBadData;
        p += static_cast<int64_t>(run) + 1;
        const int64_t at = startIndex + index;
        // The displaced index is checked against the cutoff and the subframe, and the coded
        // position against the cutoff, before the value is stored.
        if (out != nullptr && index <= high - startIndex - 1 && at < limit && p <= high - 1) {
            int32_t value = 0;
            if (const int32_t rc = signedLevel(audio, &value); rc != kWmaOk) return rc;
            out[at] = value;
        }
        audio.sampleIndex = static_cast<int32_t>(p < high + 1 ? p : high + 1);
        if (p >= high - 1 || isDone(context)) break;
    }
    return p > high ? kWmaBadData : kWmaOk;
}

}  // namespace codecpack::wma

namespace codecpack::wma {

// Hands out one signed value for callers that place it themselves. The run stays in symbolRun, and
// sampleIndex is not advanced here although the machine's end tests read it, so the caller has to
// keep it current. At the end the value is 0 and `done` is true.
int32_t wma_enh_next_value(WmaDecoderContext& context, WmaChannelState& channel, int32_t* value, bool* done) {
    if (!context.audio) return kWmaInvalidArg;
    if (const int32_t rc = nextSymbol(context, channel); rc != kWmaOk) return rc;
    if (context.audio->symbolRun < 0) return kWmaBadData;
    *done = isDone(context);
    return signedLevel(*context.audio, value);
}

}  // namespace codecpack::wma
