// SBR HF reconstruction: chirp factors, prediction coefficients, limiter gains and smoothing as units,
// and LC streams given a handcrafted SBR payload, decoded next to libavcodec's float decoder, with
// the regenerated band compared by energy per QMF band group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacFrameDecoder.h"
#include "AacSbr.h"
#include "AacSbrHf.h"
#include "AacStreams.h"
#include "AacTables.h"
#include "Fft.h"
#include "Fixtures.h"
#include "HeAacComparison.h"
#include "MediaDemuxer.h"
#include "ReferenceDecoder.h"
#include "SbrPayloadWriter.h"
#include "decoder_api.h"

using namespace codecpack::aac;
using namespace aac_test;

namespace {

double fxValue(SbrFx v) { return std::ldexp(static_cast<double>(v.m), v.e); }
SbrFx fx(double v) {
    int e = 0;
    const double m = std::frexp(v, &e);  // v = m 2^e, m in [0.5, 1)
    return fxFrom64(static_cast<uint64_t>(std::llround(m * 2147483648.0)), e - 31);
}

// ---------------------------------------------------------------------------------------------
// Chirp factors.

struct ChirpCase {
    int mode, prevMode;
    double prevBw, expected;
};

TEST(SbrChirp, FactorsFollowModesAndLimits) {
    const ChirpCase cases[] = {
        {0, 0, 0.0, 0.0},                        // off stays off
        {1, 0, 0.0, 0.90625 * 0.6},              // off to low gives 0.6, rising slowly
        {0, 1, 0.0, 0.90625 * 0.6},              // low to off as well
        {0, 1, 0.9, 0.75 * 0.6 + 0.25 * 0.9},    // falling: the faster blend
        {3, 3, 0.98, 0.98},                      // steady
        {2, 3, 0.98, 0.75 * 0.9 + 0.25 * 0.98},  // mid after strong: falling
        {1, 1, 0.5, 0.90625 * 0.75 + 0.09375 * 0.5},
        {0, 2, 0.05, 0.0},     // 0.25 x 0.05 = 0.0125: below the floor
        {0, 2, 0.07, 0.0175},  // just above it
    };
    for (const ChirpCase& c : cases) {
        const uint8_t mode = static_cast<uint8_t>(c.mode), prev = static_cast<uint8_t>(c.prevMode);
        const int32_t prevBw = static_cast<int32_t>(std::lround(c.prevBw * 2147483648.0));
        int32_t bw = -1;
        sbr_chirp_factors(&mode, &prev, &prevBw, 1, &bw);
        EXPECT_NEAR(bw / 2147483648.0, c.expected, 1e-8)
            << c.mode << " after " << c.prevMode << " from " << c.prevBw;
    }
}

// ---------------------------------------------------------------------------------------------
// Prediction coefficients.

SbrCovariance covarianceOf(const std::vector<std::complex<double>>& x) {
    std::vector<int32_t> re(40), im(40);
    for (int n = 0; n < 40; ++n) {
        re[n] = static_cast<int32_t>(std::lround(x[n].real()));
        im[n] = static_cast<int32_t>(std::lround(x[n].imag()));
    }
    return sbr_covariance(re.data(), im.data());
}

TEST(SbrAlpha, PredictableToneIsWhitened) {
    // A decaying complex tone is predictable from the slot before: the inverse filter removes it. The
    // same at a level that needs the band shifted down for the 64-bit sums.
    for (double level : {3000.0, 1.9e9}) {
        const double w = 0.7, r = 0.97;
        std::vector<std::complex<double>> x(40);
        for (int n = 0; n < 40; ++n) x[n] = std::polar(level * std::pow(r, n), w * n);
        const SbrCovariance c = covarianceOf(x);
        int32_t a[4];
        ASSERT_EQ(sbr_alpha(c, a), 0);
        const std::complex<double> a0(a[0] / 536870912.0, a[1] / 536870912.0),
            a1(a[2] / 536870912.0, a[3] / 536870912.0);
        double in = 0, out = 0;
        for (int n = 2; n < 40; ++n) {
            const std::complex<double> xr(std::round(x[n].real()), std::round(x[n].imag()));
            const std::complex<double> x1(std::round(x[n - 1].real()), std::round(x[n - 1].imag()));
            const std::complex<double> x2(std::round(x[n - 2].real()), std::round(x[n - 2].imag()));
            in += std::norm(xr);
            out += std::norm(xr + a0 * x1 + a1 * x2);
        }
        EXPECT_LT(out / in, 1e-6) << level;
    }
}

TEST(SbrAlpha, RefusalAndZeroingRules) {
    int32_t a[4];
    // Silence: nothing to predict.
    EXPECT_EQ(sbr_alpha(SbrCovariance{}, a), 0);
    EXPECT_EQ(a[0] | a[1] | a[2] | a[3], 0);

    // A second-order resonance: both coefficients in use.
    std::vector<std::complex<double>> x(40);
    double y1 = 0, y2 = 0;
    for (int n = 0; n < 40; ++n) {
        const double v = (n == 0 ? 1e6 : 0) + 1.6 * y1 - 0.8 * y2;
        x[n] = {v, 0};
        y2 = y1;
        y1 = v;
    }
    ASSERT_EQ(sbr_alpha(covarianceOf(x), a), 0);
    EXPECT_NEAR(a[0] / 536870912.0, -1.6, 0.02);
    EXPECT_NEAR(a[2] / 536870912.0, 0.8, 0.02);

    // An onset in the last slots after silence: phi22 is a few units beside terms of 2^54, and the
    // rounding to one exponent must not turn that into a refusal.
    std::vector<int32_t> re(40, 0), im(40, 0);
    re[37] = 3;
    re[38] = 1 << 27;
    re[39] = 1 << 27;
    EXPECT_EQ(sbr_alpha(sbr_covariance(re.data(), im.data()), a), 0);
    EXPECT_NEAR(a[0] / 536870912.0, -1.0, 1e-6);

    // |phi12|^2 above phi11 phi22 cannot come from a signal: the band is refused.
    SbrCovariance bad{};
    bad.r11 = 1000;
    bad.r22 = 1000;
    bad.r12 = 2000;
    EXPECT_EQ(sbr_alpha(bad, a), -1);

    // Coefficients of magnitude 4 or more are dropped, both of them.
    SbrCovariance big{};
    big.r11 = 100;
    big.r22 = 100;
    big.r01 = 500;  // alpha0 = -5
    EXPECT_EQ(sbr_alpha(big, a), 0);
    EXPECT_EQ(a[0] | a[1] | a[2] | a[3], 0);
    big.r01 = 390;  // alpha0 = -3.9 stays
    EXPECT_EQ(sbr_alpha(big, a), 0);
    EXPECT_NEAR(a[0] / 536870912.0, -3.9, 1e-6);
    big.i01 = 100;  // |alpha0|^2 = 3.9^2 + 1 >= 16
    EXPECT_EQ(sbr_alpha(big, a), 0);
    EXPECT_EQ(a[0] | a[1] | a[2] | a[3], 0);
}

// ---------------------------------------------------------------------------------------------
// Gains of a limiter band.

struct GainCase {
    const char* what;
    std::vector<double> orig, curr, q;
    int limiterGains;
    bool noise;
    std::vector<double> gain;   // expected amplitude gains
    std::vector<double> level;  // expected noise levels
};

TEST(SbrGains, LimiterAndBoost) {
    // Estimated energies far above the energy offset, so that the expectations can leave it out.
    const double lim0 = 0.70795 * 0.70795, boostCap = 1.584893192;
    const GainCase cases[] = {
        // Equal bands: nothing is limited and the boost has nothing to give back.
        {"equal", {1e11, 1e11}, {1e9, 1e9}, {0, 0}, 2, true, {10, 10}, {0, 0}},
        // One band far above the mean is cut to G_max; the boost, capped, gives some energy back.
        {"limited",
         {1e13, 1e9, 1e9},
         {1e9, 1e9, 1e9},
         {0, 0, 0},
         0,
         true,
         {std::sqrt(lim0 * (1e13 + 2e9) / 3e9) * boostCap, boostCap, boostCap},
         {0, 0, 0}},
        // The noise floor takes its share of the envelope's energy.
        {"noise",
         {1e11, 1e11},
         {1e9, 1e9},
         {1, 1},
         2,
         true,
         {std::sqrt(50.0), std::sqrt(50.0)},
         {std::sqrt(5e10), std::sqrt(5e10)}},
        // Transient envelope: the noise floor does not lower the gain.
        {"transient", {1e11}, {1e9}, {1}, 2, false, {10}, {std::sqrt(5e10)}},
        // Limiter gains 3: only the absolute cap of 1e5 on the gain.
        {"unlimited",
         {1e16, 1},
         {0, 1e9},
         {0, 0},
         3,
         true,
         {1e5 * boostCap, std::sqrt(1e-9) * boostCap},
         {0, 0}},
    };
    for (const GainCase& c : cases) {
        const int n = static_cast<int>(c.orig.size());
        std::vector<SbrGainBand> b(n);
        for (int i = 0; i < n; ++i) b[i] = {fx(c.orig[i]), fx(c.curr[i]), fx(c.q[i]), 0, 0};
        std::vector<SbrFx> g(n), qm(n), sm(n);
        ASSERT_EQ(sbr_limiter_gains(b.data(), n, c.limiterGains, c.noise, g.data(), qm.data(), sm.data()), 0)
            << c.what;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(fxValue(g[i]) / c.gain[i], 1.0, 1e-4) << c.what << " band " << i;
            if (c.level[i] == 0)
                EXPECT_EQ(qm[i].m, 0) << c.what;
            else
                EXPECT_NEAR(fxValue(qm[i]) / c.level[i], 1.0, 1e-4) << c.what << " band " << i;
            EXPECT_EQ(sm[i].m, 0);
        }
    }
}

