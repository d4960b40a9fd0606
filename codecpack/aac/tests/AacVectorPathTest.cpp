// The decoder's vector code paths against its plain ones: the same PCM, bit for bit, over streams
// that reach every window sequence, noise substitution, prediction and saturation.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "AacDecoder.h"
#include "AacStreams.h"
#include "DecoderSession.h"
#include "decoder_api.h"

extern "C" int32_t rbGetAACDecAPI(DecoderApi* api);

using codecpack_test::DecoderSession;

namespace {

std::vector<uint8_t> decodeInProcess(const std::vector<uint8_t>& file) {
    DecoderApi api{};
    rbGetAACDecAPI(&api);
    DecoderSession s(api);
    int32_t adts = 1;
    EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_FORMAT, &adts), DEC_OK);
    std::vector<uint8_t> pcm;
    s.feed(file, 8 * 2 * 2048 * 2, pcm);
    return pcm;
}

struct VectorCase {
    const char* fixture;
};

// The fixture's name without its extension.
void PrintTo(const VectorCase& c, std::ostream* os) {
    const std::string n = c.fixture;
    *os << n.substr(0, n.find('.'));
}

class AacVectorPaths : public testing::TestWithParam<VectorCase> {
protected:
    void TearDown() override { codecpack::aac::aac_use_vector_paths(true); }
};

TEST_P(AacVectorPaths, GiveThePlainPathsPcm) {
    using namespace codecpack::aac;
    const char* fixture = GetParam().fixture;
    const std::vector<uint8_t> file = aac_test::readFile(fixture);
    ASSERT_FALSE(file.empty()) << fixture;
    ASSERT_EQ(aac_set_vector_level(kAacVectorPlain), kAacVectorPlain);
    ASSERT_FALSE(aac_vector_paths());
    const std::vector<uint8_t> plain = decodeInProcess(file);
    ASSERT_GT(plain.size(), 0u);
    if (aac_best_vector_level() == kAacVectorPlain) GTEST_SKIP() << "no vector paths on this CPU";
    // Every level the CPU has, each on its own.
    for (int32_t level = kAacVectorAvx2; level <= aac_best_vector_level(); ++level) {
        ASSERT_EQ(aac_set_vector_level(level), level);
        const std::vector<uint8_t> vector = decodeInProcess(file);
        ASSERT_EQ(plain.size(), vector.size()) << "level " << level;
        size_t differing = 0;
        for (size_t i = 0; i < plain.size(); ++i) differing += plain[i] != vector[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << fixture << ", level " << level;
    }
}

// Long and short windows with transitions (clicks), noise bands (noise), full scale (loud), Main
// prediction, long-term prediction (the forward transform), six channels and mono; HE-AAC, whose
// core goes through the finer transform for the SBR stage.
INSTANTIATE_TEST_SUITE_P(Streams, AacVectorPaths,
                         testing::Values(VectorCase{"exact_stereo_44k.aac"},
                                         VectorCase{"exact_clicks_44k.aac"},
                                         VectorCase{"exact_noise_16k.aac"}, VectorCase{"exact_loud_44k.aac"},
                                         VectorCase{"exact_main_44k.aac"}, VectorCase{"exact_ltp_44k.aac"},
                                         VectorCase{"exact_51_48k.aac"}, VectorCase{"exact_mono_22k.aac"},
                                         VectorCase{"exact_tools_44k.aac"}, VectorCase{"he_stereo_24k.aac"},
                                         VectorCase{"hev2_mono_24k.aac"}));

}  // namespace
