// Parametric-stereo synthesis on synthetic subband input: the hybrid split and merge give the input
// back 6 slots later, IID indices set the left/right level ratio and ICC indices the correlation by
// both mixing procedures, envelopes interpolate, transients hold the decorrelator's tail down, and
// payloads with reserved modes keep the previous parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "AacPs.h"
#include "AacPsTables.h"
#include "AacSbr.h"
#include "AacSbrQmf.h"
#include "BitWriter.h"
#include "SbrCodewordLists.h"
#include "SbrCodewordWriter.h"

using namespace codecpack::aac;
using aac_test::BitWriter;

using aac_test::putSbrCodeword;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kDelay = kPsHybridDelay;

int bandsOfMode(int mode) { return mode % 3 == 0 ? 10 : mode % 3 == 1 ? 20 : 34; }

// One coded frame: modes, grid and absolute IID/ICC indices per envelope (coded as frequency deltas).
struct Payload {
    int iidMode = 1, iccMode = 1;
    int frameClass = 0;
    std::vector<int> borders;  // frame class 1 only
    std::vector<std::vector<int>> iid, icc;
};

BitWriter encode(const Payload& p) {
    BitWriter w;
    w.put(1, 1);  // header
    w.put(1, 1);
    w.put(p.iidMode, 3);
    w.put(1, 1);
    w.put(p.iccMode, 3);
    w.put(0, 1);
    const int envelopes = static_cast<int>(p.iid.size());
    w.put(p.frameClass, 1);
    if (p.frameClass == 0)
        w.put(envelopes == 4 ? 3 : envelopes, 2);
    else
        w.put(envelopes - 1, 2);
    for (int b : p.borders) w.put(b - 1, 5);
    const bool fine = p.iidMode > 2;
    for (const auto& values : p.iid) {
        w.put(0, 1);
        int last = 0;
        for (int v : values) {
            if (fine)
                putSbrCodeword(w, sbr_codewords::kPs_iid_fine_df, v - last);
            else
                putSbrCodeword(w, sbr_codewords::kPs_iid_default_df, v - last);
            last = v;
        }
    }
    for (const auto& values : p.icc) {
        w.put(0, 1);
        int last = 0;
        for (int v : values) {
            putSbrCodeword(w, sbr_codewords::kPs_icc_df, v - last);
            last = v;
        }
    }
    return w;
}

// Uniform parameters over all coded bands, one envelope.
Payload uniform(int iidMode, int iccMode, int iid, int icc) {
    Payload p;
    p.iidMode = iidMode;
    p.iccMode = iccMode;
    p.iid = {std::vector<int>(bandsOfMode(iidMode), iid)};
    p.icc = {std::vector<int>(bandsOfMode(iccMode), icc)};
    return p;
}

// The IID quantiser in dB, as the standard tabulates it.
double iidDb(int iidMode, int index) {
    static const int kDefault[15] = {-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25};
    static const int kFine[31] = {-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
                                  2,   4,   6,   8,   10,  13,  16,  19,  22,  25,  30,  35, 40, 45, 50};
    return iidMode > 2 ? kFine[index + 15] : kDefault[index + 7];
}

struct SynthesisFrame {
    // [channel][slot][band]
    std::vector<double> re[2], im[2];
    double at(int c, int slot, int band, bool imag = false) const {
        return (imag ? im : re)[c][slot * 64 + band];
    }
};

class PsSynthesis : public ::testing::Test {
protected:
    void SetUp() override {
        s_.reset(sbr_state_create());
        ASSERT_NE(s_, nullptr);
        s_->ps = ps_create();
        ASSERT_NE(s_->ps, nullptr);
        inputs_.clear();
    }
    PsState* ps() { return s_->ps; }

    void code(const Payload& p) {
        const BitWriter w = encode(p);
        bytes_ = w.bytes();
        AacBitReader br;
        br.init(bytes_.data(), static_cast<int32_t>(bytes_.size()));
        ASSERT_EQ(ps_data(ps(), br), static_cast<int32_t>(w.bitCount()));
    }
    // A frame whose SBR payload carries no stereo data.
    void noData() { ps()->data_available = 0; }

