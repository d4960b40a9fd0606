// Version-3 coefficient decoding: vector and run-level phases in their plain, masked and stereo forms.
// Over 1,000 lines: the six forms share this file's local run-level and table helpers; split, those
// would be exported only to be shared between the forms.
#include "WmaProCoefficients.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaEnhCoefficients.h"
#include "WmaExtension.h"
#include "WmaHuffman.h"
#include "WmaProCodeLookup.h"
#include "WmaProLocalBits.h"
#include "WmaProState.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

enum class Variant { kPlain, kMasked, kStereo };

// Enough for the longest vector (escapes down to two one-value escapes each, and four signs) and
// the longest run-level symbol (an escape with a 31-bit value, a coded run and a sign).
constexpr int32_t kVectorGuardBits = 320;
constexpr int32_t kRunLevelGuardBits = 80;
constexpr int32_t kOneValueEscapeBase = 100;
// The bits the lean loops keep in hand: a refill reads eight bytes past up to 63 held bits. Keeping
// them keeps the guard bits of a run-level symbol too.
constexpr int32_t kWindowRefillBits = 63 + 64;
static_assert(kVectorGuardBits >= kWindowRefillBits && kRunLevelGuardBits <= kWindowRefillBits);

WmaBitReader& readerOf(WmaDecoderContext& context) {
    return context.useSecondReader != 0 && context.secondBitReader ? *context.secondBitReader
                                                                   : context.bitReader;
}

int32_t signedValue(uint32_t magnitude, int32_t shift, bool positive) {
    const uint32_t v = magnitude << shift;
    return static_cast<int32_t>(positive ? v : 0u - v);
}

// Where a channel's values go, by variant.
struct Sink {
    WmaDecoderContext& context;
    WmaAudioObject& audio;
    WmaChannelState& channel;
    Variant variant;
    int32_t* dest = nullptr;
    const uint8_t* occupied = nullptr;  // the masked walk's occupied positions

    Sink(WmaDecoderContext& c, WmaChannelState& ch, Variant v)
        : context(c), audio(*c.audio), channel(ch), variant(v) {
        if (variant == Variant::kMasked) {
            // The enhancement layer's walk: its coefficients and mask are the channel's extension part.
            const WmaExtChannel& part = wma_ext_channel(audio, channel);
            dest = channel.derivedChannel != 0 ? nullptr : part.extensionCoefficients;
            occupied = part.occupiedMask;
        } else if (variant == Variant::kStereo && channel.derivedChannel != 0 && audio.channels == 2) {
            dest = audio.channelStates[0].samples;
        } else {
            dest = channel.samples;
        }
    }

    // The last position the masked walk may reach: below highCutoff and inside the coefficient array
    // (the occupied mask covers the same positions).
    int32_t maskedLimit() const {
        const int32_t size = channel.subframeSize;
        return audio.highCutoff < size ? audio.highCutoff : size;
    }

    // Places a value that follows `zeros` zeros; false when a masked walk would pass its limit (the
    // block then ends).
    bool place(int32_t value, int32_t zeros) {
        if (variant != Variant::kMasked) {
            const int32_t at = audio.sampleIndex;
            if (dest != nullptr) dest[at] = value;
            if (variant == Variant::kStereo && audio.extensionBuffers != 0 && value != 0 &&
                audio.currentMask != nullptr)
                audio.currentMask[at >> 3] =
                    static_cast<uint8_t>(audio.currentMask[at >> 3] | (1u << (at & 7)));
            return true;
        }
        const int32_t limit = maskedLimit();
        const uint8_t* mask = occupied;
        int32_t p = context.maskedPosition;
        for (int64_t passed = 0; passed < static_cast<int64_t>(zeros) + 1;) {
            ++p;
            if (p >= limit || mask == nullptr) return false;
            if (((mask[p >> 3] >> (p & 7)) & 1u) == 0) ++passed;
        }
        context.maskedPosition = p;
        if (dest != nullptr) dest[p] = value;
        return true;
    }
};

int32_t readSign(WmaBitReader& reader, bool* positive) {
    uint32_t bit = 0;
    if (const int32_t rc = wma_bits_get(reader, 1, &bit); rc != kWmaOk) return rc;
    *positive = bit != 0;
    return kWmaOk;
}

// Reads for a stretch the caller has made sure of (wma_bits_ensure succeeded before the input's end,
// so every bit asked for is held or in the portion): the reader's inline steps, no checks. Each gives
// what the checked read of the same bits gives.
inline uint32_t heldLeaf(const WmaCodeTable& table, WmaBitReader& reader) {
    wma_bits_top_up(reader, kWmaCodePeekBits);
    const uint32_t leaf = wma_huff_walk(table, wma_bits_held(reader));
    wma_bits_consume(reader, wma_leaf_length(leaf));
    return leaf;
}
inline bool heldSign(WmaBitReader& reader) {
    wma_bits_top_up(reader, 1);
    const bool positive = (wma_bits_held(reader) >> 31) != 0;
    wma_bits_consume(reader, 1);
    return positive;
}

// The magnitudes of one vector code (with its escapes to pairs and single values).
int32_t readVector(const WmaTableSet& tables, WmaBitReader& reader, uint32_t m[4]) {
    if (tables.fourValueCode == nullptr || tables.twoValueCode == nullptr || tables.oneValueCode == nullptr)
        return kWmaBadData;
    int32_t symbol = 0;
    if (const int32_t rc = wma_huff_read_symbol(*tables.fourValueCode, reader, &symbol); rc != kWmaOk)
        return rc;
    if (symbol < kWmaFourValueEscape) {
        const uint32_t packed = kWmaFourValueMagnitudes[symbol];
        for (int i = 0; i < 4; ++i) m[i] = (packed >> (12 - 4 * i)) & 15u;
        return kWmaOk;
    }
    for (int pair = 0; pair < 2; ++pair) {
        if (const int32_t rc = wma_huff_read_symbol(*tables.twoValueCode, reader, &symbol); rc != kWmaOk)
            return rc;
        if (symbol < kWmaTwoValueEscape) {
            const uint32_t packed = kWmaTwoValueMagnitudes[symbol];
            m[2 * pair] = (packed >> 4) & 15u;
            m[2 * pair + 1] = packed & 15u;
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            if (const int32_t rc = wma_huff_read_symbol(*tables.oneValueCode, reader, &symbol); rc != kWmaOk)
                return rc;
            uint32_t value = static_cast<uint32_t>(symbol);
            if (symbol == kWmaOneValueEscape) {
                uint32_t extra = 0;
                if (const int32_t rc = wma_read_escape_value(reader, &extra); rc != kWmaOk) return rc;
                value = kOneValueEscapeBase + extra;
            }
            m[2 * pair + k] = value;
        }
    }
    return kWmaOk;
}

