// The real APE files' PCM against the recorded digests (PcmHashes.h). The encoder's files need no
// digest: their tests compare them sample by sample with the signals they were made from; the damaged
// real files deliver nothing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ApeClient.h"
#include "ApeFileReader.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "PcmHashes.h"

namespace codecpack::ape::test {
namespace {

struct HashCase {
    const char* path;  // in the media cache
};

void PrintTo(const HashCase& c, std::ostream* os) { *os << c.path; }

class ApePcm : public ::testing::TestWithParam<HashCase> {};

TEST_P(ApePcm, IsTheRecordedPcm) {
    const std::string path = codecpack_test::cachedMediaPath(GetParam().path);
    if (path.empty())
        GTEST_SKIP() << GetParam().path
                     << " not fetched (run scripts/fetch-media.sh and set CORVO_MEDIA_CACHE)";
    const std::vector<uint8_t> bytes = testsupport::readFileBytes(path);
    ApeFileInfo info;
    std::string error;
    ASSERT_TRUE(readApeFile(bytes, info, error)) << error;
    const ApeRun run = decodeFrames(bytes, info);
    EXPECT_EQ(codecpack_test::checkPcm(std::string("ape/") + GetParam().path, bytes, run.pcm), "");
}

INSTANTIATE_TEST_SUITE_P(Debian, ApePcm,
                         ::testing::Values(HashCase{"taglib/tests/data/mac-399.ape"},
                                           HashCase{"taglib/tests/data/mac-396.ape"},
                                           HashCase{"quodlibet/tests/data/silence-44-s.ape"}));

}  // namespace
}  // namespace codecpack::ape::test
