// Every AAC fixture's and real file's PCM against the recorded digests (PcmHashes.h), in the full
// layout (channel mode 0): ADTS and LOAS streams in one input, MP4 access units one per input with
// the AudioSpecificConfig as head data, ADIF as the file comes.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "AacStreams.h"
#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "PcmHashes.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;

namespace {

// Selects the setup in decode(): Mp4 demuxes and sends head data, Adts and Loas name their stream
// format, and AsItComes sets no format, so the session keeps whatever it starts with.
enum class Form { Adts, Loas, Mp4, AsItComes };

struct HashCase {
    // Also the tail of the digest key, so renaming a row makes checkPcm look for a different
    // record.
    const char* name;  // fixture, or file in the media cache when `cached`
    Form form;
    // The default lets the fixture rows leave it out; the Debian rows set it to true.
    bool cached = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HashCase. Without it, a case would be listed as the raw bytes of the struct, pointer included.
void PrintTo(const HashCase& c, std::ostream* os) { *os << c.name; }

// Returns a value, so it can only use EXPECT checks: the ASSERT macros need a void function. A
// failed step is recorded and decoding carries on; the caller then stops if no PCM came out.
std::vector<uint8_t> decode(const HashCase& c, const std::string& path, const std::vector<uint8_t>& file) {
    DecoderSession s(CodecLibrary::instance().table("rbGetAACDecAPI"));
    int32_t mode = 0;
    EXPECT_EQ(s.setParam(PARAM_AAC_CHANNEL_MODE, &mode), DEC_OK);
    std::vector<uint8_t> pcm;
    constexpr int32_t kRoomy = 8 * 2 * 2048 * 2;
    // The demuxer reads from `path` itself; `file` is not used on this branch and serves only the
    // digest check in the caller.
    if (c.form == Form::Mp4) {
        testsupport::MediaStream stream;
        std::string error;
        EXPECT_TRUE(testsupport::MediaDemuxer::read(path, stream, &error)) << error;
        // Holds a pointer into `stream.extradata`, so `stream` has to outlive every use of it;
        // both live until the return after feedAll. The cast is needed because brace
        // initialisation rejects narrowing from size_t.
        const AacHeadData head{stream.extradata.data(), static_cast<uint32_t>(stream.extradata.size())};
        EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, &head), DEC_OK);
        s.feedAll(stream.packets, kRoomy, pcm);
        return pcm;
    }
    if (c.form != Form::AsItComes) {
        // Mp4 has already returned, so only Loas gets 4 here. A new Form value would silently get
        // 4 as well.
        int32_t format = c.form == Form::Adts ? 1 : 4;
        EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_FORMAT, &format), DEC_OK);
    }
    s.feed(file, kRoomy, pcm);
    return pcm;
}

class AacPcm : public ::testing::TestWithParam<HashCase> {};

TEST_P(AacPcm, IsTheRecordedPcm) {
    const HashCase& c = GetParam();
    const std::string path =
        c.cached ? codecpack_test::cachedMediaPath(c.name) : codecpack_test::fixturePath(c.name);
    // An empty path skips the case instead of failing it, so the suite can run without the media
    // cache.
    if (path.empty())
        GTEST_SKIP() << c.name << " not fetched (run scripts/fetch-media.sh and set CORVO_MEDIA_CACHE)";
    const std::vector<uint8_t> file = testsupport::readFileBytes(path);
    ASSERT_FALSE(file.empty()) << path;
    const std::vector<uint8_t> pcm = decode(c, path, file);
    // Stops before the digest comparison, so a decode with no output is reported as such. This
    // holds for truncated.aac too, which must still yield some samples.
    ASSERT_FALSE(pcm.empty());
    // checkPcm returns an empty string on a match; any other text appears in the failure message.
    // The key for a cached file keeps its directories, as in "aac/audiotools/test/m4a-faac.m4a".
    EXPECT_EQ(codecpack_test::checkPcm(std::string("aac/") + c.name, file, pcm), "");
}