// readVector on held bits: the codes read inline, only the escape values of single values through
// the checked reads (which cannot run short here).
int32_t readHeldVector(const WmaTableSet& tables, WmaBitReader& reader, uint32_t m[4]) {
    if (tables.fourValueCode == nullptr || tables.twoValueCode == nullptr || tables.oneValueCode == nullptr)
        return kWmaBadData;
    const auto symbol = static_cast<int32_t>(wma_leaf_symbol(heldLeaf(*tables.fourValueCode, reader)));
    if (symbol < kWmaFourValueEscape) {
        const uint32_t packed = kWmaFourValueMagnitudes[symbol];
        for (int i = 0; i < 4; ++i) m[i] = (packed >> (12 - 4 * i)) & 15u;
        return kWmaOk;
    }
    for (int pair = 0; pair < 2; ++pair) {
        const auto two = static_cast<int32_t>(wma_leaf_symbol(heldLeaf(*tables.twoValueCode, reader)));
        if (two < kWmaTwoValueEscape) {
            const uint32_t packed = kWmaTwoValueMagnitudes[two];
            m[2 * pair] = (packed >> 4) & 15u;
            m[2 * pair + 1] = packed & 15u;
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            const auto one = static_cast<int32_t>(wma_leaf_symbol(heldLeaf(*tables.oneValueCode, reader)));
            uint32_t value = static_cast<uint32_t>(one);
            if (one == kWmaOneValueEscape) {
                uint32_t extra = 0;
                if (const int32_t rc = wma_read_escape_value(reader, &extra); rc != kWmaOk) return rc;
                value = kOneValueEscapeBase + extra;
            }
            m[2 * pair + k] = value;
        }
    }
    return kWmaOk;
}

// Whether `bits` are held or in the portion, so that the reads of held bits may take them; else the
// checked wma_bits_ensure (its refusal returned through *rc).
inline bool ensureHeld(WmaBitReader& reader, int32_t bits, int32_t* rc) {
    *rc = kWmaOk;
    if (reader.cacheBits + 8ull * reader.bytesLeft >= static_cast<uint64_t>(bits)) return true;
    *rc = wma_bits_ensure(reader, bits);
    return false;
}

// What a four-value symbol puts down: its non-zero magnitudes and their places, and the zero runs
// it makes (before its first non-zero value, the longest between two, after its last).
struct VectorShape {
    uint8_t count = 0;
    uint8_t places[4] = {};
    uint8_t magnitudes[4] = {};
    uint8_t lead = 0;
    uint8_t inner = 0;
    uint8_t trail = 0;
};

struct VectorShapes {
    VectorShape shapes[kWmaFourValueEscape];
    VectorShapes() {
        for (int32_t symbol = 0; symbol < kWmaFourValueEscape; ++symbol) {
            VectorShape& v = shapes[symbol];
            int32_t run = 0;
            for (int i = 0; i < 4; ++i) {
                const auto m = static_cast<uint8_t>((kWmaFourValueMagnitudes[symbol] >> (12 - 4 * i)) & 15u);
                if (m == 0) {
                    ++run;
                    continue;
                }
                if (v.count == 0) {
                    v.lead = static_cast<uint8_t>(run);
                } else if (run > v.inner) {
                    v.inner = static_cast<uint8_t>(run);
                }
                v.places[v.count] = static_cast<uint8_t>(i);
                v.magnitudes[v.count] = m;
                ++v.count;
                run = 0;
            }
            v.trail = static_cast<uint8_t>(run);
        }
    }
};

const VectorShapes& vectorShapes() {
    static const VectorShapes shapes;
    return shapes;
}

// Four magnitudes (nibbles of a 16-bit word, the first on top) made into signed values two at a time:
// each 64-bit word holds two 32-bit values, the earlier one in the low half. A value is negated as
// (x ^ m) + (m & 1) in its half with m all ones; only non-zero values are ever negated, so no carry
// crosses into the other half. With magnitudes below 16 and shifts below 28 no shifted bit crosses
// either.
constexpr uint64_t kLaneOnes = 0x0000000100000001ull;
constexpr int32_t kLaneShiftLimit = 27;

struct VectorSigns {
    uint64_t lanes[256];      // a byte of two magnitudes -> their two values, unsigned
    uint64_t negate[256][2];  // [non-zero values << 4 | the next four sign bits] -> masks per half
    uint8_t count[16];        // non-zero values -> how many sign bits follow the code
    uint8_t trail[16];        // zeros after the last non-zero value (4 when there is none)
    uint8_t lead[16];         // zeros before the first
    uint8_t inner[16];        // the longest run inside or at the end (trail included)
    uint32_t keepRun[16];     // all ones when every value is zero: the running zeros go on
    VectorSigns() {
        for (uint32_t byte = 0; byte < 256; ++byte) lanes[byte] = (byte >> 4) | uint64_t{byte & 15u} << 32;
        // Non-zero bit 3 - i stands for value i.
        for (uint32_t nonZero = 0; nonZero < 16; ++nonZero) {
            uint32_t used = 0;
            uint32_t run = 0;
            uint32_t longest = 0;
            bool seen = false;
            lead[nonZero] = 4;
            for (int i = 0; i < 4; ++i) {
                if (((nonZero >> (3 - i)) & 1u) == 0) {
                    ++run;
                    continue;
                }
                if (!seen) lead[nonZero] = static_cast<uint8_t>(run);
                if (seen && run > longest) longest = run;
                seen = true;
                run = 0;
                ++used;
            }
            count[nonZero] = static_cast<uint8_t>(used);
            trail[nonZero] = static_cast<uint8_t>(run);
            inner[nonZero] = static_cast<uint8_t>(run > longest ? run : longest);
            keepRun[nonZero] = nonZero == 0 ? ~0u : 0u;
            for (uint32_t signs = 0; signs < 16; ++signs) {
                uint64_t masks[2] = {};
                uint32_t next = 0;
                for (int i = 0; i < 4; ++i) {
                    if (((nonZero >> (3 - i)) & 1u) == 0) continue;
                    const bool positive = ((signs >> (3 - next)) & 1u) != 0;
                    ++next;
                    if (!positive) masks[i >> 1] |= uint64_t{0xFFFFFFFFu} << (32 * (i & 1));
                }
                negate[nonZero << 4 | signs][0] = masks[0];
                negate[nonZero << 4 | signs][1] = masks[1];
            }
        }
    }
};

const VectorSigns& vectorSigns() {
    static const VectorSigns signs;
    return signs;
}

// Bit 3 - i set when magnitude i (nibble 3 - i of the word) is not zero: each nibble folded onto its
// low bit, then the four low bits gathered by one product (their partial products never overlap).
inline uint32_t nonZeroValues(uint32_t magnitudes) {
    uint32_t t = magnitudes | (magnitudes >> 1);
    t = (t | (t >> 2)) & 0x1111u;
    return ((t * 0x1248u) >> 12) & 15u;
}

