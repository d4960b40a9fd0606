// The SBR and parametric-stereo kernels' vector forms against their plain ones: the same PCM, bit for
// bit, at every vector level the processor has, over HE-AAC streams that reach smoothing, sinusoids,
// transient envelopes, per-band and per-envelope-band energies, every limiter, chirp factors of 0,
// loud envelopes, coupled pairs, band layouts of several crossovers, and parametric stereo.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacKernels.h"
#include "AacSbrHf.h"
#include "AacStreams.h"
#include "DecoderSession.h"
#include "SbrPayloadWriter.h"
#include "VectorLevels.h"
#include "decoder_api.h"

// Calling the entry point directly, with no library loaded by name, keeps the decoder in the same
// binary as the aacSetVectorLevel used below. A separately loaded copy could hold a level of its
// own and ignore the one chosen here.
extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

using aac_test::Bytes;
using aac_test::SbrStreamOptions;
using codecpack_test::DecoderSession;

using codecpack::VectorLevel;

namespace {

// Decodes a whole ADTS stream at whatever vector level is set when it is called, so callers choose
// the level first. Each call opens its own session: filter history or smoothing state left from
// one level would otherwise leak into the next level's PCM.
Bytes decodeInProcess(const Bytes& file) {
    DecoderApi api{};
    rbGetAACDecAPI(&api);
    DecoderSession s(api);
    int32_t adts = 1;
    EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_FORMAT, &adts), DEC_OK);
    Bytes pcm;
    const std::vector<int32_t> codes = s.feed(file, 8 * 2 * 2048 * 2, pcm);
    // Codes are reported only when no PCM came out, since a run that delivers PCM may still return
    // some on the way. The failure is not fatal: the empty result goes back and the caller's size
    // check stops the test.
    if (pcm.empty() && !codes.empty()) ADD_FAILURE() << "first code " << codes[0] << " of " << codes.size();
    return pcm;
}

