// Frequency-extension reconstruction primitives.
#include "WmaFexRebuild.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace codecpack::wma {
namespace {

// Measures the level of a stretch of source values and writes the stretch scaled to a target level
// into holes of the spectrum. The norm functions read the source twice, first to find a shift that
// keeps the sum within 64 bits and then to add up, and rewind the cursor in between.
// fex_scaled_write divides the band's target by the gain and the source norm and applies the
// result to each chosen value, lowering the whole block when a result is too large. Source reads
// share one wrapping cursor, so each call that reads moves the position for the next.
constexpr int32_t kFexRebuildBadStream = static_cast<int32_t>(0x80040002u);

int32_t at(WmaFexSource& s) {
    // The cursor moves on with every read and returns to 0 on reaching the wrap length: with wrap
    // 8, reading at 7 leaves the cursor at 0. A wrap of 0 means a plain run.
    const int32_t v = s.values[s.cursor];
    ++s.cursor;
    if (s.wrap > 0 && s.cursor == s.wrap) s.cursor = 0;
    return v;
}

// Negating as unsigned gives the lowest 32-bit value its true magnitude of 2^31, where a signed
// negation would overflow.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// floor(log2 v) for v >= 1.
int32_t log2Floor(uint64_t v) { return v == 0 ? 0 : 63 - __builtin_clzll(v); }

// The mean of `sum` over k positions as a fraction of exponent e, square-rooted.
WmaFraction rootOfMean(uint64_t sum, int64_t k, int64_t e) {
    if (k <= 0 || sum == 0) return {0, 0};
    // A small sum is moved up 32 bits before the division, so the mean keeps its fraction digits.
    if (sum < 0x3FFFFFFFu) {
        sum <<= 32;
        e += 32;
    }
    uint64_t m = sum / static_cast<uint64_t>(k);
    // The mean is brought into 2^30 to 2^31 - 1 with the exponent following each shift. A sum of 4
    // over one position with e = 0 becomes 2^34 with e = 32, then 2^30 with e = 28, which is still
    // 4; its root is 2.
    while (m >= (uint64_t{1} << 31)) {
        m >>= 2;
        e -= 2;
    }
    if (m == 0) return {0, 0};
    while (m < (uint64_t{1} << 29)) {
        m <<= 2;
        e += 2;
    }
    if (m < (uint64_t{1} << 30)) {
        m <<= 1;
        e += 1;
    }
    // The exponent is clamped so it fits the 32-bit field of the fraction.
    return wma_frac_sqrt(
        {static_cast<int32_t>(std::clamp<int64_t>(e, -(1 << 20), 1 << 20)), static_cast<int32_t>(m)});
}

uint64_t addSaturating(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

void wma_fex_random_reset(WmaFexRandom& random, uint32_t seed) { random.state = seed; }

int32_t wma_fex_random_next(WmaFexRandom& random) {
    // A supplied generator replaces the built-in one, and both give 15 bits. The built-in one
    // takes the upper half of its state: from seed 1 the first result is 16838.
    if (random.next != nullptr) return random.next(random) & 0x7FFF;
    random.state = random.state * 1103515245u + 12345u;
    return static_cast<int32_t>((random.state >> 16) & 0x7FFFu);
}

int32_t wma_fex_noise_offset(int32_t r, int32_t width) {
    if (width < 1 || width > kWmaFexNoiseEntries) return -1;
    // Scales the 15-bit number to 0 up to the table size minus the width, so the run stays inside
    // the table. A width equal to the table size gives offset 0.
    const int32_t offset = ((r & 0x7FFF) * (kWmaFexNoiseEntries + 1 - width)) >> 15;
    return width + offset > kWmaFexNoiseEntries ? -1 : offset;
}

WmaFraction fex_source_norm(WmaFexSource& source, const WmaFexEligibility& eligibility, int32_t n, int32_t p,
                            int32_t q) {
    if (n <= 0) return {0, 0};
    const int32_t start = source.cursor;
    uint32_t all = 0;
    for (int32_t i = 0; i < n; ++i) all |= magnitude(at(source));
    int32_t s = 0;
    if (all != 0) {
        const int32_t b = log2Floor(all) + 1;
        // The shift leaves room for n terms of b * p bits. For p = 2, n = 1024 and 31-bit values
        // it is 10 + 62 - 59 = 13, rounded down to 12. A multiple of 4 divides evenly between the
        // two or four factors of a term.
        s = log2Floor(static_cast<uint64_t>(n)) + b * p - 59;
        s = s < 0 ? 0 : s & ~3;
    }
    source.cursor = start;
    uint64_t sum = 0;
    int64_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t x = at(source);
        // The value is read before this test, so skipped positions still use up a source value and
        // source and band stay in step.
        if (!eligibility.eligible(i)) continue;
        ++k;
        const uint64_t mag = static_cast<uint64_t>(x < 0 ? -x : x);
        uint64_t term = 0;
        if (p == 1) {
            term = mag >> std::min(s, 63);
        } else if (p == 4) {
            const uint64_t h = mag >> std::min(s / 4, 63);
            const uint64_t sq = h * h;
            // A square wider than 32 bits would overflow when squared again, so the term saturates
            // instead.
            term = sq > 0xFFFFFFFFu ? std::numeric_limits<uint64_t>::max() : sq * sq;
        } else {
            const uint64_t h = mag >> std::min(s / 2, 63);
            term = h * h;
        }
        sum = addSaturating(sum, term);
    }
    // Each value has q fraction bits, so its p-th power has q * p, less the shift. The result is a
    // square root for any p: with p = 4 it is the root of the mean fourth power.
    return rootOfMean(sum, k, static_cast<int64_t>(q) * p - s);
}

WmaFraction fex_significant_rms(WmaFexSource& source, const WmaFexEligibility& eligibility,
                                const uint8_t* flags, int32_t n, int32_t q) {
    if (n <= 0) return {0, 0};
    const int32_t start = source.cursor;
    uint32_t largest = 0;
    for (int32_t i = 0; i < n; ++i) largest = std::max(largest, magnitude(at(source)));
    if (largest == 0) return {0, 0};
    int32_t s = log2Floor(static_cast<uint64_t>(n)) + 2 * log2Floor(largest) - 60;
    if (s < 0) s = 0;
    // An odd shift is raised to the next even one. For n = 1024 and a largest value of 2^30 it is
    // 10, which keeps each square at 2^50 and the sum at 2^60.
    if ((s & 1) != 0) ++s;
    source.cursor = start;
    uint64_t sum = 0;
    int64_t k = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t x = at(source);
        if (flags[i] != 1 || !eligibility.eligible(i)) continue;
        ++k;
        sum = addSaturating(sum, static_cast<uint64_t>(x * x) >> std::min(s, 63));
    }
    return rootOfMean(sum, k, 2 * static_cast<int64_t>(q) - s);
}