// Stores the four values at out[0..3], their signs from the top of `signBits` (one per non-zero
// magnitude, in order, 1 positive).
inline void putVector(const VectorSigns& vs, uint32_t magnitudes, uint32_t nonZero, uint64_t signBits,
                      int32_t shift, int32_t* out) {
    const uint64_t* const m = vs.negate[nonZero << 4 | static_cast<uint32_t>(signBits >> 60)];
    const uint64_t first = vs.lanes[(magnitudes >> 8) & 0xFFu] << shift;
    const uint64_t second = vs.lanes[magnitudes & 0xFFu] << shift;
    const uint64_t a = (first ^ m[0]) + (m[0] & kLaneOnes);
    const uint64_t b = (second ^ m[1]) + (m[1] & kLaneOnes);
    if constexpr (std::endian::native == std::endian::little) {
        // The earlier value in the low half is the earlier word in memory.
        std::memcpy(out, &a, sizeof(a));
        std::memcpy(out + 2, &b, sizeof(b));
    } else {
        out[0] = static_cast<int32_t>(static_cast<uint32_t>(a));
        out[1] = static_cast<int32_t>(static_cast<uint32_t>(a >> 32));
        out[2] = static_cast<int32_t>(static_cast<uint32_t>(b));
        out[3] = static_cast<int32_t>(static_cast<uint32_t>(b >> 32));
    }
}

// Sets the bit of a stored non-zero value in the stereo variant's mask (none: no mask).
inline void markValue(uint8_t* marks, int64_t at, int32_t value) {
    if (marks != nullptr && value != 0)
        marks[at >> 3] = static_cast<uint8_t>(marks[at >> 3] | (1u << (at & 7)));
}

// The built-in codes' lookups, found once: the loops below look them up per channel.
struct BuiltinLookups {
    const WmaCodeTable* four = nullptr;
    const WmaCodeTable* two = nullptr;
    const WmaCodeTable* runLevel[2] = {};
    const WmaProVectorLookup* vectors = nullptr;
    const uint16_t* pairs = nullptr;
    const uint32_t* whole = nullptr;
    const WmaProCompactVectorSteps* compactSteps = nullptr;
    const WmaProRunLevelEntry* runLevelPairs[2] = {};
    const WmaProRunLevelStep* runLevelSteps[2] = {};

    BuiltinLookups() {
        const WmaTableSet& builtin = wma_builtin_tables();
        four = builtin.fourValueCode;
        two = builtin.twoValueCode;
        vectors = wma_pro_vector_lookup(four);
        pairs = wma_pro_pair_lookup(two);
        whole = wma_pro_whole_vector_lookup(four, two);
        compactSteps = wma_pro_compact_vector_steps(four, two);
        for (int t = 0; t < 2; ++t) {
            runLevel[t] = builtin.proRunLevel[t];
            runLevelPairs[t] = wma_pro_runlevel_lookup(runLevel[t]);
            runLevelSteps[t] = wma_pro_runlevel_steps(runLevel[t]);
        }
    }
    // The run-level code's lookups (null for any other code).
    const WmaProRunLevelEntry* pairsOf(const WmaCodeTable* code) const {
        return code == nullptr       ? nullptr
               : code == runLevel[0] ? runLevelPairs[0]
               : code == runLevel[1] ? runLevelPairs[1]
                                     : nullptr;
    }
    const WmaProRunLevelStep* stepsOf(const WmaCodeTable* code) const {
        return code == nullptr       ? nullptr
               : code == runLevel[0] ? runLevelSteps[0]
               : code == runLevel[1] ? runLevelSteps[1]
                                     : nullptr;
    }
};

const BuiltinLookups& builtinLookups() {
    static const BuiltinLookups lookups;
    return lookups;
}

// The held bits left-aligned, for the lean loops below: the next bit in bit 63, `held` of them
// counted. The bits under them are zeros or the stream's next bits, loaded ahead by a refill; a later
// refill puts the same bits there again, so they never need clearing.
struct Window {
    uint64_t bits;
    uint32_t held;
    uint8_t* cursor;

    explicit Window(const LocalBits& b)
        : bits(b.held == 0 ? 0 : b.cache << (64 - b.held)), held(b.held), cursor(b.cursor) {}
    // Loads as many whole bytes as fit beside the held bits (at least 56 are held after it); at least 8
    // bytes must be left. Its load hangs only on the previous refill and on `held`, so the loops may
    // run it before every code, without a branch.
    void refill() {
        uint64_t word = 0;
        std::memcpy(&word, cursor, sizeof(word));
        bits |= __builtin_bswap64(word) >> held;
        cursor += (63 - held) >> 3;
        held |= 56;  // held + 8 * the bytes loaded, for held < 64
    }
    void take(uint32_t n) {
        bits <<= n;
        held -= n;
    }
    void storeTo(LocalBits& b) const {
        const auto bytes = static_cast<uint32_t>(cursor - b.cursor);
        b.cursor = cursor;
        b.left -= bytes;
        b.loaded += bytes;
        b.cache = held == 0 ? 0 : bits >> (64 - held);
        b.held = held;
    }
};

// What the lean vector loop reads, set up once per call.
struct LeanVectorSetup {
    const uint16_t* steps;     // the compact steps' entries
    const uint32_t* distinct;  // and the steps they point to
    // Vectors whose codes pass the steps' index: the vector code, or the escape and two pair codes.
    const WmaProVectorLookup* vectors;
    const uint16_t* pairs;
    uint32_t escapeLength;
    // The most bits one vector of this loop takes (at most the 56 a refill leaves): the budget counts
    // with it.
    uint32_t mostBits;
    int32_t shift;
    bool counted;
    // A vector with non-zero pattern p switches to run-level codes when the zero run before it is
    // longer than thresholds[p] (-1 when a run inside or after it is too long by itself).
    int32_t thresholds[16];
};

