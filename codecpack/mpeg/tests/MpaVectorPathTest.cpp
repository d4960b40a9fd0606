// The decoder's vector kernels against its plain ones: the same PCM, bit for bit, at every vector
// level the processor has, over streams that reach long, short and mixed blocks, mono and stereo,
// quiet and loud window sums, and saturation in the transforms.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "MpaFrameWriter.h"
#include "MpaKernels.h"
#include "MpaTestSupport.h"

extern "C" int32_t rbGetMP3DecAPI(DecoderApi* api);

namespace mpatest {
namespace {

using codecpack::VectorLevel;

// Stereo layer III frames of dense +-1 lines at a gain that drives the requantised values, the
// IMDCT sums and the window sums to their limits; the block types change from frame to frame.
std::vector<uint8_t> saturatingStream() {
    std::mt19937 rng(21);
    std::vector<uint8_t> bytes;
    const int blockTypes[] = {0, 1, 3, 0};
    for (int i = 0; i < 16; ++i) {
        Layer3Channel ch[2];
        for (Layer3Channel& c : ch) {
            c.globalGain = 250;
            c.blockType = blockTypes[i % 4];
            c.lines.assign(576, 0);
            for (size_t k = 0; k < 240; ++k) c.lines[k] = static_cast<int8_t>(rng() % 2 ? 1 : -1);
        }
        const std::vector<uint8_t> frame = writeLayer3Intensity(false, 0, 0, ch[0], ch[1], 0);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

struct VectorCase {
    const char* stream;  // a test stream's file, or "saturating" for saturatingStream
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.stream; }

// The stream's name without its extension, as the test's name.
std::string caseName(const ::testing::TestParamInfo<VectorCase>& info) {
    std::string n = info.param.stream;
    n = n.substr(0, n.find('.'));
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

class MpaVectorPaths : public ::testing::TestWithParam<VectorCase> {
protected:
    void TearDown() override { codecpack::mpeg::mpaSetVectorLevel(codecpack::cpuVectorLevel()); }
};

TEST_P(MpaVectorPaths, GiveThePlainPathsPcm) {
    using codecpack::mpeg::mpaSetVectorLevel;
    const std::string name = GetParam().stream;
    const std::vector<uint8_t> bytes = name == "saturating" ? saturatingStream() : readFile(mediaPath(name));
    DecoderApi api{};
    ASSERT_EQ(rbGetMP3DecAPI(&api), 0);
    ASSERT_EQ(mpaSetVectorLevel(VectorLevel::plain), VectorLevel::plain);
    const Decoded plain = decodeStream(api, bytes);
    ASSERT_GT(plain.frames, 0);
    if (codecpack::cpuVectorLevel() == VectorLevel::plain) GTEST_SKIP() << "no vector paths on this CPU";
    for (VectorLevel level : {VectorLevel::avx2, VectorLevel::avx512}) {
        if (level > codecpack::cpuVectorLevel()) break;
        ASSERT_EQ(mpaSetVectorLevel(level), level);
        const Decoded vector = decodeStream(api, bytes);
        EXPECT_EQ(vector.frames, plain.frames) << "level " << static_cast<int>(level);
        ASSERT_EQ(vector.pcm.size(), plain.pcm.size()) << "level " << static_cast<int>(level);
        size_t differing = 0;
        for (size_t i = 0; i < plain.pcm.size(); ++i) differing += plain.pcm[i] != vector.pcm[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << name << ", level " << static_cast<int>(level);
    }
}

// Long blocks (sweeps), block switching with short and mixed blocks (attacks), full scale (square),
// mono, MPEG-2 and 2.5 granules, layer II, and saturation in every stage.
INSTANTIATE_TEST_SUITE_P(Streams, MpaVectorPaths,
                         ::testing::Values(VectorCase{"l3_44_joint_128.mp3"},
                                           VectorCase{"l3_48_stereo_320.mp3"},
                                           VectorCase{"l3_44_attacks.mp3"}, VectorCase{"l3_12_attacks.mp3"},
                                           VectorCase{"l3_44_square.mp3"}, VectorCase{"l3_44_mono_crc.mp3"},
                                           VectorCase{"l3_44_noise_nores.mp3"}, VectorCase{"l3_8_mono.mp3"},
                                           VectorCase{"l2_44_joint_crc.mp2"}, VectorCase{"saturating"}),
                         caseName);

}  // namespace
}  // namespace mpatest