TEST(SbrGains, SinusoidReplacesTheNoiseAndNegativeEnergyIsRefused) {
    // With a sinusoid in the band the regenerated signal only carries the noise share of the energy.
    SbrGainBand withSine{fx(1e11), fx(1e9), fx(0.25), 1, 1};
    SbrFx g[2], qm[2], sm[2];
    ASSERT_EQ(sbr_limiter_gains(&withSine, 1, 3, true, g, qm, sm), 0);
    EXPECT_NEAR(fxValue(g[0]) / std::sqrt(100 * 0.25 / 1.25), 1.0, 1e-4);
    EXPECT_NEAR(fxValue(sm[0]) / std::sqrt(1e11 / 1.25), 1.0, 1e-4);
    // Its neighbours in the same envelope band get no sinusoid and no noise-free gain either.
    SbrGainBand neighbour{fx(1e11), fx(1e9), fx(0.25), 0, 1};
    ASSERT_EQ(sbr_limiter_gains(&neighbour, 1, 3, true, g, qm, sm), 0);
    EXPECT_EQ(sm[0].m, 0);
    EXPECT_GT(qm[0].m, 0);

    // An energy whose sum overflowed into a negative mantissa cannot be normalised.
    SbrGainBand bad[2] = {withSine, neighbour};
    bad[1].e_curr = SbrFx{-5, 3};
    EXPECT_EQ(sbr_limiter_gains(bad, 2, 2, true, g, qm, sm), -1);
}

TEST(SbrFx, ArithmeticMatchesDoubles) {
    const double values[] = {1e-9, 0.5, 1.0, 3.0, 4096.0, 1e10, 7.77e15};
    for (double a : values)
        for (double b : values) {
            EXPECT_NEAR(fxValue(fxMul(fx(a), fx(b))) / (a * b), 1.0, 1e-8);
            EXPECT_NEAR(fxValue(fxDiv(fx(a), fx(b))) / (a / b), 1.0, 1e-8);
            EXPECT_NEAR(fxValue(fxAdd(fx(a), fx(b))) / (a + b), 1.0, 1e-8);
            EXPECT_EQ(fxLess(fx(a), fx(b)), a < b);
        }
    for (double a : values) EXPECT_NEAR(fxValue(fxSqrt(fx(a))) / std::sqrt(a), 1.0, 1e-8);
    EXPECT_EQ(fxApply(fx(0.5), 7), 4);  // 3.5 rounds up
    EXPECT_EQ(fxApply(fx(1e30), -5), -(int64_t{1} << 62));
    EXPECT_EQ(fxApply(fx(1e-30), 1 << 30), 0);
}