// As many as `budget` vectors from the steps (and, for longer codes, the vector and pair lookups)
// into out[0..], the signs from the bits after each code; stops early, nothing of the code consumed,
// at a vector none of the lookups holds, and after the switch to run-level codes when vectors are
// not counted. Answers the number of vectors read. The caller makes sure of the bits: at least
// kVectorGuardBits at every vector, so the refill before it finds its eight bytes.
[[gnu::noinline]] int32_t leanVectors(const LeanVectorSetup& setup, const VectorSigns& vs, LocalBits& b,
                                      int32_t* out, int32_t budget, int32_t& zeroRunInOut,
                                      int32_t& toRunLevel) {
    Window w(b);
    int32_t* const start = out;
    int32_t zeroRun = zeroRunInOut;
    const uint16_t* const steps = setup.steps;
    const uint32_t* const distinct = setup.distinct;
    const int32_t shift = setup.shift;
    for (; budget > 0; --budget) {
        w.refill();
        // The next vector's bits hang only on the entry's taken bits; its step is read beside them.
        const uint32_t entry = steps[w.bits >> (64 - kWmaProWholeVectorBits)];
        uint32_t step = distinct[entry & kWmaProCompactStepMask];
        uint32_t taken = entry >> kWmaProCompactStepBits;
        if (entry == 0) {
            // A longer code: the vector code, or the escape and two pair codes, each from its own
            // lookup; all read, then one picked.
            const uint32_t e = setup.vectors->entries[w.bits >> (64 - kWmaProVectorLookupBits)];
            const uint32_t escapeLength = setup.escapeLength;
            const uint32_t first = setup.pairs[(w.bits << escapeLength) >> (64 - kWmaProPairLookupBits)];
            const uint32_t second =
                setup.pairs[(w.bits << (escapeLength + (first >> 8))) >> (64 - kWmaProPairLookupBits)];
            const uint32_t kind = e >> 24;
            const bool escape = kind == kWmaProVectorKindEscape;
            if (kind == 0 || (escape && (first == 0 || second == 0))) break;
            const uint32_t magnitudes = escape ? ((first & 0xFFu) << 8 | (second & 0xFFu)) : (e & 0xFFFFu);
            const uint32_t length = escape ? escapeLength + (first >> 8) + (second >> 8) : (e >> 16) & 31u;
            const uint32_t nonZero = nonZeroValues(magnitudes);
            taken = length + vs.count[nonZero];
            step = length << kWmaProStepCodeShift | nonZero << kWmaProStepNonZeroShift | magnitudes;
        }
        const uint32_t nonZero = (step >> kWmaProStepNonZeroShift) & 15u;
        putVector(vs, step & kWmaProStepMagnitudes, nonZero, w.bits << ((step >> kWmaProStepCodeShift) & 31u),
                  shift, out);
        w.take(taken);
        out += 4;
        const bool switches = zeroRun > setup.thresholds[nonZero];
        zeroRun =
            static_cast<int32_t>((static_cast<uint32_t>(zeroRun) & vs.keepRun[nonZero]) + vs.trail[nonZero]);
        if (switches) {
            toRunLevel = 1;
            if (!setup.counted) break;
        }
    }
    w.storeTo(b);
    zeroRunInOut = zeroRun;
    return static_cast<int32_t>((out - start) / 4);
}

// As many as `budget` run-level lookup entries (one or two pairs each, with their signs) into dest,
// after position *index and the zero run before it; stops, nothing of the entry consumed, at a code
// the lookup does not hold or an entry whose last value would reach the last coefficient `last`.
// Answers what is left of the budget (not 0: it stopped at a code). The caller makes sure of the bits: at
// least kWindowRefillBits at every entry, so the refill before it finds its eight bytes.
[[gnu::noinline]] int32_t leanPairs(const WmaProRunLevelStep* steps, LocalBits& b, int32_t* dest,
                                    int32_t last, int32_t shift, int32_t budget, int32_t& index,
                                    int32_t& zeroRun) {
    Window w(b);
    int64_t at = static_cast<int64_t>(index) + zeroRun;
    bool moved = false;
    // An entry takes at most the lookup's bits: one refill (56 bits at least) serves this many entries.
    constexpr int32_t kEntriesPerRefill = 56 / kWmaProRunLevelLookupBits;
    while (budget > 0) {
        w.refill();
        for (int32_t k = 0; k < kEntriesPerRefill && budget > 0; ++k, --budget) {
            const WmaProRunLevelStep s = steps[w.bits >> (64 - kWmaProRunLevelLookupBits)];
            if (s.length == 0 || at + s.lastStep >= last) goto stopped;
            // A single pair's value is written twice, to the same place.
            dest[at + s.firstStep] =
                static_cast<int32_t>(static_cast<uint32_t>(int32_t{s.firstLevel}) << shift);
            dest[at + s.lastStep] =
                static_cast<int32_t>(static_cast<uint32_t>(int32_t{s.lastLevel}) << shift);
            at += s.lastStep;
            w.take(s.length);
            moved = true;
        }
    }
stopped:
    w.storeTo(b);
    if (moved) {
        index = static_cast<int32_t>(at);
        zeroRun = 0;
    }
    return budget;
}

