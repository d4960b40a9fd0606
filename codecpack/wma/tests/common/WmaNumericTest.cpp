// The numeric units of the reconstruction against double-precision models and the values they are
// known by: FFT and DCT-IV, the gain tables, the noise generator, transition bounds, PCM writing with
// clipping, and the output chain's rate conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaChannelState.h"
#include "WmaDecoderContext.h"
#include "WmaGain.h"
#include "WmaKernelLevels.h"
#include "WmaKernels.h"
#include "WmaOverlap.h"
#include "WmaPcmOutput.h"
#include "WmaReconstruct.h"
#include "WmaStandardState.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

double snrDb(const std::vector<double>& want, const std::vector<double>& got) {
    double s = 0;
    double e = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        s += want[i] * want[i];
        e += (want[i] - got[i]) * (want[i] - got[i]);
    }
    return 10 * std::log10(s / std::max(e, 1e-30));
}

std::vector<int32_t> randomWords(size_t n, int32_t amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = d(gen);
    return v;
}

class FftSizes : public ::testing::TestWithParam<int> {};

// Forward: the DFT sum scaled by 2^-(m-1); inverse: the inverse sum with the same stage scaling,
// divided by 2^m.
TEST_P(FftSizes, MatchesTheDftAtNinetyDecibels) {
    const int m = GetParam();
    const int points = 1 << m;
    for (int direction : {0, 1}) {
        std::vector<int32_t> data = randomWords(2 * static_cast<size_t>(points), 1 << 29, 7u + m);
        std::vector<double> want(data.size());
        const double sign = direction == 1 ? 1.0 : -1.0;
        const double scale = std::ldexp(1.0, -(m - 1)) / (direction == 1 ? points : 1);
        for (int k = 0; k < points; ++k) {
            std::complex<double> sum = 0;
            for (int j = 0; j < points; ++j)
                sum += std::complex<double>(data[2 * j], data[2 * j + 1]) *
                       std::polar(1.0, sign * 2 * M_PI * j * k / points);
            want[2 * static_cast<size_t>(k)] = sum.real() * scale;
            want[2 * static_cast<size_t>(k) + 1] = sum.imag() * scale;
        }
        fft_complex(0, data.data(), m, direction);
        std::vector<double> got(data.begin(), data.end());
        // The inverse's result is small (divided by the size): judge it by its own scale.
        EXPECT_GE(snrDb(want, got), direction == 1 && m > 8 ? 60.0 : 90.0) << "direction " << direction;
    }
}

INSTANTIATE_TEST_SUITE_P(Points, FftSizes, ::testing::Values(3, 4, 6, 8, 10, 11),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(1 << i.param); });

TEST(Fft, OnePointAtTheOriginSpreadsEvenly) {
    std::vector<int32_t> data(16, 0);
    data[0] = 1 << 20;
    fft_complex(0, data.data(), 3, 0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(data[2 * k], 1 << 18) << k;
        EXPECT_EQ(data[2 * k + 1], 0) << k;
    }
}

class DctSizes : public ::testing::TestWithParam<int> {};