int32_t fex_mark_significant(WmaFexSource& source, const WmaFexEligibility& eligibility,
                             int32_t thresholdType, int32_t n, uint8_t* flags, int32_t& eligibleCount) {
    eligibleCount = 0;
    if (n <= 0) return 0;
    const int32_t start = source.cursor;
    uint32_t largest = 0;
    for (int32_t i = 0; i < n; ++i) largest = std::max(largest, magnitude(at(source)));
    static constexpr int64_t kThresholds[3] = {0x3EB8520, 0x1EB851E, 0xEB851F};
    const int64_t e = thresholdType >= 0 && thresholdType < 3 ? kThresholds[thresholdType] : 0;
    source.cursor = start;
    int32_t marked = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t x = magnitude(at(source));
        const bool ok = eligibility.eligible(i);
        if (ok) ++eligibleCount;
        // The value is compared with largest * e / 2^27 without a division. The largest value is
        // taken over all n positions, eligible or not. An unknown type gives e = 0, which marks
        // each eligible nonzero value; a silent source marks all eligible positions.
        const bool on =
            ok && (largest == 0 || (static_cast<int64_t>(x) << 27) > e * static_cast<int64_t>(largest));
        flags[i] = on ? 1 : 0;
        if (on) ++marked;
    }
    return marked;
}

int32_t fex_invert_flags(uint8_t* flags, int32_t n) {
    int32_t zeros = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Counting zeros before the flip gives the number of flags that are 1 afterwards. Any
        // nonzero flag becomes 0.
        if (flags[i] == 0) ++zeros;
        flags[i] = flags[i] == 0 ? 1 : 0;
    }
    return zeros;
}