    // Constant-magnitude samples with random phases in bands [lo, hi): white, and of constant power
    // per band, so the transient detection keeps its gain at 1.
    void fillNoise(double amplitude, int lo = 0, int hi = 64) {
        std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
        for (int n = 0; n < 32; ++n)
            for (int k = 0; k < 64; ++k) {
                const bool on = k >= lo && k < hi;
                const double a = phase(rng_);
                s_->out_re[n][k] = on ? static_cast<int32_t>(std::lround(amplitude * std::cos(a))) : 0;
                s_->out_im[n][k] = on ? static_cast<int32_t>(std::lround(amplitude * std::sin(a))) : 0;
            }
    }

    SynthesisFrame apply() {
        inputs_.emplace_back();
        SynthesisFrame& in = inputs_.back();
        SynthesisFrame out;
        for (int c = 0; c < 2; ++c) {
            in.re[c].resize(32 * 64);
            in.im[c].resize(32 * 64);
            out.re[c].resize(32 * 64);
            out.im[c].resize(32 * 64);
        }
        for (int n = 0; n < 32; ++n)
            for (int k = 0; k < 64; ++k) {
                in.re[0][n * 64 + k] = s_->out_re[n][k];
                in.im[0][n * 64 + k] = s_->out_im[n][k];
            }
        ps_apply(nullptr, s_.get());
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 32; ++n)
                for (int k = 0; k < 64; ++k) {
                    out.re[c][n * 64 + k] = ps()->qmf_re[c][n][k];
                    out.im[c][n * 64 + k] = ps()->qmf_im[c][n][k];
                }
        return out;
    }
    // The input sample that output slot `slot` of frame `frame` carries (6 slots earlier).
    double inputAt(int frame, int slot, int band, bool imag) const {
        int t = frame * 32 + slot - kDelay;
        if (t < 0) return 0.0;
        const SynthesisFrame& in = inputs_[static_cast<size_t>(t / 32)];
        return in.at(0, t % 32, band, imag);
    }

    struct Deleter {
        void operator()(SbrState* p) const { sbr_state_destroy(p); }
    };
    std::unique_ptr<SbrState, Deleter> s_;
    std::vector<uint8_t> bytes_;
    std::vector<SynthesisFrame> inputs_;
    std::mt19937 rng_{12345};
};

// Energies and cross-correlation of left and right over the bands [lo, hi) of the given frames.
struct Stats {
    double ll = 0, rr = 0, lr = 0;
    void add(const SynthesisFrame& f, int lo, int hi, int firstSlot = 0) {
        for (int n = firstSlot; n < 32; ++n)
            for (int k = lo; k < hi; ++k) {
                const double lre = f.at(0, n, k), lim = f.at(0, n, k, true);
                const double rre = f.at(1, n, k), rim = f.at(1, n, k, true);
                ll += lre * lre + lim * lim;
                rr += rre * rre + rim * rim;
                lr += lre * rre + lim * rim;
            }
    }
    double ratioDb() const { return 10.0 * std::log10(ll / rr); }
    double correlation() const { return lr / std::sqrt(ll * rr); }
};

// With full coherence and no level difference both procedures give h11 = h12 = 1 and no
// decorrelated part: left and right are the input, 6 slots late. Bands 3..63 pass untouched, the
// hybrid-split bands 0..2 come back within the rounding of the 13-tap filters.
TEST_F(PsSynthesis, HybridSplitAndMergeGiveTheInputBackSixSlotsLate) {
    for (int iccMode : {1, 4}) {
        SetUp();
        double worstLow = 0, worstHigh = 0;
        for (int frame = 0; frame < 5; ++frame) {
            code(uniform(1, iccMode, 0, 0));
            fillNoise(1 << 20);
            const SynthesisFrame out = apply();
            if (frame < 2) continue;  // the first frame interpolates from the initial history
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < 32; ++n)
                    for (int k = 0; k < 64; ++k)
                        for (bool imag : {false, true}) {
                            const double e = std::fabs(out.at(c, n, k, imag) - inputAt(frame, n, k, imag));
                            (k < 3 ? worstLow : worstHigh) = std::max(k < 3 ? worstLow : worstHigh, e);
                        }
        }
        EXPECT_EQ(worstHigh, 0.0) << "icc mode " << iccMode;
        EXPECT_LE(worstLow, 4.0) << "icc mode " << iccMode;  // of samples near 2^20
    }
}

