// Builds the direct lookups of the version-3 coefficient codes from the code tables and reads
// vector, pair and run-level symbols through them, falling back to the table walk.
#include "WmaProCodeLookup.h"

#include "WmaHuffman.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// The leaf the first bits of a `bits`-bit index decode to (the index's later bits are the code's
// continuation, zeros past them).
uint32_t leafAt(const WmaCodeTable& code, uint32_t index, int bits) {
    // Left-aligns the index in a 32-bit word, so the walk reads the index's first bit first and
    // zeros after its last. A code longer than `bits` is then decided partly by those zeros, which
    // is why the builders compare the leaf's length with the width before using it.
    return wma_huff_walk(code, index << (32 - bits));
}

// Bit `at` (0 = first) of a `bits`-bit index.
bool bitAt(uint32_t index, int bits, int at) { return ((index >> (bits - 1 - at)) & 1u) != 0; }

// Building in the constructor lets a function-local static do the work: the table is filled once,
// on the first call that reaches it, and C++ makes that initialisation safe between threads. The
// other wrappers below follow the same pattern.
struct VectorLookup {
    WmaProVectorLookup lookup{};
    explicit VectorLookup(const WmaCodeTable& code) { wma_pro_build_vector_lookup(code, lookup); }
};

struct RunLevelLookup {
    WmaProRunLevelEntry entries[1 << kWmaProRunLevelLookupBits];
    explicit RunLevelLookup(const WmaCodeTable& code) { wma_pro_build_runlevel_lookup(code, entries); }
};

struct PairLookup {
    uint16_t entries[1 << kWmaProPairLookupBits];
    explicit PairLookup(const WmaCodeTable& code) { wma_pro_build_pair_lookup(code, entries); }
};

struct WholeVectorLookup {
    uint32_t entries[1 << kWmaProWholeVectorBits];
    WholeVectorLookup(const WmaCodeTable& four, const WmaCodeTable& two) {
        wma_pro_build_whole_vector_lookup(four, two, entries);
    }
};

struct VectorSteps {
    uint32_t entries[1 << kWmaProWholeVectorBits];
    explicit VectorSteps(const uint32_t* whole) { wma_pro_build_vector_steps(whole, entries); }
};

struct CompactVectorSteps {
    WmaProCompactVectorSteps steps;
    bool fits;
    // `steps` is declared before `fits`, so it already exists when the initialiser of `fits` has
    // the builder write into it. Keep that order.
    explicit CompactVectorSteps(const uint32_t* from)
        : fits(wma_pro_build_compact_vector_steps(from, steps)) {}
};

struct RunLevelSteps {
    WmaProRunLevelStep entries[1 << kWmaProRunLevelLookupBits];
    explicit RunLevelSteps(const WmaProRunLevelEntry* pairs) { wma_pro_build_runlevel_steps(pairs, entries); }
};

// The sign count and zero runs of a vector's magnitudes, in the whole-vector entry's bits 21..31.
uint32_t vectorShape(uint32_t magnitudes) {
    // Worked through for 0x1002: the 1 comes with no zeros before it, so lead is 0; two zeros
    // follow, and the 2 closes them as an inner run of 2. The result is count 2, lead 0, trailing
    // 0, inner 2.
    uint32_t count = 0;
    uint32_t lead = 0;
    uint32_t inner = 0;
    uint32_t run = 0;
    for (int i = 0; i < 4; ++i) {
        // The first value is the top nibble, so the shift runs 12, 8, 4, 0.
        if (((magnitudes >> (12 - 4 * i)) & 15u) == 0) {
            ++run;
            continue;
        }
        if (count == 0) {
            lead = run;
        } else if (run > inner) {
            inner = run;
        }
        ++count;
        run = 0;
    }
    // With no nonzero value the loop leaves lead at 0, so it is set here; trailing is then 4 as
    // well.
    if (count == 0) lead = 4;
    // Count, lead and trailing reach 4 and take three bits each. An inner run has a nonzero value
    // on both sides, so it is at most 2 and fits the two bits left at the top.
    return count << 21 | lead << 24 | run << 27 | inner << 30;
}