struct SbrVectorCase {
    // Becomes the suffix of the GoogleTest name through caseName, so it has to be unique in the
    // list and made of letters, digits and underscores.
    const char* name;
    const char* core;  // the LC stream the SBR payloads go into
    SbrStreamOptions options;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// SbrVectorCase. Without it a failure would dump the struct as raw bytes.
void PrintTo(const SbrVectorCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<SbrVectorCase>& info) { return info.param.name; }

// Starts from the default options and lets the edit change some, so a case lists just what sets it
// apart. The parameter is a plain function pointer: lambdas with a capture do not convert to it.
SbrStreamOptions with(void (*edit)(SbrStreamOptions&)) {
    SbrStreamOptions o;
    edit(o);
    return o;
}

class AacSbrVectorPaths : public ::testing::TestWithParam<SbrVectorCase> {
protected:
    // The level is set for the process, not for a session, and would outlast the test. TearDown
    // also runs after a failed ASSERT or a skip, so a case that stops while on the plain level
    // does not slow or change the tests after it.
    void TearDown() override { codecpack::aac::aacSetVectorLevel(codecpack::VectorLevel::avx512); }
};

TEST_P(AacSbrVectorPaths, GiveThePlainPathsPcm) {
    using namespace codecpack::aac;
    const SbrVectorCase& c = GetParam();
    std::string error;
    // An empty result means that the stream could not be written, and the reason is then in error.
    const Bytes stream =
        aac_test::SbrPayloadWriter::writeStream(aac_test::readFile(c.core), c.options, &error);
    ASSERT_FALSE(stream.empty()) << error;
    // The setter returns the level in force. Comparing it with the request keeps a silent fallback
    // from turning the test into plain against plain.
    ASSERT_EQ(aacSetVectorLevel(VectorLevel::plain), VectorLevel::plain);
    const Bytes plain = decodeInProcess(stream);
    // Two empty decodes would compare equal, so the reference must hold PCM before anything is
    // measured against it.
    ASSERT_GT(plain.size(), 0u);
    // The skip comes after the plain decode on purpose of order: on a processor without vector
    // levels each stream is still written and decoded once.
    if (aacBestVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    for (VectorLevel level : codecpack_test::levelsAbovePlain(aacBestVectorLevel())) {
        ASSERT_EQ(aacSetVectorLevel(level), level);
        const Bytes vector = decodeInProcess(stream);
        // Fatal, because the loop below indexes both buffers by the plain one's size.
        ASSERT_EQ(plain.size(), vector.size()) << "level " << level;
        size_t differing = 0;
        // Differences are counted and reported once per level; a check per byte would flood the
        // log. The unit is a byte, so one wrong 16-bit sample can count as two.
        for (size_t i = 0; i < plain.size(); ++i) differing += plain[i] != vector[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << c.name << ", level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AacSbrVectorPaths,
    ::testing::Values(
        SbrVectorCase{"stereo_defaults", "hecore_stereo_24k.aac", SbrStreamOptions{}},
        SbrVectorCase{"smoothing_sinusoids_high_resolution", "hecore_stereo_24k.aac",
                      with([](SbrStreamOptions& o) {
                          // In SBR syntax smoothing mode 0 is the one that smooths gains across
                          // time slots, and 1 turns it off.
                          o.smoothing_mode = 0;
                          o.harmonic = true;
                          o.envelopes = 2;
                          o.freq_res = 1;
                      })},
        SbrVectorCase{"transients_fixvar", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                          o.smoothing_mode = 0;
                          o.grid = 1;
                          o.envelopes = 2;
                          o.harmonic = true;
                      })},
        SbrVectorCase{"transients_varvar", "sbr_core_mono_22k.aac", with([](SbrStreamOptions& o) {
                          o.smoothing_mode = 0;
                          o.grid = 2;
                          o.envelopes = 2;
                          o.freq_res = 1;
                          // With interpolation off, the current energy is averaged over each
                          // envelope band instead of being taken per QMF band, which is a separate
                          // path in the energy computation.
                          o.interpol_freq = 0;
                          o.limiter_bands = 1;
                          o.limiter_gains = 0;
                          o.envelope_level = 26;
                          o.noise_level = 2;
                          // Inverse filtering mode 3 is the strongest, giving the largest chirp
                          // factors. Mode 0, used by copied_bands_low_noise, is off and leads to
                          // chirp factors of 0.
                          o.invf_mode = 3;
                          o.harmonic = true;
                      })},
        SbrVectorCase{"envelope_band_energies_no_limiter", "hecore_stereo_24k.aac",
                      with([](SbrStreamOptions& o) {
                          o.interpol_freq = 0;
                          o.envelopes = 4;
                          // Limiter gain 3 is the setting with practically no limit, and limiter
                          // band setting 0 puts the whole SBR range into one group, so this case
                          // also gives the limiter its widest group.
                          o.limiter_gains = 3;
                          o.limiter_bands = 0;
                      })},
        SbrVectorCase{"copied_bands_low_noise", "hecore_mono_22k.aac", with([](SbrStreamOptions& o) {
                          // A chirp factor of 0 removes the prediction terms, so the high bands
                          // are straight copies of low ones. Both forms need a path for that.
                          o.invf_mode = 0;
                          o.noise_level = 0;
                          o.limiter_gains = 0;
                          o.limiter_bands = 3;
                      })},
        SbrVectorCase{"loud_envelopes", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                          // Resolution 0 has the 1.5 dB steps and a 7-bit start value, so a level
                          // of 120 can be written. The 3 dB resolution has 6 bits and ends at 63.
                          o.amp_res = 0;
                          o.envelope_level = 120;
                          o.noise_level = 30;
                          o.invf_mode = 3;
                          o.harmonic = true;
                      })},
        SbrVectorCase{"coupled_pair", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                          // Coupling sends one channel as level and the other as balance, so it
                          // needs a stereo core stream.
                          o.coupling = true;
                          o.envelopes = 4;
                          o.start_freq = 7;
                          o.stop_freq = 9;
                          o.freq_scale = 1;
                      })},
        SbrVectorCase{"crossover_band_linear", "hecore_mono_24k.aac", with([](SbrStreamOptions& o) {
                          // The SBR range starts two bands up in the master table, which moves the
                          // border between core and generated bands. Scale 0 below makes that
                          // table linear; the other scales space it by octaves.
                          o.xover_band = 2;
                          o.freq_scale = 0;
                          o.alter_scale = 0;
                          o.noise_bands = 3;
                      })},
        SbrVectorCase{"parametric_stereo", "hecore_mono_24k.aac", with([](SbrStreamOptions& o) {
                          o.ps = true;
                          // Steps of 15 exist only in the fine intensity grid, which modes 3 to 5
                          // select; the coarse grid ends at 7. The core is mono, and parametric
                          // stereo makes two channels of it.
                          o.iid = {-15, -10, -5, 0, 5, 10, 15};
                          o.icc = {0, 3, 7};
                          o.iid_mode = 4;
                          o.harmonic = true;
                      })}),
    caseName);