// Vectors, in registers, while the guard bits are there (they cover the longest vector with its
// escapes and signs): stops, nothing of the next code consumed, where the checked loop has more to
// do: the switch to run-level codes, a vector that may reach the last coefficient, or fewer bits
// than the guard. Values go to `dest` (when there is one); `marks`, when given, gets the bit of each
// non-zero value.
[[gnu::noinline]] void vectorsHeld(WmaDecoderContext& context, WmaChannelState& channel, WmaBitReader& reader,
                                   int32_t last, int32_t* const dest, uint8_t* const marks) {
    WmaAudioObject& audio = *context.audio;
    const WmaTableSet* tables = context.tables;
    if (tables == nullptr || tables->fourValueCode == nullptr || tables->twoValueCode == nullptr ||
        tables->oneValueCode == nullptr)
        return;
    const WmaCodeTable table = *tables->fourValueCode;
    const WmaCodeTable twoTable = *tables->twoValueCode;
    const WmaCodeTable oneTable = *tables->oneValueCode;
    const int32_t shift = audio.pureLosslessShift;
    const int32_t switchAt = channel.codedCount >> 8;
    const bool counted = audio.vectorCountCoded != 0;
    const int32_t limit = channel.vectorLimit;
    const VectorShape* const shapes = vectorShapes().shapes;
    // Whole vectors, escaped ones through two pair codes, from one look at the held bits: the
    // lookups are all read and the result picked without a branch on the code's kind. All four
    // values are written, zeros too, which the cleared coefficients of a channel of its own hold.
    const bool ownCleared = dest != nullptr && dest == channel.samples && channel.derivedChannel == 0;
    const BuiltinLookups& builtin = builtinLookups();
    const bool builtinCodes = tables->fourValueCode == builtin.four && tables->twoValueCode == builtin.two;
    const WmaProVectorLookup* const lookup = ownCleared && builtinCodes ? builtin.vectors : nullptr;
    const uint16_t* const pairs = tables->twoValueCode == builtin.two ? builtin.pairs : nullptr;
    const uint32_t escapeLength = lookup != nullptr ? lookup->escapeLength : 0;
    // The longest the lookups read: the escape, two pair codes and four signs.
    const uint32_t lookupBits = escapeLength + 2 * kWmaProPairLookupBits + 4;
    const VectorSigns& vs = vectorSigns();
    // Most vectors (escaped ones too) from one read: the loop's chain is then a single load.
    const uint32_t* const whole = ownCleared && builtinCodes ? builtin.whole : nullptr;
    // The common vectors from the lookups, the values two at a time (see VectorSigns).
    const bool lanesFit =
        whole != nullptr && lookup != nullptr && pairs != nullptr && shift >= 0 && shift <= kLaneShiftLimit;
    // The lean loop takes them while no mask is kept, and while what a vector takes fits its steps'
    // five bits.
    const bool lean = lanesFit && marks == nullptr && builtin.compactSteps != nullptr && lookupBits <= 31;
    LeanVectorSetup setup{};
    if (lean) {
        setup.steps = builtin.compactSteps->entries;
        setup.distinct = builtin.compactSteps->distinct;
        setup.vectors = lookup;
        setup.pairs = pairs;
        setup.escapeLength = escapeLength;
        setup.mostBits = lookupBits > 16 ? lookupBits : 16;
        setup.shift = shift;
        setup.counted = counted;
        for (uint32_t nonZero = 0; nonZero < 16; ++nonZero) {
            setup.thresholds[nonZero] = vs.inner[nonZero] > switchAt ? -1 : switchAt - vs.lead[nonZero];
        }
    }
    LocalBits b(reader);
    int32_t index = audio.sampleIndex;
    int32_t zeroRun = context.zeroRun;
    int32_t count = context.vectorCount;
    int32_t toRunLevel = context.runLevelSwitch;
    for (;;) {
        if (counted ? count >= limit : toRunLevel != 0) break;
        if (static_cast<int64_t>(index) + 4 >= last ||
            b.available() < static_cast<uint64_t>(kVectorGuardBits))
            break;
        if (lean) {
            // As many vectors as stay below the last coefficient and keep the guard bits, whatever
            // each takes (up to mostBits).
            int64_t budget = (static_cast<int64_t>(last) - index - 1) / 4;
            budget = std::min<int64_t>(
                budget, static_cast<int64_t>((b.available() - kVectorGuardBits) / setup.mostBits) + 1);
            if (counted) budget = std::min<int64_t>(budget, static_cast<int64_t>(limit) - count);
            const int32_t done = leanVectors(setup, vs, b, dest + index + 1, static_cast<int32_t>(budget),
                                             zeroRun, toRunLevel);
            count += done;
            index += 4 * done;
            // Stopped by the budget or the switch: the checks above decide; else a vector the lookups
            // do not hold follows, for the code walk below.
            if (done == budget || (toRunLevel != 0 && !counted)) continue;
        }
        b.topUp(kWmaCodePeekBits);
        // After the lean loop's stop the lookups below hold nothing more than its steps did: straight
        // to the code walk.
        if (lanesFit && !lean) {
            const uint64_t top = b.cache << (64 - b.held);
            uint32_t magnitudes = 0;
            uint32_t length = 0;
            uint32_t signCount = 0;
            bool found = true;
            if (const uint32_t w = whole[top >> (64 - kWmaProWholeVectorBits)]; w != 0) {
                magnitudes = w & 0xFFFFu;
                length = (w >> 16) & 31u;
                // The next vector's position hangs on these two: taken straight from the entry.
                signCount = (w >> 21) & 7u;
            } else if (b.held >= lookupBits) {
                // The vector code, or the escape and two pair codes, each from its own lookup; all
                // read, then one picked.
                const uint32_t e = lookup->entries[top >> (64 - kWmaProVectorLookupBits)];
                const uint32_t first = pairs[(top << escapeLength) >> (64 - kWmaProPairLookupBits)];
                const uint32_t second =
                    pairs[(top << (escapeLength + (first >> 8))) >> (64 - kWmaProPairLookupBits)];
                const uint32_t kind = e >> 24;
                const bool escape = kind == kWmaProVectorKindEscape;
                found = (kind != 0) & !(escape & ((first == 0) | (second == 0)));
                magnitudes = escape ? ((first & 0xFFu) << 8 | (second & 0xFFu)) : (e & 0xFFFFu);
                length = escape ? escapeLength + (first >> 8) + (second >> 8) : (e >> 16) & 31u;
                signCount = vs.count[nonZeroValues(magnitudes)];
            } else {
                found = false;
            }
            if (found) {
                // (At least 23 bits were held: a whole-vector code and its four signs are among them.)
                const uint32_t nonZero = nonZeroValues(magnitudes);
                putVector(vs, magnitudes, nonZero, top << length, shift, dest + index + 1);
                b.held -= length + signCount;
                // The longest zero run the vector makes, continuing the one before it: its leading
                // zeros (all four for a zero vector) after the runs before, its inner and trailing runs.
                toRunLevel |= static_cast<int32_t>((zeroRun + vs.lead[nonZero] > switchAt) |
                                                   (vs.inner[nonZero] > switchAt));
                zeroRun = static_cast<int32_t>((static_cast<uint32_t>(zeroRun) & vs.keepRun[nonZero]) +
                                               vs.trail[nonZero]);
                if (marks != nullptr) {
                    for (int i = 1; i <= 4; ++i) markValue(marks, index + i, dest[index + i]);
                }
                ++count;
                index += 4;
                continue;
            }
        }
        const uint32_t peeked = b.peek();
        const uint32_t leaf = wma_huff_walk(table, peeked);
        const auto symbol = static_cast<int32_t>(wma_leaf_symbol(leaf));
        b.held -= static_cast<uint32_t>(wma_leaf_length(leaf));
        ++count;
        uint32_t m[4];
        if (symbol >= kWmaFourValueEscape) {
            // Pairs, and single values with their escape values, as readVector reads them.
            for (int pair = 0; pair < 2; ++pair) {
                b.topUp(kWmaCodePeekBits);
                const uint32_t twoPeeked = b.peek();
                if (pairs != nullptr) {
                    if (const uint32_t e = pairs[twoPeeked >> (32 - kWmaProPairLookupBits)]; e != 0) {
                        b.held -= e >> 8;
                        m[2 * pair] = (e >> 4) & 15u;
                        m[2 * pair + 1] = e & 15u;
                        continue;
                    }
                }
                const uint32_t twoLeaf = wma_huff_walk(twoTable, twoPeeked);
                b.held -= static_cast<uint32_t>(wma_leaf_length(twoLeaf));
                const auto two = static_cast<int32_t>(wma_leaf_symbol(twoLeaf));
                if (two < kWmaTwoValueEscape) {
                    const uint32_t packed = kWmaTwoValueMagnitudes[two];
                    m[2 * pair] = (packed >> 4) & 15u;
                    m[2 * pair + 1] = packed & 15u;
                    continue;
                }
                for (int k = 0; k < 2; ++k) {
                    b.topUp(kWmaCodePeekBits);
                    const uint32_t oneLeaf = wma_huff_walk(oneTable, b.peek());
                    b.held -= static_cast<uint32_t>(wma_leaf_length(oneLeaf));
                    auto value = static_cast<uint32_t>(wma_leaf_symbol(oneLeaf));
                    if (value == static_cast<uint32_t>(kWmaOneValueEscape)) {
                        int32_t bits = 8;
                        for (int i = 0; i < 3 && b.take(1) != 0; ++i) bits += i < 2 ? 8 : 7;
                        uint32_t extra = 0;
                        if (bits <= 24) {
                            extra = b.take(bits);
                        } else {
                            const uint32_t high = b.take(24);
                            extra = (high << 7) | b.take(7);
                        }
                        value = kOneValueEscapeBase + extra;
                    }
                    m[2 * pair + k] = value;
                }
            }
            if (ownCleared) {
                // The (at most four) signs at once; every value stored, zeros too.
                b.topUp(4);
                const uint32_t signs = b.peek();
                uint32_t used = 0;
                for (int i = 0; i < 4; ++i) {
                    const bool nonZero = m[i] != 0;
                    const bool positive = ((signs << used) >> 31) != 0;
                    const int32_t value = signedValue(m[i], shift, positive);
                    dest[index + 1 + i] = value;
                    markValue(marks, index + 1 + i, value);
                    used += nonZero ? 1u : 0u;
                    zeroRun = nonZero ? 0 : zeroRun + 1;
                    toRunLevel |= static_cast<int32_t>(zeroRun > switchAt);
                }
                b.held -= used;
                index += 4;
                continue;
            }
        } else if (const VectorShape& v = shapes[symbol]; b.held >= v.count) {
            // The signs follow the code, one per non-zero value; held already, as one sign at a time
            // would find them.
            if (v.count == 0) {
                zeroRun += 4;
                if (zeroRun > switchAt) toRunLevel = 1;
            } else {
                const uint32_t signs = b.peek();
                b.held -= v.count;
                for (int k = 0; k < v.count; ++k) {
                    const bool positive = ((signs << k) >> 31) != 0;
                    const int32_t value = signedValue(v.magnitudes[k], shift, positive);
                    if (dest != nullptr) dest[index + 1 + v.places[k]] = value;
                    markValue(marks, index + 1 + v.places[k], value);
                }
                if (zeroRun + v.lead > switchAt || v.inner > switchAt || v.trail > switchAt) toRunLevel = 1;
                zeroRun = v.trail;
            }
            index += 4;
            continue;
        } else {
            for (int i = 0; i < 4; ++i) m[i] = (kWmaFourValueMagnitudes[symbol] >> (12 - 4 * i)) & 15u;
        }
        for (int i = 0; i < 4; ++i) {
            ++index;
            if (m[i] != 0) {
                b.topUp(1);
                const bool positive = (b.peek() >> 31) != 0;
                b.held -= 1;
                const int32_t value = signedValue(m[i], shift, positive);
                if (dest != nullptr) dest[index] = value;
                markValue(marks, index, value);
                zeroRun = 0;
            } else if (++zeroRun > switchAt) {
                toRunLevel = 1;
            }
        }
    }
    b.store(reader);
    audio.sampleIndex = index;
    context.zeroRun = zeroRun;
    context.vectorCount = count;
    context.runLevelSwitch = toRunLevel;
}

