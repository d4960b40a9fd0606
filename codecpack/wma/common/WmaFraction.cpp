// Fraction arithmetic. Shifts and sums of the signed words go through unsigned or wider arithmetic
// where the stored rule wraps, so nothing is left undefined for odd inputs.
#include "WmaFraction.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "WmaRoots.h"

namespace codecpack::wma {
namespace {

// Negates in unsigned arithmetic, so INT32_MIN gives 0x80000000 instead of overflowing.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

int32_t shl(int32_t v, int n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << n); }

// Wrapping sum of fraction-bit counts: the rules never overflow for real data, and wild inputs must
// not make the arithmetic undefined.
int32_t addBits(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Each left shift of the mantissa is matched by one more fraction bit, so the value stays the
// same. For 3 with 0 fraction bits the loop shifts by 28 to 0x30000000 and the last step by one
// more, giving {29, 0x60000000}. The zero test must come first, since the loop could not end on a
// zero magnitude.
WmaFraction normalized(int32_t fracBits, int32_t m) {
    if (m == 0) return {0, 0};
    int k = 0;
    uint32_t mag = magnitude(m);
    // Steps of two cannot overflow: a magnitude below 2^29 is still below 2^31 after a shift by
    // two.
    while (mag < (1u << 29)) {
        mag <<= 2;
        k += 2;
    }
    if (mag < (1u << 30)) ++k;
    return {addBits(fracBits, k), shl(m, k)};
}

// The dividend is widened by 32 fraction bits before the integer division, and whole bytes are
// then dropped until the quotient fits. For 1.0 / 3, {30, 0x40000000} by {29, 0x60000000}, q is
// 2863311530; one byte shift leaves 11184810 with 30 - 29 + 32 - 8 = 25 fraction bits, about
// 0.33333.
WmaFraction quotient(int32_t dividendFrac, int32_t dividendMant, int32_t divisorFrac, int32_t divisorMant) {
    if (dividendMant == 0) return {dividendFrac, dividendMant};
    if (divisorMant == 0) return {0, 0};
    // 128 bits: (-2^31 * 2^32) / -1 does not fit 64.
    __int128 q = (static_cast<__int128>(dividendMant) * (static_cast<__int128>(1) << 32)) / divisorMant;
    int s = 0;
    const __int128 limit = static_cast<__int128>(1) << 31;
    while (s < 32 && (q >= limit || q <= -limit)) {
        q >>= 8;
        s += 8;
    }
    const int32_t bits = addBits(addBits(dividendFrac, -divisorFrac), 32 - s);
    return {bits, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(q)))};
}

// Square root from its first step, shared by wma_frac_sqrt and wma_frac_rms.
WmaFraction rootOf(int32_t f, int64_t m) {
    if (m < 0) m = 0;
    // The root halves the exponent, so the fraction count is made even first. A large mantissa is
    // halved and a small one doubled, which keeps a 32-bit mantissa within its range.
    if ((f & 1) != 0) {
        if (m > 0x3FFFFFFF) {
            m >>= 1;
            --f;
        } else {
            m <<= 1;
            ++f;
        }
    }
    // A zero would never reach the lower bound of the second loop below.
    if (m == 0) return {f, 0};
    // Moves by factors of four keep f even and bring m into 2^28..2^30, which is 1.0 to 4.0 in
    // Q28.
    while (m >= (int64_t{1} << 30)) {
        m >>= 2;
        f -= 2;
    }
    while (m < (int64_t{1} << 28)) {
        m <<= 2;
        f += 2;
    }
    // With m read as Q28, the value is m * 2^-28 * 2^-(f - 28), so the root keeps 28 fraction bits
    // plus half of f - 28. For 4.0, m is 2^28 and f is 26: a root of 1.0 in Q28 with 27 fraction
    // bits is 2.0.
    const uint32_t r = sqrt_q28(static_cast<uint32_t>(m));
    if (r == 0) return {0, 0};
    // r < 2^31: the root of a value below 4.0 in Q28 stays below 2.0.
    return normalized((f - 28) / 2 + 28, static_cast<int32_t>(r));
}

}  // namespace

void wma_frac_normalize(WmaFraction& f) { f = normalized(f.fracBits, f.mantissa); }

WmaFraction wma_frac_from_int(int32_t n) { return normalized(0, n); }

// The product has the sum of both fraction counts; taking the high word removes 32 and the
// doubling gives one back, hence the -31. For 1.0 * 1.0 the product 2^60 becomes 2^29 with 29
// fraction bits, then {30, 0x40000000}.
WmaFraction wma_frac_mul(WmaFraction a, WmaFraction b) {
    const int64_t product = static_cast<int64_t>(a.mantissa) * b.mantissa;
    // The high word doubled: the lowest bit of product >> 31 is dropped on purpose.
    const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(product >> 32));
    const int32_t m = static_cast<int32_t>(high << 1);
    return normalized(addBits(addBits(a.fracBits, b.fracBits), -31), m);
}

