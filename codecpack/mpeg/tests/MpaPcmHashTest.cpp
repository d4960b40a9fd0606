// Every MPEG audio test stream's PCM against the recorded digests (PcmHashes.h), decoded in one input.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "MpaTestSupport.h"
#include "PcmHashes.h"

namespace mpatest {
namespace {

struct HashCase {
    const char* file;
};

void PrintTo(const HashCase& c, std::ostream* os) { *os << c.file; }

class MpaPcm : public ::testing::TestWithParam<HashCase> {};

TEST_P(MpaPcm, IsTheRecordedPcm) {
    MpaLibrary lib;
    ASSERT_TRUE(lib.ok());
    const std::vector<uint8_t> bytes = readFile(mediaPath(GetParam().file));
    const Decoded d = decodeStream(lib.api(), bytes);
    ASSERT_GT(d.frames, 0);
    EXPECT_EQ(codecpack_test::checkPcm(std::string("mpeg/") + GetParam().file, bytes, d.pcm), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, MpaPcm,
                         ::testing::Values(HashCase{"l3_44_joint_128.mp3"}, HashCase{"l3_48_stereo_320.mp3"},
                                           HashCase{"l3_32_forced_ms.mp3"}, HashCase{"l3_44_mono_crc.mp3"},
                                           HashCase{"l3_44_dual.mp3"}, HashCase{"l3_44_noise_nores.mp3"},
                                           HashCase{"l3_44_attacks.mp3"}, HashCase{"l3_44_vbr_xing.mp3"},
                                           HashCase{"l3_44_square.mp3"}, HashCase{"l3_44_free_400.mp3"},
                                           HashCase{"l3_22_joint.mp3"}, HashCase{"l3_24_stereo.mp3"},
                                           HashCase{"l3_16_mono.mp3"}, HashCase{"l3_11_joint.mp3"},
                                           HashCase{"l3_12_attacks.mp3"}, HashCase{"l3_8_mono.mp3"},
                                           HashCase{"l2_48_a.mp2"}, HashCase{"l2_44_b.mp2"},
                                           HashCase{"l2_44_c.mp2"}, HashCase{"l2_32_d.mp2"},
                                           HashCase{"l2_22_lsf.mp2"}, HashCase{"l2_16_lsf_mono.mp2"},
                                           HashCase{"l2_44_joint_crc.mp2"}, HashCase{"l2_48_mono.mp2"}));

}  // namespace
}  // namespace mpatest