// ---------------------------------------------------------------------------------------------
// Streams: LC frames made by ffmpeg with an SBR payload written into a fill element before END.

struct SbrSetup {
    int start = 5, stop = 9;
    bool extra2 = false;  // limiter, interpolation and smoothing fields below instead of the defaults
    int limiterBands = 2, limiterGains = 2, interpol = 1, smoothing = 1;
    int envelopes = 1;  // FIXFIX with 1 or 2 envelopes
    // 1: FIXVAR, 2: VARVAR with borders one time slot into the next frame; both with 2 envelopes
    // and the transient pointer running 0..3 from frame to frame.
    int grid = 0;
    int level = 24;  // envelope value in 1.5 dB steps, all bands alike
    int noise = 8;   // noise floor value, all bands alike (31: practically none)
    int invf = 2;
    bool harmonic = false;  // a sinusoid in the second high-resolution band
};

SbrStreamOptions optionsOf(const SbrSetup& setup) {
    SbrStreamOptions o;
    o.start_freq = setup.start;
    o.stop_freq = setup.stop;
    if (setup.extra2) {
        o.limiter_bands = setup.limiterBands;
        o.limiter_gains = setup.limiterGains;
        o.interpol_freq = setup.interpol;
        o.smoothing_mode = setup.smoothing;
    }
    o.envelopes = setup.grid != 0 ? 2 : setup.envelopes;
    o.freq_res = o.envelopes == 2 ? 1 : 0;
    o.grid = setup.grid;
    o.envelope_level = setup.level;
    o.noise_level = setup.noise;
    o.invf_mode = setup.invf;
    o.harmonic = setup.harmonic;
    return o;
}

struct SbrStream {
    std::vector<Bytes> frames;
    SbrFreqTables t{};
    int coreRate = 0, channels = 0;
};

// Every frame of `fixture` with an SBR payload; `headerEvery` frames carry a header, from frame
// `firstHeader` on (earlier frames carry none).
SbrStream makeSbrStream(const std::string& fixture, const SbrSetup& setup, int headerEvery = 8,
                        int firstHeader = 0) {
    SbrStream out;
    const std::vector<Bytes> frames = splitAdts(readFile(fixture));
    EXPECT_GT(frames.size(), 10u);
    if (frames.empty()) return out;
    const AdtsFrameInfo info = parseAdtsHeader(frames[0].data());
    out.coreRate = kAacRates[info.rate_index];
    out.channels = info.channel_configuration;
    const SbrPayloadWriter writer(optionsOf(setup), out.coreRate, out.channels == 2);
    EXPECT_TRUE(writer.valid()) << writer.error();
    out.t = writer.tables();
    FrameDecoder core;
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < frames.size(); ++i) {
        AudioFormat fmt{};
        EXPECT_EQ(core.frame(frames[i], pcm, fmt), DEC_OK) << i;
        const bool header =
            static_cast<int>(i) >= firstHeader && (static_cast<int>(i) - firstHeader) % headerEvery == 0;
        out.frames.push_back(
            SbrPayloadWriter::insertFillAt(frames[i], core.d()->reader.bitsConsumed() - 3,
                                           writer.payload(header, false, static_cast<int>(i))));
    }
    return out;
}

struct Pcm {
    std::vector<double> samples;  // interleaved, 16-bit scale
    int channels = 0, rate = 0;
    double at(size_t frame, int c) const { return samples[frame * channels + c]; }
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Pcm decodeOurs(const std::vector<Bytes>& frames, int32_t channelMode = -1) {
    FrameDecoder dec(channelMode);
    std::vector<int16_t> pcm;
    Pcm out;
    for (size_t i = 0; i < frames.size(); ++i) {
        AudioFormat fmt{};
        EXPECT_EQ(dec.frame(frames[i], pcm, fmt), DEC_OK) << i;
        out.channels = fmt.channels;
        out.rate = fmt.sample_rate;
    }
    out.samples.assign(pcm.begin(), pcm.end());
    return out;
}

Pcm decodeReference(const SbrStream& s) {
    testsupport::MediaStream stream;
    stream.codec_name = "aac";
    stream.sample_rate = s.coreRate;
    stream.channels = s.channels;
    stream.packets = s.frames;
    std::vector<float> ref;
    std::string error;
    EXPECT_TRUE(testsupport::ReferenceDecoder::decodeFloat(stream, "aac", ref, &error)) << error;
    Pcm out;
    // The reference delivers mono SBR as two channels (it cannot know whether parametric stereo follows).
    const size_t values = ref.size(), perChannel = s.frames.size() * 2048;
    out.channels = perChannel > 0 ? static_cast<int>((values + perChannel / 2) / perChannel) : s.channels;
    out.rate = 2 * s.coreRate;
    out.samples.resize(values);
    for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = ref[i] * 32768.0;
    return out;
}

// Energy of channel c per QMF band of the output rate (16 bins of a 2048-point FFT each), over
// Hann-windowed blocks of output frames [from, to).
std::vector<double> qmfBandEnergy(const Pcm& p, int c, size_t from, size_t to) {
    std::vector<double> e(64, 0.0);
    std::vector<std::complex<double>> x(2048);
    for (size_t start = from; start + 2048 <= std::min(to, p.frames()); start += 1024) {
        for (size_t k = 0; k < 2048; ++k)
            x[k] = p.at(start + k, c) * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k) / 2048.0));
        fft(x);
        for (int b = 0; b < 64; ++b)
            for (int bin = 16 * b; bin < 16 * b + 16; ++bin) e[b] += std::norm(x[bin]);
    }
    return e;
}

double db(double a, double b) { return 10 * std::log10((a + 1e-3) / (b + 1e-3)); }