// A run-level pair at the index's bit `from`, with its sign, when it fits: its length then.
int pairAt(const WmaCodeTable& code, uint32_t index, int from, uint8_t* run, int8_t* level) {
    constexpr int bits = kWmaProRunLevelLookupBits;
    // Drops the `from` bits already used and masks back to the index width; the low bits become
    // zeros, which the length test below keeps from counting as code.
    const uint32_t rest = (index << from) & ((1u << bits) - 1u);
    const uint32_t leaf = leafAt(code, rest, bits);
    const int length = wma_leaf_length(leaf);
    // The extra 1 is the sign bit, which must lie inside the index too. The run and level limits
    // are those of the uint8_t and int8_t they are stored in. On failure the outputs are left
    // untouched.
    if (wma_leaf_kind(leaf) != kWmaRunLevelPair || from + length + 1 > bits || wma_leaf_run(leaf) > 255 ||
        wma_leaf_level(leaf) > 127)
        return 0;
    *run = static_cast<uint8_t>(wma_leaf_run(leaf));
    // A set sign bit keeps the level positive, a clear one negates it.
    const auto magnitude = static_cast<int8_t>(wma_leaf_level(leaf));
    *level = bitAt(index, bits, from + length) ? magnitude : static_cast<int8_t>(-magnitude);
    return length + 1;
}

}  // namespace

void wma_pro_build_vector_lookup(const WmaCodeTable& code, WmaProVectorLookup& lookup) {
    constexpr int bits = kWmaProVectorLookupBits;
    // Stays 0 when no escape code fits in the index width.
    lookup.escapeLength = 0;
    for (uint32_t index = 0; index < (1u << bits); ++index) {
        const uint32_t leaf = leafAt(code, index, bits);
        const auto length = static_cast<uint32_t>(wma_leaf_length(leaf));
        const uint32_t symbol = wma_leaf_symbol(leaf);
        uint32_t& e = lookup.entries[index];
        e = 0;
        // An entry left at 0 means the index gives no direct answer: the code is missing, too
        // long, or not one of the expected symbols. A filled entry has a nonzero length, so the
        // two cannot be confused.
        if (length == 0 || length > static_cast<uint32_t>(bits) ||
            symbol > static_cast<uint32_t>(kWmaFourValueEscape))
            continue;
        if (symbol == static_cast<uint32_t>(kWmaFourValueEscape)) {
            e = kWmaProVectorKindEscape << 24 | length << 16;
            lookup.escapeLength = length;
        } else {
            e = kWmaProVectorKindValues << 24 | length << 16 | kWmaFourValueMagnitudes[symbol];
        }
    }
}

// Resolves a four-value code, or an escape with the two pair codes after it, in one lookup. Bits
// 0..15 hold the magnitudes, 16..20 the total code length without signs, and 21..31 the shape.
void wma_pro_build_whole_vector_lookup(const WmaCodeTable& four, const WmaCodeTable& two, uint32_t* entries) {
    constexpr int bits = kWmaProWholeVectorBits;
    constexpr uint32_t mask = (1u << bits) - 1u;
    for (uint32_t index = 0; index < (1u << bits); ++index) {
        uint32_t& e = entries[index];
        e = 0;
        const uint32_t leaf = leafAt(four, index, bits);
        auto length = static_cast<uint32_t>(wma_leaf_length(leaf));
        const uint32_t symbol = wma_leaf_symbol(leaf);
        if (length == 0 || length > static_cast<uint32_t>(bits) ||
            symbol > static_cast<uint32_t>(kWmaFourValueEscape))
            continue;
        uint32_t magnitudes = 0;
        if (symbol < static_cast<uint32_t>(kWmaFourValueEscape)) {
            magnitudes = kWmaFourValueMagnitudes[symbol];
        } else {
            bool fits = true;
            for (int pair = 0; pair < 2 && fits; ++pair) {
                // Each pair code starts where the previous code ended, since `length` grows as the
                // pairs are taken.
                const uint32_t pairLeaf = leafAt(two, (index << length) & mask, bits);
                const auto pairLength = static_cast<uint32_t>(wma_leaf_length(pairLeaf));
                const uint32_t pairSymbol = wma_leaf_symbol(pairLeaf);
                // The total must stay within the index, or padding zeros would have decided the
                // pair. A pair that is itself an escape is rejected too, and the whole entry stays
                // 0.
                fits = pairLength != 0 && length + pairLength <= static_cast<uint32_t>(bits) &&
                       pairSymbol < static_cast<uint32_t>(kWmaTwoValueEscape);
                if (!fits) break;
                // The first pair ends up in the high byte: pairs 0x12 and 0x30 give 0x1230. With
                // an escape of 4 bits and pairs of 5 and 6, `length` ends at 15.
                magnitudes = magnitudes << 8 | (kWmaTwoValueMagnitudes[pairSymbol] & 0xFFu);
                length += pairLength;
            }
            if (!fits) continue;
        }
        e = vectorShape(magnitudes) | length << 16 | magnitudes;
    }
}

