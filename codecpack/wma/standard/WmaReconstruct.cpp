// Spectral reconstruction of versions 1 and 2: levels to coefficients by exponent band or LPC
// envelope, the noise substitution with the version's own generator, and sum/difference stereo.
#include "WmaReconstruct.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBandLayout.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaGain.h"
#include "WmaKernels.h"
#include "WmaStandardState.h"
#include "WmaStdCoefficients.h"
#include "fixed_point.h"

namespace codecpack::wma {
namespace {

__extension__ using Int128 = __int128;

// value * 2^-shift on a 128-bit product, saturated to 32 bits (arithmetic shift; a negative shift
// moves left).
int32_t narrow(Int128 v, int32_t shift) {
    if (shift > 120) return v < 0 ? -1 : 0;
    if (shift >= 0) {
        v = v >> shift;  // arithmetic on the signed 128-bit type
    } else {
        // Saturated first, so the product stays inside 128 bits: a value past 32 bits saturates to the same
        // end either way.
        const int32_t left = std::min(-shift, 60);
        v = std::clamp<Int128>(v, INT32_MIN, INT32_MAX) * (static_cast<Int128>(1) << left);
    }
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// x (with `xBits` fraction bits) times a gain, as a coefficient with 5 fraction bits.
int32_t scaled(Int128 x, int32_t xBits, WmaFraction gain) {
    return narrow(x * gain.mantissa, xBits + gain.fracBits - 5);
}
// The same for a product that 64 bits hold exactly (a shift past 63 leaves the sign, as above).
inline int32_t narrow64(int64_t product, int32_t shift) {
    if (shift >= 0) return sat32(sar64(product, shift));
    return narrow(product, shift);
}
inline int32_t scaledNoise(int32_t n, int32_t bits, WmaFraction gain) {
    return narrow64(static_cast<int64_t>(n) * gain.mantissa, bits + gain.fracBits - 5);
}
// Levels placed with their band's scale (f, m): 2 * high32((v << 16) * m), then shifted by f - 20
// (left when f < 20): each level times the scale with 5 fraction bits. high32((v << 16) m) is
// (v m) >> 16 on the exact product, so no level can overflow it; for f > 20 the doubling and the
// shift join into one right shift of v m by f - 5, otherwise into a left shift by 21 - f.
void placeLevels(const WmaAudioObject& audio, int32_t* x, const int32_t* v, int32_t count, WmaFraction gain) {
    const int32_t f = gain.fracBits - 20;
    const int32_t right = f >= 1 ? std::min(15 + f, 63) : 16;
    const int32_t left = f >= 1 ? 0 : 1 + std::min(-f, 30);
    if (audio.kernels != nullptr) {
        audio.kernels->scaleWords(x, v, count, gain.mantissa, right, left);
    } else {
        wma_scale_words_plain(x, v, count, gain.mantissa, right, left);
    }
}

// The generator's samples drawn in blocks through the decoder's kernel, exactly `total` of them over a
// pass, so that the generator's state after the pass is the one drawing them one by one leaves.
class NoiseSource {
public:
    NoiseSource(WmaAudioObject& audio, int32_t total)
        : audio_(audio), noise_(wma_standard_state(audio)), remaining_(std::max(total, 0)) {}
    int32_t next() {
        if (at_ == end_) refill();
        return block_[at_++];
    }
    // Up to `wanted` (at least 1) samples in a row: their count, and *values pointing at them.
    int32_t take(const int32_t** values, int32_t wanted) {
        if (at_ == end_) refill();
        const int32_t n = std::min(wanted, end_ - at_);
        *values = block_ + at_;
        at_ += n;
        return n;
    }

private:
    void refill() {
        const int32_t n = std::max(1, std::min(remaining_, kBlock));
        if (audio_.kernels != nullptr) {
            audio_.kernels->noiseBlock(&noise_.noiseLcgState, &noise_.noisePrevious, block_, n);
        } else {
            wma_noise_block_plain(&noise_.noiseLcgState, &noise_.noisePrevious, block_, n);
        }
        remaining_ -= n;
        at_ = 0;
        end_ = n;
    }
    static constexpr int32_t kBlock = 256;
    WmaAudioObject& audio_;
    WmaStandardState& noise_;
    int32_t remaining_;
    int32_t block_[kBlock];
    int32_t at_ = 0;
    int32_t end_ = 0;
};

constexpr int32_t kNoiseBits = 29;

// Bins [from, to) of x filled with noise samples times a gain, as coefficients with 5 fraction bits:
// in runs through the decoder's scaling kernel when the shift is a right shift, else one by one.
void scaleNoiseRun(const WmaAudioObject& audio, NoiseSource& draws, int32_t* x, int32_t from, int32_t to,
                   WmaFraction gain) {
    const int32_t shift = kNoiseBits + gain.fracBits - 5;
    while (from < to) {
        const int32_t* n = nullptr;
        const int32_t count = draws.take(&n, to - from);
        if (shift >= 0 && audio.kernels != nullptr) {
            audio.kernels->scaleWords(x + from, n, count, gain.mantissa, std::min(shift, 63), 0);
        } else {
            for (int32_t k = 0; k < count; ++k) x[from + k] = scaledNoise(n[k], kNoiseBits, gain);
        }
        from += count;
    }
}

constexpr int64_t kDither032 = 1374389535;  // 0.32 * 2^32
constexpr int64_t kDither016 = 687194767;   // 0.16 * 2^32

// A coded level with its dither: level + factor * n * 2^-32, with 32 fraction bits.
Int128 dithered(int32_t level, int32_t n, int64_t factor) {
    return static_cast<Int128>(level) * (static_cast<Int128>(1) << 32) +
           ((static_cast<Int128>(n) * factor) >> 32);
}
// A dithered level times a gain as a coefficient with 5 fraction bits. A zero level leaves the
// dither alone (below 2^30), whose product 64 bits hold.
inline int32_t scaledDithered(int32_t level, int32_t n, int64_t factor, WmaFraction gain) {
    if (level != 0) return scaled(dithered(level, n, factor), 32, gain);
    return narrow64(sar64(static_cast<int64_t>(n) * factor, 32) * gain.mantissa, 32 + gain.fracBits - 5);
}

// Coded bins: levels with their dither times a gain (scaledDithered), in runs through the decoder's
// kernel when the gain's shift allows the 64-bit form (wma_dither_words_plain), else one by one.
void ditherRun(const WmaAudioObject& audio, NoiseSource& draws, int32_t* x, const int32_t* levels,
               int32_t count, int64_t factor, WmaFraction gain) {
    const int32_t shift = 32 + gain.fracBits - 5;
    while (count > 0) {
        const int32_t* n = nullptr;
        const int32_t taken = draws.take(&n, count);
        if (shift >= 32 && audio.kernels != nullptr) {
            audio.kernels->ditherWords(x, levels, n, taken, static_cast<int32_t>(factor), gain.mantissa,
                                       std::min(shift - 32, 63));
        } else {
            for (int32_t k = 0; k < taken; ++k) x[k] = scaledDithered(levels[k], n[k], factor, gain);
        }
        x += taken;
        levels += taken;
        count -= taken;
    }
}

// floor(weight 2^31 / largest), capped to 32 bits: below the cap a quotient from the divisor's
// reciprocal (1 / largest in double precision) is within one of the exact one, and the remainder
// settles it.
inline uint32_t weightRatio(uint32_t weight, uint32_t largest, double reciprocal) {
    const uint64_t dividend = static_cast<uint64_t>(weight) << 31;
    const double estimate = static_cast<double>(dividend) * reciprocal;
    if (estimate >= 4294967296.0) return 0xFFFFFFFFu;
    uint64_t quotient = static_cast<uint64_t>(estimate);
    const int64_t rest = static_cast<int64_t>(dividend - quotient * largest);
    if (rest < 0) {
        quotient -= 1;
    } else if (rest >= static_cast<int64_t>(largest)) {
        quotient += 1;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(quotient, 0xFFFFFFFFu));
}

void reconstructZero(int32_t* x, int32_t from, int32_t to) {
    if (x != nullptr && to > from) std::memset(x + from, 0, sizeof(int32_t) * static_cast<size_t>(to - from));
}

// The exponent layout of the current exponents and the map of a current bin to it.
struct ExponentMap {
    const int32_t* edges = nullptr;
    int32_t count = 0;
    int64_t num = 1;  // bin x of the subframe is bin x * num / den of the exponent layout
    int64_t den = 1;
    bool valid = false;

    ExponentMap(const WmaAudioObject& audio, const WmaChannelState& channel) {
        const int32_t s = audio.exponentBlockSize;
        const int32_t l = channel.subframeSize;
        if (s <= 0 || l <= 0 || audio.frameSize <= 0) return;
        const int32_t level = wma_bit_length(static_cast<uint32_t>(audio.frameSize / s));
        if (level < 0 || level >= audio.sizeLevelCount) return;
        edges = audio.levelBandEdges.data() + static_cast<size_t>(level) * kWmaMaxBandEdges;
        count = std::min(audio.levelBandCounts.data()[level], kWmaMaxBands);
        num = s;
        den = l;
        valid = count > 0;
    }
    // The band holding bin x, from band t on.
    int32_t bandOf(int32_t x, int32_t t) const {
        const int64_t mapped = static_cast<int64_t>(x) * num / den;
        while (t + 1 < count && mapped >= edges[t + 1]) ++t;
        return t;
    }
    // The first bin past band t: bin x maps to floor(x num / den), which reaches edge E from
    // ceil(E den / num) on. The last band never ends.
    int32_t bandEnd(int32_t t) const {
        if (t + 1 >= count) return INT32_MAX;
        return static_cast<int32_t>(
            std::min<int64_t>((static_cast<int64_t>(edges[t + 1]) * den + num - 1) / num, INT32_MAX));
    }
};

// Walks the exponent bands along ascending bins, finding each band once instead of mapping every bin,
// with the gain of the current band kept until the band (or what it is made from) changes.
class BandCursor {
public:
    BandCursor(const ExponentMap& map, int32_t first) : map_(map), band_(map.bandOf(first, 0)) {
        end_ = map.bandEnd(band_);
    }
    // Moves to the band holding bin i (i never smaller than before); true when the band changed.
    bool moveTo(int32_t i) {
        if (i < end_) return false;
        band_ = map_.bandOf(i, band_);
        end_ = map_.bandEnd(band_);
        return true;
    }
    int32_t band() const { return band_; }
    int32_t end() const { return end_; }

private:
    const ExponentMap& map_;
    int32_t band_;
    int32_t end_;
};

// 10^(-(max - exponent)/16) without the step, from the band-gain words.
WmaFraction relativeGain(const WmaChannelState& channel, int32_t band) {
    const int32_t d = std::clamp(channel.maxScaleFactor - channel.scaleFactors[band], 0, 71);
    return WmaFraction{28 + (d >> 2), static_cast<int32_t>(wma_band_gain_word(d))};
}

WmaFraction withStep(const WmaAudioObject& audio, WmaFraction g) {
    return wma_frac_mul(g, audio.quantStepGain);
}

// Walks the bands from `from` up to `high`: a noise-substituted band goes to `noise(start, end, gain)`
// with the gain of its power and band gain (the noise bands' values come in band order), any other
// band to `coded(start, end)`. Returns where the bands ended, `high` unless they end below it.
template <typename Noise, typename Coded>
int32_t walkNoiseBands(const WmaAudioObject& audio, const WmaChannelState& channel, int32_t from,
                       int32_t high, Noise noise, Coded coded) {
    int32_t band = 0;
    while (band + 1 < audio.bandCount && audio.bandEdges[band + 1] <= from) ++band;
    int32_t noiseIndex = 0;
    const int32_t noiseBands = channel.noiseBandFlags != nullptr ? channel.noiseBandFlags[0] : 0;
    int32_t i = from;
    for (; band < audio.bandCount && i < high; ++band) {
        const int32_t bandEnd = std::min<int32_t>(audio.bandEdges[band + 1], high);
        if (bandEnd <= i) continue;
        const bool isNoise = noiseIndex < noiseBands && band > 0 && band >= audio.firstNoiseBand &&
                             channel.noiseBandFlags[band] == 1;
        if (isNoise) {
            const WmaFraction gain = wma_frac_mul(wma_db_to_fraction(channel.noiseBandPowers[noiseIndex], 0),
                                                  channel.bandGains[noiseIndex]);
            ++noiseIndex;
            noise(i, bandEnd, gain);
        } else {
            coded(i, bandEnd);
        }
        i = bandEnd;
    }
    return i;
}

}  // namespace

int32_t wma_noise_next(WmaStandardState& noise) {
    noise.noiseLcgState = noise.noiseLcgState * 1664525u + 1013904223u;
    const int32_t s = static_cast<int32_t>(noise.noiseLcgState);
    const int32_t v = sar32(s, 2) + sar32(s, 4);
    const int32_t n = v - noise.noisePrevious;
    noise.noisePrevious = v;
    return n;
}

void wma_lpc_weighted_plain(int32_t* out, const int32_t* values, const uint32_t* weights, int32_t count,
                            uint32_t largest, int32_t mantissa, int32_t shift) {
    const double reciprocal = 1.0 / static_cast<double>(largest);
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t r = weightRatio(weights[k], largest, reciprocal);
        out[k] = narrow(static_cast<Int128>(static_cast<int64_t>(values[k]) * mantissa) * r, shift);
    }
}

void wma_lpc_dithered_plain(int32_t* out, const int32_t* levels, const int32_t* noise,
                            const uint32_t* weights, int32_t count, uint32_t largest, int32_t factor,
                            int32_t mantissa, int32_t shift) {
    const double reciprocal = 1.0 / static_cast<double>(largest);
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t r = weightRatio(weights[k], largest, reciprocal);
        out[k] = narrow(dithered(levels[k], noise[k], factor) * mantissa * static_cast<Int128>(r), shift);
    }
}