double sum(const std::vector<double>& e, int lo, int hi) {
    double s = 0;
    for (int k = lo; k < hi; ++k) s += e[k];
    return s;
}

// Frames of the fixtures' first 1.4 s: the sources end in a full-scale square wave that the
// reference, in floating point, does not clip.
size_t comparedFrames(const SbrStream& s) { return static_cast<size_t>(1.4 * s.coreRate / 1024); }

double snrDb(const Pcm& a, int ca, const Pcm& b, int cb, size_t from, size_t to) {
    double e = 0, r = 0;
    for (size_t i = from; i < to; ++i) {
        const double d = a.at(i, ca) - b.at(i, cb);
        e += d * d;
        r += b.at(i, cb) * b.at(i, cb);
    }
    return 10 * std::log10(r / std::max(e, 1e-9));
}

struct StreamCase {
    const char* name;
    const char* fixture;
    SbrSetup setup;
    int firstHeader;
    int changeAt;  // from this frame on the header moves the start frequency (a reset), 0 for never
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class SbrAgainstReference : public ::testing::TestWithParam<StreamCase> {};

// Bounds measured on these streams against the float decoder: whole-signal SNR 87.6-87.9 dB (mono)
// and 80.2-84.2 dB (stereo); the regenerated band alone, as a waveform, 44.6-47.3 dB where it is
// loud and broadband (the 16-bit rounding of our output is most of that difference), 30.8 dB for a
// pure swept tone (the prediction coefficients of a nearly singular covariance differ within
// float precision) and 18.4 dB for the quiet case (rounding again); per-QMF-band energies within
// 0.022 dB wherever the reference band holds more than 1e-7 of the strongest band. The rebuilt band
// stands 16.6 dB (quiet case) to 71 dB above the empty bands over it.
constexpr double kMinSnrDb = 78.0;
constexpr double kMinHighBandSnrDb = 15.0;
constexpr double kBandDb = 0.1;

TEST_P(SbrAgainstReference, RegeneratedBandFollowsTheFloatDecoder) {
    const StreamCase& c = GetParam();
    SbrStream s = makeSbrStream(c.fixture, c.setup, 8, c.firstHeader);
    if (c.changeAt > 0) {
        SbrSetup moved = c.setup;
        moved.start = c.setup.start + 2;
        const SbrStream later = makeSbrStream(c.fixture, moved, 8, c.changeAt);
        for (size_t i = c.changeAt; i < s.frames.size(); ++i) s.frames[i] = later.frames[i];
    }
    const Pcm ours = decodeOurs(s.frames);
    const Pcm ref = decodeReference(s);
    ASSERT_EQ(ours.rate, 2 * s.coreRate);
    ASSERT_EQ(ours.frames(), ref.frames());
    ASSERT_EQ(ours.channels, s.channels);
    const size_t from = 2048, to = 2048 * comparedFrames(s);
    for (int ch = 0; ch < s.channels; ++ch) {
        SCOPED_TRACE(ch);
        const double snr = snrDb(ours, ch, ref, ch, from, to);
        const std::vector<double> a = qmfBandEnergy(ours, ch, from, to), b = qmfBandEnergy(ref, ch, from, to);
        const double strongest = *std::max_element(b.begin(), b.end());
        double worst = 0;
        int where = -1;
        for (int k = 0; k < 64; ++k) {
            if (b[k] < strongest * 1e-7) continue;
            const double d = std::fabs(db(a[k], b[k]));
            if (d > worst) {
                worst = d;
                where = k;
            }
        }
        // The regenerated band as a waveform: both decoders walk the same noise table and sinusoid
        // phases, so the difference there is mostly the rounding of the 16-bit output.
        Pcm diff = ours;
        for (size_t i = 0; i < diff.frames(); ++i) diff.samples[i * diff.channels + ch] -= ref.at(i, ch);
        const std::vector<double> de = qmfBandEnergy(diff, ch, from, to);
        const int top = s.t.kx + s.t.M;
        const double hfSnr = db(sum(b, s.t.kx + 1, top - 1), sum(de, s.t.kx + 1, top - 1));
        std::printf("%s ch %d: SNR %.1f dB, high band %.1f dB, worst band %d at %.3f dB\n", c.name, ch, snr,
                    hfSnr, where, worst);
        EXPECT_GE(snr, kMinSnrDb);
        EXPECT_GE(hfSnr, kMinHighBandSnrDb);
        EXPECT_LE(worst, kBandDb) << "band " << where;
        // The high band is really there: per band, far above the empty bands over the SBR range.
        const double rebuilt = sum(a, s.t.kx + 1, top - 1) / (s.t.M - 2),
                     empty = sum(a, top + 1, 64) / (63 - top);
        std::printf("  rebuilt/empty %.1f dB\n", db(rebuilt, empty));
        EXPECT_GT(rebuilt, 10 * empty);
    }
}

SbrSetup rich() {
    SbrSetup s;
    s.extra2 = true;
    s.limiterBands = 1;
    s.limiterGains = 0;
    s.interpol = 0;
    s.smoothing = 0;
    s.envelopes = 2;
    s.level = 26;
    s.noise = 4;
    s.invf = 3;
    s.harmonic = true;
    return s;
}

SbrSetup quiet() {
    SbrSetup s;
    s.level = 6;
    s.noise = 14;
    s.invf = 1;
    return s;
}

// A range that fits the 64 kHz output: kx 13, M 32.
SbrSetup at64k() {
    SbrSetup s;
    s.start = 6;
    s.stop = 9;
    return s;
}

// Transients: FIXVAR and VARVAR grids whose pointer marks no envelope, the last (so that the next
// frame starts in a transient too), or the first; VARVAR also moves the borders into the next frame.
SbrSetup transients(int grid) {
    SbrSetup s = rich();
    s.grid = grid;
    s.noise = 2;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SbrAgainstReference,
    ::testing::Values(StreamCase{"mono", "sbr_core_mono_22k.aac", SbrSetup{}, 0, 0},
                      StreamCase{"mono_rich", "sbr_core_mono_22k.aac", rich(), 0, 0},
                      StreamCase{"mono_quiet", "sbr_core_mono_22k.aac", quiet(), 0, 0},
                      StreamCase{"mono_late_header", "sbr_core_mono_22k.aac", SbrSetup{}, 5, 0},
                      StreamCase{"mono_reset", "sbr_core_mono_22k.aac", rich(), 0, 12},
                      StreamCase{"mono_fixvar", "sbr_core_mono_22k.aac", transients(1), 0, 0},
                      StreamCase{"mono_varvar", "sbr_core_mono_22k.aac", transients(2), 0, 0},
                      StreamCase{"stereo", "sbr_core_stereo_22k.aac", SbrSetup{}, 0, 0},
                      StreamCase{"stereo_rich", "sbr_core_stereo_22k.aac", rich(), 0, 0},
                      StreamCase{"mono_32k", "sbr_core_mono_32k.aac", at64k(), 0, 0}));

Pcm frameRange(const Pcm& p, size_t from, size_t to) {
    Pcm out = p;
    out.samples.assign(p.samples.begin() + static_cast<long>(from * p.channels),
                       p.samples.begin() + static_cast<long>(to * p.channels));
    return out;
}

TEST(SbrHfStreams, StereoAboveTwentyFourKilohertzIsBypassed) {
    // A 32 kHz stereo core: the payloads are parsed, but the output is the core at twice its rate,
    // exactly what the same stream gives without any header.
    const SbrStream with = makeSbrStream("sbr_core_stereo_32k.aac", at64k());
    const SbrStream without = makeSbrStream("sbr_core_stereo_32k.aac", at64k(), 8, 1 << 20);
    const Pcm a = decodeOurs(with.frames), b = decodeOurs(without.frames);
    ASSERT_EQ(a.rate, 64000);
    ASSERT_EQ(a.channels, 2);
    EXPECT_EQ(a.samples, b.samples);
    // The reference rebuilds the band above the core; here it stays empty, while the core below the
    // crossover is the same.
    const Pcm ref = decodeReference(with);
    const size_t to = 2048 * comparedFrames(with);
    for (int ch = 0; ch < 2; ++ch) {
        const std::vector<double> ours = qmfBandEnergy(a, ch, 2048, to),
                                  theirs = qmfBandEnergy(ref, ch, 2048, to);
        const int top = with.t.kx + with.t.M;
        EXPECT_LT(sum(ours, 33, top), 1e-3 * sum(theirs, 33, top)) << ch;
        // (The band at the crossover takes leakage from the core above it, which the reference replaced.)
        for (int k = 0; k < with.t.kx - 1; ++k)
            EXPECT_NEAR(db(ours[k], theirs[k]), 0.0, 0.1) << ch << " band " << k;
    }
}

TEST(SbrHfStreams, FramesBeforeTheFirstHeaderAreBypassed) {
    const SbrStream late = makeSbrStream("sbr_core_mono_22k.aac", SbrSetup{}, 8, 5);
    const SbrStream never = makeSbrStream("sbr_core_mono_22k.aac", SbrSetup{}, 8, 1 << 20);
    const Pcm a = decodeOurs(late.frames), b = decodeOurs(never.frames);
    ASSERT_EQ(a.frames(), 2048 * late.frames.size());
    EXPECT_EQ(frameRange(a, 0, 5 * 2048).samples, frameRange(b, 0, 5 * 2048).samples);
    // From the header on the band above the core is rebuilt.
    const std::vector<double> ea = qmfBandEnergy(a, 0, 7 * 2048, 20 * 2048),
                              eb = qmfBandEnergy(b, 0, 7 * 2048, 20 * 2048);
    const int top = late.t.kx + late.t.M;
    EXPECT_GT(sum(ea, 34, top), 100 * sum(eb, 34, top));
}

TEST(SbrHfStreams, MonoUnderChannelModeTwoFillsBothPositions) {
    const SbrStream s = makeSbrStream("sbr_core_mono_22k.aac", SbrSetup{});
    const Pcm mono = decodeOurs(s.frames), two = decodeOurs(s.frames, 2);
    ASSERT_EQ(two.channels, 2);
    ASSERT_EQ(two.frames(), mono.frames());
    size_t differing = 0;
    for (size_t i = 0; i < mono.frames(); ++i)
        differing += two.at(i, 0) != mono.at(i, 0) || two.at(i, 1) != mono.at(i, 0) ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

TEST(SbrHfStreams, NoiseIndexRunsOnAcrossFramesAndRestartsAfterAReset) {
    const SbrSetup setup;
    SbrSetup moved = setup;
    moved.start = setup.start + 2;
    SbrStream s = makeSbrStream("sbr_core_mono_22k.aac", setup);
    const SbrStream later = makeSbrStream("sbr_core_mono_22k.aac", moved, 8, 10);
    for (size_t i = 10; i < s.frames.size(); ++i) s.frames[i] = later.frames[i];
    ASSERT_NE(s.t.M, later.t.M);
    FrameDecoder dec;
    std::vector<int16_t> pcm;
    int expected = 0;
    for (size_t i = 0; i < 16; ++i) {
        AudioFormat fmt{};
        ASSERT_EQ(dec.frame(s.frames[i], pcm, fmt), DEC_OK) << i;
        // 32 slots of M bands, two table values per band; a reset frame starts again from the top.
        const int M = i < 10 ? s.t.M : later.t.M;
        expected = ((i == 0 || i == 10 ? 0 : expected) + 64 * M) & 1023;
        ASSERT_NE(dec.d()->sbr->hf[0], nullptr);
        EXPECT_EQ(dec.d()->sbr->hf[0]->noise_index, expected) << i;
        EXPECT_EQ(dec.d()->sbr->hf[0]->sine_index, 0) << i;  // 32 slots: a whole number of turns
    }
}

TEST(SbrHfStreams, MissingCoreTimeValuesFailTheElement) {
    const SbrStream s = makeSbrStream("sbr_core_mono_22k.aac", SbrSetup{});
    FrameDecoder dec;
    std::vector<int16_t> pcm;
    AudioFormat fmt{};
    ASSERT_EQ(dec.frame(s.frames[0], pcm, fmt), DEC_OK);
    AacDecoder* d = dec.d();
    EXPECT_EQ(sbr_apply(d, 0, 1), 0);
    d->sbr_time_ready[0] = 0;
    EXPECT_EQ(sbr_apply(d, 0, 1), AAC_ERR_SBR);
    d->sbr_time_ready[0] = 1;
    int32_t* keep = d->sbr_time[0];
    d->sbr_time[0] = nullptr;
    EXPECT_EQ(sbr_apply(d, 0, 1), AAC_ERR_SBR);
    d->sbr_time[0] = keep;
    SbrState* state = d->sbr;
    d->sbr = nullptr;
    EXPECT_EQ(sbr_apply(d, 0, 1), AAC_ERR_SBR_SETUP);
    d->sbr = state;
    // The stream goes on.
    EXPECT_EQ(dec.frame(s.frames[1], pcm, fmt), DEC_OK);
}

TEST(SbrPcm, SynthesisOutputSaturates) {
    const struct {
        int32_t y;
        int16_t pcm;
    } cases[] = {{0, 0},
                 {4, 1},
                 {3, 0},
                 {-4, 0},
                 {-5, -1},
                 {262139, 32767},
                 {262140, 32767},
                 {1 << 30, 32767},
                 {-262148, -32768},
                 {-262149, -32768},
                 {INT32_MIN, -32768}};
    for (const auto& c : cases) EXPECT_EQ(aac_time_to_pcm(c.y), c.pcm) << c.y;
}

// ---------------------------------------------------------------------------------------------
// The adjuster on a constant regenerated band: two envelopes, the second 6 dB louder.

class SbrAdjust : public ::testing::Test {
protected:
    void SetUp() override {
        s_.reset(sbr_state_create());
        h_.start_freq = 5;
        h_.stop_freq = 9;
        h_.freq_scale = 2;
        h_.alter_scale = 1;
        h_.noise_bands = 2;
        h_.limiter_bands = 2;
        h_.limiter_gains = 3;
        h_.interpol_freq = 1;
        ASSERT_EQ(sbr_derive_tables(h_, h_.fields(), sbr_rate_index(44100), t_), 0);
        f_.L_E = 2;
        f_.t_E[0] = 0;
        f_.t_E[1] = 16;
        f_.t_E[2] = 32;
        f_.freq_res[0] = f_.freq_res[1] = 1;
        f_.L_Q = 2;
        f_.t_Q[0] = 0;
        f_.t_Q[1] = 16;
        f_.t_Q[2] = 32;
        f_.l_A = 255;
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < t_.n_high; ++k) f_.env_mant[l][k] = 1 << 29;
        // Reference energies 2^24 and 2^26 against an estimated 2^40 (2^28 in the reference unit):
        // gains of 1/4 and 1/2.
        f_.env_exp[0] = 24;
        f_.env_exp[1] = 26;
        sbr_hf_reset(&hf_);
        for (int j = 2; j < 34; ++j)
            for (int k = t_.kx; k < t_.kx + t_.M; ++k) s_->x_re[j][k] = 1 << 20;
    }
    int32_t adjust(int smoothingMode, bool reset) {
        h_.smoothing_mode = static_cast<uint8_t>(smoothingMode);
        f_.reset = reset ? 1 : 0;
        return sbr_hf_adjust(s_.get(), h_, t_, f_, hf_);
    }
    double y(int slot) const { return s_->x_re[slot][t_.kx + 3]; }

    std::unique_ptr<SbrState, void (*)(SbrState*)> s_{nullptr, sbr_state_destroy};
    SbrHeader h_{};
    SbrFreqTables t_{};
    SbrFrameData f_{};
    SbrChannelHf hf_{};
};

TEST_F(SbrAdjust, SmoothingFollowsModeAndReset) {
    const double g0 = 1 << 18, h0 = 0.33333333, h1 = 0.30150283;
    struct Case {
        int mode;
        bool reset;
        double first, atBorder, next, settled;  // slots 2, 18, 19, 24
    } cases[] = {
        // After a reset the first envelope stands alone; the step to the second is filtered.
        {0, true, g0, g0 * (1 + h0), g0 * (1 + h0 + h1), 2 * g0},
        // Smoothing off: the gain steps at the border.
        {1, true, g0, 2 * g0, 2 * g0, 2 * g0},
        {1, false, g0, 2 * g0, 2 * g0, 2 * g0},
        // Without a reset the history of earlier slots (here silence) is filtered in.
        {0, false, g0 * h0, g0 * (1 + h0), g0 * (1 + h0 + h1), 2 * g0},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(adjust(c.mode, c.reset), 0);
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " reset " << c.reset);
        EXPECT_NEAR(y(2), c.first, 2);
        EXPECT_NEAR(y(18), c.atBorder, 2);
        EXPECT_NEAR(y(19), c.next, 2);
        EXPECT_NEAR(y(24), c.settled, 2);
        // No noise floor, no sinusoid: the imaginary part stays empty.
        EXPECT_EQ(s_->x_im[10][t_.kx + 3], 0);
    }
}