// Given the 6 slots after each frame (bands 0..2), the stage adds no delay: its output is the
// output of the delayed path 6 slots earlier, sample for sample, through decorrelation, transients
// and envelope changes. The first frame is silent: without look-ahead the filters' first outputs
// already carry the start of the signal, with it they cannot, and that start-up would differ.
TEST_F(PsSynthesis, LookAheadRemovesTheDelayAndChangesNothingElse) {
    constexpr int kFrames = 6;
    std::vector<std::vector<int32_t>> inRe(kFrames), inIm(kFrames);
    for (int f = 0; f < kFrames; ++f) {
        fillNoise(f == 0 ? 0 : f == 3 ? 1 << 21 : 1 << 18);  // a louder frame: the transient gain moves
        inRe[f].assign(&s_->out_re[0][0], &s_->out_re[0][0] + 32 * 64);
        inIm[f].assign(&s_->out_im[0][0], &s_->out_im[0][0] + 32 * 64);
    }
    Payload two;
    two.frameClass = 1;
    two.borders = {12, 32};
    two.iid = {std::vector<int>(20, 4), std::vector<int>(20, -2)};
    two.icc = {std::vector<int>(20, 5), std::vector<int>(20, 2)};
    std::vector<double> out[2];  // [run] left channel real parts, slot by slot
    for (int run = 0; run < 2; ++run) {
        SetUp();
        for (int f = 0; f < kFrames; ++f) {
            code(f % 2 ? two : uniform(1, 1, -3, 6));
            std::memcpy(&s_->out_re[0][0], inRe[f].data(), 32 * 64 * sizeof(int32_t));
            std::memcpy(&s_->out_im[0][0], inIm[f].data(), 32 * 64 * sizeof(int32_t));
            if (run == 1 && f + 1 < kFrames) {
                for (int j = 0; j < kDelay; ++j)
                    for (int k = 0; k < 3; ++k) {
                        ps()->ahead_re[j][k] = inRe[f + 1][j * 64 + k];
                        ps()->ahead_im[j][k] = inIm[f + 1][j * 64 + k];
                    }
                ps()->ahead_slots = kDelay;
            }
            const SynthesisFrame o = apply();
            EXPECT_EQ(ps()->ahead_slots, 0);
            for (int n = 0; n < 32; ++n)
                for (int k = 0; k < 64; ++k) out[run].push_back(o.at(0, n, k) + o.at(1, n, k, true) * 3.0);
        }
    }
    // Run 1's slot t is run 0's slot t + 6; the last frame of run 1 had no look-ahead.
    const size_t shift = kDelay * 64;
    size_t differing = 0;
    for (size_t i = 0; i + shift < static_cast<size_t>((kFrames - 1) * 32 * 64); ++i)
        if (out[1][i] != out[0][i + shift]) ++differing;
    EXPECT_EQ(differing, 0u);
}

