// Every MPEG audio test stream's and real file's PCM against the recorded digests (PcmHashes.h),
// decoded in one input.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "Fixtures.h"
#include "MpaTestSupport.h"
#include "PcmHashes.h"

namespace mpatest {
namespace {

struct HashCase {
    std::string file;  // fixture, or file in the media cache when `cached`
    bool cached;
};

void PrintTo(const HashCase& c, std::ostream* os) { *os << c.file; }

std::vector<HashCase> everyHashCase() {
    std::vector<HashCase> cases;
    for (const std::string& f : kFixtureStreams) cases.push_back({f, false});
    for (const std::string& f : kRealFiles) cases.push_back({f, true});
    return cases;
}

class MpaPcm : public ::testing::TestWithParam<HashCase> {};

TEST_P(MpaPcm, IsTheRecordedPcm) {
    MpaLibrary lib;
    ASSERT_TRUE(lib.ok());
    const HashCase& c = GetParam();
    const std::string path = c.cached ? codecpack_test::cachedMediaPath(c.file) : mediaPath(c.file);
    if (path.empty())
        GTEST_SKIP() << c.file << " not fetched (run scripts/fetch-media.sh, set CORVO_MEDIA_CACHE)";
    const std::vector<uint8_t> bytes = readFile(path);
    const Decoded d = decodeStream(lib.api(), bytes);
    ASSERT_GT(d.frames, 0);
    EXPECT_EQ(codecpack_test::checkPcm("mpeg/" + c.file, bytes, d.pcm), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, MpaPcm, ::testing::ValuesIn(everyHashCase()),
                         [](const auto& info) { return testNameOf(info.param.file); });

}  // namespace
}  // namespace mpatest