// Repacks each whole-vector entry so that the bits to consume and a mask of nonzero values can be
// read off directly; an empty entry stays 0.
void wma_pro_build_vector_steps(const uint32_t* whole, uint32_t* steps) {
    for (uint32_t index = 0; index < (1u << kWmaProWholeVectorBits); ++index) {
        const uint32_t w = whole[index];
        steps[index] = 0;
        if (w == 0) continue;
        const uint32_t magnitudes = w & 0xFFFFu;
        uint32_t nonZero = 0;
        for (int i = 0; i < 4; ++i) {
            // The first value gets bit 3 and the last bit 0, so 0x1002 gives binary 1001.
            if (((magnitudes >> (12 - 4 * i)) & 15u) != 0) nonZero |= 1u << (3 - i);
        }
        const uint32_t length = (w >> 16) & 31u;
        // One sign bit is added per nonzero value: a 6-bit code with two nonzero values takes 8.
        // Only the code length was held to the index width, so the signs may reach past it.
        const uint32_t taken = length + ((w >> 21) & 7u);
        steps[index] = taken << kWmaProStepTakenShift | length << kWmaProStepCodeShift |
                       nonZero << kWmaProStepNonZeroShift | magnitudes;
    }
}

// Stores each different step once and gives each index a 16-bit entry naming its slot. Returns
// false, with `compact` reset, when there are more distinct steps than the slot field can number.
bool wma_pro_build_compact_vector_steps(const uint32_t* steps, WmaProCompactVectorSteps& compact) {
    compact = WmaProCompactVectorSteps{};
    // Slot 0 is reserved for the empty step, so an entry of 0 still means no direct answer and
    // real steps start at 1.
    compact.distinctCount = 1;
    for (uint32_t index = 0; index < (1u << kWmaProWholeVectorBits); ++index) {
        const uint32_t step = steps[index];
        if (step == 0) continue;
        // A linear search through the steps found so far; a repeated step reuses its slot.
        int32_t at = 1;
        while (at < compact.distinctCount && compact.distinct[at] != step) ++at;
        if (at == compact.distinctCount) {
            if (at > static_cast<int32_t>(kWmaProCompactStepMask)) {
                compact = WmaProCompactVectorSteps{};
                return false;
            }
            compact.distinct[at] = step;
            ++compact.distinctCount;
        }
        // The bits taken sit above the slot number, repeated from the step, so they can be had
        // without reading `distinct`.
        compact.entries[index] = static_cast<uint16_t>(
            (step >> kWmaProStepTakenShift) << kWmaProCompactStepBits | static_cast<uint32_t>(at));
    }
    return true;
}

// Turns zero runs into position advances, each counting the zeros plus the coefficient itself.
// Runs of 2 and 3 give a firstStep of 3 and a lastStep of 3 + 3 + 1 = 7, both measured from the
// starting position.
void wma_pro_build_runlevel_steps(const WmaProRunLevelEntry* entries, WmaProRunLevelStep* steps) {
    for (uint32_t index = 0; index < (1u << kWmaProRunLevelLookupBits); ++index) {
        const WmaProRunLevelEntry& e = entries[index];
        WmaProRunLevelStep& s = steps[index];
        s = WmaProRunLevelStep{};
        if (e.count == 0) continue;
        s.length = e.length;
        s.firstStep = static_cast<uint8_t>(e.runs[0] + 1);
        s.firstLevel = e.levels[0];
        // With a single pair, last repeats first, so lastStep is the full advance for one pair or
        // two, and storing both levels puts the same value in the same place.
        s.lastStep = s.firstStep;
        s.lastLevel = s.firstLevel;
        if (e.count == 2) {
            s.lastStep = static_cast<uint16_t>(s.firstStep + e.runs[1] + 1);
            s.lastLevel = e.levels[1];
        }
    }
}

// Packs up to two signed pairs into one entry. A count of 0 means that not even the first pair
// fits with its sign.
void wma_pro_build_runlevel_lookup(const WmaCodeTable& code, WmaProRunLevelEntry* entries) {
    for (uint32_t index = 0; index < (1u << kWmaProRunLevelLookupBits); ++index) {
        WmaProRunLevelEntry& e = entries[index];
        e = WmaProRunLevelEntry{};
        const int first = pairAt(code, index, 0, &e.runs[0], &e.levels[0]);
        if (first == 0) continue;
        e.count = 1;
        e.firstLength = static_cast<uint8_t>(first);
        e.length = static_cast<uint8_t>(first);
        // The second pair starts after the first one's sign bit. A 4-bit code with its sign makes
        // firstLength 5; a 3-bit code with its sign after it brings length to 9.
        if (const int second = pairAt(code, index, first, &e.runs[1], &e.levels[1]); second != 0) {
            e.count = 2;
            e.length = static_cast<uint8_t>(first + second);
        } else {
            e.runs[1] = 0;
            e.levels[1] = 0;
        }
    }
}

