// The SBR stage's kernels in the harness: HE-AAC streams decoded whole at each level, and the QMF
// banks, patch, band sums, limiter and adjuster kernels against their plain C forms on random and
// full-scale input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AacKernelCases.h"
#include "AacKernels.h"
#include "AacSbrHf.h"
#include "AacSbrQmf.h"
#include "AacStreams.h"
#include "SbrPayloadWriter.h"
#include "fixed_point.h"

namespace codecpack_test {
namespace {

using aac_test::SbrStreamOptions;
using codecpack::VectorLevel;
using codecpack::aac::AacKernels;
using codecpack::aac::aacKernels;
using codecpack::aac::SbrFx;
using codecpack::aac::SbrGainBand;

// Gain bands of the SBR stage: energies from far below to far above the signal's, noise ratios,
// sinusoids.
SbrFx randomFx(std::mt19937& rng, bool mayBeZero) {
    std::uniform_real_distribution<double> exponent(-40.0, 60.0);
    if (mayBeZero && rng() % 8 == 0) return SbrFx{0, 0};
    return codecpack::aac::fxFrom64(static_cast<uint64_t>(std::ldexp(1.0 + (rng() % 1000) / 1000.0, 40)),
                                    static_cast<int32_t>(exponent(rng)) - 40);
}

std::vector<SbrGainBand> randomBands(std::mt19937& rng, int32_t n) {
    std::vector<SbrGainBand> bands(static_cast<size_t>(n));
    for (SbrGainBand& b : bands) {
        b.e_orig = randomFx(rng, true);
        b.e_curr = randomFx(rng, true);
        b.q = randomFx(rng, true);
        b.sine = rng() % 6 == 0 ? 1 : 0;
        b.sine_in_band = b.sine || rng() % 4 == 0 ? 1 : 0;
    }
    return bands;
}

void putGains(KernelOutput& out, const SbrFx* g, const SbrFx* qm, const SbrFx* sm, int32_t n) {
    put(out, g, static_cast<size_t>(n));
    put(out, qm, static_cast<size_t>(n));
    put(out, sm, static_cast<size_t>(n));
}

SbrStreamOptions with(void (*edit)(SbrStreamOptions&)) {
    SbrStreamOptions o;
    edit(o);
    return o;
}
// HE-AAC streams made from LC cores, decoded whole at each level: smoothing, sinusoids, transient
// envelopes, per-band and per-envelope-band energies, every limiter, chirp factors of 0, loud
// envelopes, coupled pairs, band layouts of several crossovers, and parametric stereo.
const bool kSbrStreams = [] {
    addAacKernel("SbrStreams", [] {
        struct Stream {
            const char* name;
            const char* core;  // the LC stream the SBR payloads go into
            SbrStreamOptions options;
        };
        const Stream streams[] = {
            {"stereo defaults", "hecore_stereo_24k.aac", SbrStreamOptions{}},
            {"smoothing, sinusoids, high resolution", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                 o.smoothing_mode = 0;
                 o.harmonic = true;
                 o.envelopes = 2;
                 o.freq_res = 1;
             })},
            {"transients, FIXVAR", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                 o.smoothing_mode = 0;
                 o.grid = 1;
                 o.envelopes = 2;
                 o.harmonic = true;
             })},
            {"transients, VARVAR", "sbr_core_mono_22k.aac", with([](SbrStreamOptions& o) {
                 o.smoothing_mode = 0;
                 o.grid = 2;
                 o.envelopes = 2;
                 o.freq_res = 1;
                 o.interpol_freq = 0;
                 o.limiter_bands = 1;
                 o.limiter_gains = 0;
                 o.envelope_level = 26;
                 o.noise_level = 2;
                 o.invf_mode = 3;
                 o.harmonic = true;
             })},
            {"envelope band energies, no limiter", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                 o.interpol_freq = 0;
                 o.envelopes = 4;
                 o.limiter_gains = 3;
                 o.limiter_bands = 0;
             })},
            {"copied bands, low noise", "hecore_mono_22k.aac", with([](SbrStreamOptions& o) {
                 o.invf_mode = 0;
                 o.noise_level = 0;
                 o.limiter_gains = 0;
                 o.limiter_bands = 3;
             })},
            {"loud envelopes", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                 o.amp_res = 0;
                 o.envelope_level = 120;
                 o.noise_level = 30;
                 o.invf_mode = 3;
                 o.harmonic = true;
             })},
            {"coupled pair", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                 o.coupling = true;
                 o.envelopes = 4;
                 o.start_freq = 7;
                 o.stop_freq = 9;
                 o.freq_scale = 1;
             })},
            {"crossover band, linear", "hecore_mono_24k.aac", with([](SbrStreamOptions& o) {
                 o.xover_band = 2;
                 o.freq_scale = 0;
                 o.alter_scale = 0;
                 o.noise_bands = 3;
             })},
            {"parametric stereo", "hecore_mono_24k.aac", with([](SbrStreamOptions& o) {
                 o.ps = true;
                 o.iid = {-15, -10, -5, 0, 5, 10, 15};
                 o.icc = {0, 3, 7};
                 o.iid_mode = 4;
                 o.harmonic = true;
             })},
        };
        std::vector<KernelCase> cases;
        for (const Stream& s : streams) {
            std::string error;
            const std::vector<uint8_t> file =
                aac_test::SbrPayloadWriter::writeStream(aac_test::readFile(s.core), s.options, &error);
            EXPECT_FALSE(file.empty()) << s.name << ": " << error;
            cases.push_back({s.name, [file](VectorLevel level) { return decodeAacAt(file, level); }});
        }
        return cases;
    });
    // The limiter's fixed-point arithmetic over random band groups, every limiter gain, each group
    // size up to 64, against the plain C form.
    addAacKernel("SbrLimiterGains", [] {
        std::vector<KernelCase> cases;
        std::mt19937 rng(31);
        for (int trial = 0; trial < 400; ++trial) {
            const int32_t n = 1 + static_cast<int32_t>(rng() % 64);
            const std::vector<SbrGainBand> bands = randomBands(rng, n);
            const int32_t limiter = static_cast<int32_t>(rng() % 4);
            const bool noise = rng() % 2 == 0;
            cases.push_back(
                {"trial " + std::to_string(trial) + ", " + std::to_string(n) + " bands",
                 [bands, n, limiter, noise](VectorLevel level) {
                     SbrFx g[64], qm[64], sm[64];
                     KernelOutput out;
                     put(out, aacKernels(level).sbrLimiterGains(bands.data(), n, limiter, noise, g, qm, sm));
                     putGains(out, g, qm, sm, n);
                     return out;
                 },
                 [bands, n, limiter, noise] {
                     SbrFx g[64], qm[64], sm[64];
                     KernelOutput out;
                     const int32_t result =
                         codecpack::aac::sbr_limiter_gains(bands.data(), n, limiter, noise, g, qm, sm);
                     EXPECT_EQ(result, 0);
                     put(out, result);
                     putGains(out, g, qm, sm, n);
                     return out;
                 }});
        }
        // Mantissas at their limits: a noise ratio of 1 - 2^-30 makes 1 + q the largest mantissa,
        // 2^31 - 1, and the quotient of 2^31 - 2 by it falls just below an integer, onto which double
        // precision rounds it (a vector form must take that back); the roots of the largest mantissas
        // at odd and even exponents lie near 2^31.5.
        static constexpr SbrFx kEdges[] = {
            {1 << 30, -30}, {INT32_MAX, -31}, {INT32_MAX - 1, -31}, {INT32_MAX - 1, 12},
            {INT32_MAX, 1}, {1 << 30, -71},   {INT32_MAX - 1, -30}, {0, 0}};
        for (int trial = 0; trial < 80; ++trial) {
            const int32_t n = 1 + static_cast<int32_t>(rng() % 64);
            std::vector<SbrGainBand> bands(static_cast<size_t>(n));
            for (SbrGainBand& b : bands) {
                b.e_orig = kEdges[rng() % std::size(kEdges)];
                b.e_curr = kEdges[rng() % std::size(kEdges)];
                b.q = kEdges[rng() % std::size(kEdges)];
                b.sine = rng() % 6 == 0 ? 1 : 0;
                b.sine_in_band = b.sine || rng() % 4 == 0 ? 1 : 0;
            }
            const int32_t limiter = static_cast<int32_t>(rng() % 4);
            const bool noise = rng() % 2 == 0;
            auto run = [bands, n, limiter, noise](auto kernel) {
                SbrFx g[64], qm[64], sm[64];
                KernelOutput out;
                put(out, kernel(bands.data(), n, limiter, noise, g, qm, sm));
                putGains(out, g, qm, sm, n);
                return out;
            };
            cases.push_back(
                aacTableCase("edge trial " + std::to_string(trial) + ", " + std::to_string(n) + " bands",
                             &AacKernels::sbrLimiterGains, codecpack::aac::sbr_limiter_gains, run));
        }
        return cases;
    });
    // The limiter over all of an envelope's groups at once against the plain groups one by one: random
    // cuts with gaps between groups (whose bands keep what they held), bands whose mantissa is not
    // normalised (the vector form goes group by group then) and negative ones (refused; the caller
    // empties the band, so only the answer counts).
    addAacKernel("SbrLimiterGroups", [] {
        struct Groups {
            std::vector<SbrGainBand> bands;
            std::vector<int32_t> lo, hi;
            int32_t limiter;
            bool noise;
        };
        // The answer and, where the groups are taken, every band's gains.
        auto limit = [](const Groups& c, auto kernel) {
            const SbrFx untouched{0x2468ACE, 7};
            std::vector<SbrFx> g(64, untouched), qm(64, untouched), sm(64, untouched);
            const int32_t result =
                kernel(c.bands.data(), static_cast<int32_t>(c.bands.size()), c.lo.data(), c.hi.data(),
                       static_cast<int32_t>(c.lo.size()), c.limiter, c.noise, g.data(), qm.data(), sm.data());
            KernelOutput out;
            put(out, result);
            if (result == 0) putGains(out, g.data(), qm.data(), sm.data(), 64);
            return out;
        };
        std::vector<KernelCase> cases;
        std::mt19937 rng(47);
        int refused = 0;
        for (int trial = 0; trial < 300; ++trial) {
            const int32_t n = 1 + static_cast<int32_t>(rng() % 64);
            Groups c;
            c.bands = randomBands(rng, n);
            // Envelopes without a sinusoid, whose vector form leaves the sinusoids' terms out, and some
            // with one lone sinusoid among them.
            if (trial % 4 == 1 || trial % 8 == 2) {
                for (SbrGainBand& b : c.bands) b.sine = b.sine_in_band = 0;
                if (trial % 8 == 2) {
                    SbrGainBand& lone = c.bands[rng() % static_cast<uint32_t>(n)];
                    lone.sine = lone.sine_in_band = 1;
                }
            }
            if (trial % 10 == 3) c.bands[rng() % static_cast<uint32_t>(n)].e_curr = SbrFx{12345, -20};
            if (trial % 10 == 7) c.bands[rng() % static_cast<uint32_t>(n)].q = SbrFx{-5, 0};
            // Groups between random cuts, some of them left out.
            for (int32_t start = 0; start < n;) {
                const int32_t end = std::min(n, start + 1 + static_cast<int32_t>(rng() % 12));
                if (rng() % 5 != 0) {
                    c.lo.push_back(start);
                    c.hi.push_back(end);
                }
                start = end;
            }
            c.limiter = static_cast<int32_t>(rng() % 4);
            c.noise = rng() % 2 == 0;
            SbrFx g[64], qm[64], sm[64];
            refused += codecpack::aac::sbrLimiterGroupsPlain(c.bands.data(), n, c.lo.data(), c.hi.data(),
                                                             static_cast<int32_t>(c.lo.size()), c.limiter,
                                                             c.noise, g, qm, sm) != 0
                           ? 1
                           : 0;
            cases.push_back(
                aacTableCase("trial " + std::to_string(trial) + ", " + std::to_string(n) + " bands",
                             &AacKernels::sbrLimiterGroups, codecpack::aac::sbrLimiterGroupsPlain,
                             [c, limit](auto kernel) { return limit(c, kernel); }));
        }
        // Most negative bands fall inside a group.
        EXPECT_GT(refused, 15);
        return cases;
    });
    // The adjuster's slot loop over random samples and gains: gains that leave nothing, that round, and
    // (with small samples, so that no sum leaves 64 bits) that shift left; levels that saturate.
    addAacKernel("SbrAdjustSlot", [] {
        struct Slot {
            int32_t count, kx, phase, index;
            bool withNoise;
            std::vector<SbrFx> gain, noise, sine;
            std::vector<int32_t> re, im;
        };
        auto adjust = [](const Slot& s, auto kernel) {
            std::vector<int32_t> re = s.re, im = s.im;
            KernelOutput out;
            put(out, kernel(re.data(), im.data(), s.count, s.kx, s.gain.data(), s.noise.data(), s.sine.data(),
                            s.phase, s.index, s.withNoise));
            put(out, re);
            put(out, im);
            return out;
        };
        std::vector<KernelCase> cases;
        std::mt19937 rng(32);
        for (int trial = 0; trial < 2000; ++trial) {
            Slot s;
            s.count = 1 + static_cast<int32_t>(rng() % 48);
            s.kx = static_cast<int32_t>(rng() % 16);
            const bool leftShifts = trial % 10 == 0;
            for (int32_t m = 0; m < s.count; ++m) {
                const auto e = [&] {
                    return leftShifts ? static_cast<int32_t>(rng() % 6)
                                      : static_cast<int32_t>(rng() % 80) - 80;
                };
                s.gain.push_back(rng() % 10 == 0
                                     ? SbrFx{0, 0}
                                     : SbrFx{static_cast<int32_t>((1u << 30) | (rng() >> 2)), e()});
                s.noise.push_back(SbrFx{static_cast<int32_t>((1u << 30) | (rng() >> 2)), e()});
                s.sine.push_back(rng() % 5 == 0 ? SbrFx{static_cast<int32_t>((1u << 30) | (rng() >> 2)), e()}
                                                : SbrFx{0, 0});
                const int shift = leftShifts ? 27 : static_cast<int>(rng() % 8);
                s.re.push_back(static_cast<int32_t>(rng()) >> shift);
                s.im.push_back(static_cast<int32_t>(rng()) >> shift);
            }
            // Room for a whole vector step past the bands, as the decoder's rows have.
            for (auto* v : {&s.gain, &s.noise, &s.sine}) v->resize(64, SbrFx{0, 0});
            s.re.resize(64, 0);
            s.im.resize(64, 0);
            s.phase = static_cast<int32_t>(rng() % 4);
            s.index = 2 * static_cast<int32_t>(rng() % 512);
            s.withNoise = rng() % 3 != 0;
            cases.push_back(
                aacTableCase("trial " + std::to_string(trial) + ", " + std::to_string(s.count) + " bands",
                             &AacKernels::sbrAdjustSlot, codecpack::aac::sbrAdjustSlotPlain,
                             [s, adjust](auto kernel) { return adjust(s, kernel); }));
        }
        return cases;
    });
    // The adjuster over the slots of an envelope that share its gains, against the slot kernel's plain
    // form slot by slot: runs of up to the whole 40 rows, phases and noise indices carried from slot
    // to slot (the index wrapping around the table inside a run and between slots), bands with and
    // without sinusoids or noise, gains that leave nothing, round, or shift left (with small samples).
    addAacKernel("SbrAdjustSlots", [] {
        struct Run {
            int32_t j0, j1, count, kx, phase, index;
            bool withNoise;
            std::vector<SbrFx> gain, noise, sine;
            std::vector<int32_t> re, im;  // 40 rows of 64
        };
        auto adjust = [](const Run& s, auto kernel) {
            std::vector<int32_t> re = s.re, im = s.im;
            std::vector<uint32_t> orMag(41, 0xA5A5A5A5u);
            kernel(reinterpret_cast<int32_t(*)[64]>(re.data()), reinterpret_cast<int32_t(*)[64]>(im.data()),
                   s.j0, s.j1, s.count, s.kx, s.gain.data(), s.noise.data(), s.sine.data(), s.phase, s.index,
                   s.withNoise, orMag.data());
            KernelOutput out;
            put(out, orMag);
            put(out, re);
            put(out, im);
            return out;
        };
        std::vector<KernelCase> cases;
        std::mt19937 rng(36);
        for (int trial = 0; trial < 600; ++trial) {
            Run s;
            s.count = 1 + static_cast<int32_t>(rng() % 48);
            s.kx = static_cast<int32_t>(rng() % 16);
            s.j0 = static_cast<int32_t>(rng() % 40);
            s.j1 =
                trial % 7 == 0 ? 40 : s.j0 + static_cast<int32_t>(rng() % static_cast<uint32_t>(41 - s.j0));
            const bool leftShifts = trial % 10 == 0;
            const auto e = [&] {
                return leftShifts ? static_cast<int32_t>(rng() % 6) : static_cast<int32_t>(rng() % 80) - 80;
            };
            const auto mantissa = [&] { return static_cast<int32_t>((1u << 30) | (rng() >> 2)); };
            for (int32_t m = 0; m < s.count; ++m) {
                s.gain.push_back(rng() % 10 == 0 ? SbrFx{0, 0} : SbrFx{mantissa(), e()});
                s.noise.push_back(rng() % 10 == 0 ? SbrFx{0, 0} : SbrFx{mantissa(), e()});
                // Most envelopes place no sinusoid: then every band of a run takes noise.
                const bool sines = trial % 3 != 1;
                s.sine.push_back(sines && rng() % 5 == 0 ? SbrFx{mantissa(), e()} : SbrFx{0, 0});
            }
            for (auto* v : {&s.gain, &s.noise, &s.sine}) v->resize(64, SbrFx{0, 0});
            const int shift = leftShifts ? 27 : static_cast<int>(rng() % 8);
            for (int n = 0; n < 40 * 64; ++n) {
                s.re.push_back(static_cast<int32_t>(rng()) >> shift);
                s.im.push_back(static_cast<int32_t>(rng()) >> shift);
            }
            s.phase = static_cast<int32_t>(rng() % 4);
            // Near the table's end in some runs, so that the wrap falls inside a slot's bands.
            s.index = trial % 4 == 0 ? 1022 - 2 * static_cast<int32_t>(rng() % 24)
                                     : 2 * static_cast<int32_t>(rng() % 512);
            s.withNoise = rng() % 3 != 0;
            cases.push_back(
                {"trial " + std::to_string(trial) + ", slots " + std::to_string(s.j0) + ".." +
                     std::to_string(s.j1) + ", " + std::to_string(s.count) + " bands",
                 [s, adjust](VectorLevel level) { return adjust(s, aacKernels(level).sbrAdjustSlots); },
                 [s, adjust] {
                     return adjust(
                         s, [](int32_t(*re)[64], int32_t(*im)[64], int32_t j0, int32_t j1, int32_t count,
                               int32_t kx, const SbrFx* gain, const SbrFx* noise, const SbrFx* sine,
                               int32_t phase, int32_t index, bool withNoise, uint32_t* orMag) {
                             // Slot by slot through the one-slot plain form.
                             for (int32_t j = j0; j < j1; ++j) {
                                 orMag[j - j0] = codecpack::aac::sbrAdjustSlotPlain(
                                     re[j] + kx, im[j] + kx, count, kx, gain, noise, sine,
                                     (phase + j - j0) % 4, (index + 2 * count * (j - j0)) % 1024, withNoise);
                             }
                         });
                 }});
        }
        return cases;
    });
    // The QMF banks over three frames from silence (the rings wrap in the second): core samples at
    // every scale up to the whole 32-bit range (beyond what the analysis' input saturation lets
    // through, and at its edges), every kept band count, synthesis slots of any band count (and
    // counts outside 0..64) with and without the limit, which then meets samples at the 32-bit
    // limits, written at strides 1, 2 and 3 among another channel's samples that must stay.
    addAacKernel("SbrQmfBanks", [] {
        struct Banks {
            int32_t kx, stride;
            bool limit;
            std::vector<int32_t> core, re, im, bands;  // per frame: 1024 samples, 32 x 64 values, 32 counts
        };
        auto run = [](const Banks& b, auto analysis, auto synthesis) {
            auto a = std::make_unique<codecpack::aac::SbrQmfAnalysis>();
            auto sy = std::make_unique<codecpack::aac::SbrQmfSynthesis>();
            *a = {};
            *sy = {};
            KernelOutput out;
            for (size_t f = 0; f < 3; ++f) {
                int32_t re[32][64], im[32][64];
                std::fill(&re[0][0], &re[0][0] + 32 * 64, 0x5A5A5A5A);
                std::fill(&im[0][0], &im[0][0] + 32 * 64, -0x5A5A5A5A);
                uint32_t headroom[2] = {0, 1u << 20};
                analysis(*a, b.core.data() + 1024 * f, b.kx, re, im, headroom);
                put(out, &re[0][0], 32 * 64);
                put(out, &im[0][0], 32 * 64);
                put(out, headroom, 2);
                // Up to the frame's last sample and no further: a kernel that touches the other
                // channel's places must stay inside the block.
                std::vector<int16_t> pcm(static_cast<size_t>(1 + 2047 * b.stride + 1));
                for (size_t n = 0; n < pcm.size(); ++n) pcm[n] = static_cast<int16_t>(n * 7919);
                const auto* r = reinterpret_cast<const int32_t(*)[64]>(b.re.data() + 2048 * f);
                const auto* i = reinterpret_cast<const int32_t(*)[64]>(b.im.data() + 2048 * f);
                synthesis(*sy, r, i, b.bands.data() + 32 * f, b.limit, pcm.data(), 1, b.stride);
                put(out, pcm);
            }
            put(out, a->x, codecpack::aac::kSbrQmfAnalysisRing);
            put(out, sy->v, codecpack::aac::kSbrQmfSynthesisRing);
            return out;
        };
        std::vector<KernelCase> cases;
        std::mt19937 rng(35);
        for (int trial = 0; trial < 48; ++trial) {
            Banks b;
            static constexpr int32_t kKx[] = {0, 1, 7, 13, 16, 24, 31, 32, 40};
            b.kx = kKx[static_cast<size_t>(trial) % std::size(kKx)];
            b.stride = 1 + trial % 3;
            b.limit = trial % 4 != 1;
            const int coreShift = trial % 6 == 0 ? 0 : 4 + static_cast<int>(rng() % 12);
            for (int n = 0; n < 3 * 1024; ++n) b.core.push_back(static_cast<int32_t>(rng()) >> coreShift);
            if (trial % 5 == 2) {
                // The edges of the input saturation, and the 32-bit limits.
                static constexpr int32_t kEdges[] = {
                    (1 << 27) - 1, 1 << 27, -((1 << 27) - 1), -(1 << 27), INT32_MAX, INT32_MIN, 0};
                for (size_t n = 0; n < b.core.size(); n += 3) b.core[n] = kEdges[(n / 3) % std::size(kEdges)];
            }
            // Without the limit the synthesis takes what the HF stages hand it, within +-(2^29 - 1).
            const int subbandShift =
                b.limit ? static_cast<int>(rng() % 10) : 3 + static_cast<int>(rng() % 10);
            for (int n = 0; n < 3 * 2048; ++n) {
                b.re.push_back(static_cast<int32_t>(rng()) >> subbandShift);
                b.im.push_back(static_cast<int32_t>(rng()) >> subbandShift);
            }
            if (b.limit && trial % 3 == 0)
                for (size_t n = 0; n < b.re.size(); n += 5) {
                    b.re[n] = n % 2 == 0 ? INT32_MIN : INT32_MAX;
                    b.im[n] = n % 2 == 0 ? INT32_MAX : INT32_MIN;
                }
            for (int n = 0; n < 3 * 32; ++n)
                b.bands.push_back(n % 17 == 5 ? (n % 2 == 0 ? -3 : 70) : static_cast<int32_t>(rng() % 65));
            cases.push_back({"trial " + std::to_string(trial) + ", kx " + std::to_string(b.kx) + ", stride " +
                                 std::to_string(b.stride) + (b.limit ? ", limited" : ""),
                             [b, run](VectorLevel level) {
                                 return run(b, aacKernels(level).sbrAnalysis, aacKernels(level).sbrSynthesis);
                             },
                             [b, run] {
                                 return run(b, codecpack::aac::sbrAnalysisFramePlain,
                                            codecpack::aac::sbrSynthesisFramePlain);
                             }});
        }
        // The analysis at the top of its range: tones at full scale (the edge of the input
        // saturation) at the centre of a band, beside it and between two, alone, as a square wave and
        // two at once, which put a slot's energy into one or two bands, where the transform's values
        // come nearest their bounds.
        const double pi = std::acos(-1.0);
        for (const double band : {0.0, 1.0, 4.75, 15.5, 16.0, 23.25, 30.0, 31.0})
            for (const int shape : {0, 1, 2}) {
                Banks b;
                b.kx = 32;
                b.stride = 2;
                b.limit = true;
                const double w = pi * (band + 0.5) / 32, phase = 0.37 * band + shape;
                for (int n = 0; n < 3 * 1024; ++n) {
                    double x = std::sin(w * n + phase);
                    if (shape == 1) x = x < 0 ? -1.0 : 1.0;
                    if (shape == 2) x = 0.5 * x + 0.5 * std::cos(pi * (31.5 - band) / 32 * n);
                    b.core.push_back(static_cast<int32_t>(std::lround(x * ((1 << 27) - 1))));
                }
                b.re.assign(3 * 2048, 0);
                b.im.assign(3 * 2048, 0);
                b.bands.assign(3 * 32, 0);
                cases.push_back(
                    {"full-scale tone, band " + std::to_string(band) + ", shape " + std::to_string(shape),
                     [b, run](VectorLevel level) {
                         return run(b, aacKernels(level).sbrAnalysis, aacKernels(level).sbrSynthesis);
                     },
                     [b, run] {
                         return run(b, codecpack::aac::sbrAnalysisFramePlain,
                                    codecpack::aac::sbrSynthesisFramePlain);
                     }});
            }
        // The synthesis at the edge of the subband range its 32-bit transform is bounded for,
        // +-(2^29 - 1) in every band, in sign patterns that line up its sums (all alike, alternating
        // by band, by slot, by pairs, random), with and without the limit; and without the limit,
        // which the stereo stage's bands may pass, slots beyond it (up to the 32-bit limits) among
        // slots within it.
        constexpr int32_t kEdge = codecpack::aac::kSbrSynthesisLimit;
        struct Pattern {
            const char* name;
            int32_t (*sign)(int slot, int band, std::mt19937& rng);  // 1 or -1, 0 for a value beyond the edge
        };
        static constexpr Pattern kPatterns[] = {
            {"all alike", [](int, int, std::mt19937&) { return 1; }},
            {"alternating bands", [](int, int k, std::mt19937&) { return k % 2 == 0 ? 1 : -1; }},
            {"alternating slots", [](int n, int, std::mt19937&) { return n % 2 == 0 ? -1 : 1; }},
            {"band pairs", [](int, int k, std::mt19937&) { return (k / 2) % 2 == 0 ? 1 : -1; }},
            {"random signs", [](int, int, std::mt19937& r) { return r() % 2 == 0 ? 1 : -1; }},
            {"slots beyond the edge",
             [](int n, int, std::mt19937& r) { return n % 3 == 1 ? 0 : (r() % 2 == 0 ? 1 : -1); }},
        };
        for (const Pattern& p : kPatterns)
            for (const bool limit : {true, false}) {
                Banks b;
                b.kx = 32;
                b.stride = 1;
                b.limit = limit;
                b.core.assign(3 * 1024, 0);
                for (int n = 0; n < 3 * 32; ++n)
                    for (int k = 0; k < 64; ++k) {
                        const int32_t s = p.sign(n, k, rng);
                        b.re.push_back(s == 0 ? static_cast<int32_t>(rng()) : s * kEdge);
                        b.im.push_back(s == 0 ? static_cast<int32_t>(rng()) : (k % 3 == 0 ? -s : s) * kEdge);
                    }
                for (int n = 0; n < 3 * 32; ++n) b.bands.push_back(n % 5 == 4 ? 40 : 64);
                cases.push_back({std::string("edge, ") + p.name + (limit ? ", limited" : ""),
                                 [b, run](VectorLevel level) {
                                     return run(b, aacKernels(level).sbrAnalysis,
                                                aacKernels(level).sbrSynthesis);
                                 },
                                 [b, run] {
                                     return run(b, codecpack::aac::sbrAnalysisFramePlain,
                                                codecpack::aac::sbrSynthesisFramePlain);
                                 }});
            }
        // The synthesis transform's values at the edge of the ring's saturation: a value times 512
        // passes 32 bits from 2^22 on (and -2^22 times 512 is one below the negative limit). Two
        // equal bands, whose values grow by about 1/64 per step of their amplitude, found by halving
        // the amplitude range with the plain bank down to where a ring value first reaches a limit;
        // the slots then step through the amplitudes around it.
        auto reachesLimit = [](int32_t amplitude, int32_t limit) {
            auto s = std::make_unique<codecpack::aac::SbrQmfSynthesis>();
            *s = {};
            int32_t re[64] = {amplitude, amplitude}, im[64] = {}, out[64];
            codecpack::aac::sbr_qmf_synthesis(*s, re, im, 2, out);
            return std::find(s->v + s->pos, s->v + s->pos + 128, limit) != s->v + s->pos + 128;
        };
        for (const int32_t limit : {INT32_MAX, -INT32_MAX}) {
            int32_t below = 0, at = kEdge;  // reachesLimit(below) is false, reachesLimit(at) true
            while (at - below > 1) {
                const int32_t mid = below + (at - below) / 2;
                (reachesLimit(mid, limit) ? at : below) = mid;
            }
            Banks b;
            b.kx = 32;
            b.stride = 1;
            b.limit = true;
            b.core.assign(3 * 1024, 0);
            for (int n = 0; n < 3 * 32; ++n)
                for (int k = 0; k < 64; ++k) {
                    b.re.push_back(k < 2 ? std::min(at - 48 + n, kEdge) : 0);
                    b.im.push_back(0);
                }
            b.bands.assign(3 * 32, 2);
            cases.push_back(
                {"ring saturation edge, " + std::to_string(limit) + " from amplitude " + std::to_string(at),
                 [b, run](VectorLevel level) {
                     return run(b, aacKernels(level).sbrAnalysis, aacKernels(level).sbrSynthesis);
                 },
                 [b, run] {
                     return run(b, codecpack::aac::sbrAnalysisFramePlain,
                                codecpack::aac::sbrSynthesisFramePlain);
                 }});
        }
        return cases;
    });
    // A patch run over random rows and coefficients: every run length (the vector tails), samples and
    // coefficients up to the 32-bit limits (sums that round across zero, outputs that saturate), sums
    // exactly halfway between two rounded results, and
    // coefficients past 32 bits, which no stage makes but the kernel must still take as the plain form.
    addAacKernel("SbrPatch", [] {
        struct Run {
            int32_t k, p, count, first, last;
            codecpack::aac::SbrPatchCoefficients c;
            std::vector<int32_t> re, im;  // kSbrXSlots x 64
            uint32_t bound;
        };
        auto patch = [](const Run& r, auto kernel) {
            std::vector<int32_t> re = r.re, im = r.im;
            KernelOutput out;
            put(out, kernel(reinterpret_cast<int32_t(*)[64]>(re.data()),
                            reinterpret_cast<int32_t(*)[64]>(im.data()), r.k, r.p, r.count, r.first, r.last,
                            r.c, r.bound));
            put(out, re);
            put(out, im);
            return out;
        };
        std::vector<KernelCase> cases;
        std::mt19937 rng(36);
        const int32_t slots = codecpack::aac::kSbrXSlots;
        for (int trial = 0; trial < 400; ++trial) {
            Run r{};
            // Source bands below the run's own, as every patch reads them.
            r.count = 1 + trial % 32;
            r.p = static_cast<int32_t>(rng() % static_cast<uint32_t>(64 - 2 * r.count + 1));
            r.k = r.p + r.count +
                  static_cast<int32_t>(rng() % static_cast<uint32_t>(64 - r.p - 2 * r.count + 1));
            r.first = 2 + static_cast<int32_t>(rng() % 8);
            r.last = r.first + static_cast<int32_t>(rng() % static_cast<uint32_t>(slots - r.first + 1));
            // Large coefficients meet samples of at most 2^30, large samples coefficients below 2^30:
            // every product sum stays inside 64 bits, as the stages' values keep it.
            const bool bigCoefficients = trial % 2 == 0;
            const int sampleShift =
                bigCoefficients ? 1 + static_cast<int>(rng() % 8) : static_cast<int>(rng() % 8);
            for (int n = 0; n < slots * 64; ++n) {
                r.re.push_back(static_cast<int32_t>(rng()) >> sampleShift);
                r.im.push_back(static_cast<int32_t>(rng()) >> sampleShift);
            }
            const int coefficientShift =
                bigCoefficients ? static_cast<int>(rng() % 4) : 2 + static_cast<int>(rng() % 8);
            for (int32_t b = 0; b < 64; ++b)
                for (int64_t* a : {r.c.a0r, r.c.a0i, r.c.a1r, r.c.a1i}) {
                    a[b] = static_cast<int32_t>(rng()) >> coefficientShift;
                    if (bigCoefficients && rng() % 16 == 0) a[b] = rng() % 2 == 0 ? INT32_MIN : INT32_MAX;
                    if (rng() % 20 == 0) a[b] = 0;
                }
            if (trial % 10 == 5) {
                // Products exactly halfway between two results of the rounding shift, either sign.
                for (int32_t b = 0; b < 64; ++b)
                    for (int64_t* a : {r.c.a0r, r.c.a0i, r.c.a1r, r.c.a1i})
                        a[b] = static_cast<int32_t>(rng() % 3) - 1;
                for (auto* rows : {&r.re, &r.im})
                    for (int32_t& v : *rows) v = static_cast<int32_t>((rng() & 0xE0000000u) | 0x10000000u);
            }
            if (trial % 50 == 7) {
                // Past 32 bits, on small samples.
                r.c.a1i[static_cast<size_t>(r.count - 1)] = int64_t{3} << 33;
                for (int32_t& v : r.re) v >>= 16;
                for (int32_t& v : r.im) v >>= 16;
            }
            // The bound the frame's magnitudes give (the sources' own OR where it covers only them, which
            // leaves values that reach the limits with the least room), or none.
            r.bound = 0;
            for (int32_t n = 0; n < slots; ++n)
                for (int32_t b = 0; b < r.count; ++b)
                    for (const std::vector<int32_t>* rows : {&r.re, &r.im})
                        r.bound |= codecpack::magnitude((*rows)[static_cast<size_t>(n * 64 + r.p + b)]);
            if (trial % 3 == 2) r.bound = 0xFFFFFFFFu;
            cases.push_back(
                aacTableCase("trial " + std::to_string(trial) + ", " + std::to_string(r.count) + " bands",
                             &AacKernels::sbrPatch, codecpack::aac::sbrPatchPlain,
                             [r, patch](auto kernel) { return patch(r, kernel); }));
        }
        // Sources all at the bound in magnitude, with signs that make every product add up, and
        // coefficients that bring the real parts within a few units of the limit on either side: the
        // tightest a bound can be, where any slack in the test for the limit shows.
        constexpr int64_t kLimit = (1 << 30) - 1;
        for (int trial = 0; trial < 60; ++trial) {
            Run r{};
            r.count = 4 + trial % 9;
            r.p = 1;
            r.k = 20;
            r.first = 2;
            r.last = slots;
            const int32_t bound = (1 << 27) + static_cast<int32_t>(rng() % (3u << 27));
            r.bound = static_cast<uint32_t>(bound);
            for (int32_t n = 0; n < slots; ++n) {
                const int32_t sign = trial % 2 == 0 ? 1 : -1;
                for (int32_t b = 0; b < 64; ++b) {
                    r.re.push_back(sign * bound);
                    r.im.push_back(-sign * bound);
                }
            }
            // Each prediction term is 2 a bound / 2^29: half the room between the bound and the limit.
            const int64_t centre = ((kLimit - bound) << 27) / bound;
            for (int32_t b = 0; b < 64; ++b) {
                const int64_t a = centre + static_cast<int64_t>(rng() % 81) - 40;
                for (int64_t* c : {r.c.a0r, r.c.a0i, r.c.a1r, r.c.a1i}) c[b] = a;
            }
            cases.push_back(aacTableCase(
                "limit trial " + std::to_string(trial) + ", " + std::to_string(r.count) + " bands",
                &AacKernels::sbrPatch, codecpack::aac::sbrPatchPlain,
                [r, patch](auto kernel) { return patch(r, kernel); }));
        }
        return cases;
    });
    // The covariances of source bands and the energies of envelope bands over random rows: every band
    // count (the vector tails), samples from small to the 32-bit limits (each band then shifted by
    // its own magnitude, the loudest at INT32_MIN), bounds that cover the rows and the all-ones bound
    // of an unknown frame, and slot ranges of any length.
    addAacKernel("SbrBandSums", [] {
        struct Rows {
            int32_t first, count, j0, j1;
            uint32_t bound;
            std::vector<int32_t> re, im;  // kSbrXSlots x 64
        };
        auto sums = [](const Rows& r, auto covariances, auto energies) {
            const auto* re = reinterpret_cast<const int32_t(*)[64]>(r.re.data());
            const auto* im = reinterpret_cast<const int32_t(*)[64]>(r.im.data());
            std::vector<codecpack::aac::SbrCovariance> c(static_cast<size_t>(r.count));
            std::vector<SbrFx> e(static_cast<size_t>(r.count) + 1, SbrFx{0x1234567, 9});
            covariances(re, im, r.first, r.count, r.bound, c.data());
            energies(re, im, r.first, r.count, r.j0, r.j1, r.bound, e.data());
            KernelOutput out;
            put(out, c);
            put(out, e);
            return out;
        };
        std::vector<KernelCase> cases;
        std::mt19937 rng(37);
        const int32_t slots = codecpack::aac::kSbrXSlots;
        for (int trial = 0; trial < 300; ++trial) {
            Rows r;
            r.count = 1 + trial % 32;
            r.first = static_cast<int32_t>(rng() % static_cast<uint32_t>(64 - r.count + 1));
            r.j0 = static_cast<int32_t>(rng() % static_cast<uint32_t>(slots));
            r.j1 = r.j0 + static_cast<int32_t>(rng() % static_cast<uint32_t>(slots - r.j0 + 1));
            const int shift = trial % 5 == 0 ? 0 : static_cast<int>(rng() % 28);
            uint32_t orMag = 0;
            for (int n = 0; n < slots * 64; ++n) {
                r.re.push_back(static_cast<int32_t>(rng()) >> shift);
                r.im.push_back(static_cast<int32_t>(rng()) >> shift);
            }
            if (trial % 7 == 3)
                for (size_t n = 0; n < r.re.size(); n += 11) r.re[n] = n % 2 == 0 ? INT32_MIN : INT32_MAX;
            for (size_t n = 0; n < r.re.size(); ++n)
                orMag |= codecpack::magnitude(r.re[n]) | codecpack::magnitude(r.im[n]);
            r.bound = trial % 3 == 0 ? 0xFFFFFFFFu : orMag;
            cases.push_back({"trial " + std::to_string(trial) + ", " + std::to_string(r.count) + " bands",
                             [r, sums](VectorLevel level) {
                                 return sums(r, aacKernels(level).sbrCovariances,
                                             aacKernels(level).sbrBandEnergies);
                             },
                             [r, sums] {
                                 return sums(r, codecpack::aac::sbrCovariancesPlain,
                                             codecpack::aac::sbrBandEnergiesPlain);
                             }});
        }
        return cases;
    });
    return true;
}();

}  // namespace
}  // namespace codecpack_test