// IID index -> left/right power ratio per the quantiser table, by both procedures, fully coherent
// and decorrelated. Input: white noise in every band; measured over frames 2..7.
TEST_F(PsSynthesis, IidSetsTheLevelRatio) {
    struct Case {
        int iidMode, iccMode, iid, icc;
    };
    const Case cases[] = {
        {1, 1, 0, 0},   {1, 1, 3, 0},  {1, 1, -5, 2},  {1, 1, 7, 5},  {1, 1, -7, 7},
        {1, 4, 2, 0},   {1, 4, -4, 3}, {1, 4, 6, 5},   {1, 4, -7, 7}, {4, 1, 11, 1},
        {4, 1, -15, 5}, {4, 4, 9, 4},  {4, 4, -13, 6}, {4, 4, 15, 7},
    };
    for (const Case& c : cases) {
        SetUp();
        Stats all;
        for (int frame = 0; frame < 8; ++frame) {
            code(uniform(c.iidMode, c.iccMode, c.iid, c.icc));
            fillNoise(1 << 20);
            const SynthesisFrame out = apply();
            if (frame >= 2) all.add(out, 3, 64);
        }
        EXPECT_NEAR(all.ratioDb(), iidDb(c.iidMode, c.iid), 0.15)
            << "iid mode " << c.iidMode << " icc mode " << c.iccMode << " iid " << c.iid << " icc " << c.icc;
    }
}

// ICC index -> correlation of left and right: rho by procedure A, max(rho, 0.05) by procedure B
// (whose rotation cannot produce negative coherence), at equal and at unequal levels.
TEST_F(PsSynthesis, IccSetsTheCorrelation) {
    const double rho[8] = {1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1};
    struct Case {
        int iccMode, iid, icc;
    };
    const Case cases[] = {{1, 0, 0}, {1, 0, 2}, {1, 0, 3}, {1, 0, 5}, {1, 0, 6}, {1, 0, 7},
                          {1, 4, 4}, {4, 0, 0}, {4, 0, 3}, {4, 0, 5}, {4, 0, 7}, {4, -3, 2}};
    for (const Case& c : cases) {
        SetUp();
        Stats st;
        for (int frame = 0; frame < 8; ++frame) {
            code(uniform(1, c.iccMode, c.iid, c.icc));
            fillNoise(1 << 20);
            const SynthesisFrame out = apply();
            if (frame >= 2) st.add(out, 3, 64);
        }
        const double want = c.iccMode > 2 ? std::max(rho[c.icc], 0.05) : rho[c.icc];
        EXPECT_NEAR(st.correlation(), want, 0.03)
            << "icc mode " << c.iccMode << " iid " << c.iid << " icc " << c.icc;
    }
}

// A real tone analysed by the SBR filter bank lands in one hybrid band; the parameter band that
// band maps to decides the level ratio. Only that parameter band is panned left (+25 dB), every
// other one right, so a wrong map (or odd QMF bands not mirrored) turns the ratio negative. Tones
// near a QMF band edge also reach the neighbouring QMF band, which takes the ratio down from 25 dB.
TEST_F(PsSynthesis, ToneTakesTheParametersOfItsFrequency) {
    struct Case {
        double frequency;  // in QMF bands of the 64-band bank: band k spans [k, k + 1)
        int parBand;
    };
    const Case cases[] = {{0.125, 0}, {0.375, 1}, {0.625, 2}, {0.875, 3}, {1.25, 4},  {1.75, 5},
                          {2.25, 6},  {2.75, 7},  {3.5, 8},   {10.5, 14}, {20.5, 17}, {30.5, 18}};
    for (const Case& c : cases) {
        SetUp();
        Payload p;
        p.iid = {std::vector<int>(20, -7)};
        p.icc = {std::vector<int>(20, 0)};
        p.iid[0][static_cast<size_t>(c.parBand)] = 7;
        SbrQmfAnalysis qmf{};
        Stats st;
        // Core rate samples: the 32-band analysis at the core rate is the lower half of the 64-band
        // bank at twice the rate, so frequency f (64-band units) is f / 32 * pi per core sample.
        const double w = c.frequency / 32.0 * kPi;
        int64_t t = 0;
        for (int frame = 0; frame < 6; ++frame) {
            code(p);
            int32_t pcm[1024];
            for (int32_t& v : pcm)
                v = static_cast<int32_t>(
                    std::lround(2048 * 16000.0 * std::sin(w * static_cast<double>(t++))));
            for (int n = 0; n < 32; ++n) {
                std::memset(s_->out_re[n], 0, sizeof s_->out_re[n]);
                std::memset(s_->out_im[n], 0, sizeof s_->out_im[n]);
                sbr_qmf_analysis(qmf, pcm + 32 * n, 32, s_->out_re[n], s_->out_im[n]);
            }
            const SynthesisFrame out = apply();
            if (frame >= 2) st.add(out, 0, 64);
        }
        const bool edge = std::fabs(c.frequency - std::round(c.frequency)) < 0.2;
        EXPECT_GT(st.ratioDb(), edge ? 3.0 : 10.0) << "frequency " << c.frequency;
    }
}

