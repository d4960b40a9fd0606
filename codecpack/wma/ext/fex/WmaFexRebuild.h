// Reconstruction primitives of the frequency extension: the p-norm of a source read cyclically, the
// root mean square of its significant positions, the significance marks, the scaled write that
// matches a band's level to its target (shifting the whole block down rather than saturating), and
// the per-decoder 15-bit random source of noise-band offsets.
#pragma once

#include <cstdint>

#include "WmaFraction.h"

namespace codecpack::wma {

inline constexpr int32_t kWmaFexNoiseEntries = 1024;

// A 15-bit pseudo-random source owned by one decoder and reset with it. Tests may replace `next`.
struct WmaFexRandom {
    uint32_t state = 1;
    int32_t (*next)(WmaFexRandom& self) = nullptr;
};
void wma_fex_random_reset(WmaFexRandom& random, uint32_t seed = 1);
// The next value in 0..32767.
int32_t wma_fex_random_next(WmaFexRandom& random);
// Offset of a noise band of `width` drawn from r in 0..32767: (r * (1025 - width)) >> 15. -1 when the
// band cannot fit the 1024-entry noise table at all.
int32_t wma_fex_noise_offset(int32_t r, int32_t width);

// A source read through a cursor that wraps after wrap - 1 back to 0 (wrap <= 0: never wraps).
struct WmaFexSource {
    const int32_t* values = nullptr;
    int32_t wrap = 0;
    int32_t cursor = 0;
};

// Which positions of the current band may be written: every one in mirror mode, without a mask
// or with masks off; else bit (bandStart + i) of the mask row.
struct WmaFexEligibility {
    const uint8_t* mask = nullptr;
    int32_t maskedMode = 0;
    int32_t mirrorMode = 0;
    int32_t bandStart = 0;
    bool eligible(int32_t i) const {
        if (mirrorMode != 0 || mask == nullptr || maskedMode == 0) return true;
        const int32_t b = bandStart + i;
        return ((mask[b >> 3] >> (b & 7)) & 1) != 0;
    }
};

// The p-norm level (p = 1, 2, 4) of n source values with q fraction bits over the eligible positions:
// the root mean square of Y(x) = sqrt|x|, x, x^2. The cursor moves past the n values.
WmaFraction fex_source_norm(WmaFexSource& source, const WmaFexEligibility& eligibility, int32_t n, int32_t p,
                            int32_t q);
// Root mean square over the positions whose flag is 1 (and eligible).
WmaFraction fex_significant_rms(WmaFexSource& source, const WmaFexEligibility& eligibility,
                                const uint8_t* flags, int32_t n, int32_t q);
// Marks significant positions (|x| above 0.49, 0.24 or 0.115 of the largest for threshold types 0, 1,
// 2; any nonzero for other types). Returns the marks; `eligibleCount` the eligible positions.
int32_t fex_mark_significant(WmaFexSource& source, const WmaFexEligibility& eligibility,
                             int32_t thresholdType, int32_t n, uint8_t* flags, int32_t& eligibleCount);
// Each flag becomes 1 where it was 0, else 0; returns how many were 0.
int32_t fex_invert_flags(uint8_t* flags, int32_t n);

// What a scaled write needs beyond its arguments: the band's targets and running target index, the
// holes rule, and the channel's block for a block-overflow shift.
struct WmaFexWriteState {
    const WmaFraction* targets = nullptr;
    const int32_t* bandWidths = nullptr;
    int32_t bandCount = 0;
    int32_t normIndex = 0;
    int32_t normCount = 0;
    int32_t normOverride = 0;
    WmaFraction overrideNorm = kWmaFracOne;
    int32_t strictHoles = 0;   // every written position must be empty (channel switch without own start)
    int32_t mayOverwrite = 0;  // own-start mode or channel extension: a filled position may be rewritten
    int32_t* block = nullptr;  // the channel's coefficients
    int32_t blockSize = 0;
    int32_t* accumulatedShift = nullptr;
};

struct WmaFexWrite {
    int32_t* destination = nullptr;
    int32_t n = 0;
    const uint8_t* flags = nullptr;  // null: every position
    int32_t p = 2;
    int32_t sign = 1;
    int32_t sourceQ27 = 0;
    WmaFraction sourceNorm{};
    WmaFraction gain{};
};

// Writes sign * Y(x) * target / gain / sourceNorm in N fraction bits (N in/out: a value too large for
// the block lowers N and shifts the whole block down). 0, or 0x80040002 for a filled position that
// must be empty, a target index past the bands, or a count other than the target's band width.
int32_t fex_scaled_write(WmaFexWriteState& state, const WmaFexWrite& write, WmaFexSource& source,
                         const WmaFexEligibility& eligibility, int32_t& fracBits);

// Scales every coefficient of `widths` bands from bin 0 by its gain: (x * m) >> f, f capped at 32.
void fex_scale_third_bands(int32_t* coefficients, int32_t limit, const int32_t* widths,
                           const WmaFraction* gains, int32_t count);

}  // namespace codecpack::wma
