// Deterministic test signals for the APE tests, interleaved and in the stream's own sample width.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace codecpack::ape::test {

// Burst: near silence, then full-scale noise, then a quiet tone: sudden jumps that need the residual
// coders' escapes and very large values.
enum class Signal { Music, Noise, Square, Silence, LeftOnly, Identical, Burst };

// Builds the signal as a fraction of full scale and rounds it to integers at the end. The noise
// comes from a generator that starts from `seed` alone, so repeating a call with the same
// arguments repeats its samples.
inline std::vector<int32_t> makeSignal(Signal kind, int channels, int bits, size_t blocks,
                                       uint32_t seed = 1) {
    // For 16 bits this is 32767. With the clamp below the samples run from -32767 to 32767, so the
    // most negative value is not produced.
    const double full = static_cast<double>((int64_t{1} << (bits - 1)) - 1);
    std::vector<int32_t> out(blocks * static_cast<size_t>(channels));
    uint32_t state = seed * 2654435761u + 12345u;
    auto noise = [&state]() {
        state = state * 1664525u + 1013904223u;
        // Reading the 32-bit state as signed and dividing by 2^31 gives a value from -1 up to just
        // below 1.
        return static_cast<double>(static_cast<int32_t>(state)) / 2147483648.0;
    };
    for (size_t i = 0; i < blocks; ++i) {
        const double t = static_cast<double>(i) / 44100.0;
        for (int ch = 0; ch < channels; ++ch) {
            double v = 0;
            switch (kind) {
                case Signal::Music:
                    v = 0.30 * std::sin(2 * M_PI * (220.0 + 110.0 * ch) * t) +
                        0.15 * std::sin(2 * M_PI * 1870.0 * t + ch) +
                        0.05 * std::sin(2 * M_PI * 6000.0 * t * (1.0 + 0.3 * t)) + 0.01 * noise();
                    break;
                case Signal::Noise:
                    v = 0.5 * noise();
                    break;
                case Signal::Square:
                    v = std::fmod(t * (150.0 + 50.0 * ch), 1.0) < 0.5 ? 1.0 : -1.0;
                    break;
                case Signal::Silence:
                    v = 0;
                    break;
                case Signal::LeftOnly:
                    v = ch == 0 ? 0.4 * std::sin(2 * M_PI * 440.0 * t) : 0.0;
                    break;
                case Signal::Burst: {
                    // The eighth of the signal, 0 to 7. With 8000 blocks the near silence covers
                    // blocks 0 to 1999, the noise 2000 to 4999 and the tone the rest.
                    const size_t phase = i * 8 / (blocks == 0 ? 1 : blocks);
                    v = phase < 2 ? 0.0001 * noise()
                                  : (phase < 5 ? 0.99 * noise() : 0.05 * std::sin(2 * M_PI * 500.0 * t));
                    break;
                }
                case Signal::Identical:
                    v = 0.4 * std::sin(2 * M_PI * 330.0 * t) + 0.02 * (ch == 0 ? noise() : 0);
                    break;
            }
            out[i * channels + ch] = static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * full));
        }
        // Copying makes the two channels exactly equal, noise included, which the encoder's
        // equal-channel frames require.
        if (kind == Signal::Identical && channels == 2) out[i * 2 + 1] = out[i * 2];
    }
    return out;
}

// The decoder's 16-bit output for samples of `bits` bits.
inline std::vector<int16_t> expected16(const std::vector<int32_t>& samples, int bits) {
    std::vector<int16_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const int32_t s = samples[i];
        // 8-bit samples are scaled up, so -128 becomes -32768; 24-bit samples lose their low byte,
        // so 0x123456 becomes 0x1234.
        out[i] = static_cast<int16_t>(bits == 16 ? s : (bits == 24 ? s >> 8 : s * 256));
    }
    return out;
}

}  // namespace codecpack::ape::test