// Run-level codes, in registers, while the guard bits are there (they cover the longest symbol: an
// escape with a 31-bit value, a coded run and a sign). True when the channel is done (an end code, or
// a value at or past the last coefficient).
[[gnu::noinline]] bool pairsHeld(WmaDecoderContext& context, WmaChannelState& channel, WmaBitReader& reader,
                                 int32_t last, int32_t* const dest, uint8_t* const marks) {
    WmaAudioObject& audio = *context.audio;
    const WmaCodeTable table = *channel.runLevelTable;
    const int32_t shift = audio.pureLosslessShift;
    LocalBits b(reader);
    int32_t index = audio.sampleIndex;
    int32_t zeroRun = context.zeroRun;
    const int32_t runBits = context.runBits;
    // One or two pairs with their signs in one read, while they stay below the last coefficient.
    const BuiltinLookups& builtin = builtinLookups();
    const WmaProRunLevelEntry* const lookup =
        dest != nullptr ? builtin.pairsOf(channel.runLevelTable) : nullptr;
    // The lean loop takes them while no mask is kept.
    const WmaProRunLevelStep* const steps =
        dest != nullptr && marks == nullptr ? builtin.stepsOf(channel.runLevelTable) : nullptr;
    bool done = false;
    while (b.available() >= static_cast<uint64_t>(kRunLevelGuardBits)) {
        if (steps != nullptr && b.available() >= static_cast<uint64_t>(kWindowRefillBits)) {
            // As many entries as keep the bits a refill reads, whatever each takes.
            const auto budget = static_cast<int32_t>(
                (b.available() - kWindowRefillBits) / static_cast<uint32_t>(kWmaProRunLevelLookupBits) + 1);
            if (leanPairs(steps, b, dest, last, shift, budget, index, zeroRun) == 0) continue;
            // Else a code the lean loop leaves to the reads below.
        }
        b.topUp(kWmaCodePeekBits);
        const uint32_t peeked = b.peek();
        if (lookup != nullptr) {
            const WmaProRunLevelEntry e = lookup[peeked >> (32 - kWmaProRunLevelLookupBits)];
            const int64_t at = static_cast<int64_t>(index) + zeroRun + e.runs[0] + 1;
            if (e.count != 0 && at < last) {
                const auto value = static_cast<int32_t>(static_cast<uint32_t>(int32_t{e.levels[0]}) << shift);
                dest[at] = value;
                markValue(marks, at, value);
                zeroRun = 0;
                const int64_t second = at + e.runs[1] + 1;
                if (e.count == 2 && second < last) {
                    const auto next =
                        static_cast<int32_t>(static_cast<uint32_t>(int32_t{e.levels[1]}) << shift);
                    dest[second] = next;
                    markValue(marks, second, next);
                    index = static_cast<int32_t>(second);
                    b.held -= e.length;
                } else {
                    index = static_cast<int32_t>(at);
                    b.held -= e.firstLength;
                }
                continue;
            }
        }
        const uint32_t leaf = wma_huff_walk(table, peeked);
        const uint32_t kind = wma_leaf_kind(leaf);
        const int32_t length = wma_leaf_length(leaf);
        int64_t run = 0;
        uint32_t level = 0;
        bool positive = true;
        if (kind == kWmaRunLevelPair) {
            // The code and the sign after it (at least 23 bits are held: both are among them).
            b.held -= static_cast<uint32_t>(length + 1);
            positive = ((peeked << length) >> 31) != 0;
            run = static_cast<int64_t>(wma_leaf_run(leaf)) + zeroRun;
            level = static_cast<uint32_t>(wma_leaf_level(leaf));
        } else if (kind == kWmaRunLevelEscape) {
            // An escape value, a coded run and a sign, as wma_read_escape_value and wma_read_coded_run
            // read them; run widths the checked reads refuse stay with them.
            // The guard is meant for the longest symbol with a short run field; a longer one than the
            // bits in hand stays with the checked reads too.
            if (runBits < 0 || runBits > 24 || b.available() < static_cast<uint64_t>(length + 38 + runBits))
                break;
            b.held -= static_cast<uint32_t>(length);
            int32_t bits = 8;
            for (int i = 0; i < 3 && b.take(1) != 0; ++i) bits += i < 2 ? 8 : 7;
            if (bits <= 24) {
                level = b.take(bits);
            } else {
                const uint32_t high = b.take(24);
                level = (high << 7) | b.take(7);
            }
            b.topUp(3);
            const uint32_t prefix = b.peek() >> 29;
            int32_t coded = 0;
            if ((prefix & 4u) == 0) {
                b.held -= 1;
            } else if ((prefix & 2u) == 0) {
                b.held -= 2;
                coded = 1 + static_cast<int32_t>(b.take(2));
            } else if ((prefix & 1u) == 0) {
                b.held -= 3;
                coded = 4 + (runBits > 0 ? static_cast<int32_t>(b.take(runBits)) : 0);
            } else {
                coded = (1 << runBits) + 1;
            }
            run = static_cast<int64_t>(coded) + zeroRun;
            positive = b.take(1) != 0;
        } else {
            b.held -= static_cast<uint32_t>(length);
            run = static_cast<int64_t>(channel.codedCount) - index - 1;
        }
        zeroRun = 0;
        const int64_t at = static_cast<int64_t>(index) + run + 1;
        index = static_cast<int32_t>(at < (1 << 30) ? at : (1 << 30));
        if (at <= last) {
            const int32_t value = signedValue(level, shift, positive);
            if (dest != nullptr) dest[at] = value;
            markValue(marks, at, value);
        }
        if (kind == kWmaRunLevelEnd || at >= last) {
            channel.codedLength =
                static_cast<uint16_t>(at == last ? audio.highCutoff : static_cast<int32_t>(at - run));
            done = true;
            break;
        }
    }
    b.store(reader);
    audio.sampleIndex = index;
    context.zeroRun = zeroRun;
    return done;
}