TEST_P(DctSizes, MatchesTheDoubleModelAtNinetyDecibels) {
    const int n = GetParam();
    // The decoder's own scale 2/N keeps full-scale input inside 32 bits.
    const int32_t scale = ((1 << 30) / n) * 2;
    std::vector<int32_t> data = randomWords(static_cast<size_t>(n), 1 << 29, 11u + n);
    std::vector<double> want(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        double sum = 0;
        for (int k = 0; k < n; ++k)
            sum += data[static_cast<size_t>(k)] * std::cos(M_PI / n * (k + 0.5) * (j + 0.5));
        want[static_cast<size_t>(j)] = sum * scale / 1073741824.0;
    }
    uint32_t magnitude = 0;
    const uint32_t result = dct_iv(data.data(), scale, &magnitude, n, fft_complex, 0);
    std::vector<double> got(data.begin(), data.end());
    EXPECT_GE(snrDb(want, got), 90.0);
    uint32_t bits = 0;
    for (int32_t v : data) bits |= static_cast<uint32_t>(std::abs(static_cast<int64_t>(v)));
    EXPECT_EQ(result, bits);
    EXPECT_EQ(magnitude, bits);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DctSizes, ::testing::Values(16, 32, 64, 128, 256, 512, 1024, 2048, 4096),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

TEST(DctIv, AScaleTooLargeForTheRotationIsMadeUpByAFinalShift) {
    const int n = 64;
    std::vector<int32_t> a = randomWords(n, 1 << 16, 3);
    std::vector<int32_t> b = a;
    dct_iv(a.data(), 1 << 30, nullptr, n, fft_complex, 0);  // b = 2^35: halved 4 times
    dct_iv(b.data(), 1 << 26, nullptr, n, fft_complex, 0);  // fits as it is
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(a[static_cast<size_t>(i)], 16.0 * b[static_cast<size_t>(i)], 64.0) << i;
    for (int32_t v : a) EXPECT_EQ(v & 15, 0);
}

// The subframes' scale 2^31 / n takes its rotation word and the pre-rotation's scaled factors from
// tables made once: the same words as the formula gives any other scale, and no table for other words.
TEST(DctIv, TheUsualScaleTakesTheFormulasWordsFromItsTables) {
    for (int32_t l = 4; l <= 13; ++l) {
        const int32_t n = 1 << l;
        const int32_t scale = ((1 << 30) / n) * 2;
        double b = static_cast<double>(static_cast<float>(scale * (1.0 / 1073741824.0) * n)) * 536870911.75;
        int32_t wantShift = 0;
        while (std::fabs(b) > 2147483647.0) {
            b *= 0.5;
            ++wantShift;
        }
        const auto wantWord = static_cast<int32_t>(std::floor(b + 0.5));
        int32_t shift = -1;
        const int32_t word = wma_dct_rotation_scale(scale, n, &shift);
        EXPECT_EQ(word, wantWord) << n;
        EXPECT_EQ(shift, wantShift) << n;
        // A scale one off goes through the formula.
        int32_t otherShift = -1;
        EXPECT_NEAR(wma_dct_rotation_scale(scale + 1, n, &otherShift), wantWord, n + 256.0) << n;
        EXPECT_EQ(otherShift, wantShift) << n;
        const int32_t* pre = wma_dct_pre_rotation(l);
        const int32_t* scaled = wma_dct_scaled_pre_rotation(l, word);
        ASSERT_NE(scaled, nullptr) << n;
        for (int32_t i = 0; i < n; ++i) {
            const auto high = static_cast<int32_t>((static_cast<int64_t>(pre[i]) * word) >> 32);
            ASSERT_EQ(scaled[i], static_cast<int32_t>(2 * static_cast<uint32_t>(high)))
                << n << ", word " << i;
        }
        EXPECT_EQ(wma_dct_scaled_pre_rotation(l, word + 1), nullptr) << n;
    }
    EXPECT_EQ(wma_dct_scaled_pre_rotation(3, 1 << 29), nullptr);
    EXPECT_EQ(wma_dct_scaled_pre_rotation(14, 1 << 29), nullptr);
}

// The factor rows the vector forms read in whole registers start on a 64-byte line, and each row of
// sines holds its factors' second words in the even words and 0 in the odd ones; sizes and words
// without a row give null.
TEST(TransformTables, SineRowsMatchTheirFactorsAndEveryRowStartsOnALine) {
    struct Rows {
        const char* name;
        int32_t low;
        const int32_t* (*factors)(int32_t);
        const int32_t* (*sines)(int32_t);
        int32_t words;  // of size 2^l: words << l
    };
    const auto scaled = [](int32_t l) {
        int32_t shift = 0;
        return wma_dct_scaled_pre_rotation(l, wma_dct_rotation_scale(((1 << 30) >> l) * 2, 1 << l, &shift));
    };
    const auto scaledSines = [](int32_t l) {
        int32_t shift = 0;
        return wma_dct_scaled_pre_rotation_sines(
            l, wma_dct_rotation_scale(((1 << 30) >> l) * 2, 1 << l, &shift));
    };
    for (const Rows& r : {Rows{"fft stage", 1, wma_fft_stage_factors, wma_fft_stage_sines, 1},
                          Rows{"post-rotation", 4, wma_dct_post_rotation, wma_dct_post_rotation_sines, 1},
                          Rows{"scaled pre-rotation", 4, +scaled, +scaledSines, 1}}) {
        for (int32_t l = r.low; l <= 13; ++l) {
            const int32_t* f = r.factors(l);
            const int32_t* s = r.sines(l);
            ASSERT_NE(f, nullptr) << r.name << " " << l;
            ASSERT_NE(s, nullptr) << r.name << " " << l;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 64, 0u) << r.name << " " << l;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 64, 0u) << r.name << " " << l;
            for (int32_t i = 0; i < (r.words << l); i += 2) {
                ASSERT_EQ(s[i], f[i + 1]) << r.name << " " << l << ", word " << i;
                ASSERT_EQ(s[i + 1], 0) << r.name << " " << l << ", word " << i;
            }
        }
        EXPECT_EQ(r.sines(r.low - 1), nullptr) << r.name;
        EXPECT_EQ(r.sines(14), nullptr) << r.name;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wma_dct_pre_rotation(9)) % 64, 0u);
    EXPECT_EQ(wma_dct_scaled_pre_rotation_sines(9, 12345), nullptr);
}

