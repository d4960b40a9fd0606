// The APE decoder end to end: files made by the test-side encoder are checked by libavcodec and must
// then decode bit-exactly through the library's exported table.
#include <gtest/gtest.h>

#include <fstream>

#include "ApeClient.h"
#include "ApeFileReader.h"
#include "ApeReference.h"
#include "ApeSignals.h"
#include "ApeTestEncoder.h"
#include "TempDir.h"

namespace codecpack::ape::test {
namespace {

// Checks the decoder library against generated files, one table row per test. Each row becomes a
// signal, is encoded to an APE file, and must decode to the same samples in libavcodec before the
// library sees it. That order separates the two suspects: a bad file fails in the shared setup, so
// a later mismatch points at the library or its driver. The library's 16-bit output is then
// compared with the source as converted by expected16, along with the reported format.
struct Case {
    const char* name;
    uint16_t version;
    uint16_t level;
    int bits;
    int channels;
    Signal signal;
    size_t blocks;
    // With this default a 3990 row of 4608 * 3 + 1000 blocks spans four frames, the last of 1000
    // blocks. For versions below 3980 readApeFile derives the frame size from version and level
    // instead of reading it from the file.
    uint32_t blocksPerFrame = 4608;
    // The rows are filled by position, so one that turns this off must also spell out
    // blocksPerFrame, even when it repeats the default.
    bool specialFrames = true;
};

// GoogleTest prints parameters through this operator, so a failing test shows the row's name
// instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Binary mode matters where text mode rewrites line ends, since a changed byte would corrupt the
// coded stream.
void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Encodes, checks with libavcodec and parses: the common start of every end-to-end test.
struct EncodedFile {
    // Full-width samples as given to the encoder; libavcodec's output is compared with them
    // directly, the library's only after conversion to 16 bits.
    std::vector<int32_t> source;
    std::vector<uint8_t> bytes;
    ApeFileInfo info;
};

// Uses EXPECT checks, which record a failure and carry on, because a function that returns a value
// cannot use ASSERT. The result may therefore be incomplete, and the caller has to test HasFailure
// before relying on it.
EncodedFile makeChecked(const Case& c, const testsupport::TempDir& dir) {
    EncodedFile f;
    f.source = makeSignal(c.signal, c.channels, c.bits, c.blocks);
    ApeEncodeOptions o;
    o.version = c.version;
    o.level = c.level;
    o.bits = c.bits;
    o.channels = c.channels;
    o.blocksPerFrame = c.blocksPerFrame;
    o.specialFrames = c.specialFrames;
    f.bytes = encodeApeFile(f.source, o);
    const std::filesystem::path path = dir / (std::string(c.name) + ".ape");
    writeFile(path, f.bytes);
    const ReferenceResult ref = decodeWithLibavcodec(path, c.bits);
    EXPECT_TRUE(ref.ok) << ref.error;
    EXPECT_EQ(ref.channels, c.channels);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both sample
    // vectors; the two sizes in the message tell a short decode from wrong values.
    EXPECT_TRUE(ref.samples == f.source) << "libavcodec does not decode the encoder's file to its source ("
                                         << ref.samples.size() << " of " << f.source.size() << " samples)";
    std::string error;
    EXPECT_TRUE(readApeFile(f.bytes, f.info, error)) << error;
    return f;
}

// Returns the index of the first mismatch, or the shorter length if there is none: {1, 2, 3}
// against {1, 5, 3} gives 1, against {1, 2} gives 2. A result equal to the length proves equality
// only when the sizes match, so callers compare sizes first.
size_t firstDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return n;
}

class ApeStreams : public ::testing::TestWithParam<Case> {};

TEST_P(ApeStreams, EncoderFileDecodesBitExactlyInLibavcodecAndHere) {
    const Case& c = GetParam();
    testsupport::TempDir dir;
    const EncodedFile f = makeChecked(c, dir);
    // Stops here if the file failed the libavcodec check or did not parse, as the library's result
    // would then say nothing about the library.
    ASSERT_FALSE(HasFailure());

    const ApeRun run = decodeFrames(f.bytes, f.info);
    EXPECT_TRUE(run.errors.empty()) << "first error " << (run.errors.empty() ? 0 : run.errors[0]);
    const std::vector<int16_t> want = expected16(f.source, c.bits);
    // Has to be fatal: with a shorter output the next check would report the end of the data as a
    // differing sample.
    ASSERT_EQ(run.pcm.size(), want.size());
    EXPECT_EQ(firstDifference(run.pcm, want), want.size()) << "first differing sample";
    // No row sets a sample rate, so this value rests on the default in ApeEncodeOptions.
    EXPECT_EQ(run.format.sample_rate, 44100);
    EXPECT_EQ(run.format.channels, c.channels);
    EXPECT_EQ(run.format.bits_per_sample, 16);
}

// Versions from 3990 use the pivot residual coding; 3980 keeps the k-bit coding with the running-
// average filter steps; below 3980 the files have the old header and the fixed step rule.
const Case kCases[] = {
    {"v3990_l1000_s16_stereo", 3990, 1000, 16, 2, Signal::Music, 4608 * 3 + 1000},
    {"v3990_l2000_s16_stereo", 3990, 2000, 16, 2, Signal::Music, 4608 * 3 + 1000},
    {"v3990_l3000_s16_stereo", 3990, 3000, 16, 2, Signal::Music, 4608 * 3 + 1000},
    {"v3990_l4000_s16_stereo", 3990, 4000, 16, 2, Signal::Music, 4608 * 3 + 1000},
    {"v3990_l5000_s16_stereo", 3990, 5000, 16, 2, Signal::Music, 4608 * 2 + 1000},
    {"v3990_l2000_s16_noise", 3990, 2000, 16, 2, Signal::Noise, 4608 + 17},
    {"v3990_l3000_s16_square", 3990, 3000, 16, 2, Signal::Square, 4608 + 4608},
    {"v3990_l3000_s16_left_only", 3990, 3000, 16, 2, Signal::LeftOnly, 4608 + 300},
    {"v3990_l3000_s16_mono", 3990, 3000, 16, 1, Signal::Music, 4608 * 2 + 5},
    {"v3990_l4000_s24_stereo", 3990, 4000, 24, 2, Signal::Music, 4608 + 999},
    {"v3990_l2000_s24_noise", 3990, 2000, 24, 2, Signal::Noise, 4608},
    {"v3990_l3000_s16_burst", 3990, 3000, 16, 2, Signal::Burst, 4608 * 2},
    {"v3990_l1000_s24_burst_mono", 3990, 1000, 24, 1, Signal::Burst, 4608},
    {"v3990_l5000_s24_mono", 3990, 5000, 24, 1, Signal::Music, 3000},
    // Silence coded as ordinary residuals: every stage must keep its zero state.
    {"v3990_l5000_s16_silence_unflagged", 3990, 5000, 16, 2, Signal::Silence, 3000, 4608, false},
    {"v3990_l2000_s16_identical_unflagged", 3990, 2000, 16, 2, Signal::Identical, 3000, 4608, false},
    {"v3990_l2000_s8_stereo", 3990, 2000, 8, 2, Signal::Music, 4608 + 77},
    {"v3990_l1000_s8_mono", 3990, 1000, 8, 1, Signal::Noise, 2000},
    {"v3980_l2000_s16_stereo", 3980, 2000, 16, 2, Signal::Music, 4608 * 2 + 10},
    {"v3980_l4000_s16_stereo", 3980, 4000, 16, 2, Signal::Music, 4608 + 10},
    {"v3980_l5000_s16_mono", 3980, 5000, 16, 1, Signal::Music, 4608},
    {"v3980_l3000_s16_burst", 3980, 3000, 16, 2, Signal::Burst, 4608 * 2},
    {"v3980_l2000_s24_noise", 3980, 2000, 24, 2, Signal::Noise, 4608},
    {"v3980_l1000_s8_burst_mono", 3980, 1000, 8, 1, Signal::Burst, 4608},
    {"v3970_l2000_s16_stereo", 3970, 2000, 16, 2, Signal::Music, 20000},
    {"v3970_l3000_s24_stereo", 3970, 3000, 24, 2, Signal::Music, 9000},
    {"v3970_l5000_s16_mono", 3970, 5000, 16, 1, Signal::Music, 4000},
    {"v3960_l2000_s8_stereo", 3960, 2000, 8, 2, Signal::Burst, 5000},
    {"v3950_l4000_s16_mono", 3950, 4000, 16, 1, Signal::Music, 9000},
    {"v3950_l1000_s16_two_frames", 3950, 1000, 16, 2, Signal::Music, kOldBlocksPerFrame + 3000},
};

// No name generator is passed, so tests are numbered by row, and inserting a row shifts the
// numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Table, ApeStreams, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace codecpack::ape::test