// The limiter's fixed-point arithmetic over random band groups: energies from far below to far above
// the signal's, noise ratios, sinusoids, every limiter gain, each group size up to 64.
TEST(AacSbrVectorKernels, LimiterGainsAreThePlainOnes) {
    using namespace codecpack::aac;
    // The kernels are fetched by level through aacKernels(level), so this test neither changes the
    // process-wide level nor has to restore it.
    if (aacBestVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    // A fixed seed makes the trial number in a failure message enough to find the same data again
    // on the same build.
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> exponent(-40.0, 60.0);
    auto randomFx = [&](bool mayBeZero) {
        if (mayBeZero && rng() % 8 == 0) return SbrFx{0, 0};
        // The integer lies between 2^40 and 2^41 and the exponent is lowered by 40 to match. A
        // draw of 500 with exponent 3.7 gives 1.5 * 2^40 and 3 - 40 = -37, that is 1.5 * 2^3 = 12.
        return fxFrom64(static_cast<uint64_t>(std::ldexp(1.0 + (rng() % 1000) / 1000.0, 40)),
                        static_cast<int32_t>(exponent(rng)) - 40);
    };
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 64);
        std::vector<SbrGainBand> bands(static_cast<size_t>(n));
        for (SbrGainBand& b : bands) {
            b.e_orig = randomFx(true);
            b.e_curr = randomFx(true);
            b.q = randomFx(true);
            b.sine = rng() % 6 == 0 ? 1 : 0;
            // The condition groups as (b.sine || draw) ? 1 : 0. A band with its own sinusoid thus
            // also has sine_in_band set, and about a quarter of the others have it because of a
            // neighbour.
            b.sine_in_band = b.sine || rng() % 4 == 0 ? 1 : 0;
        }
        const int32_t limiter = static_cast<int32_t>(rng() % 4);
        const bool noise = rng() % 2 == 0;
        SbrFx g[64], qm[64], sm[64];
        // These bands are neither negative nor unnormalised, so a refusal here is a failure,
        // unlike in the group test below.
        ASSERT_EQ(sbr_limiter_gains(bands.data(), n, limiter, noise, g, qm, sm), 0);
        for (VectorLevel level : codecpack_test::levelsAbovePlain(aacBestVectorLevel())) {
            SbrFx vg[64], vqm[64], vsm[64];
            ASSERT_EQ(aacKernels(level).sbrLimiterGains(bands.data(), n, limiter, noise, vg, vqm, vsm), 0);
            // Only the first n entries are compared; the arrays are not initialised and the rest
            // holds nothing defined.
            for (int32_t i = 0; i < n; ++i) {
                // Mantissa and exponent are compared apart, so two results of equal value but
                // different normalisation still fail.
                ASSERT_EQ(vg[i].m, g[i].m) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vg[i].e, g[i].e) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vqm[i].m, qm[i].m) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vqm[i].e, qm[i].e) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vsm[i].m, sm[i].m) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vsm[i].e, sm[i].e) << "trial " << trial << " band " << i << " level " << level;
            }
        }
    }
}