void wma_scale_words_plain(int32_t* out, const int32_t* in, int32_t count, int32_t mantissa, int32_t right,
                           int32_t left) {
    for (int32_t k = 0; k < count; ++k)
        out[k] = sat32(shl64(sar64(static_cast<int64_t>(in[k]) * mantissa, right), left));
}

void wma_dither_words_plain(int32_t* out, const int32_t* levels, const int32_t* noise, int32_t count,
                            int32_t factor, int32_t mantissa, int32_t shift) {
    for (int32_t k = 0; k < count; ++k) {
        const int64_t dither = sar64(static_cast<int64_t>(noise[k]) * factor, 32);
        const int64_t sum = static_cast<int64_t>(levels[k]) * mantissa + sar64(dither * mantissa, 32);
        out[k] = sat32(sar64(sum, shift));
    }
}

void wma_noise_block_plain(uint32_t* state, int32_t* previous, int32_t* out, int32_t count) {
    uint32_t lcg = *state;
    int32_t prev = *previous;
    for (int32_t k = 0; k < count; ++k) {
        lcg = lcg * 1664525u + 1013904223u;
        const int32_t s = static_cast<int32_t>(lcg);
        const int32_t v = sar32(s, 2) + sar32(s, 4);
        out[k] = v - prev;
        prev = v;
    }
    *state = lcg;
    *previous = prev;
}

