// The WMA decoder's software number: a signed 32-bit mantissa with its own count of fraction bits,
// value mantissa * 2^-fracBits. Gains, energies and ratios are computed in it; the rounding and
// normalisation rules below are part of the decoder's numeric behaviour.
#pragma once

#include <cstdint>

namespace codecpack::wma {

struct WmaFraction {
    int32_t fracBits = 0;
    int32_t mantissa = 0;

    friend bool operator==(const WmaFraction&, const WmaFraction&) = default;
};

// 1.0, the neutral gain.
inline constexpr WmaFraction kWmaFracOne{30, 0x40000000};

// floor(log2 n) for n >= 2, and 0 for 0 and 1. Inline: the subframe set-up and the band maps take it
// for every channel of every subframe.
inline int32_t wma_bit_length(uint32_t n) { return n > 1 ? 31 - __builtin_clz(n) : 0; }

// Brings 2^30 <= |mantissa| < 2^31 by left shifts; a zero mantissa gets 0 fraction bits.
void wma_frac_normalize(WmaFraction& f);
WmaFraction wma_frac_from_int(int32_t n);
WmaFraction wma_frac_mul(WmaFraction a, WmaFraction b);
WmaFraction wma_frac_add(WmaFraction a, WmaFraction b);
// a / b, not normalised; a divisor of exactly 1.0 returns a bit for bit. A zero divisor (which every
// caller rules out first) gives {0, 0}.
WmaFraction wma_frac_div(WmaFraction a, WmaFraction b);
// The same quotient without the shortcut for 1.0, arguments in the stored order.
WmaFraction wma_frac_div_by(int32_t divisorMantissa, int32_t divisorFracBits, int32_t dividendFracBits,
                            int32_t dividendMantissa);
// Square root of a value meant to be zero or positive; a negative mantissa counts as zero.
WmaFraction wma_frac_sqrt(WmaFraction a);
WmaFraction wma_frac_from_float(float x);
float wma_frac_to_float(WmaFraction a);
// Root mean square of `count` samples with `fracBits` fraction bits.
WmaFraction wma_frac_rms(const int32_t* samples, int32_t count, int32_t fracBits);

}  // namespace codecpack::wma