// The limiter over all of an envelope's groups at once against the plain groups one by one: random
// cuts with gaps between groups (whose bands keep what they held), bands whose mantissa is not
// normalised (the vector form goes group by group then) and negative ones (refused).
TEST(AacSbrVectorKernels, LimiterGroupsAreThePlainOnes) {
    using namespace codecpack::aac;
    // There is no skip on a processor without vector levels: the plain form still runs and the
    // count of refusals at the end is still checked.
    std::mt19937 rng(47);
    std::uniform_real_distribution<double> exponent(-40.0, 60.0);
    auto randomFx = [&](bool mayBeZero) {
        if (mayBeZero && rng() % 8 == 0) return SbrFx{0, 0};
        return fxFrom64(static_cast<uint64_t>(std::ldexp(1.0 + (rng() % 1000) / 1000.0, 40)),
                        static_cast<int32_t>(exponent(rng)) - 40);
    };
    int refused = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 64);
        std::vector<SbrGainBand> bands(static_cast<size_t>(n));
        for (SbrGainBand& b : bands) {
            b.e_orig = randomFx(true);
            b.e_curr = randomFx(true);
            b.q = randomFx(true);
            b.sine = rng() % 6 == 0 ? 1 : 0;
            b.sine_in_band = b.sine || rng() % 4 == 0 ? 1 : 0;
        }
        // 12345 is far below 2^30, so this mantissa is not normalised. Trials 3, 13, 23 and so on
        // get one such band, and trials 7, 17, 27 and so on a negative one: 30 of each in 300.
        if (trial % 10 == 3) bands[rng() % static_cast<uint32_t>(n)].e_curr = SbrFx{12345, -20};
        if (trial % 10 == 7) bands[rng() % static_cast<uint32_t>(n)].q = SbrFx{-5, 0};
        // Groups between random cuts, some of them left out.
        int32_t lo[64], hi[64], groups = 0;
        // Each span covers 1 to 12 bands and start moves on whether or not the span is kept, so
        // groups are not empty, ascend and do not overlap. With n = 20 and a first draw of 4 the
        // span is bands 0 to 4, and the next starts at 5. At most 64 spans fit, which is what lo
        // and hi hold.
        for (int32_t start = 0; start < n;) {
            const int32_t end = std::min(n, start + 1 + static_cast<int32_t>(rng() % 12));
            if (rng() % 5 != 0) {
                lo[groups] = start;
                hi[groups] = end;
                ++groups;
            }
            start = end;
        }
        const int32_t limiter = static_cast<int32_t>(rng() % 4);
        const bool noise = rng() % 2 == 0;
        // A recognisable value fills the outputs of both forms beforehand, so a vector store that
        // spills into a gap or past band n shows up as a difference.
        const SbrFx untouched{0x2468ACE, 7};
        std::vector<SbrFx> g(64, untouched), qm(64, untouched), sm(64, untouched);
        const int32_t result = sbrLimiterGroupsPlain(bands.data(), n, lo, hi, groups, limiter, noise,
                                                     g.data(), qm.data(), sm.data());
        refused += result != 0 ? 1 : 0;
        for (VectorLevel level : codecpack_test::levelsAbovePlain(aacBestVectorLevel())) {
            std::vector<SbrFx> vg(64, untouched), vqm(64, untouched), vsm(64, untouched);
            // The return code must match too: a vector form that accepts a negative band which the
            // plain form refuses fails here.
            ASSERT_EQ(aacKernels(level).sbrLimiterGroups(bands.data(), n, lo, hi, groups, limiter, noise,
                                                         vg.data(), vqm.data(), vsm.data()),
                      result)
                << "trial " << trial << " level " << level;
            if (result != 0) continue;  // the caller empties the band: the gains do not matter
            // Runs over all 64 entries and not just n, which covers the gaps and the tail.
            for (int32_t i = 0; i < 64; ++i) {
                ASSERT_EQ(vg[i].m, g[i].m) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vg[i].e, g[i].e) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vqm[i].m, qm[i].m) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vqm[i].e, qm[i].e) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vsm[i].m, sm[i].m) << "trial " << trial << " band " << i << " level " << level;
                ASSERT_EQ(vsm[i].e, sm[i].e) << "trial " << trial << " band " << i << " level " << level;
            }
        }
    }
    // Most negative bands fall inside a group.
    EXPECT_GT(refused, 15);
}