TEST_F(SbrAdjust, UnusableGainLeavesTheHighBandEmpty) {
    hf_.prev_sine[3] = 1;
    f_.env_mant[1][2] = -1;  // not a value the dequantiser gives
    EXPECT_EQ(adjust(1, false), -1);
    for (int j = 2; j < 34; ++j)
        for (int k = t_.kx; k < t_.kx + t_.M; ++k) ASSERT_EQ(s_->x_re[j][k], 0) << j << " " << k;
    EXPECT_EQ(hf_.prev_sine[3], 0);
}

// ---------------------------------------------------------------------------------------------
// The written HE-AAC fixtures and the real files: the regenerated band per SBR band and as a waveform.

struct HighBandCase {
    const char* name;
    const char* file;  // fixture, or a path in the media cache
    bool media;
    bool units;  // MP4 access units with their AudioSpecificConfig
};

void PrintTo(const HighBandCase& c, std::ostream* os) { *os << std::string(c.name); }

class HeAacHighBand : public ::testing::TestWithParam<HighBandCase> {};

// Measured: every SBR band within 0.002-0.024 dB of the reference on the written streams and within
// 0.016 dB on the real files; the regenerated band as a waveform 28.4-48.2 dB on the written
// streams (their levels bring the 16-bit rounding of our output close) and 44.2-66.2 dB on the real
// files. The three-frame real file is too quiet to compare and the parametric-stereo streams are
// left to the stereo stage's tests.
constexpr double kSbrBandDb = 0.5;
constexpr double kHighBandWaveDb = 20.0;
// Real files access unit by access unit, sample by sample, so that a stretch that goes wrong cannot
// hide in the file's average: every unit at least 20 dB above its difference from the reference, or
// within 4 LSB RMS where the reference is quiet (below 40 LSB RMS). Measured: 42.8 dB at worst
// against libavcodec, 27.6 dB against faad; in the stretch of writeback-test-8 whose regenerated
// band lifts a near-silent core band by about 100 dB, 43.7 dB (it came out at 5.8 dB while the SBR
// analysis saw the core only to 1/8 LSB, and at 26.2 dB while the finer core's FFT and the analysis
// rounded every stage; see LiftedStretchFollowsBothReferences).
constexpr double kUnitSnrDb = 20.0;
constexpr double kQuietUnitRms = 40.0;
constexpr double kQuietUnitDiffRms = 4.0;

