// Channel-extension fixed-point arithmetic: tables built by formula once per process, and the band
// coefficient computation with its normalisation rules.
#include "WmaChexMath.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "WmaExt.h"

namespace codecpack::wma {
namespace {

// Converts band parameters into gains, mix factors and energies, nearly all in Q22, where 1.0 is
// 4194304. wma_chex_band_coefs is the centre: it takes a level ratio, a correlation and an angle,
// and uses the cosine and root helpers to normalise the result. The other functions supply or
// adjust its parameters: index and level to gain, gains back to parameters, and interpolation
// between two sets. wma_chex_energy_limit stands apart and yields a factor of at most 1.0 from two
// energies. The lookup tables are constant once built.
__extension__ using Int128 = __int128;

constexpr int64_t kOne = kChexOne;

struct LevelTables {
    std::array<int32_t, 217> halfDb{};   // 2^22 10^(i/40), i = -108..108
    std::array<int32_t, 35> coarseDb{};  // 2^22 10^(5i/33), i = -17..17
    std::array<int32_t, 65> cosine{};    // 32768 cos(k pi/128)
};

const LevelTables& levelTables() {
    // A function-local static is initialised once even when several threads arrive together, and
    // later calls just read it.
    static const LevelTables tables = [] {
        LevelTables t;
        for (int i = -108; i <= 108; ++i)
            t.halfDb[static_cast<size_t>(i + 108)] =
                static_cast<int32_t>(std::lround(std::ldexp(std::pow(10.0, i / 40.0), 22)));
        for (int i = -17; i <= 17; ++i)
            t.coarseDb[static_cast<size_t>(i + 17)] =
                static_cast<int32_t>(std::lround(std::ldexp(std::pow(10.0, 5.0 * i / 33.0), 22)));
        for (int k = 0; k <= 64; ++k)
            t.cosine[static_cast<size_t>(k)] =
                static_cast<int32_t>(std::lround(32768.0 * std::cos(k * M_PI / 128.0)));
        return t;
    }();
    return tables;
}

int32_t clampGain(int64_t g) {
    return static_cast<int32_t>(std::clamp<int64_t>(g, kChexGainMin, kChexGainMax));
}

// mixGain / sqrt(sum), the normalisation used while the phase term stays small.
int64_t gainOverRoot(int32_t mixGain, int64_t sum) {
    // The integer root of a Q22 value has 11 fraction bits, and the shift by 11 restores Q22: 4.0
    // is 2^24, its root 2^12, shifted 2^23, which is 2.0. The low 11 bits of such a root are zero.
    const int64_t root = static_cast<int64_t>(wma_isqrt64(static_cast<uint64_t>(std::max<int64_t>(0, sum))))
                         << 11;
    return root == 0 ? 0 : (static_cast<int64_t>(mixGain) << 22) / root;
}

// Sine from cosine: b = 0.6 gives about 0.8. A magnitude above 1 is held to a root of 0 instead of
// reaching the unsigned root as a negative number.
int64_t rootOfOneMinusSquare(int32_t b) {
    const int64_t v = std::max<int64_t>(0, kOne - ((static_cast<int64_t>(b) * b) >> 22));
    return static_cast<int64_t>(wma_isqrt32(static_cast<uint32_t>(v))) << 11;
}

// A zero divisor yields 0, so a degenerate band loses that term instead of trapping.
int64_t quotient(int64_t num, int64_t den) { return den == 0 ? 0 : num / den; }

int32_t low32(int64_t v) { return static_cast<int32_t>(v); }

// Coefficient words that do not fit Q22 in 32 bits saturate rather than wrap, so an extreme band
// keeps the sign and order of magnitude of its gain and energy.
int32_t sat32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
int64_t sat32(Int128 v) { return static_cast<int64_t>(std::clamp<Int128>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int32_t wma_db_index_gain(int32_t resolution, int32_t index) {
    const LevelTables& t = levelTables();
    if (resolution <= 0) {
        const int32_t i = std::clamp(index, -17, 17);
        return clampGain(t.coarseDb[static_cast<size_t>(i + 17)]);
    }
    const int32_t shift = 3 - std::min(resolution, 3);
    // The inner clamp keeps the multiplication from overflowing, the outer one keeps the product
    // inside the table. Resolution 1 steps by four entries, so index 10 reads the entry for i =
    // 40, a gain of 10.0 before clampGain.
    const int32_t i = std::clamp(std::clamp(index, -108, 108) * (1 << shift), -108, 108);
    return clampGain(t.halfDb[static_cast<size_t>(i + 108)]);
}

// Ten to the power of v, with v and the result in Q22: v = 1.0 stands for a gain of 10.0 before
// the bounds.
int32_t wma_chex_level_gain(int32_t v) {
    const float power = std::pow(10.0f, static_cast<float>(v) * (1.0f / 4194304.0f)) * 4194304.0f;
    // Clamped while still a float: the conversion of a power beyond the int range is undefined.
    const float bounded =
        std::clamp(power, static_cast<float>(kChexGainMin), static_cast<float>(kChexGainMax));
    return clampGain(static_cast<int64_t>(bounded));
}

const int32_t* wma_chex_cos_table() { return levelTables().cosine.data(); }

int32_t wma_chex_cos(int32_t angle) {
    if (angle == 0) return kChexOne;
    // The remainder takes the sign of the angle, so both corrections are needed to reach -pi..pi.
    // Callers may pass angles beyond one turn.
    int64_t c = angle % kChexTwoPi;
    if (c > kChexPi) c -= kChexTwoPi;
    if (c < -kChexPi) c += kChexTwoPi;
    // Maps the angle to a scale where 0x400000 is a quarter turn; the sign can go because cosine
    // is even. An angle of 1.0 becomes 2670208, so k = 40 and m = 48768, and interpolation gives
    // about 0.540.
    int64_t h = std::llabs((((c + 64) >> 7) * 20861) >> 8);
    // The scale 20861/2^15 is a little above 2/pi, so angles near +-pi land past the fold point.
    h = std::clamp<int64_t>(h, 0, 0x800000);
    int64_t sign = 1;
    if (h > 0x400000) {
        h = 0x800000 - h;
        sign = -1;
    }
    const int32_t* table = wma_chex_cos_table();
    const int64_t k = h >> 16;
    const int64_t m = h & 0xFFFF;
    // Besides saving work, this keeps k = 64, which occurs only with m = 0, from reading past the
    // last table entry.
    if (m == 0) return low32(sign * (static_cast<int64_t>(table[k]) << 7));
    return low32(sign * ((table[k] * (0x10000 - m) + table[k + 1] * m) >> 9));
}

void wma_chex_band_coefs(int32_t a, int32_t b, int32_t c, const ChexCoefInputs& in, int32_t* out) {
    std::fill(out, out + kChexCoefWords, 0);
    // Ratio 1 with correlation -1: the channels cancel and every divisor below is zero.
    if (a == kChexOne && b == -kChexOne) return;
    const int64_t s = rootOfOneMinusSquare(b);
    // With equal levels and no angle the general formulas reduce to unit gains and a mix of s / (1
    // + b): b = 0.6 gives 0.8 / 1.6 = 0.5, with opposite signs for the two channels.
    if (a == kChexOne && c == 0 && in.codedFlag != 0 && in.phaseFlagNot == 0) {
        const int32_t mix = low32(quotient(s << 22, static_cast<int64_t>(b) + kOne));
        out[kChexGainFirst] = kChexOne;
        out[kChexGainOther] = kChexOne;
        out[kChexMixFirst] = mix;
        out[kChexMixOther] = -mix;
        out[kChexEnergyFirst] = kChexOne;
        out[kChexEnergyOther] = kChexOne;
        return;
    }
    // The reciprocal of a in Q22: 2.0 gives 0.5. The sum below equals x1 + x2.
    const int64_t r = quotient(int64_t{1} << 44, a);
    int64_t x1 = static_cast<int64_t>(a) + b;
    int64_t x2 = r + b;
    const int64_t cosC = c != 0 ? wma_chex_cos(c) : kOne;
    const int64_t sum = a + r + 2 * static_cast<int64_t>(b);
    int64_t f = kOne;
    const bool normalised = in.phaseFlagNot == 0 || in.phaseFlagNot == 1;
    if (in.phaseFlagNot == 0) {
        int64_t bc = (static_cast<int64_t>(b) * cosC) >> 22;
        if (in.codedFlag == 0) bc = -bc;
        const int64_t d = a + r + 2 * bc;
        // Above the limit the factor is 2 / sqrt(d * sum). For a = 2.0, b = 0.5, c = 0 and a set
        // codedFlag, d and sum are both 3.5 and f is about 0.571, which makes the gains about 1.43
        // and 0.57, adding up to 2. At or below the limit that quotient would grow without useful
        // bound, so mixGain sets the scale.
        if (d > in.mode0Limit) {
            const int64_t p = static_cast<int64_t>((static_cast<Int128>(d) * sum) >> 22);
            const int64_t root =
                static_cast<int64_t>(wma_isqrt64(static_cast<uint64_t>(std::max<int64_t>(p, 0)))) << 11;
            f = p <= 0 ? 0 : quotient(int64_t{1} << 45, root);
        } else {
            f = gainOverRoot(in.mixGain, sum);
        }
    } else if (in.phaseFlagNot == 1) {
        const int64_t d = a + r;
        if (d <= in.mode1Limit) {
            f = gainOverRoot(in.mixGain, sum);
        } else if (d >= 0xC800000) {
            f = quotient(0x16A09E400000LL, d + b);  // about sqrt(2) 2^44
        } else {
            const int64_t p = static_cast<int64_t>((static_cast<Int128>(d) * sum) >> 22);
            const int64_t q = p > 0 ? (int64_t{1} << 45) / p : 0;
            f = static_cast<int64_t>(wma_isqrt64(static_cast<uint64_t>(q))) << 11;
        }
    }
    // The mix factors divide by x1 and x2 before normalisation, so these two lines must stay ahead
    // of the scaling. In the example above s is about 0.866, giving 0.346 and -0.866.
    out[kChexMixFirst] = sat32(quotient(s << 22, x1));
    out[kChexMixOther] = sat32(quotient(-s * (int64_t{1} << 22), x2));
    if (normalised) {
        // The product may need more than 64 bits, hence Int128. Saturating to 32 bits also keeps
        // the squares for the energies within 64 bits.
        x1 = sat32((static_cast<Int128>(x1) * f) >> 22);
        x2 = sat32((static_cast<Int128>(x2) * f) >> 22);
    } else {
        x1 = sat32(x1);
        x2 = sat32(x2);
    }
    out[kChexEnergyFirst] = sat32((x1 * x1) >> 22);
    out[kChexEnergyOther] = sat32((x2 * x2) >> 22);
    // Turns both gains over together; the energies are squares and the mix factors keep their
    // signs.
    if (static_cast<int64_t>(a) + (in.codedFlag != 0 ? b : -static_cast<int64_t>(b)) < 0) {
        x1 = -x1;
        x2 = -x2;
    }
    out[kChexGainFirst] = low32(x1);
    out[kChexGainOther] = low32(x2);
}

// Rebuilds ratio, magnitude and angle from two gains and an imaginary part. The real part x solves
// e^2 + g^2 + 2egx = 4, so gains of 1.0 and 1.0 with phase 0 give x = 1, magnitude 1 and angle 0;
// with codedFlag 0 the angle is pi.
void wma_chex_gains_to_params(int32_t gainA1, int32_t gainA2, int32_t phase, int32_t codedFlag, int32_t* a,
                              int32_t* b, int32_t* c) {
    const float e = static_cast<float>(gainA1) * (1.0f / 4194304.0f);
    const float g = static_cast<float>(gainA2) * (1.0f / 4194304.0f);
    if (gainA2 == 0) {
        *a = kChexOne;
    } else {
        const float ratio = std::clamp(e / g, 0.0019721985f, 507.0f);
        *a = static_cast<int32_t>(ratio * 4194304.0f);
    }
    float x = 1.0f;
    // Guards the division: if either gain is zero, x keeps its default of 1, which codedFlag can
    // still negate.
    if (gainA1 != 0 && gainA2 != 0) x = (4.0f - e * e - g * g) / (2.0f * e * g);
    if (codedFlag == 0) x = -x;
    const float y = static_cast<float>(phase) * (1.0f / 4194304.0f);
    const float magnitude = std::min(1.0f, std::sqrt(x * x + y * y));
    *b = static_cast<int32_t>(magnitude * 4194304.0f);
    *c = static_cast<int32_t>(std::atan2(y, x) * 4194304.0f);
}

int32_t wma_chex_interp_weight(int32_t num, int32_t den) {
    // The denominator counts tiles since the previous set; none (or a reset count) means the new set
    // applies in full.
    if (den <= 0) return kChexOne;
    // One tile into a span of four gives 0.25, stored as 1048576.
    return low32((static_cast<int64_t>(num) << 22) / den);
}

// A weight of 1.0 returns the target exactly. The difference is taken in 64 bits because two
// 32-bit values can lie further apart than 32 bits hold.
int32_t wma_chex_interpolate(int32_t start, int32_t target, int32_t w) {
    return low32(start + (((static_cast<int64_t>(target) - start) * w) >> 22));
}

// Adds a turn to the lower angle when the two are more than pi apart, so interpolation takes the
// short way round: -3.0 and 3.0 become about 3.28 and 3.0. The result may exceed pi, which
// wma_chex_cos folds back.
void wma_chex_unwrap_phase(int32_t* start, int32_t* target) {
    int64_t s = *start;
    int64_t t = *target;
    if (t - s > kChexPi) s += kChexTwoPi;
    if (s - t > kChexPi) t += kChexTwoPi;
    *start = low32(s);
    *target = low32(t);
}

int32_t wma_chex_energy_limit(int64_t coded, int64_t decorrelated, int32_t energyScale, int32_t energyTerm) {
    int64_t ex = coded;
    int64_t ed = decorrelated;
    // Both energies shrink by the same factor of 16, so their ratio survives apart from the bits
    // dropped.
    while (ex > (int64_t{1} << 32)) {
        ex >>= 4;
        ed >>= 4;
    }
    Int128 t = ((((static_cast<Int128>(ex) * energyScale) >> 22)) * energyTerm) >> 22;
    // Below 2^31 the shift of t by 22 fits 64 bits.
    while (t > 0x7FFFFFFF || ed > 0x7FFFFFFF) {
        t >>= 4;
        ed >>= 4;
    }
    // The signal is only ever attenuated, and a zero ed never reaches the division. With ed four
    // times t, q is 0.25 and the factor is 0.5.
    if (ed <= t || ed <= 0 || t < 0) return kChexOne;
    const int64_t q = (static_cast<int64_t>(t) << 22) / ed;
    return static_cast<int32_t>(wma_isqrt32(static_cast<uint32_t>(q)) << 11);
}

}  // namespace codecpack::wma