int32_t wma_std_band_coefficients(WmaAudioObject&, WmaDecoderContext& context, WmaChannelState& channel) {
    return wma_std_channel_coefs(context, channel, channel.codedCount);
}

int32_t wma_std_band_start(const WmaAudioObject&) { return 0; }

int32_t wma_std_scale_levels(WmaAudioObject& audio, WmaChannelState& channel) {
    const ExponentMap map(audio, channel);
    if (!map.valid || channel.subframeSize <= 0) return kWmaBadData;
    int32_t* x = channel.coefficients;
    const int32_t* q = channel.coefficientArea;
    const int32_t low = std::max(0, audio.lowCutoff);
    const int32_t high = std::min<int32_t>(audio.highCutoff, channel.subframeSize);
    // Levels sit at or after the coefficient they become, so an ascending pass reads each first.
    for (int32_t i = low, t = 0; i < high;) {
        t = map.bandOf(i, t);
        const int32_t end = std::min(map.bandEnd(t), high);
        placeLevels(audio, x + i, q + (i - low), end - i, wma_band_gain(audio, channel, t));
        i = end;
    }
    reconstructZero(x, 0, low);
    reconstructZero(x, std::max(high, low), std::max<int32_t>(channel.transformLength, channel.subframeSize));
    return kWmaOk;
}