TEST_P(HeAacHighBand, RegeneratedBandFollowsTheReference) {
    const HighBandCase& c = GetParam();
    std::string path;
    if (c.media) {
        const char* cache = std::getenv("CORVO_MEDIA_CACHE");
        if (cache != nullptr && *cache != '\0' &&
            std::filesystem::exists(std::filesystem::path(cache) / c.file))
            path = (std::filesystem::path(cache) / c.file).string();
        if (path.empty()) GTEST_SKIP() << c.file << " not in the media cache";
    } else {
        path = codecpack_test::fixturePath(c.file);
    }
    HeDecoded ours;
    if (c.units) {
        testsupport::MediaStream stream;
        ASSERT_TRUE(testsupport::MediaDemuxer::read(path, stream));
        ours = decodeOursUnits(stream.extradata, stream.packets);
    } else {
        ours = decodeOursAdts(testsupport::readFileBytes(path));
    }
    const HeDecoded ref = aac_test::decodeReference(path);
    ASSERT_TRUE(ref.errors.empty());
    ASSERT_GE(ours.fHigh.size(), 2u);
    EXPECT_EQ(alignmentLag(ours.channel(0), ref.channel(0), 1024), 0);  // the same 6-slot delay
    const int kx = ours.fHigh.front(), top = ours.fHigh.back();
    for (int ch = 0; ch < ours.channels; ++ch) {
        const std::vector<double> perBand = sbrBandDiffDb(ours, ref, ch, 0, ours.fHigh);
        double worst = 0;
        for (double d : perBand) worst = std::max(worst, std::fabs(d));
        std::vector<double> diff = ours.channel(ch);
        const std::vector<double> theirs = ref.channel(ch);
        for (size_t n = 0; n < diff.size() && n < theirs.size(); ++n) diff[n] -= theirs[n];
        const std::vector<double> ed = aac_test::qmfBandEnergies(diff, ours.rate),
                                  er = aac_test::qmfBandEnergies(theirs, ref.rate);
        const double wave = db(sum(er, kx + 1, top - 1), sum(ed, kx + 1, top - 1));
        std::printf("%s channel %d: kx %d, top %d, SBR bands within %.3f dB, high band waveform %.1f dB\n",
                    c.name, ch, kx, top, worst, wave);
        EXPECT_LE(worst, kSbrBandDb) << c.name << " channel " << ch;
        EXPECT_GE(wave, kHighBandWaveDb) << c.name << " channel " << ch;
        if (!c.media) continue;
        double worstUnitDb = 1e9;
        size_t worstUnit = 0;
        for (size_t u = 0; (u + 1) * 2048 <= diff.size() && (u + 1) * 2048 <= theirs.size(); ++u) {
            double e = 0, r = 0;
            for (size_t n = u * 2048; n < (u + 1) * 2048; ++n) {
                e += diff[n] * diff[n];
                r += theirs[n] * theirs[n];
            }
            const double errRms = std::sqrt(e / 2048), refRms = std::sqrt(r / 2048);
            if (refRms < kQuietUnitRms) {
                EXPECT_LE(errRms, kQuietUnitDiffRms) << c.name << " channel " << ch << " unit " << u;
                continue;
            }
            const double unitDb = 20 * std::log10(refRms / std::max(errRms, 1e-9));
            EXPECT_GE(unitDb, kUnitSnrDb) << c.name << " channel " << ch << " unit " << u << ": " << errRms
                                          << " LSB RMS against " << refRms;
            if (unitDb < worstUnitDb) {
                worstUnitDb = unitDb;
                worstUnit = u;
            }
        }
        std::printf("%s channel %d: worst access unit %zu at %.1f dB\n", c.name, ch, worstUnit, worstUnitDb);
    }
    if (!c.media) return;
    // The same unit by unit against a second, independent decoder, where it decodes the stream: a
    // fault that libavcodec happened to share would show here.
    const HeDecoded faad = aac_test::decodeFaad(path);
    if (!faad.errors.empty() || faad.rate != ours.rate || faad.frames() < ours.frames() / 2) {
        std::printf("%s: faad gives no comparable output, compared with libavcodec only\n", c.name);
        return;
    }
    const int lag = alignmentLag(ours.channel(0), faad.channel(0), 8192);
    for (int ch = 0; ch < ours.channels && ch < faad.channels; ++ch) {
        const std::vector<double> a = ours.channel(ch), b = faad.channel(ch);
        double worstUnitDb = 1e9;
        size_t worstUnit = 0;
        for (size_t u = 0; (u + 1) * 2048 <= a.size(); ++u) {
            const long from = static_cast<long>(u * 2048) + lag;
            if (from < 0 || from + 2048 > static_cast<long>(b.size())) continue;
            double e = 0, r = 0;
            for (size_t n = 0; n < 2048; ++n) {
                const double theirs = b[static_cast<size_t>(from) + n];
                e += (a[u * 2048 + n] - theirs) * (a[u * 2048 + n] - theirs);
                r += theirs * theirs;
            }
            const double errRms = std::sqrt(e / 2048), refRms = std::sqrt(r / 2048);
            if (refRms < kQuietUnitRms) {
                EXPECT_LE(errRms, kQuietUnitDiffRms)
                    << c.name << " channel " << ch << " unit " << u << " (faad)";
                continue;
            }
            const double unitDb = 20 * std::log10(refRms / std::max(errRms, 1e-9));
            EXPECT_GE(unitDb, kUnitSnrDb) << c.name << " channel " << ch << " unit " << u
                                          << " (faad): " << errRms << " LSB RMS against " << refRms;
            if (unitDb < worstUnitDb) {
                worstUnitDb = unitDb;
                worstUnit = u;
            }
        }
        std::printf("%s channel %d against faad (lag %d): worst access unit %zu at %.1f dB\n", c.name, ch,
                    lag, worstUnit, worstUnitDb);
    }
}