int32_t fex_scaled_write(WmaFexWriteState& state, const WmaFexWrite& write, WmaFexSource& source,
                         const WmaFexEligibility& eligibility, int32_t& fracBits) {
    const int32_t index = state.normIndex;
    WmaFraction v = state.overrideNorm;
    // An override is used as it stands, without a target, gain or source norm. Otherwise a zero
    // mantissa in the gain or the source norm means that division is left out.
    if (state.normOverride == 0) {
        if (index < 0 || index >= state.bandCount || state.targets == nullptr) return kFexRebuildBadStream;
        v = state.targets[index];
        if (write.gain.mantissa != 0) v = wma_frac_div(v, write.gain);
        if (write.sourceNorm.mantissa != 0) v = wma_frac_div(v, write.sourceNorm);
    }
    state.normCount = 0;
    bool stopped = false;
    for (int32_t i = 0; i < write.n; ++i) {
        ++state.normCount;
        const bool chosen = write.flags == nullptr || write.flags[i] != 0;
        int32_t& d = write.destination[i];
        // With strict holes a chosen position that already holds a value ends the write before its
        // source value is read.
        if (chosen && d != 0 && state.strictHoles != 0) {
            stopped = true;
            break;
        }
        const int32_t x = at(source);
        if (!eligibility.eligible(i) || !(write.flags == nullptr || write.flags[i] == 1)) continue;
        if (d != 0 && state.mayOverwrite == 0) {
            stopped = true;
            break;
        }
        if (x == 0) {
            d = 0;
            continue;
        }
        WmaFraction X{write.sourceQ27 != 0 ? 27 : fracBits, write.sign < 0 ? -x : x};
        // The lowest 32-bit value has no positive counterpart, so it moves up by one before the
        // steps below negate it.
        if (X.mantissa == std::numeric_limits<int32_t>::min())
            X.mantissa = -std::numeric_limits<int32_t>::max();
        wma_frac_normalize(X);
        WmaFraction Y = X;
        // The value is shaped to match the norm, with its sign kept: p = 1 takes the root of the
        // magnitude and p = 4 the square, since fex_source_norm takes a square root of the mean in
        // both cases.
        if (write.p == 1) {
            Y = wma_frac_sqrt({X.fracBits, X.mantissa < 0 ? -X.mantissa : X.mantissa});
            if (X.mantissa < 0) Y.mantissa = -Y.mantissa;
        } else if (write.p == 4) {
            Y = wma_frac_mul(X, X);
            if (X.mantissa < 0) Y.mantissa = -Y.mantissa;
        }
        // Subtracting the block's fraction bits leaves f as the shift down to a block value: a
        // mantissa of 2^30 with f = 20 gives 1024. From 32 on, nothing of the value would remain.
        const WmaFraction R = wma_frac_mul({Y.fracBits - fracBits, Y.mantissa}, v);
        const int32_t f = R.fracBits;
        if (f >= 32) {
            d = 0;
        } else if (f >= 0) {
            d = R.mantissa >> f;
        } else {
            // Too loud for the block: lower the whole block rather than clip this value.
            const int32_t shift = std::min(-f, 31);
            if (state.accumulatedShift != nullptr) *state.accumulatedShift += f;
            // With f = -3 the block loses three fraction bits and its values move down by 3, while
            // the new value is stored unshifted. Later values in this loop use the lowered
            // fracBits.
            fracBits += f;
            for (int32_t j = 0; j < state.blockSize; ++j) state.block[j] >>= shift;
            d = R.mantissa;
        }
    }
    state.normIndex = index + 1;
    if (stopped) return kFexRebuildBadStream;
    // Success needs the positions visited to equal the band's width. Where the index has no width
    // to compare with, only an override is accepted.
    if (index >= 0 && index < state.bandCount && state.bandWidths != nullptr)
        return state.normCount == state.bandWidths[index] ? 0 : kFexRebuildBadStream;
    return state.normOverride != 0 ? 0 : kFexRebuildBadStream;
}

void fex_scale_third_bands(int32_t* coefficients, int32_t limit, const int32_t* widths,
                           const WmaFraction* gains, int32_t count) {
    int32_t pos = 0;
    for (int32_t j = 0; j < count && pos < limit; ++j) {
        int32_t f = gains[j].fracBits;
        int64_t m = gains[j].mantissa;
        // More than 32 fraction bits are taken off the gain itself: m = 12 with f = 34 becomes m =
        // 3 with f = 32, the same factor.
        if (f > 32) {
            m >>= std::min(f - 32, 63);
            f = 32;
        }
        // A negative width counts as 0 and the last band is cut at the limit. Coefficients after
        // the final band stay unscaled.
        const int32_t end = std::min(limit, pos + std::max(widths[j], 0));
        for (; pos < end; ++pos) {
            const int64_t y = static_cast<int64_t>(coefficients[pos]) * m;
            coefficients[pos] = static_cast<int32_t>(f >= 0 ? y >> f : y << std::min(-f, 31));
        }
    }
}

}  // namespace codecpack::wma