// Mixing matrices move linearly over each envelope's slots from the previous values and reach the
// envelope's values at its last slot. With full coherence h11 = c2, so left / input traces h11.
TEST_F(PsSynthesis, EnvelopesInterpolateFromThePreviousValues) {
    const int band = 10;  // parameter band 14
    auto h11 = [](int iid) { return static_cast<double>(kPsMixA[iid + 7][0][0]); };
    // SynthesisFrame 0 settles at IID 0; frame 1 has envelopes ending at slots 10 and 32 (IID 5, then -3);
    // frame 2 has no data.
    Payload settle = uniform(1, 1, 0, 0);
    Payload two;
    two.frameClass = 1;
    two.borders = {10, 32};
    two.iid = {std::vector<int>(20, 5), std::vector<int>(20, -3)};
    two.icc = {std::vector<int>(20, 0), std::vector<int>(20, 0)};
    std::vector<double> timeline;  // expected h11 in the parameter timeline, slot by slot
    for (int n = 0; n < 32; ++n) timeline.push_back(1073741824.0 + (h11(0) - 1073741824.0) * (n + 1) / 32);
    for (int n = 0; n < 10; ++n) timeline.push_back(h11(0) + (h11(5) - h11(0)) * (n + 1) / 10.0);
    for (int n = 0; n < 22; ++n) timeline.push_back(h11(5) + (h11(-3) - h11(5)) * (n + 1) / 22.0);
    for (int n = 0; n < 32; ++n) timeline.push_back(h11(-3));

    const double amplitude = 1 << 20;
    for (int frame = 0; frame < 3; ++frame) {
        if (frame == 0)
            code(settle);
        else if (frame == 1)
            code(two);
        else
            noData();
        for (int n = 0; n < 32; ++n) {
            std::memset(s_->out_re[n], 0, sizeof s_->out_re[n]);
            std::memset(s_->out_im[n], 0, sizeof s_->out_im[n]);
            s_->out_re[n][band] = static_cast<int32_t>(amplitude);
        }
        const SynthesisFrame out = apply();
        for (int n = 0; n < 32; ++n) {
            // The timeline slot this output slot meets; frame 0 is skipped, where the decorrelated
            // part still fades out of the initial history.
            const int t = frame * 32 + n - kDelay;
            if (t < 32) continue;
            const double got = out.at(0, n, band) / amplitude * 1073741824.0;
            EXPECT_NEAR(got, timeline[static_cast<size_t>(t)], 1100.0) << "frame " << frame << " slot " << n;
        }
    }
}

