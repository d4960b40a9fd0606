// Pieces that the spectral tools' plain forms (AacQuantisation.cpp, AacStereo.cpp, AacNoise.cpp) and
// their vector forms (x86/AacSpectralX86.cpp) share.
#pragma once

#include <cmath>
#include <cstdint>

#include "AacDecoder.h"

namespace codecpack::aac {

// 2^(k/4), Q30, and 2^(-k/4), Q28, k = 0..3.
inline constexpr int32_t kPow2QuarterQ30[4] = {1073741824, 1276901417, 1518500250, 1805811301};
inline constexpr int32_t kPow2MinusQuarterQ28[4] = {268435456, 225726413, 189812531, 159612677};

// T[k] = round(2048 * k^(4/3)) for k = 0..1023; T[1024] as the interpolation end point.
struct InverseQuantTable {
    int32_t t[1025];
    InverseQuantTable() {
        for (int k = 0; k < 1024; ++k)
            t[k] = static_cast<int32_t>(std::lround(2048.0 * std::pow(k, 4.0 / 3.0)));
        t[1024] = 21137919;
    }
};

const InverseQuantTable& iqTable();

// dequantise of the magnitudes 0..15 for the scale factors whose shift leaves room for all of them
// (s = (sf >> 2) - 31 up to 13: T[15] << 13 < 2^31), one 64-byte row per scale factor: a band's row
// fits two vector registers, and a value is a lookup and a sign.
inline constexpr int32_t kSmallMagnitudeScales = 4 * (31 + 13) + 4;
struct SmallMagnitudes {
    alignas(64) int32_t v[kSmallMagnitudeScales][16];
    SmallMagnitudes();
};
const SmallMagnitudes& smallMagnitudes();

// One coefficient dequantised: |q|^(4/3) (interpolated above 1023) scaled by 2^(sf/4) as the stage
// does, with the sign of q; `overflow` set when the value does not fit.
int32_t dequantise(int32_t q, int32_t sf, bool* overflow);
// dequantise over `width` values of one band.
void dequantiseBand(int32_t* x, int32_t width, int32_t sf, bool* overflow);

inline int32_t* coefficients(AacDecoder* d, int32_t j) { return d->spectral + 1024 * j; }

// Whether element channel j's coefficients are needed: it is selected, or it shares a window with
// a selected partner (M/S and intensity bands are rebuilt from both).
bool aac_coefficients_needed(const AacDecoder* d, int32_t j, int32_t channels);

// One step of the noise generator, and its value: the state read as signed, shifted right by 16.
inline constexpr uint32_t kNoiseA = 1664525u;
inline constexpr uint32_t kNoiseC = 1013904223u;

// The generator's map s -> a s + c applied k times: the powers of the map are maps of the same form
// (composing it with itself gives a^2 s + (a c + c)) and commute, so k's binary digits select them.
struct NoiseJump {
    uint32_t a = 1;
    uint32_t c = 0;
    static NoiseJump of(uint32_t k) {
        NoiseJump r, p{kNoiseA, kNoiseC};
        for (; k != 0; k >>= 1) {
            if ((k & 1) != 0) r = NoiseJump{p.a * r.a, p.a * r.c + p.c};
            p = NoiseJump{p.a * p.a, p.a * p.c + p.c};
        }
        return r;
    }
    uint32_t apply(uint32_t s) const { return a * s + c; }
};

// Square root of a 64-bit value, rounded down.
uint64_t isqrt64(uint64_t v);

// Noise band values v scaled to v * 32 * 2^(nrg/4) / sqrt(sum v^2).
void scaleNoise(int32_t* x, int32_t width, int32_t nrg, uint64_t sumSquares);

}  // namespace codecpack::aac