// The adjuster's slot loop over random samples and gains: gains that leave nothing, that round, and
// (with small samples, so that no sum leaves 64 bits) that shift left; levels that saturate.
TEST(AacSbrVectorKernels, AdjustedSlotsAreThePlainOnes) {
    using namespace codecpack::aac;
    if (aacBestVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    std::mt19937 rng(32);
    for (int trial = 0; trial < 2000; ++trial) {
        // At most 48 bands from a start of at most 15 end at 63, inside the 64 QMF bands.
        const int32_t count = 1 + static_cast<int32_t>(rng() % 48), kx = static_cast<int32_t>(rng() % 16);
        SbrFx gain[64], noise[64], sine[64];
        int32_t re[64], im[64];
        const bool leftShifts = trial % 10 == 0;
        for (int32_t m = 0; m < count; ++m) {
            // Exponents run from 0 to 5 in the left-shift trials and from -80 to -1 otherwise; the
            // low end shifts a product away entirely.
            const auto e = [&] {
                return leftShifts ? static_cast<int32_t>(rng() % 6) : static_cast<int32_t>(rng() % 80) - 80;
            };
            // Setting bit 30 over 30 random bits gives a mantissa from 2^30 to 2^31 - 1, positive
            // and normalised. One gain in ten is zero instead.
            gain[m] =
                rng() % 10 == 0 ? SbrFx{0, 0} : SbrFx{static_cast<int32_t>((1u << 30) | (rng() >> 2)), e()};
            noise[m] = SbrFx{static_cast<int32_t>((1u << 30) | (rng() >> 2)), e()};
            sine[m] =
                rng() % 5 == 0 ? SbrFx{static_cast<int32_t>((1u << 30) | (rng() >> 2)), e()} : SbrFx{0, 0};
            // A shift of 27 leaves samples from -16 to 15. Times a mantissa below 2^31 and a left
            // shift of up to 5, a product stays within 2^40, so sums have ample room in 64 bits.
            const int shift = leftShifts ? 27 : static_cast<int>(rng() % 8);
            re[m] = static_cast<int32_t>(rng()) >> shift;
            im[m] = static_cast<int32_t>(rng()) >> shift;
        }
        // The noise index is even, from 0 to 1022, so it points at the start of a pair.
        const int32_t phase = static_cast<int32_t>(rng() % 4), index = 2 * static_cast<int32_t>(rng() % 512);
        const bool withNoise = rng() % 3 != 0;
        int32_t pr[64], pi[64];
        // The slot is adjusted in place, so each form works on its own copy and re and im stay as
        // the common input.
        std::copy(re, re + count, pr);
        std::copy(im, im + count, pi);
        const uint32_t plainMag =
            sbrAdjustSlotPlain(pr, pi, count, kx, gain, noise, sine, phase, index, withNoise);
        for (VectorLevel level : codecpack_test::levelsAbovePlain(aacBestVectorLevel())) {
            int32_t vr[64], vi[64];
            std::copy(re, re + count, vr);
            std::copy(im, im + count, vi);
            const uint32_t mag = aacKernels(level).sbrAdjustSlot(vr, vi, count, kx, gain, noise, sine, phase,
                                                                 index, withNoise);
            // The returned word is part of the contract as much as the samples, so it has to match
            // as well.
            ASSERT_EQ(mag, plainMag) << "trial " << trial << " level " << level;
            for (int32_t m = 0; m < count; ++m) {
                ASSERT_EQ(vr[m], pr[m]) << "trial " << trial << " band " << m << " level " << level;
                ASSERT_EQ(vi[m], pi[m]) << "trial " << trial << " band " << m << " level " << level;
            }
        }
    }
}

}  // namespace