TEST(GainTables, ListedRowsExactlyTheRestByTheFormula) {
    struct Row {
        int32_t level;
        WmaFraction value;
    };
    for (const Row& r : {Row{0, {30, 0x40000000}}, Row{1, {30, 0x47CF2680}}, Row{-1, {31, 0x72148280}},
                         Row{16, {28, 0x64F40380}}, Row{20, {27, 0x50000000}}, Row{-20, {34, 0x66666400}}})
        EXPECT_EQ(wma_db_to_fraction(r.level, 0), r.value) << r.level;
    for (int32_t l = kWmaDbTableLow; l <= kWmaDbTableHigh; ++l) {
        const WmaFraction f = wma_db_to_fraction(l, 0);
        EXPECT_GE(f.mantissa, 1 << 30) << l;
        const double exact = std::pow(10.0, l / 20.0) * std::ldexp(1.0, f.fracBits);
        if (l != -20) {  // -20 is listed as it stands
            EXPECT_NEAR(f.mantissa, exact, 256.0) << l;
        }
    }
    // Outside the table: computed, and extra fraction bits added.
    for (int32_t l : {-33, 258, 300}) {
        const WmaFraction f = wma_db_to_fraction(l, 3);
        EXPECT_NEAR(f.mantissa * std::ldexp(1.0, -(f.fracBits - 3)), std::pow(10.0, l / 20.0),
                    std::pow(10.0, l / 20.0) * 1e-5)
            << l;
    }
    const uint32_t given[] = {0x10000000, 0x0DDAFD67, 0x0BFF9111, 0x0A63DDFE, 0x11FEB33B};
    for (int d = 0; d < 5; ++d) EXPECT_EQ(wma_band_gain_word(d), given[d]) << d;
    for (int d = 0; d < 72; ++d) {
        const double exact = 0.125 * std::pow(10.0, -d / 16.0) * std::ldexp(1.0, d >> 2) * 2147483648.0;
        EXPECT_NEAR(wma_band_gain_word(d), exact, 1.5) << d;  // listed rows lie a unit below
    }
}

TEST(Fractions, DifferencesAndRatios) {
    EXPECT_EQ(wma_frac_sub({30, 0x40000000}, {30, 0x40000000}), (WmaFraction{0, 0}));
    const WmaFraction d = wma_frac_sub({30, 0x60000000}, {30, 0x40000000});  // 1.5 - 1 = 0.5
    EXPECT_DOUBLE_EQ(d.mantissa * std::ldexp(1.0, -d.fracBits), 0.5);
    EXPECT_EQ(frac_sqrt_ratio({30, 0x40000000}, {0, 0}), (WmaFraction{0, 0x7FFFFFFF}));
    const WmaFraction r = frac_sqrt_ratio({30, 0x40000000}, {28, 0x40000000});  // sqrt(1/4)
    EXPECT_NEAR(r.mantissa * std::ldexp(1.0, -r.fracBits), 0.5, 1e-6);
}