int32_t inverse_quantize_exponents(WmaAudioObject* audioPointer, WmaChannelState* channelPointer, int32_t) {
    WmaAudioObject& audio = *audioPointer;
    WmaChannelState& channel = *channelPointer;
    const ExponentMap map(audio, channel);
    if (audio.exponentBlockSize <= 0 || channel.subframeSize <= 0 || !map.valid) return kWmaBadData;
    int32_t* x = channel.samples;
    const int32_t* q = channel.coefficientArea;
    const int32_t size = channel.subframeSize;
    const int32_t low = std::clamp(audio.lowCutoff, 0, size);
    const int32_t high = std::clamp(audio.highCutoff, low, size);
    const int32_t noiseStart = std::clamp(audio.noiseStartBin, low, high);
    const WmaFraction mu = wma_frac_from_float(audio.noiseMultiplier);
    const WmaFraction fixedHigh = wma_frac_from_float(0.02f);
    int32_t coded = 0;
    // Every bin draws one sample, in order, when the subframe has coded bins; none otherwise.
    NoiseSource draws(audio, high > 0 ? size : 0);

    BandCursor cursor(map, low);
    const WmaFraction lowGain = wma_frac_mul(withStep(audio, relativeGain(channel, cursor.band())), mu);
    scaleNoiseRun(audio, draws, x, 0, low, lowGain);

    // Coded bins [from, to), in runs of one exponent band (one step gain) each.
    auto codedRun = [&](int32_t from, int32_t to) {
        while (from < to) {
            cursor.moveTo(from);
            const int32_t runEnd = std::min(to, cursor.end());
            ditherRun(audio, draws, x + from, q + coded, runEnd - from, kDither016,
                      withStep(audio, relativeGain(channel, cursor.band())));
            coded += runEnd - from;
            from = runEnd;
        }
    };
    codedRun(low, noiseStart);
    const int32_t end = walkNoiseBands(
        audio, channel, noiseStart, high,
        [&](int32_t from, int32_t to, WmaFraction pg) {
            // In runs of one exponent band each.
            while (from < to) {
                cursor.moveTo(from);
                const int32_t runEnd = std::min(to, cursor.end());
                scaleNoiseRun(audio, draws, x, from, runEnd,
                              wma_frac_mul(pg, relativeGain(channel, cursor.band())));
                from = runEnd;
            }
        },
        codedRun);
    codedRun(end, high);
    if (high > 0) {
        const WmaFraction g =
            wma_frac_mul(withStep(audio, relativeGain(channel, map.bandOf(high - 1, 0))), fixedHigh);
        scaleNoiseRun(audio, draws, x, high, size, g);
    } else {
        reconstructZero(x, high, size);
    }
    return kWmaOk;
}

