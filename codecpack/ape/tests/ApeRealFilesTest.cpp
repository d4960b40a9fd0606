// Real APE files from Debian source packages' test data, fetched by scripts/fetch-media.sh into the
// folder named by CORVO_MEDIA_CACHE. Without that folder the tests are reported as skipped, not passed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>

#include "ApeClient.h"
#include "ApeFileReader.h"
#include "ApeReference.h"

namespace codecpack::ape::test {
namespace {

// Runs real files from a local media folder through the APE decoder and judges the outcome in two
// ways. Intact files are parsed, decoded both by the decoder and by libavcodec, and compared
// sample by sample; damaged ones must end in an error, at parsing or at decoding. An unset or
// empty folder variable and a file that is not there look the same to the tests, an empty optional
// that makes them skip.
std::optional<std::filesystem::path> media(const std::string& package, const std::string& path) {
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    if (cache == nullptr || *cache == '\0') return std::nullopt;
    const std::filesystem::path file = std::filesystem::path(cache) / package / path;
    if (!std::filesystem::exists(file)) return std::nullopt;
    return file;
}

// A file that cannot be opened yields an empty vector rather than an error; the tests come here
// only after media() has found the path.
std::vector<uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// the path must be declared in the test's own scope.
#define REQUIRE_MEDIA(var, package, path)                           \
    const auto var = media(package, path);                          \
    if (!var)                                                       \
    GTEST_SKIP() << package << "/" << path                          \
                 << " not fetched (run scripts/fetch-media.sh and " \
                    "set CORVO_MEDIA_CACHE)"

struct RealCase {
    const char* package;
    const char* path;
};

std::ostream& operator<<(std::ostream& os, const RealCase& c) { return os << c.package << "/" << c.path; }

class ApeRealStreams : public ::testing::TestWithParam<RealCase> {};

TEST_P(ApeRealStreams, DecodesAsLibavcodecDoes) {
    REQUIRE_MEDIA(file, GetParam().package, GetParam().path);
    const std::vector<uint8_t> bytes = readAll(*file);
    ApeFileInfo info;
    std::string error;
    ASSERT_TRUE(readApeFile(bytes, info, error)) << error;
    const ReferenceResult ref = decodeWithLibavcodec(*file, static_cast<int>(info.bitsPerSample));
    ASSERT_TRUE(ref.ok) << ref.error;
    // Checks the reference itself against the header, so that a reference cut short is not taken
    // as the measure for the decoder.
    ASSERT_EQ(ref.samples.size(), size_t{info.totalBlocks} * info.channels);

    const ApeRun run = decodeFrames(bytes, info);
    EXPECT_TRUE(run.errors.empty()) << "first error " << (run.errors.empty() ? 0 : run.errors[0]);
    ASSERT_EQ(run.pcm.size(), ref.samples.size());
    // Mismatches are counted so that a wrong stream gives one failure and not one per sample. The
    // cast compares 16-bit values unscaled; an 8-bit or 24-bit file would first need the
    // conversion that expected16 does.
    size_t differ = 0;
    for (size_t i = 0; i < ref.samples.size(); ++i)
        differ += run.pcm[i] != static_cast<int16_t>(ref.samples[i]);
    EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(Debian, ApeRealStreams,
                         ::testing::Values(RealCase{"taglib", "tests/data/mac-399.ape"},
                                           RealCase{"taglib", "tests/data/mac-396.ape"},
                                           RealCase{"quodlibet", "tests/data/silence-44-s.ape"}));

class ApeRealDamaged : public ::testing::TestWithParam<RealCase> {};

// A header without its frames and malformed files: refused by the header check or by the frame check, never a
// crash or a read past the input (every frame sits in a buffer of its own size).
TEST_P(ApeRealDamaged, IsRefusedCleanly) {
    REQUIRE_MEDIA(file, GetParam().package, GetParam().path);
    const std::vector<uint8_t> bytes = readAll(*file);
    ApeFileInfo info;
    std::string error;
    // A refusal at this point counts as a pass, and the decoder is not run.
    if (!readApeFile(bytes, info, error)) {
        SUCCEED() << "the client's own parsing refuses it: " << error;
        return;
    }
    const ApeRun run = decodeFrames(bytes, info);
    // An ASSERT, since with an empty list the loop below would check nothing and pass.
    ASSERT_FALSE(run.errors.empty()) << "a damaged file decoded without complaint";
    for (int32_t code : run.errors) EXPECT_TRUE(code == ERR_STREAM || code == ERR_INVALID_ARG) << code;
}

INSTANTIATE_TEST_SUITE_P(Debian, ApeRealDamaged,
                         ::testing::Values(RealCase{"taglib", "tests/data/mac-390-hdr.ape"},
                                           RealCase{"taglib", "tests/data/longloop.ape"},
                                           RealCase{"taglib", "tests/data/zerodiv.ape"}));

}  // namespace
}  // namespace codecpack::ape::test