TEST(NoiseGenerator, FirstStepsFromAFreshDecoder) {
    WmaStandardState noise;
    EXPECT_EQ(wma_noise_next(noise), 316845068);
    EXPECT_EQ(noise.noiseLcgState, 1013904223u);
    // Each step's value stays below 1.25 * 2^29, so a sample (a difference of two) below 2.5 * 2^29.
    for (int i = 0; i < 100000; ++i)
        EXPECT_LT(std::abs(static_cast<int64_t>(wma_noise_next(noise))), 2 * 671088640LL);
}

TEST(Overlap, TransitionBounds) {
    const WmaAudioObject audio;
    struct Case {
        int32_t a, b, start, end;
    };
    for (const Case& c : {Case{256, 2048, 896, 1152}, Case{2048, 256, 0, 256}, Case{512, 512, 0, 512}}) {
        int32_t s = -1;
        int32_t e = -1;
        wma_overlap_left_bounds(audio, c.a, c.b, &s, &e);
        EXPECT_EQ(s, c.start) << c.a << " -> " << c.b;
        EXPECT_EQ(e, c.end) << c.a << " -> " << c.b;
    }
    int32_t s = 0;
    int32_t e = 0;
    wma_overlap_right_bounds(audio, 1, 2048, 256, 2048, &s, &e);
    EXPECT_EQ(s, 2048 + 896);
    EXPECT_EQ(e, 2048 + 1152);
}