int32_t inverse_quantize_lpc(WmaAudioObject* audioPointer, WmaChannelState* channelPointer, int32_t) {
    WmaAudioObject& audio = *audioPointer;
    WmaChannelState& channel = *channelPointer;
    const uint32_t w = channel.maxWeight;
    if (w == 0) return kWmaBadData;
    if (channel.subframeSize <= 0 || channel.envelope == nullptr) return kWmaBadData;
    int32_t* x = channel.samples;
    const int32_t* q = channel.coefficientArea;
    const uint32_t* weight = channel.envelope;
    const int32_t size = channel.subframeSize;
    const int32_t low = std::clamp(audio.lowCutoff, 0, size);
    const int32_t high = std::clamp(audio.highCutoff, low, size);
    const WmaFraction step = audio.quantStepGain;
    // x[i] = values[i] (with `bits` fraction bits) times the gain and the bins' weight ratios
    // weights[i] / w, as coefficients with 5 fraction bits.
    auto weighted = [&](int32_t* out, const int32_t* values, const uint32_t* weights, int32_t count,
                        int32_t bits, WmaFraction gain) {
        const int32_t shift = bits + gain.fracBits + 31 - 5;
        if (audio.kernels != nullptr) {
            audio.kernels->lpcWeighted(out, values, weights, count, w, gain.mantissa, shift);
        } else {
            wma_lpc_weighted_plain(out, values, weights, count, w, gain.mantissa, shift);
        }
    };
    if (audio.noiseSubstitution == 0) {
        // A zero level gives zero whatever its weight.
        weighted(x + low, q, weight + low, high - low, 0, step);
        reconstructZero(x, 0, low);
        reconstructZero(x, high, size);
        return kWmaOk;
    }
    // Every bin draws one noise sample, in order, when the subframe has coded bins; none otherwise.
    NoiseSource draws(audio, high > 0 && low < size ? size : 0);
    // Bins [from, to) of noise times a gain, each under its own weight or all under one.
    auto noiseRun = [&](int32_t from, int32_t to, WmaFraction gain, const uint32_t* one) {
        uint32_t repeated[256];
        if (one != nullptr) std::fill_n(repeated, 256, *one);
        while (from < to) {
            const int32_t* n = nullptr;
            const int32_t count = draws.take(&n, std::min(to - from, 256));
            weighted(x + from, n, one != nullptr ? repeated : weight + from, count, kNoiseBits, gain);
            from += count;
        }
    };
    const int32_t noiseStart = std::clamp(audio.noiseStartBin, low, high);
    const WmaFraction mu = wma_frac_mul(step, wma_frac_from_float(audio.noiseMultiplier));
    if (low < size) noiseRun(0, low, mu, weight + low);
    int32_t coded = 0;
    // Coded bins: levels with their dither times the step and the bins' weight ratios.
    auto codedBins = [&](int32_t from, int32_t to) {
        const int32_t shift = 32 + step.fracBits + 31 - 5;
        while (from < to) {
            const int32_t* n = nullptr;
            const int32_t count = draws.take(&n, to - from);
            if (audio.kernels != nullptr) {
                audio.kernels->lpcDithered(x + from, q + coded, n, weight + from, count, w, kDither032,
                                           step.mantissa, shift);
            } else {
                wma_lpc_dithered_plain(x + from, q + coded, n, weight + from, count, w, kDither032,
                                       step.mantissa, shift);
            }
            coded += count;
            from += count;
        }
    };
    codedBins(low, noiseStart);
    const int32_t end = walkNoiseBands(
        audio, channel, noiseStart, high,
        [&](int32_t from, int32_t to, WmaFraction pg) { noiseRun(from, to, pg, nullptr); }, codedBins);
    codedBins(end, high);
    if (high > 0 && high < size)
        noiseRun(high, size, wma_frac_mul(step, wma_frac_from_float(0.04f)), weight + high - 1);
    return kWmaOk;
}

int32_t wma_inverse_channel_transform(WmaAudioObject& audio, int32_t layer) {
    if (audio.version >= 3 || layer != 0 || audio.channelStates == nullptr) return kWmaOk;
    if (audio.channels != 2 || audio.channelStates[0].msStereo == 0) return kWmaOk;
    WmaChannelState& left = audio.channelStates[0];
    WmaChannelState& right = audio.channelStates[1];
    if (left.coded == 0 && right.coded == 0) return kWmaOk;
    left.coded = right.coded = 1;
    int32_t* a = left.coefficients;
    int32_t* b = right.coefficients;
    if (a == nullptr || b == nullptr) return kWmaBadData;
    for (int32_t i = 0; i < left.transformLength; ++i) {
        const uint32_t l = static_cast<uint32_t>(a[i]);
        const uint32_t r = static_cast<uint32_t>(b[i]);
        a[i] = static_cast<int32_t>(l + r);
        b[i] = static_cast<int32_t>(l - r);
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
