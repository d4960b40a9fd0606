// The QMF banks: a core signal analysed into 32 subbands and synthesised with 64 comes back at
// twice its rate, delayed by the banks' fixed latency, within a stated error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "AacSbrQmf.h"
#include "AacSbrTables.h"

using namespace codecpack::aac;

namespace {

struct Reconstruction {
    int delay;
    double gain;
    double snrDb;
};

// Sine mixture at the core rate (the analysis takes 2048 x PCM, the synthesis gives 8 x PCM) through
// both banks; the output is fitted against the same mixture evaluated at twice the rate over a range
// of delays.
Reconstruction reconstruct(double amplitude, int kx) {
    const int slots = 80;
    const double f1 = 0.013, f2 = 0.21;  // cycles per core sample, both below the core Nyquist
    auto signal = [&](double t) {
        return amplitude * (0.7 * std::sin(2 * M_PI * f1 * t) + 0.3 * std::sin(2 * M_PI * f2 * t));
    };
    SbrQmfAnalysis a{};
    SbrQmfSynthesis s{};
    std::vector<double> out;
    for (int l = 0; l < slots; ++l) {
        int32_t in[32], re[64] = {}, im[64] = {}, y[64];
        for (int n = 0; n < 32; ++n)
            in[n] = static_cast<int32_t>(std::lround(2048 * 32767 * signal(32 * l + n)));
        sbr_qmf_analysis(a, in, kx, re, im);
        sbr_qmf_synthesis(s, re, im, 64, y);
        for (int n = 0; n < 64; ++n) out.push_back(y[n] / (8.0 * 32767));
    }
    Reconstruction best{0, 0, -1e9};
    for (int d = 0; d < 1200; ++d) {
        double ab = 0, bb = 0;
        for (int n = 1500; n < 4500; ++n) {
            const double ref = signal((n - d) / 2.0);
            ab += out[n] * ref;
            bb += ref * ref;
        }
        const double g = ab / bb;
        double err = 0;
        for (int n = 1500; n < 4500; ++n) {
            const double e = out[n] - g * signal((n - d) / 2.0);
            err += e * e;
        }
        const double snr = 10 * std::log10(bb * g * g / std::max(err, 1e-30));
        if (snr > best.snrDb) best = {d, g, snr};
    }
    return best;
}

TEST(SbrQmf, AnalysisThenSynthesisReconstructsAtTwiceTheRate) {
    for (double amplitude : {0.5, 0.01}) {
        const Reconstruction r = reconstruct(amplitude, 32);
        SCOPED_TRACE(amplitude);
        EXPECT_NEAR(r.gain, 1.0, 0.01);
        EXPECT_GE(r.snrDb, 60.0);
        EXPECT_NEAR(r.delay, 578, 1);  // the latency of the two banks in output samples
        std::printf("QMF reconstruction: amplitude %.2f delay %d gain %.5f SNR %.1f dB\n", amplitude, r.delay,
                    r.gain, r.snrDb);
    }
}

// A loud core band and one 100 dB below it, as in a real stream where an SBR patch lifted such a
// band into the high band: the quiet band's subband values against the analysis in double precision
// from the same windowed input (the ring's values). Beyond the output's own rounding (1/12 in
// energy per part) the transform must add little: rounding at each of its stages at the loud band's
// scale made the error 3.6 times that.
TEST(SbrQmf, AnalysisKeepsAQuietBandBesideALoudOne) {
    SbrQmfAnalysis a{};
    const double loud = 0.3 * 32767 * 2048, quiet = loud * 1e-5;  // 2048 x PCM
    const int band = 10, loudBand = 3;
    double error = 0, power = 0;
    int values = 0;
    for (int slot = 0; slot < 64; ++slot) {
        int32_t in[32], re[32], im[32];
        for (int n = 0; n < 32; ++n) {
            const double t = 32 * slot + n;
            in[n] = static_cast<int32_t>(std::lround(loud * std::sin(M_PI * (loudBand + 0.4) * t / 32) +
                                                     quiet * std::sin(M_PI * (band + 0.3) * t / 32)));
        }
        sbr_qmf_analysis(a, in, 32, re, im);
        if (slot < 10) continue;  // the window's history filling
        // X[k] = sum u[n] exp(i pi / 64 (k + 1/2)(2n - 1/2)) / 128, u the windowed ring.
        double xr = 0, xi = 0;
        for (int n = 0; n < 64; ++n) {
            double u = 0;
            for (int j = 0; j < 5; ++j)
                u += static_cast<double>(a.x[a.pos + n + 64 * j]) * kSbrQmfPrototypeQ31[2 * (n + 64 * j)] /
                     2147483648.0;
            const double angle = M_PI / 64 * (band + 0.5) * (2 * n - 0.5);
            xr += u * std::cos(angle) / 128;
            xi += u * std::sin(angle) / 128;
        }
        error += (re[band] - xr) * (re[band] - xr) + (im[band] - xi) * (im[band] - xi);
        power += xr * xr + xi * xi;
        values += 2;
    }
    const double perPart = error / values;
    std::printf("QMF analysis, band %d at %.0f RMS: error %.3f per part (rounding alone 0.083)\n", band,
                std::sqrt(power / values), perPart);
    EXPECT_GT(power / values, 50.0 * 50.0);  // the quiet band well above the output step
    EXPECT_LT(perPart, 0.12);
}

TEST(SbrQmf, OnlyBandsBelowKxAreKept) {
    SbrQmfAnalysis a{};
    int32_t in[32], re[32], im[32];
    for (int slot = 0; slot < 12; ++slot) {
        for (int n = 0; n < 32; ++n) in[n] = static_cast<int32_t>(100000 * std::sin(0.9 * (32 * slot + n)));
        sbr_qmf_analysis(a, in, 10, re, im);
    }
    for (int k = 10; k < 32; ++k) {
        EXPECT_EQ(re[k], 0);
        EXPECT_EQ(im[k], 0);
    }
}

TEST(SbrQmf, FullScaleInputSaturatesWithoutWrapping) {
    SbrQmfAnalysis a{};
    SbrQmfSynthesis s{};
    int32_t in[32], re[64] = {}, im[64] = {}, y[64];
    int32_t peak = 0;
    for (int slot = 0; slot < 40; ++slot) {
        for (int n = 0; n < 32; ++n) in[n] = ((slot * 32 + n) / 7) % 2 ? INT32_MAX / 2 : INT32_MIN / 2;
        sbr_qmf_analysis(a, in, 32, re, im);
        sbr_qmf_synthesis(s, re, im, 64, y);
        for (int n = 0; n < 64; ++n) peak = std::max(peak, std::abs(y[n]));
    }
    // Saturated input comes back near full scale in the filter bank unit (8 x 32768), not wrapped.
    EXPECT_GT(peak, 8 * 20000);
}

}  // namespace
