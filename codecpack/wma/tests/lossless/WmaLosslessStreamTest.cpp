// Lossless streams end to end: the real Lossless files through the exported table, sample for sample
// against libavcodec's decoder of the same stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using test::WmaMedia;

std::vector<WmaMedia> losslessRealFiles() {
    std::vector<WmaMedia> out;
    for (const WmaMedia& m : test::wmaRealFiles()) {
        // The cut file ends inside its only packet, before the block align says it does: what the
        // client gets of such a packet is the adapter's matter, not the lossless decoder's.
        const std::string name = m.name;
        if (name.rfind("lossless", 0) == 0 && name != "lossless_cut_in_packet") out.push_back(m);
    }
    return out;
}

class WmaLosslessRealFiles : public ::testing::TestWithParam<WmaMedia> {};

TEST_P(WmaLosslessRealFiles, GiveLibavcodecsSamplesExactly) {
    const WmaMedia& m = GetParam();
    REQUIRE_WMA_MEDIA(path, m);
    test::Decoded ours;
    std::string error;
    ASSERT_TRUE(test::decodeFile(m, *path, ours, error)) << error;
    ASSERT_EQ(ours.channels, m.channels);
    std::vector<int16_t> ref;
    ASSERT_TRUE(test::referenceOf(m, *path, ours.channels, ref, error)) << error;
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(ours.pcm.size(), ref.size()) << "the same number of sample frames";
    size_t first = ref.size();
    size_t differing = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ours.pcm[i] != ref[i]) {
            first = std::min(first, i);
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0u) << "first difference at frame " << first / static_cast<size_t>(ours.channels)
                             << " channel " << first % static_cast<size_t>(ours.channels);
    int64_t energy = 0;
    for (const int16_t s : ours.pcm) energy += std::abs(static_cast<int>(s));
    EXPECT_GT(energy, 0) << "the file is not silence";
}

INSTANTIATE_TEST_SUITE_P(Files, WmaLosslessRealFiles, ::testing::ValuesIn(losslessRealFiles()),
                         [](const ::testing::TestParamInfo<WmaMedia>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