int32_t runLevelPhase(WmaDecoderContext& context, WmaChannelState& channel, Variant variant);

void installRunLevel(WmaAudioObject& audio, Variant variant) {
    audio.proCoefficientDecoder = variant == Variant::kMasked   ? wma_pro_runlevel_masked
                                  : variant == Variant::kStereo ? wma_pro_runlevel_stereo
                                                                : wma_pro_runlevel;
}

int32_t vectorPhase(WmaDecoderContext& context, WmaChannelState& channel, Variant variant) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = readerOf(context);
    if (context.tables == nullptr) return kWmaBadData;
    Sink sink(context, channel, variant);
    uint8_t* const marks =
        variant == Variant::kStereo && audio.extensionBuffers != 0 ? audio.currentMask : nullptr;
    const int32_t last = audio.highCutoff - 1;
    for (;;) {
        if (variant != Variant::kMasked) vectorsHeld(context, channel, reader, last, sink.dest, marks);
        const bool stop = audio.vectorCountCoded != 0 ? context.vectorCount >= channel.vectorLimit
                                                      : context.runLevelSwitch != 0;
        if (stop) {
            audio.sampleIndex -= context.zeroRun;
            context.coefPhase = kWmaCoefRunLevel;
            installRunLevel(audio, variant);
            return runLevelPhase(context, channel, variant);
        }
        bool held = false;
        if (variant != Variant::kMasked) {
            int32_t rc = kWmaOk;
            held = ensureHeld(reader, kVectorGuardBits, &rc);
            if (rc != kWmaOk) return rc;
        }
        uint32_t m[4] = {};
        if (const int32_t rc =
                held ? readHeldVector(*context.tables, reader, m) : readVector(*context.tables, reader, m);
            rc != kWmaOk)
            return rc;
        ++context.vectorCount;
        for (int i = 0; i < 4; ++i) {
            ++audio.sampleIndex;
            if (audio.sampleIndex >= last) {
                const bool exact = audio.sampleIndex == last;
                if (exact && m[i] != 0) {
                    bool positive = true;
                    if (held) {
                        positive = heldSign(reader);
                    } else if (const int32_t rc = readSign(reader, &positive); rc != kWmaOk) {
                        return rc;
                    }
                    sink.place(signedValue(m[i], audio.pureLosslessShift, positive), context.zeroRun);
                }
                if (variant != Variant::kMasked) {
                    channel.codedLength =
                        static_cast<uint16_t>(exact ? audio.highCutoff : audio.sampleIndex - context.zeroRun);
                } else if (audio.vectorCountCoded != 0) {
                    // The vectors past the last coefficient are still sent: read and drop them.
                    for (int k = i + 1; k < 4; ++k) {
                        if (m[k] != 0 && wma_bits_skip(reader, 1) != kWmaOk) return kWmaBadData;
                    }
                    while (context.vectorCount < channel.vectorLimit) {
                        uint32_t dropped[4] = {};
                        if (const int32_t rc = readVector(*context.tables, reader, dropped); rc != kWmaOk)
                            return rc;
                        ++context.vectorCount;
                        for (uint32_t d : dropped) {
                            if (d != 0 && wma_bits_skip(reader, 1) != kWmaOk) return kWmaBadData;
                        }
                    }
                }
                return kWmaOk;
            }
            if (m[i] != 0) {
                bool positive = true;
                if (held) {
                    positive = heldSign(reader);
                } else if (const int32_t rc = readSign(reader, &positive); rc != kWmaOk) {
                    return rc;
                }
                if (!sink.place(signedValue(m[i], audio.pureLosslessShift, positive), context.zeroRun))
                    return kWmaOk;  // a masked walk reached its end
                context.zeroRun = 0;
            } else {
                ++context.zeroRun;
                if (context.zeroRun > (channel.codedCount >> 8)) context.runLevelSwitch = 1;
            }
        }
    }
}

int32_t runLevelPhase(WmaDecoderContext& context, WmaChannelState& channel, Variant variant) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = readerOf(context);
    if (channel.runLevelTable == nullptr) return kWmaBadData;
    Sink sink(context, channel, variant);
    uint8_t* const marks =
        variant == Variant::kStereo && audio.extensionBuffers != 0 ? audio.currentMask : nullptr;
    const int32_t last = audio.highCutoff - 1;
    for (;;) {
        if (variant != Variant::kMasked && pairsHeld(context, channel, reader, last, sink.dest, marks))
            return kWmaOk;
        bool held = false;
        if (variant != Variant::kMasked) {
            int32_t rc = kWmaOk;
            held = ensureHeld(reader, kRunLevelGuardBits, &rc);
            if (rc != kWmaOk) return rc;
        }
        uint32_t leaf = 0;
        if (held) {
            leaf = heldLeaf(*channel.runLevelTable, reader);
        } else {
            if (const int32_t rc = wma_huff_peek_leaf(*channel.runLevelTable, reader, &leaf); rc != kWmaOk)
                return rc;
            if (const int32_t rc = wma_bits_skip(reader, wma_leaf_length(leaf)); rc != kWmaOk) return rc;
        }
        int64_t run = 0;
        uint32_t level = 0;
        bool positive = true;
        const uint32_t kind = wma_leaf_kind(leaf);
        if (kind == kWmaRunLevelPair) {
            run = wma_leaf_run(leaf) + context.zeroRun;
            level = static_cast<uint32_t>(wma_leaf_level(leaf));
            if (held) {
                positive = heldSign(reader);
            } else if (const int32_t rc = readSign(reader, &positive); rc != kWmaOk) {
                return rc;
            }
        } else if (kind == kWmaRunLevelEscape) {
            if (const int32_t rc = wma_read_escape_value(reader, &level); rc != kWmaOk) return rc;
            int32_t coded = 0;
            if (const int32_t rc = wma_read_coded_run(reader, context.runBits, &coded); rc != kWmaOk)
                return rc;
            run = static_cast<int64_t>(coded) + context.zeroRun;
            if (const int32_t rc = readSign(reader, &positive); rc != kWmaOk) return rc;
        } else {
            run = static_cast<int64_t>(channel.codedCount) - audio.sampleIndex - 1;
        }
        context.zeroRun = 0;
        const int64_t at = static_cast<int64_t>(audio.sampleIndex) + run + 1;
        const bool finishing = kind == kWmaRunLevelEnd || at >= last;
        // Past every end: the position stops there (a later check refuses it), nothing is stored.
        audio.sampleIndex = static_cast<int32_t>(at < (1 << 30) ? at : (1 << 30));
        bool placed = true;
        if (at <= last)
            placed =
                sink.place(signedValue(level, audio.pureLosslessShift, positive), static_cast<int32_t>(run));
        if (finishing || !placed) {
            if (variant != Variant::kMasked) {
                channel.codedLength =
                    static_cast<uint16_t>(at == last ? audio.highCutoff : static_cast<int32_t>(at - run));
            }
            return kWmaOk;
        }
    }
}

