// The SBR and parametric-stereo kernels' vector forms against their plain ones: the same PCM, bit for
// bit, at every vector level the processor has, over HE-AAC streams that reach smoothing, sinusoids,
// transient envelopes, per-band and per-envelope-band energies, every limiter, chirp factors of 0,
// loud envelopes, coupled pairs, band layouts of several crossovers, and parametric stereo.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacStreams.h"
#include "DecoderSession.h"
#include "SbrPayloadWriter.h"
#include "decoder_api.h"

extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

using aac_test::Bytes;
using aac_test::SbrStreamOptions;
using codecpack_test::DecoderSession;

namespace {

Bytes decodeInProcess(const Bytes& file) {
    DecoderApi api{};
    rbGetAACDecAPI(&api);
    DecoderSession s(api);
    int32_t adts = 1;
    EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_FORMAT, &adts), DEC_OK);
    Bytes pcm;
    const std::vector<int32_t> codes = s.feed(file, 8 * 2 * 2048 * 2, pcm);
    if (pcm.empty() && !codes.empty()) ADD_FAILURE() << "first code " << codes[0] << " of " << codes.size();
    return pcm;
}

struct SbrVectorCase {
    const char* name;
    const char* core;  // the LC stream the SBR payloads go into
    SbrStreamOptions options;
};

void PrintTo(const SbrVectorCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const ::testing::TestParamInfo<SbrVectorCase>& info) { return info.param.name; }

SbrStreamOptions with(void (*edit)(SbrStreamOptions&)) {
    SbrStreamOptions o;
    edit(o);
    return o;
}

class AacSbrVectorPaths : public ::testing::TestWithParam<SbrVectorCase> {
protected:
    void TearDown() override { codecpack::aac::aac_use_vector_paths(true); }
};

TEST_P(AacSbrVectorPaths, GiveThePlainPathsPcm) {
    using namespace codecpack::aac;
    const SbrVectorCase& c = GetParam();
    std::string error;
    const Bytes stream =
        aac_test::SbrPayloadWriter::writeStream(aac_test::readFile(c.core), c.options, &error);
    ASSERT_FALSE(stream.empty()) << error;
    ASSERT_EQ(aac_set_vector_level(kAacVectorPlain), kAacVectorPlain);
    const Bytes plain = decodeInProcess(stream);
    ASSERT_GT(plain.size(), 0u);
    if (aac_best_vector_level() == kAacVectorPlain) GTEST_SKIP() << "no vector paths on this CPU";
    for (int32_t level = kAacVectorAvx2; level <= aac_best_vector_level(); ++level) {
        ASSERT_EQ(aac_set_vector_level(level), level);
        const Bytes vector = decodeInProcess(stream);
        ASSERT_EQ(plain.size(), vector.size()) << "level " << level;
        size_t differing = 0;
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
                          o.interpol_freq = 0;
                          o.limiter_bands = 1;
                          o.limiter_gains = 0;
                          o.envelope_level = 26;
                          o.noise_level = 2;
                          o.invf_mode = 3;
                          o.harmonic = true;
                      })},
        SbrVectorCase{"envelope_band_energies_no_limiter", "hecore_stereo_24k.aac",
                      with([](SbrStreamOptions& o) {
                          o.interpol_freq = 0;
                          o.envelopes = 4;
                          o.limiter_gains = 3;
                          o.limiter_bands = 0;
                      })},
        SbrVectorCase{"copied_bands_low_noise", "hecore_mono_22k.aac", with([](SbrStreamOptions& o) {
                          o.invf_mode = 0;
                          o.noise_level = 0;
                          o.limiter_gains = 0;
                          o.limiter_bands = 3;
                      })},
        SbrVectorCase{"loud_envelopes", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                          o.amp_res = 0;
                          o.envelope_level = 120;
                          o.noise_level = 30;
                          o.invf_mode = 3;
                          o.harmonic = true;
                      })},
        SbrVectorCase{"coupled_pair", "hecore_stereo_24k.aac", with([](SbrStreamOptions& o) {
                          o.coupling = true;
                          o.envelopes = 4;
                          o.start_freq = 7;
                          o.stop_freq = 9;
                          o.freq_scale = 1;
                      })},
        SbrVectorCase{"crossover_band_linear", "hecore_mono_24k.aac", with([](SbrStreamOptions& o) {
                          o.xover_band = 2;
                          o.freq_scale = 0;
                          o.alter_scale = 0;
                          o.noise_bands = 3;
                      })},
        SbrVectorCase{"parametric_stereo", "hecore_mono_24k.aac", with([](SbrStreamOptions& o) {
                          o.ps = true;
                          o.iid = {-15, -10, -5, 0, 5, 10, 15};
                          o.icc = {0, 3, 7};
                          o.iid_mode = 4;
                          o.harmonic = true;
                      })}),
    caseName);

}  // namespace