// Time-domain alias cancellation across size changes: a random signal analysed in double precision by
// a sine-window MDCT in its lapped form (each boundary's pairs rotated by the window's angle, over half
// the smaller neighbour, then each block reversed and taken through a DCT-IV), the coefficients
// rounded to integers; then the decoder's own synthesis, block by block: the DCT-IV with its
// normalisation 2/N, and the subframe overlap (reversal, cross-fade, guard bits). The signal must come
// back within 2 LSB at 16 bits everywhere but the last block's open end, at the plain level and at the
// processor's vector level.
TEST(Overlap, AliasingCancelsAcrossSizeChanges) {
    const std::vector<int32_t> sizes = {2048, 2048, 256, 256, 2048, 256, 512, 128, 1024, 2048, 256};
    constexpr int32_t kGuardBits = 5;
    int32_t total = 0;
    std::vector<int32_t> starts;
    for (int32_t n : sizes) {
        starts.push_back(total);
        total += n;
    }
    // Room for the half transition in front of the first block.
    const int32_t front = sizes.front() / 2;
    std::mt19937 gen(46);
    std::uniform_int_distribution<int32_t> amplitude(-16000, 16000);
    std::vector<int32_t> signal(static_cast<size_t>(front + total));
    for (int32_t& v : signal) v = amplitude(gen);

    // Analysis. The boundary in front of the first block is folded too, with the signal in front of
    // it; the previous block's half of that fold goes into the buffer as the decoder would have left it.
    std::vector<double> folded(signal.size());
    for (size_t i = 0; i < signal.size(); ++i) folded[i] = signal[i] * double(1 << kGuardBits);
    for (size_t j = 0; j < sizes.size(); ++j) {
        const int32_t before = j == 0 ? sizes[0] : sizes[j - 1];
        const int32_t n = std::min(before, sizes[j]) / 2;
        const int32_t b = front + starts[j];
        for (int32_t k = 0; k < n; ++k) {
            const double angle = (k + 0.5) * M_PI / (4.0 * n);
            const double lo = folded[static_cast<size_t>(b - n + k)];
            const double hi = folded[static_cast<size_t>(b + n - 1 - k)];
            folded[static_cast<size_t>(b - n + k)] = std::cos(angle) * lo + std::sin(angle) * hi;
            folded[static_cast<size_t>(b + n - 1 - k)] = -std::sin(angle) * lo + std::cos(angle) * hi;
        }
    }
    std::vector<int32_t> coefficients(static_cast<size_t>(total));
    for (size_t j = 0; j < sizes.size(); ++j) {
        const int32_t n = sizes[j];
        const int32_t b = front + starts[j];
        for (int32_t k = 0; k < n; ++k) {
            double sum = 0;
            for (int32_t i = 0; i < n; ++i)
                sum +=
                    folded[static_cast<size_t>(b + n - 1 - i)] * std::cos(M_PI / n * (k + 0.5) * (i + 0.5));
            coefficients[static_cast<size_t>(starts[j] + k)] = static_cast<int32_t>(std::lround(sum));
        }
    }

    std::vector<VectorLevel> levels = {VectorLevel::plain};
    if (cpuVectorLevel() != VectorLevel::plain) levels.push_back(cpuVectorLevel());
    for (VectorLevel level : levels) {
        const WmaKernels& kernels = wmaKernels(level);
        WmaAudioObject audio;
        WmaChannelState channel;
        audio.coefficientGuardBits = kGuardBits;
        audio.kernels = &kernels;
        audio.channelStates = &channel;
        audio.subframeChannelCount = 1;
        audio.subframeChannels.allocate(1);
        audio.subframeChannels.data()[0] = 0;
        std::vector<int32_t> out(signal.size());
        for (int32_t i = 0; i < front; ++i)
            out[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(folded[static_cast<size_t>(i)]));
        for (size_t j = 0; j < sizes.size(); ++j) {
            const int32_t n = sizes[j];
            int32_t* x = out.data() + front + starts[j];
            std::copy_n(coefficients.begin() + starts[j], n, x);
            kernels.dctIv(x, ((1 << 30) / n) * 2, nullptr, n, kernels.fft, 0);
            channel.samples = x;
            channel.prevSubframeSize = static_cast<int16_t>(j == 0 ? sizes[0] : sizes[j - 1]);
            channel.curSubframeSize = static_cast<int16_t>(n);
            channel.nextSubframeSize = static_cast<int16_t>(j + 1 < sizes.size() ? sizes[j + 1] : n);
            wma_init_window_rotation(audio);
            wma_overlap_subframe_std(audio, 0);
        }
        const int32_t openEnd = sizes.back() / 2;
        int32_t worst = 0;
        int32_t at = -1;
        for (int32_t i = front; i < front + total - openEnd; ++i) {
            const int32_t e = std::abs(out[static_cast<size_t>(i)] - signal[static_cast<size_t>(i)]);
            if (e > worst) {
                worst = e;
                at = i - front;
            }
        }
        EXPECT_LE(worst, 2) << "level " << static_cast<int>(level) << ", sample " << at;
    }
}

// A stand-alone audio object with 16-bit output for the PCM writer and the output chain.
struct PcmRig {
    WmaDecoderContext context;
    WmaAudioObject& audio;
    WmaChannelState channels[2];
    explicit PcmRig(int32_t count) : audio(*(context.audio = std::make_unique<WmaAudioObject>())) {
        audio.channels = audio.layoutChannels = static_cast<uint16_t>(count);
        audio.bitsPerSample = 16;
        audio.containerBytes = 2;
        audio.pcmFormatCode = kWmaPcm16In2;
        select_sample_accessors(&audio.getSample, &audio.putSample, audio.pcmFormatCode);
        audio.channelStates = channels;
        context.outputChannels = static_cast<uint32_t>(count);
        context.resampleState1.allocate(static_cast<size_t>(count));
    }
};