int32_t startVariant(WmaDecoderContext& context, WmaChannelState& channel) {
    WmaAudioObject& audio = *context.audio;
    if (context.subframeState == 5) {
        context.maskedPosition = audio.sampleIndex;
        audio.proCoefficientDecoder = wma_pro_vectors_masked;
    } else if ((audio.chexOn != 0 && audio.channels == 2) || audio.extensionBuffers != 0) {
        audio.proCoefficientDecoder = wma_pro_vectors_stereo;
    } else {
        audio.proCoefficientDecoder = wma_pro_vectors;
    }
    return audio.proCoefficientDecoder(&context, &channel);
}

}  // namespace

int32_t wma_read_escape_value(WmaBitReader& reader, uint32_t* value) {
    int32_t bits = 8;
    uint32_t bit = 0;
    for (int i = 0; i < 3; ++i) {
        if (const int32_t rc = wma_bits_get(reader, 1, &bit); rc != kWmaOk) return rc;
        if (bit == 0) break;
        bits += i < 2 ? 8 : 7;
    }
    if (bits <= 24) return wma_bits_get(reader, bits, value);
    uint32_t high = 0;
    uint32_t low = 0;
    if (const int32_t rc = wma_bits_get(reader, 24, &high); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_bits_get(reader, 7, &low); rc != kWmaOk) return rc;
    *value = (high << 7) | low;
    return kWmaOk;
}

int32_t wma_read_coded_run(WmaBitReader& reader, int32_t bits, int32_t* run) {
    uint32_t peeked = 0;
    if (const int32_t rc = wma_bits_peek(reader, 3, &peeked); rc != kWmaOk) return rc;
    const uint32_t prefix = peeked >> 29;
    uint32_t v = 0;
    if ((prefix & 4u) == 0) {
        *run = 0;
        return wma_bits_skip(reader, 1);
    }
    if ((prefix & 2u) == 0) {
        if (const int32_t rc = wma_bits_skip(reader, 2); rc != kWmaOk) return rc;
        if (const int32_t rc = wma_bits_get(reader, 2, &v); rc != kWmaOk) return rc;
        *run = 1 + static_cast<int32_t>(v);
        return kWmaOk;
    }
    if ((prefix & 1u) == 0) {
        if (const int32_t rc = wma_bits_skip(reader, 3); rc != kWmaOk) return rc;
        if (bits > 0) {
            if (const int32_t rc = wma_bits_get(reader, bits, &v); rc != kWmaOk) return rc;
        }
        *run = 4 + static_cast<int32_t>(v);
        return kWmaOk;
    }
    *run = (1 << bits) + 1;
    return kWmaOk;
}

int32_t wma_pro_coef_start(WmaDecoderContext* contextPointer, WmaChannelState* channel) {
    if (contextPointer == nullptr || !contextPointer->audio || channel == nullptr) return kWmaInvalidArg;
    WmaDecoderContext& context = *contextPointer;
    WmaAudioObject& audio = *context.audio;
    WmaProState& pro = wma_pro_state(audio);
    WmaBitReader& reader = readerOf(context);
    pro.bandAdaptiveTables = (audio.encodeOptions & 0x2000u) != 0 ? 1 : 0;
    if (context.tables == nullptr) return kWmaBadData;
    // Band-adaptive coding runs only with its tables (without them the stream is refused at set-up).
    if (pro.bandAdaptiveTables != 0) {
        if (context.tables->bandAdaptive == nullptr) return kWmaBadData;
        return wma_pro_coef_start_banded(contextPointer, channel);
    }
    uint32_t selector = 0;
    if (const int32_t rc = wma_bits_get(reader, 1, &selector); rc != kWmaOk) return rc;
    channel->runLevelTable = context.tables->proRunLevel[selector];
    context.runLevelSwitch = 0;
    context.coefPhase = kWmaCoefVectors;
    context.zeroRun = 0;
    context.vectorCount = 0;
    return startVariant(context, *channel);
}

int32_t wma_pro_coef_reset(WmaDecoderContext* context, WmaChannelState*) {
    if (context == nullptr || !context->audio) return kWmaInvalidArg;
    if (context->audio->proCoefficients != 0) {
        context->coefPhase = 0;
        context->audio->proCoefficientDecoder = wma_pro_coef_start;
    }
    return kWmaOk;
}

int32_t wma_pro_vectors(WmaDecoderContext* c, WmaChannelState* ch) {
    return vectorPhase(*c, *ch, Variant::kPlain);
}
int32_t wma_pro_runlevel(WmaDecoderContext* c, WmaChannelState* ch) {
    return runLevelPhase(*c, *ch, Variant::kPlain);
}
int32_t wma_pro_vectors_masked(WmaDecoderContext* c, WmaChannelState* ch) {
    return vectorPhase(*c, *ch, Variant::kMasked);
}
int32_t wma_pro_runlevel_masked(WmaDecoderContext* c, WmaChannelState* ch) {
    return runLevelPhase(*c, *ch, Variant::kMasked);
}
int32_t wma_pro_vectors_stereo(WmaDecoderContext* c, WmaChannelState* ch) {
    return vectorPhase(*c, *ch, Variant::kStereo);
}
int32_t wma_pro_runlevel_stereo(WmaDecoderContext* c, WmaChannelState* ch) {
    return runLevelPhase(*c, *ch, Variant::kStereo);
}

int32_t wma_pro_coefficients(WmaDecoderContext& context, WmaChannelState& channel) {
    WmaAudioObject& audio = *context.audio;
    if (channel.subframeSize <= 0 || audio.proCoefficientDecoder == nullptr) return kWmaBadData;
    if (const int32_t rc = audio.proCoefficientDecoder(&context, &channel); rc != kWmaOk) return rc;
    return audio.sampleIndex > audio.highCutoff ? kWmaBadData : kWmaOk;
}

}  // namespace codecpack::wma