// Entries hold the code length above bit 8 and the two magnitudes in the low byte. Escapes are
// left at 0 here, unlike in the vector lookup, which gives them a kind of their own.
void wma_pro_build_pair_lookup(const WmaCodeTable& code, uint16_t* entries) {
    constexpr int bits = kWmaProPairLookupBits;
    for (uint32_t index = 0; index < (1u << bits); ++index) {
        const uint32_t leaf = leafAt(code, index, bits);
        const int length = wma_leaf_length(leaf);
        const uint32_t symbol = wma_leaf_symbol(leaf);
        entries[index] = 0;
        if (length == 0 || length > bits || symbol >= static_cast<uint32_t>(kWmaTwoValueEscape)) continue;
        entries[index] = static_cast<uint16_t>(static_cast<uint32_t>(length) << 8 |
                                               (kWmaTwoValueMagnitudes[symbol] & 0xFFu));
    }
}

const WmaProVectorLookup* wma_pro_vector_lookup(const WmaCodeTable* code) {
    const WmaTableSet& builtin = wma_builtin_tables();
    // The table is matched by address, not by content, so a copy of the built-in code gets null as
    // well. The returned lookup is static and must not be freed by the caller.
    if (code == nullptr || code != builtin.fourValueCode) return nullptr;
    static const VectorLookup made(*builtin.fourValueCode);
    return &made.lookup;
}

const uint16_t* wma_pro_pair_lookup(const WmaCodeTable* code) {
    const WmaTableSet& builtin = wma_builtin_tables();
    if (code == nullptr || code != builtin.twoValueCode) return nullptr;
    static const PairLookup lookup(*builtin.twoValueCode);
    return lookup.entries;
}

const uint32_t* wma_pro_whole_vector_lookup(const WmaCodeTable* four, const WmaCodeTable* two) {
    const WmaTableSet& builtin = wma_builtin_tables();
    // Both codes must be the built-in ones, because the entries mix symbols of the two.
    if (four == nullptr || two == nullptr || four != builtin.fourValueCode || two != builtin.twoValueCode)
        return nullptr;
    static const WholeVectorLookup lookup(*builtin.fourValueCode, *builtin.twoValueCode);
    return lookup.entries;
}

const WmaProRunLevelEntry* wma_pro_runlevel_lookup(const WmaCodeTable* code) {
    const WmaTableSet& builtin = wma_builtin_tables();
    if (code == nullptr) return nullptr;
    if (code == builtin.proRunLevel[0]) {
        // Each code needs its own static: a shared one would keep the contents of whichever code
        // came first.
        static const RunLevelLookup lookup(*builtin.proRunLevel[0]);
        return lookup.entries;
    }
    if (code == builtin.proRunLevel[1]) {
        static const RunLevelLookup lookup(*builtin.proRunLevel[1]);
        return lookup.entries;
    }
    return nullptr;
}

const uint32_t* wma_pro_vector_steps(const WmaCodeTable* four, const WmaCodeTable* two) {
    const uint32_t* whole = wma_pro_whole_vector_lookup(four, two);
    if (whole == nullptr) return nullptr;
    // Built from `whole` on the first call only; that is enough because a non-null `whole` is the
    // same static table on each call.
    static const VectorSteps steps(whole);
    return steps.entries;
}

const WmaProCompactVectorSteps* wma_pro_compact_vector_steps(const WmaCodeTable* four,
                                                             const WmaCodeTable* two) {
    const uint32_t* steps = wma_pro_vector_steps(four, two);
    if (steps == nullptr) return nullptr;
    static const CompactVectorSteps compact(steps);
    // A failed build is remembered in `fits`, so later calls return null without trying again.
    return compact.fits ? &compact.steps : nullptr;
}

const WmaProRunLevelStep* wma_pro_runlevel_steps(const WmaCodeTable* code) {
    const WmaTableSet& builtin = wma_builtin_tables();
    const WmaProRunLevelEntry* pairs = wma_pro_runlevel_lookup(code);
    // Null and foreign codes stop here, which leaves just the two built-in codes to tell apart
    // below.
    if (pairs == nullptr) return nullptr;
    if (code == builtin.proRunLevel[0]) {
        static const RunLevelSteps steps(pairs);
        return steps.entries;
    }
    // (Not null: the other built-in code.)
    static const RunLevelSteps steps(pairs);
    return steps.entries;
}

}  // namespace codecpack::wma