// Units 114-124 (5.3-5.8 s) of writeback-test-8: the right channel's core is the left one's (M/S
// with an empty side), whose lines near 3.8 kHz lie some 120 dB below its loud 1 kHz tone; an SBR
// patch lifts them about 100 dB into QMF bands 34-35 (a 12 kHz tone, beside an added sinusoid in
// band 33). The two references agree with each other within 5-13 LSB RMS there, and this decoder
// was 75-113 LSB RMS from each while every band's energy was within 0.1 dB: the finer core's FFT
// rounded each stage at the loud tone's scale, and the QMF analysis each of its transform's
// stages, which left the lifted band only 19 dB above the rounding noise. Now 10-15 LSB RMS from
// libavcodec and 10-18 from faad; elsewhere all three agree within 0.4. Each unit within
// kStretchDiffRms of both references (their own disagreement and a margin).
constexpr double kStretchDiffRms = 20.0;

TEST(HeAacNearSilentSource, LiftedStretchFollowsBothReferences) {
    const char* file = "tracker-miners/tests/functional-tests/test-writeback-data/writeback-test-8.mp4";
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    if (cache == nullptr || *cache == '\0' || !std::filesystem::exists(std::filesystem::path(cache) / file))
        GTEST_SKIP() << file << " not in the media cache";
    const std::string path = (std::filesystem::path(cache) / file).string();
    testsupport::MediaStream stream;
    ASSERT_TRUE(testsupport::MediaDemuxer::read(path, stream));
    const HeDecoded ours = decodeOursUnits(stream.extradata, stream.packets);
    const HeDecoded ref = aac_test::decodeReference(path);
    const HeDecoded faad = aac_test::decodeFaad(path);
    ASSERT_TRUE(ref.errors.empty());
    if (!faad.errors.empty()) GTEST_SKIP() << "faad is not installed or does not decode the file";
    ASSERT_EQ(ours.rate, 44100);
    const int faadLag = alignmentLag(ours.channel(0), faad.channel(0), 8192);
    const size_t from = 5250 * 441 / 10 / 2048, to = 6000 * 441 / 10 / 2048;  // units 113..129
    for (int ch = 0; ch < ours.channels; ++ch) {
        const std::vector<double> a = ours.channel(ch), b = ref.channel(ch), c = faad.channel(ch);
        double worstRef = 0, worstFaad = 0, worstBetween = 0;
        for (size_t u = from; u <= to; ++u) {
            double eRef = 0, eFaad = 0, eBetween = 0;
            for (size_t n = u * 2048; n < (u + 1) * 2048; ++n) {
                const long m = static_cast<long>(n) + faadLag;
                ASSERT_LT(n, std::min(a.size(), b.size()));
                ASSERT_TRUE(m >= 0 && m < static_cast<long>(c.size()));
                eRef += (a[n] - b[n]) * (a[n] - b[n]);
                eFaad += (a[n] - c[static_cast<size_t>(m)]) * (a[n] - c[static_cast<size_t>(m)]);
                eBetween += (b[n] - c[static_cast<size_t>(m)]) * (b[n] - c[static_cast<size_t>(m)]);
            }
            const double rRef = std::sqrt(eRef / 2048), rFaad = std::sqrt(eFaad / 2048);
            EXPECT_LE(rRef, kStretchDiffRms) << "channel " << ch << " unit " << u << " (libavcodec)";
            EXPECT_LE(rFaad, kStretchDiffRms) << "channel " << ch << " unit " << u << " (faad)";
            worstRef = std::max(worstRef, rRef);
            worstFaad = std::max(worstFaad, rFaad);
            worstBetween = std::max(worstBetween, std::sqrt(eBetween / 2048));
        }
        std::printf(
            "channel %d, units %zu..%zu: at most %.1f LSB RMS from libavcodec, %.1f from faad "
            "(the two %.1f apart)\n",
            ch, from, to, worstRef, worstFaad, worstBetween);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HeAacHighBand,
    ::testing::Values(HighBandCase{"he_mono_22k", "he_mono_22k.aac", false, false},
                      HighBandCase{"he_mono_24k_late", "he_mono_24k_late.aac", false, false},
                      HighBandCase{"he_stereo_24k", "he_stereo_24k.aac", false, false},
                      HighBandCase{"he_stereo_24k_coupled", "he_stereo_24k_coupled.aac", false, false},
                      HighBandCase{"heaac_mp4", "libaudio-scan-perl/t/mp4/heaac.mp4", true, true},
                      HighBandCase{"truncated_aac", "libaudio-scan-perl/t/aac/truncated.aac", true, false},
                      HighBandCase{
                          "writeback_test_8_mp4",
                          "tracker-miners/tests/functional-tests/test-writeback-data/writeback-test-8.mp4",
                          true, true}));

}  // namespace