WmaFraction wma_frac_add(WmaFraction a, WmaFraction b) {
    // Both operands are brought below 2^30 first, so that their sum fits 32 bits; the halving
    // costs the lowest bit.
    if (magnitude(a.mantissa) > 0x3FFFFFFFu) {
        a.mantissa >>= 1;
        a.fracBits = addBits(a.fracBits, -1);
    }
    if (magnitude(b.mantissa) > 0x3FFFFFFFu) {
        b.mantissa >>= 1;
        b.fracBits = addBits(b.fracBits, -1);
    }
    int32_t bits;
    // The operand with more fraction bits is shifted right to the smaller count. A zero operand
    // must not set the scale, so the other one's count is then used and its mantissa stays whole.
    // For 1 + 3 the halved operands are {29, 0x20000000} and {28, 0x30000000}; the first becomes
    // 0x10000000 and the sum 0x40000000 with 28 bits is 4.
    if ((a.fracBits >= b.fracBits && b.mantissa != 0) || a.mantissa == 0) {
        const int64_t d = static_cast<int64_t>(a.fracBits) - b.fracBits;
        a.mantissa >>= d < 0 ? 0 : (d > 31 ? 31 : d);
        bits = b.fracBits;
    } else {
        const int64_t d = static_cast<int64_t>(b.fracBits) - a.fracBits;
        b.mantissa >>= d < 0 ? 0 : (d > 31 ? 31 : d);
        bits = a.fracBits;
    }
    const int32_t sum = a.mantissa + b.mantissa;  // both below 2^30 in magnitude
    if (sum == 0) return {0, 0};
    return normalized(bits, sum);
}

WmaFraction wma_frac_div(WmaFraction a, WmaFraction b) {
    if (a.mantissa == 0) return a;
    // Matches 1.0 at any scaling. The general path would change the representation and could drop
    // low bits: 1.0 / 1.0 comes out of it as {24, 0x01000000}.
    if (b.fracBits >= 0 && b.fracBits < 31 && b.mantissa == (int32_t{1} << b.fracBits)) return a;
    return quotient(a.fracBits, a.mantissa, b.fracBits, b.mantissa);
}

WmaFraction wma_frac_div_by(int32_t divisorMantissa, int32_t divisorFracBits, int32_t dividendFracBits,
                            int32_t dividendMantissa) {
    return quotient(dividendFracBits, dividendMantissa, divisorFracBits, divisorMantissa);
}

WmaFraction wma_frac_sqrt(WmaFraction a) { return rootOf(a.fracBits, a.mantissa); }

WmaFraction wma_frac_from_float(float x) {
    constexpr float kMax = 3.4028235e38f;
    constexpr float kMin = 1.1754944e-38f;
    // NaN, zero and negative inputs all become kMin, which truncates to a zero mantissa below and
    // so returns {0, 0}.
    if (std::isnan(x) || x < kMin) x = kMin;
    if (x > kMax) x = kMax;
    // 24 fraction bits suit values below 128, and each doubling of the bound gives up one bit so
    // that the scaled value stays below 2^31. For 200 the bound becomes 256 and n 23, giving 200 *
    // 2^23 = 0x64000000.
    int32_t n = 24;
    float c = 128.0f;
    while (x <= -c || x >= c) {
        --n;
        c *= 2.0f;
    }
    const float scaled = n >= 0 ? x * std::ldexp(1.0f, n) : x / std::ldexp(1.0f, -n);
    const int32_t m = static_cast<int32_t>(scaled);
    if (m == 0) return {0, 0};
    return normalized(n, m);
}

float wma_frac_to_float(WmaFraction a) {
    const float m = static_cast<float>(a.mantissa);
    const int32_t f = a.fracBits;
    if (f == 0) return m;
    if (f >= 1 && f <= 30) return m / static_cast<float>(1u << f);
    // The divisor is split because a 32-bit shift cannot reach these counts: 1048576 is 2^20, and
    // the next range takes out 2^40.
    if (f >= 31 && f <= 50) return m / (static_cast<float>(1u << (f - 20)) * 1048576.0f);
    if (f >= 51 && f <= 70) return m / (static_cast<float>(1u << (f - 40)) * 1099511627776.0f);
    if (f >= -29 && f <= -1) return m * static_cast<float>(1u << -f);
    return 0.0f;
}

WmaFraction wma_frac_rms(const int32_t* samples, int32_t count, int32_t fracBits) {
    if (count <= 0 || samples == nullptr) return {0, 0};
    // Half of the fraction bits are dropped before squaring to leave the sum headroom; each square
    // then has 2 * (fracBits - s) fraction bits.
    int32_t s = fracBits / 2;
    if (s < 0) s = 0;
    if (s > 31) s = 31;
    // Saturating: a sum that no longer fits is as loud as the format can say anyway.
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t v = samples[i] >> s;
        const int64_t sq = v * v;
        sum = sum > std::numeric_limits<int64_t>::max() - sq ? std::numeric_limits<int64_t>::max() : sum + sq;
    }
    // The scaling loop below would never end on a zero sum.
    if (sum == 0) return {0, 0};
    int32_t f = 2 * (fracBits - s);
    // Scaling the sum up before the integer division keeps precision in the mean. Samples 3 and 4
    // with no fraction bits sum to 25, which becomes 25 * 2^27 = 3355443200 with f = 27; halved,
    // that is 12.5 in the same scale.
    while (sum < 0x70000000) {
        sum <<= 1;
        ++f;
    }
    int64_t q = sum / count;
    while (q > 0x7FFFFFFF) {
        q >>= 2;
        f -= 2;
    }
    return rootOf(f, q);
}

}  // namespace codecpack::wma