TEST(PcmWriter, ClipsToTheSampleWidth) {
    PcmRig rig(2);
    int32_t left[3] = {40000, -40000, 123};
    int32_t right[3] = {32767, -32768, -5};
    rig.channels[0].outputCursor = left;
    rig.channels[1].outputCursor = right;
    int16_t out[6] = {};
    EXPECT_EQ(emit_pcm_clipped(&rig.audio, reinterpret_cast<uint8_t*>(out), 3), 0);
    const int16_t want[6] = {32767, 32767, -32768, -32768, 123, -5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;

    // 20 bits in 3 bytes: 0x7FFFF and anything above it store F0 FF 7F.
    WmaAudioObject a20;
    a20.bitsPerSample = 20;
    a20.containerBytes = 3;
    select_sample_accessors(&a20.getSample, &a20.putSample, kWmaPcm20In3);
    WmaChannelState ch;
    int32_t v[2] = {0x7FFFF, 0x123456};
    ch.outputCursor = v;
    a20.channelStates = &ch;
    a20.channels = 1;
    uint8_t bytes[6] = {};
    emit_pcm_clipped(&a20, bytes, 2);
    for (int i : {0, 3}) {
        EXPECT_EQ(bytes[i], 0xF0);
        EXPECT_EQ(bytes[i + 1], 0xFF);
        EXPECT_EQ(bytes[i + 2], 0x7F);
    }
}

TEST(OutputChain, DoublingTheRateInterpolatesBetweenBlocks) {
    PcmRig rig(1);
    rig.context.resampleState1.data()[0] = 0;
    int16_t pcm[4] = {10, 20, 0, 0};
    int32_t frames = 2;
    ASSERT_EQ(wma_upsample2(rig.context, &frames, reinterpret_cast<uint8_t*>(pcm), sizeof pcm), 0);
    EXPECT_EQ(frames, 4);
    const int16_t want[4] = {5, 10, 15, 20};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pcm[i], want[i]) << i;
    EXPECT_EQ(rig.context.resampleState1.data()[0], 20);
    frames = 2;
    EXPECT_NE(wma_upsample2(rig.context, &frames, reinterpret_cast<uint8_t*>(pcm), 6), 0);  // no room
}

TEST(OutputChain, FortyFourOneToFortyEightGivesOneHundredSixtyPerOneHundredFortySeven) {
    PcmRig rig(2);
    rig.context.resampleNum = 147;  // phase step, in 1/den input frames
    rig.context.resampleDen = 160;
    std::vector<int16_t> pcm(2 * 4096);
    int64_t in = 0;
    int64_t out = 0;
    int32_t value = 0;
    for (int block = 0; block < 147; ++block) {
        const int32_t n = 100 + (block * 37) % 1000;
        for (int i = 0; i < n; ++i) {
            pcm[2 * static_cast<size_t>(i)] = static_cast<int16_t>(value);
            pcm[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(-value);
            value = (value + 7) % 20000;
        }
        int32_t frames = n;
        ASSERT_EQ(wma_resample(rig.context, &frames, reinterpret_cast<uint8_t*>(pcm.data()),
                               static_cast<uint32_t>(pcm.size() * 2)),
                  0);
        in += n;
        out += frames;
    }
    // The phase carries between calls: over the run the count is the ratio's, to within one frame.
    EXPECT_NEAR(static_cast<double>(out), static_cast<double>(in) * 160 / 147, 1.0);
    // And the formula's first values exactly: phase 0, a ramp from state 0.
    PcmRig fresh(1);
    fresh.context.resampleNum = 147;
    fresh.context.resampleDen = 160;
    std::vector<int16_t> ramp(400);
    for (int i = 0; i < 160; ++i) ramp[static_cast<size_t>(i)] = static_cast<int16_t>(160 * (i + 1));
    int32_t frames = 160;
    ASSERT_EQ(wma_resample(fresh.context, &frames, reinterpret_cast<uint8_t*>(ramp.data()), 800), 0);
    EXPECT_EQ(frames, (160 * 160) / 147 + 1);
    for (int j = 0; j < frames; ++j) {
        const int64_t p = static_cast<int64_t>(j) * 147;
        const int64_t k = p / 160;
        const int64_t o = p % 160;
        const int64_t before = k == 0 ? 0 : 160 * k;
        const int64_t at = k < 160 ? 160 * (k + 1) : 160 * 160;
        EXPECT_EQ(ramp[static_cast<size_t>(j)], ((160 - o) * before + o * at) / 160) << j;
    }
}

}  // namespace
}  // namespace codecpack::wma
