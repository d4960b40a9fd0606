// The volume stage's forms: each one this processor runs gives the samples times gain / 65535,
// truncated, in every lane and in the tail behind the last whole vector, and leaves unity alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "VolumeScale.h"

namespace {

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct GainCase {
    const char* name;
    int left, right;
};

// Gains are fractions of 65535. The one-sided case catches a form that skips the work when only
// one channel is at unity. 65534 must still change samples: 32767 * 65534 / 65535 truncates to
// 32766.
const GainCase kGains[] = {
    {"unity", 65535, 65535},
    {"silent", 0, 0},
    {"one_side_unity", 65535, 0},
    {"just_below_unity", 65534, 65534},
    {"half_and_quarter", 32768, 16384},
    {"odd_gains", 50000, 1},
};

// Whole vectors, tails of every length and the extremes of the sample range, in both channels.
std::vector<int16_t> samples(size_t frames) {
    std::vector<int16_t> pcm(2 * frames);
    // Seeded with the frame count, so a given length gets the same samples on each run and a
    // failure can be repeated.
    std::mt19937 random(static_cast<unsigned>(frames));
    std::uniform_int_distribution<int> value(-32768, 32767);
    for (size_t i = 0; i < pcm.size(); ++i) {
        // 7 and 11 are odd, so their multiples fall on even and odd indices and both extremes
        // reach both channels. Index 77 fits both rules and takes the minimum, which is tested
        // first.
        pcm[i] = i % 7 == 0    ? int16_t{-32768}
                 : i % 11 == 0 ? int16_t{32767}
                               : static_cast<int16_t>(value(random));
    }
    return pcm;
}

std::vector<int16_t> expected(std::vector<int16_t> pcm, int left, int right) {
    for (size_t i = 0; i < pcm.size(); ++i) {
        const int64_t gain = i % 2 == 0 ? left : right;
        // Integer division truncates toward zero, also for negative samples: -3 * 32768 / 65535
        // gives -1, where a plain shift would round down to -2.
        pcm[i] = static_cast<int16_t>(pcm[i] * gain / 65535);
    }
    return pcm;
}

class VolumeScaleTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(VolumeScaleTest, EveryFormScalesEachChannelByItsGain) {
    const GainCase& gains = GetParam();
    const trill::VolumeScalers forms = trill::volumeScalers();
    std::vector<std::pair<const char*, trill::VolumeScaler>> run = {{"plain", forms.plain}};
    if (forms.avx2 != nullptr) run.emplace_back("avx2", forms.avx2);
    // A 256-bit vector holds 8 stereo frames. So 1 and 7 are all tail, 16 is two whole vectors, 33
    // is four and a tail of one frame, and 0 must change nothing.
    for (const size_t frames : {size_t{0}, size_t{1}, size_t{7}, size_t{16}, size_t{33}, size_t{4096}}) {
        const std::vector<int16_t> in = samples(frames);
        const std::vector<int16_t> want = expected(in, gains.left, gains.right);
        for (const auto& [name, scale] : run) {
            // The forms scale in place, so each starts from a fresh copy of the input.
            std::vector<int16_t> out = in;
            scale(out.data(), frames, gains.left, gains.right);
            EXPECT_EQ(out, want) << name << ", " << frames << " frames";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gains, VolumeScaleTest, ::testing::ValuesIn(kGains),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeScaleChoice, TakesTheWidestFormTheProcessorRuns) {
    const trill::VolumeScalers forms = trill::volumeScalers();
    EXPECT_EQ(trill::volumeScaler(), forms.avx2 != nullptr ? forms.avx2 : forms.plain);
#if defined(__x86_64__)
    // Ties the avx2 form to the processor in both directions. Without this, a form wrongly left
    // null would just be skipped by the scaling test above.
    EXPECT_EQ(forms.avx2 != nullptr, __builtin_cpu_supports("avx2") != 0);
#endif
}

}  // namespace