// After an onset the decorrelator's tail is scaled down by the transient gain: the all-pass alone
// keeps the energy of a click, with the gain most of it is gone. Steady input keeps the gain at 1.
TEST_F(PsSynthesis, TransientHoldsTheDecorrelatedTailDown) {
    const int band = 10;
    const int k = band + kPsHybridBands - 3;
    const int par = kPsParBandOf[k];
    double clickEnergy = 0, tailEnergy = 0, steadyIn = 0, steadyOut = 0;
    for (int frame = 0; frame < 6; ++frame) {
        code(uniform(1, 1, 0, 5));
        fillNoise(1 << 12, band, band + 1);
        if (frame == 4) {
            s_->out_re[4][band] = 1 << 24;
            s_->out_im[4][band] = 0;
        }
        apply();
        for (int n = 0; n < 32; ++n) {
            const double dr = ps()->d_re[k][n], di = ps()->d_im[k][n];
            const double xr = ps()->x_re[k][n], xi = ps()->x_im[k][n];
            if (frame >= 1 && frame <= 3) {
                steadyIn += xr * xr + xi * xi;
                steadyOut += dr * dr + di * di;
                EXPECT_EQ(ps()->transient_gain[par][n], 1 << 14) << frame << " " << n;
            }
            if (frame == 4 && n == 4 + kDelay) clickEnergy = xr * xr + xi * xi;
            if ((frame == 4 && n > 4 + kDelay) || frame == 5) tailEnergy += dr * dr + di * di;
        }
        if (frame == 4) {
            int lowest = 1 << 14;
            for (int n = 4 + kDelay; n < 32; ++n) lowest = std::min(lowest, ps()->transient_gain[par][n]);
            EXPECT_LT(lowest, 1 << 12);
            EXPECT_EQ(ps()->transient_gain[0][20], 1 << 14);  // a band without the click
        }
    }
    EXPECT_NEAR(steadyOut / steadyIn, 1.0, 0.05);
    ASSERT_GT(clickEnergy, 0.0);
    EXPECT_LT(tailEnergy / clickEnergy, 0.1);  // about 1 without the gain
}

// A payload with a reserved mode changes nothing: its frame and the ones after it sound exactly like
// frames without stereo data, and the modes of the parameters in use stay.
TEST_F(PsSynthesis, ReservedModesKeepThePreviousParameters) {
    std::vector<SynthesisFrame> outputs[2];
    for (int run = 0; run < 2; ++run) {
        SetUp();
        rng_.seed(7);
        for (int frame = 0; frame < 5; ++frame) {
            if (frame < 2) {
                code(uniform(1, 1, 4, 3));
            } else if (run == 0) {
                BitWriter w;
                w.put(1, 1);
                w.put(1, 1);
                w.put(6, 3);  // reserved IID mode
                w.put(1, 1);
                w.put(4, 3);  // would switch to procedure B
                w.put(0, 1);
                bytes_ = w.bytes();
                AacBitReader br;
                br.init(bytes_.data(), static_cast<int32_t>(bytes_.size()));
                EXPECT_EQ(ps_data(ps(), br), 10);
                EXPECT_EQ(ps()->iid_mode, 1);
                EXPECT_EQ(ps()->icc_mode, 1);
            } else {
                noData();
            }
            fillNoise(1 << 20);
            outputs[run].push_back(apply());
        }
    }
    for (int frame = 0; frame < 5; ++frame)
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(outputs[0][frame].re[c], outputs[1][frame].re[c]) << frame;
            EXPECT_EQ(outputs[0][frame].im[c], outputs[1][frame].im[c]) << frame;
        }
}

// Samples at the ends of the 32-bit range go through every stage without overflow (the sanitizer
// would report it), and once the input falls silent the state decays instead of holding on to
// wrapped values.
TEST_F(PsSynthesis, FullScaleInputThenSilence) {
    for (int frame = 0; frame < 4; ++frame) {
        code(uniform(4, 4, frame % 2 ? 15 : -15, 7));
        for (int n = 0; n < 32; ++n)
            for (int k = 0; k < 64; ++k) {
                s_->out_re[n][k] = (n + k + frame) % 2 ? INT32_MAX : INT32_MIN;
                s_->out_im[n][k] = (n * k) % 3 ? INT32_MIN : INT32_MAX;
            }
        apply();
    }
    double loudest = 0;
    for (int frame = 0; frame < 10; ++frame) {
        code(uniform(1, 1, 0, 5));
        fillNoise(0);
        const SynthesisFrame out = apply();
        if (frame < 9) continue;
        for (int c = 0; c < 2; ++c)
            for (double v : out.re[c]) loudest = std::max(loudest, std::fabs(v));
    }
    EXPECT_LE(loudest, 2.0);
}

}  // namespace
