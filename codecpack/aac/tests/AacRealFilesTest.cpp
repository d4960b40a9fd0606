// Real AAC files from Debian source packages (scripts/media/aac.list), read from the cache folder
// named by CORVO_MEDIA_CACHE. Without that folder the tests are reported as skipped, not passed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;

namespace {

std::string cachedFile(const std::string& relative) {
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    if (cache == nullptr || *cache == '\0') return {};
    const std::filesystem::path p = std::filesystem::path(cache) / relative;
    return std::filesystem::exists(p) ? p.string() : std::string();
}

// An ADIF stream cut off after 4 KB: the header sets the format, every whole raw data block decodes,
// and the cut one waits for input that never comes.
TEST(AacRealFiles, AdifStreamCutShort) {
    const std::string path = cachedFile("quodlibet/tests/data/adif.aac");
    if (path.empty())
        GTEST_SKIP() << "quodlibet/tests/data/adif.aac not in the media cache (run scripts/fetch-media.sh, "
                        "set CORVO_MEDIA_CACHE)";
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 4096u);
    DecoderSession s(CodecLibrary::instance().table("rbGetAACDecAPI"));
    std::vector<uint8_t> pcm;
    const std::vector<int32_t> codes = s.feed(file, 16384, pcm);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), ERR_NEED_INPUT);
    int32_t delivered = 0;
    for (int32_t c : codes) {
        EXPECT_TRUE(c == DEC_OK || c == ERR_NEED_INPUT) << std::hex << c;
        delivered += c == DEC_OK;
    }
    EXPECT_GT(delivered, 5);
    int32_t format = -1;
    ASSERT_EQ(s.getParam(PARAM_AAC_STREAM_FORMAT, &format), DEC_OK);
    EXPECT_EQ(format, 2);
    AudioFormat fmt{};
    ASSERT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &fmt), DEC_OK);
    EXPECT_EQ(fmt.sample_rate, 48000);
    EXPECT_EQ(pcm.size() % 4096, 0u);
}

}  // namespace