// The form is chosen by hand, not derived from the extension.
const HashCase kFixtures[] = {
    {"lc_stereo_44k.aac", Form::Adts},
    {"lc_stereo_44k_tools.aac", Form::Adts},
    {"lc_mono_22k.aac", Form::Adts},
    {"lc_51_48k.aac", Form::Adts},
    {"lc_71_48k.aac", Form::Adts},
    {"lc_3ch_32k.aac", Form::Adts},
    {"lc_noise_16k.aac", Form::Adts},
    {"lc_8k.aac", Form::Adts},
    {"lc_96k.aac", Form::Adts},
    {"main_stereo_44k.aac", Form::Adts},
    {"ltp_stereo_44k.aac", Form::Adts},
    {"lc_stereo_44k.m4a", Form::Mp4},
    {"lc_51_48k.m4a", Form::Mp4},
    {"lc_71_48k.m4a", Form::Mp4},
    {"lc_mono_22k.m4a", Form::Mp4},
    {"lc_3ch_32k.m4a", Form::Mp4},
    {"lc_stereo_44k.latm", Form::Loas},
    {"lc_51_48k.latm", Form::Loas},
    {"exact_stereo_44k.aac", Form::Adts},
    {"exact_tools_44k.aac", Form::Adts},
    {"exact_twoloop_44k.aac", Form::Adts},
    {"exact_fast_44k.aac", Form::Adts},
    {"exact_clicks_44k.aac", Form::Adts},
    {"exact_loud_44k.aac", Form::Adts},
    {"exact_mono_22k.aac", Form::Adts},
    {"exact_51_48k.aac", Form::Adts},
    {"exact_71_48k.aac", Form::Adts},
    {"exact_3ch_32k.aac", Form::Adts},
    {"exact_noise_16k.aac", Form::Adts},
    {"exact_8k.aac", Form::Adts},
    {"exact_11k.aac", Form::Adts},
    {"exact_24k.aac", Form::Adts},
    {"exact_32k.aac", Form::Adts},
    {"exact_64k.aac", Form::Adts},
    {"exact_96k.aac", Form::Adts},
    {"exact_main_44k.aac", Form::Adts},
    {"exact_main_30s.aac", Form::Adts},
    {"exact_main_repeat_30s.aac", Form::Adts},
    {"exact_12k.aac", Form::Adts},
    {"exact_88k.aac", Form::Adts},
    {"exact_ltp_44k.aac", Form::Adts},
    {"sbr_core_mono_22k.aac", Form::Adts},
    {"sbr_core_stereo_22k.aac", Form::Adts},
    {"sbr_core_mono_32k.aac", Form::Adts},
    {"sbr_core_stereo_32k.aac", Form::Adts},
    {"aac_bench_3min.aac", Form::Adts},
    {"hecore_mono_22k.aac", Form::Adts},
    {"hecore_mono_24k.aac", Form::Adts},
    {"hecore_stereo_24k.aac", Form::Adts},
    {"hecore_stereo_32k.aac", Form::Adts},
    {"hecore_bench_3min.aac", Form::Adts},
    {"hecore_noise_22k.aac", Form::Adts},
    {"he_mono_22k.aac", Form::Adts},
    {"he_mono_24k_late.aac", Form::Adts},
    {"he_stereo_24k.aac", Form::Adts},
    {"he_stereo_24k_coupled.aac", Form::Adts},
    {"hev2_mono_24k.aac", Form::Adts},
    {"hev2_mono_22k_fine.aac", Form::Adts},
    {"he_stereo_32k_bypass.aac", Form::Adts},
    {"he_bench_3min.aac", Form::Adts},
    {"hev2_noise_coherent.aac", Form::Adts},
    {"hev2_noise_decorrelated.aac", Form::Adts},
    {"hev2_noise_fine_b.aac", Form::Adts},
    {"hev2_noise_ten_bands.aac", Form::Adts},
};

// No name generator is given, so tests are numbered by row: lc_8k.aac is
// Fixtures/AacPcm.IsTheRecordedPcm/7. Inserting a row renumbers those after it, which matters to
// saved filters.
INSTANTIATE_TEST_SUITE_P(Fixtures, AacPcm, ::testing::ValuesIn(kFixtures));

INSTANTIATE_TEST_SUITE_P(
    Debian, AacPcm,
    ::testing::Values(HashCase{"audiotools/test/m4a-faac.m4a", Form::Mp4, true},
                      HashCase{"audiotools/test/m4a-nero.m4a", Form::Mp4, true},
                      HashCase{"audiotools/test/m4a-itunes.m4a", Form::Mp4, true},
                      HashCase{"libaudio-scan-perl/t/mp4/heaac.mp4", Form::Mp4, true},
                      HashCase{
                          "tracker-miners/tests/functional-tests/test-writeback-data/writeback-test-8.mp4",
                          Form::Mp4, true},
                      HashCase{"libaudio-scan-perl/t/aac/heaac-3frame.aac", Form::Adts, true},
                      HashCase{"libaudio-scan-perl/t/aac/truncated.aac", Form::Adts, true},
                      HashCase{"quodlibet/tests/data/adif.aac", Form::AsItComes, true}));

}  // namespace
