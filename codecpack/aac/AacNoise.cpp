// Perceptual noise substitution: bands coded as noise get values from the decoder's generator,
// scaled to the band's coded energy, through the handle's kernels.
#include <cmath>
#include <cstring>

#include "AacBands.h"
#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSpectralTools.h"
#include "fixed_point.h"

namespace codecpack::aac {

uint64_t isqrt64(uint64_t v) {
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

void scaleNoise(int32_t* x, int32_t width, int32_t nrg, uint64_t sumSquares) {
    const uint64_t root = isqrt64(sumSquares << 16);  // sqrt(S) * 256
    if (root == 0) return;
    const int32_t a = static_cast<int32_t>(sar32(nrg, 2));
    const int32_t t = kPow2QuarterQ30[nrg & 3];
    // value = v * t * 2^(a + 5 + 8 - 30) / root, kept in 128 bits with 40 extra fraction bits.
    const int32_t e = a + 5 + 8 - 30 - 40;
    // The quotient |v| t 2^40 / root without a division per value: with t 2^40 = g root + h it is
    // |v| g + |v| h / root, and the last term comes from a reciprocal, corrected to the exact floor.
    // Since root >= 256 |v| (the band's values are in its sum), the quotient is below t 2^32.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(static_cast<uint32_t>(t)) << 40;
    const uint64_t g = static_cast<uint64_t>(scaled / root);
    const uint64_t h = static_cast<uint64_t>(scaled % root);
    const uint64_t reciprocal = ~uint64_t{0} / root;
    for (int32_t i = 0; i < width; ++i) {
        const uint32_t m = magnitude(x[i]);
        uint64_t mag = 0;
        if (m <= 32768) {
            const uint64_t y = m * h;
            uint64_t f = static_cast<uint64_t>((static_cast<unsigned __int128>(y) * reciprocal) >> 64);
            while ((f + 1) * root <= y) ++f;
            mag = m * g + f;
        } else {
            mag = static_cast<uint64_t>((static_cast<unsigned __int128>(m) * static_cast<uint32_t>(t) << 40) /
                                        root);
        }
        // The signed quotient shifted right by -e, rounding down: for -mag that is -((mag - 1) >> -e) - 1.
        const bool negative = x[i] < 0 && mag != 0;
        int64_t v = 0;
        if (e >= 0) {
            v = mag == 0 ? 0 : (negative ? INT32_MIN : INT32_MAX);
        } else if (-e >= 64) {
            v = negative ? -1 : 0;
        } else {
            v = negative ? -static_cast<int64_t>((mag - 1) >> -e) - 1 : static_cast<int64_t>(mag >> -e);
        }
        x[i] = sat32(v);
    }
}

void generateNoisePlain(uint32_t* state, int32_t* x, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        *state = *state * kNoiseA + kNoiseC;
        x[i] = sar32(static_cast<int32_t>(*state), 16);
    }
}

namespace {

// Energy E = sum of (v^2 >> 8) of the band (32-bit, wrapping) and the sum of squares.
uint32_t noiseEnergy(const int32_t* x, int32_t width, uint64_t* sumSquares) {
    uint32_t energy = 0;
    uint64_t sum = 0;
    for (int32_t i = 0; i < width; ++i) {
        const uint64_t sq = static_cast<uint64_t>(static_cast<int64_t>(x[i]) * x[i]);
        energy += static_cast<uint32_t>(sq >> 8);
        sum += sq;
    }
    *sumSquares = sum;
    return energy;
}

}  // namespace

// The band's energy; when it is not zero the band is scaled (scaleNoise).
uint32_t substituteNoisePlain(int32_t* x, int32_t width, int32_t nrg) {
    uint64_t sumSquares = 0;
    const uint32_t energy = noiseEnergy(x, width, &sumSquares);
    if (energy != 0) scaleNoise(x, width, nrg, sumSquares);
    return energy;
}

void aac_noise_substitution(AacDecoder* d, int32_t channels) {
    const AacKernels& k = *d->kernels;
    const bool pair = channels == 2;
    for (int32_t j = 0; j < channels; ++j) {
        if (!d->noise_flag[j] || !aac_coefficients_needed(d, j, channels)) continue;
        AacChannelInfo& ch = d->ch[j];
        int32_t* x = coefficients(d, j);
        bool stopped = false;
        aac_for_each_band(
            d, ch.ics, [&](int32_t g, int32_t, int32_t sfb, int32_t band, int32_t start, int32_t width) {
                if (stopped || ch.sect_cb[band] != 13) return;
                if (sfb < 40) {
                    d->ch[0].ltp.long_used[sfb] = 0;
                    if (pair) d->ch[1].ltp.long_used[sfb] = 0;
                }
                if (sfb < 41) ch.ics.prediction_used[sfb] = 0;
                const bool correlated =
                    j == 1 && d->ch[0].sect_cb[band] == 13 &&
                    (d->ms_mask_present == 2 || (d->ms_mask_present == 1 && d->ms_used[g][sfb]));
                if (!correlated) {
                    k.generateNoise(&d->noise_state, x + start, width);
                    if (j == 0 && pair && d->ch[1].sect_cb[band] == 13) {
                        std::memcpy(coefficients(d, 1) + start, x + start,
                                    sizeof(int32_t) * static_cast<size_t>(width));
                    }
                }
                const int32_t nrg = ch.scalefactor[band];
                const uint32_t energy = k.substituteNoise(x + start, width, nrg);
                // A band without energy ends noise substitution for the rest of the element.
                if (energy == 0) stopped = true;
            });
        if (stopped) return;
    }
}

}  // namespace codecpack::aac
