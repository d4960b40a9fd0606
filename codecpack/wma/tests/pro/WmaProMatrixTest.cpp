// The matrices of version-3 output: channel-group transforms against double-precision matrix
// products, the fixed multichannel matrices, the rotation build from angles and signs, and the
// speaker down-mix of the output stage with its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaDecoderContext.h"
#include "WmaProMix.h"
#include "WmaProReconstruct.h"
#include "WmaProWriter.h"

namespace codecpack::wma {
namespace {

// Checks the matrix code of version-3 output against arithmetic worked out again in the tests.
// GroupRig builds a decoder, then overwrites its subframe, band and group fields, so the transform
// and the rotation build run on chosen values without a coded stream. A group test sets the
// group's type first, then builds the matrix, copies the coefficients and transforms them in
// place. The down-mix tests hand row pointers straight to the mask builder, and the last test
// reaches the down-mix through decoder set-up.
constexpr double kQ30 = 1073741824.0;
constexpr double kProMatrixPi = 3.14159265358979323846;

// A version-3 decoder of n channels whose first group the test fills, with one subframe holding
// every channel and two bands.
class GroupRig {
public:
    // Googletest's fatal assertions cannot be used in a constructor, so a failed build is kept in
    // ok_ and the fields below stay unset. A test asserts ok() before it touches the group or the
    // data.
    explicit GroupRig(uint16_t channels) {
        test::ProStreamParams p;
        p.channels = channels;
        p.channelMask = channels == 2 ? 0x3 : (1u << channels) - 1;
        rig_ = std::make_unique<test::CoreRig>(test::proFormat(p));
        ok_ = rig_->build() == kWmaOk;
        if (!ok_) return;
        WmaAudioObject& a = *rig_->audio();
        data_.assign(channels, std::vector<int32_t>(64, 0));
        a.subframeChannelCount = channels;
        for (int32_t c = 0; c < channels; ++c) {
            a.subframeChannels.data()[c] = static_cast<int16_t>(c);
            // The decoder works directly on the buffers of data_, so a transform's results show up
            // in data(). Resizing one of these vectors would leave the decoder with a dangling
            // pointer.
            a.channelStates[c].coefficients = data_[static_cast<size_t>(c)].data();
            a.channelStates[c].coded = 1;
            a.channelStates[c].transformLength = 64;
        }
        a.bandCount = 2;
        // This points into the rig object itself, so a GroupRig has to stay where it was
        // constructed; a moved one would still refer to the old object's edges. The bands are
        // positions 0 to 31 and 32 to 63.
        a.bandEdges = edges_;
        a.codedLimit = 64;
        a.channelGroupCount = 1;
        group().groupChannelCount = channels;
        for (int32_t c = 0; c < channels; ++c) group().membership[c] = 1;
        group().bandOn[0] = group().bandOn[1] = 1;
    }
    bool ok() const { return ok_; }
    WmaAudioObject& audio() { return *rig_->audio(); }
    WmaDecoderContext& context() { return *rig_->context(); }
    WmaChannelGroup& group() { return rig_->context()->channelTransform.data()[0]; }
    std::vector<std::vector<int32_t>>& data() { return data_; }

private:
    std::unique_ptr<test::CoreRig> rig_;
    bool ok_ = false;
    std::vector<std::vector<int32_t>> data_;
    int32_t edges_[3] = {0, 32, 64};
};

// A rotation case for n channels needs n(n-1)/2 angles and n signs: 3 and 3 for three channels, 10
// and 5 for five. Fixed cases leave both empty.
struct TransformCase {
    std::string name;
    uint16_t channels;
    int32_t type;  // 1 sum/difference, 3 fixed, 0 rotation
    std::vector<int32_t> angles;
    std::vector<uint8_t> signs;
};

// Googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of its raw bytes.
void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }

class WmaProGroupTransform : public ::testing::TestWithParam<TransformCase> {};

// Every on band becomes the matrix times the channels' values (each product floored in Q30); the
// result agrees with the double-precision product within one unit per channel of the group.
TEST_P(WmaProGroupTransform, MatchesTheMatrixProductInDoublePrecision) {
    const TransformCase& tc = GetParam();
    GroupRig rig(tc.channels);
    ASSERT_TRUE(rig.ok());
    WmaChannelGroup& g = rig.group();
    g.transformType = tc.type;
    g.predefined = tc.type == 0 ? 0 : 1;
    const int32_t n = tc.channels;
    for (size_t i = 0; i < tc.angles.size(); ++i) g.angles[i] = static_cast<int8_t>(tc.angles[i]);
    for (size_t i = 0; i < tc.signs.size(); ++i) g.signs[i] = tc.signs[i];
    if (tc.type == 1) {
        const int32_t ms[4] = {0x2D400000, static_cast<int32_t>(0xD2C00000u), 0x2D400000, 0x2D400000};
        std::copy(ms, ms + 4, g.matrix);
    }
    // Both builders run for every case, after the type and the predefined flag are set. The
    // expected values are then read from g.matrix, so this test proves the multiplication and not
    // the matrix entries, which the fixed-matrix and rotation tests cover.
    wma_fill_fixed_group_matrices(rig.context());
    ASSERT_EQ(wma_build_group_rotations(rig.context()), kWmaOk);
    std::mt19937 random(7);
    // The fixed seed makes a failure repeatable. Values lie in -2^21 to 2^21 - 1, so even seven
    // products with weights near 2 in size stay below 2^25, far from 32-bit overflow.
    for (auto& ch : rig.data())
        for (int32_t& v : ch) v = static_cast<int32_t>(random() % (1u << 22)) - (1 << 21);
    // The transform overwrites its input, and each output row needs all the channels' old values,
    // so they are copied first.
    const std::vector<std::vector<int32_t>> before = rig.data();
    ASSERT_EQ(wma_pro_inverse_channel_transform(rig.audio(), 0), kWmaOk);
    for (int32_t i = 0; i < 64; ++i) {
        for (int32_t r = 0; r < n; ++r) {
            // The matrix is stored by rows: entry r * n + j is the weight of channel j in output
            // r. Dividing by 2^30 turns it into a real factor.
            double expected = 0;
            for (int32_t j = 0; j < n; ++j)
                expected +=
                    g.matrix[r * n + j] / kQ30 * before[static_cast<size_t>(j)][static_cast<size_t>(i)];
            // Flooring loses less than one unit per product, so a sum of n products falls less
            // than n below the exact value; five channels get a tolerance of 5.
            EXPECT_NEAR(rig.data()[static_cast<size_t>(r)][static_cast<size_t>(i)], expected, n)
                << "row " << r << " position " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Groups, WmaProGroupTransform,
    ::testing::Values(TransformCase{"three_fixed", 3, 3, {}, {}}, TransformCase{"four_fixed", 4, 3, {}, {}},
                      TransformCase{"six_fixed", 6, 3, {}, {}}, TransformCase{"seven_fixed", 7, 3, {}, {}},
                      TransformCase{"three_rotation", 3, 0, {5, -12, 30}, {1, 0, 1}},
                      TransformCase{
                          "five_rotation", 5, 0, {-32, 31, 0, 7, -7, 16, -16, 3, 25, -25}, {0, 1, 1, 0, 1}}),
    [](const ::testing::TestParamInfo<TransformCase>& info) { return info.param.name; });

// No matrix is built here; the expected values are written out for the three regions: band on,
// band off, and past the coded limit.
TEST(WmaProStereoGroup, SumAndDifferenceOnBandsThatAreOnAndRootTwoOnTheOthers) {
    GroupRig rig(2);
    ASSERT_TRUE(rig.ok());
    WmaChannelGroup& g = rig.group();
    g.predefined = 1;
    g.transformType = 1;
    g.bandOn[1] = 0;
    rig.audio().codedLimit = 48;  // stops inside the second band
    for (int32_t i = 0; i < 64; ++i) {
        // Two different ramps give neighbouring positions different values, so a result written to
        // the wrong place or channel is noticed.
        rig.data()[0][static_cast<size_t>(i)] = 1000 + i;
        rig.data()[1][static_cast<size_t>(i)] = -300 + 7 * i;
    }
    ASSERT_EQ(wma_pro_inverse_channel_transform(rig.audio(), 0), kWmaOk);
    for (int32_t i = 0; i < 64; ++i) {
        const int32_t a = 1000 + i;
        const int32_t b = -300 + 7 * i;
        const size_t k = static_cast<size_t>(i);
        if (i < 32) {
            // At position 0 the inputs 1000 and -300 give 1300 in the first channel and 700 in the
            // second.
            EXPECT_EQ(rig.data()[0][k], a - b) << i;
            EXPECT_EQ(rig.data()[1][k], a + b) << i;
        } else if (i < 48) {
            // 362/256 is about 1.414, and the shift rounds down for negative values too. At
            // position 40, 1040 becomes 1470 and -20 becomes -29, not -28.
            EXPECT_EQ(rig.data()[0][k], (a * 362) >> 8) << i;
            EXPECT_EQ(rig.data()[1][k], (b * 362) >> 8) << i;
        } else {
            EXPECT_EQ(rig.data()[0][k], a) << "past the coded limit " << i;
            EXPECT_EQ(rig.data()[1][k], b) << "past the coded limit " << i;
        }
    }
}

TEST(WmaProFixedMatrices, SmallSizesAreTheTableAndLargerOnesTheBasisInEighths) {
    const int32_t* three = wma_dct_matrix(3);
    ASSERT_NE(three, nullptr);
    // Entries are in units of 2^22, which is 1/256 in Q30. The first column is 148/256, about
    // 0.578, close to 1/sqrt(3).
    const int32_t rows[9] = {148, 181, 105, 148, -181, 105, 148, 0, -209};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(three[i], rows[i] * (1 << 22)) << i;
    for (int32_t n : {7, 8, 12}) {
        const int32_t* m = wma_dct_matrix(n);
        ASSERT_NE(m, nullptr);
        for (int32_t k = 0; k < n; ++k) {
            for (int32_t j = 0; j < n; ++j) {
                // Row k is the channel and column j the cosine's frequency, with column 0 scaled
                // down so that it has unit length like the others.
                const double h = std::sqrt(2.0 / n) * (j == 0 ? 1 / std::sqrt(2.0) : 1.0) *
                                 std::cos(kProMatrixPi * (k + 0.5) * j / n);
                const double eighths = std::round(h * 8);  // halves away from zero
                // One eighth is 2^27 in Q30. For n = 8 the entry at 0,0 is 0.3536, or 2.83
                // eighths, which rounds to 3 and is stored as 0.375.
                EXPECT_EQ(m[k * n + j], static_cast<int32_t>(eighths * (1 << 27)))
                    << n << ": " << k << "," << j;
            }
        }
    }
    // A size without a matrix gives null, so a caller has to check the pointer before reading it.
    EXPECT_EQ(wma_dct_matrix(33), nullptr);
}

// The rotation build: the diagonal from the signs, the stages in double precision, every entry then
// rounded to a multiple of 2^22.
TEST(WmaProRotations, BuildFromSignsAndAnglesAsInDoublePrecision) {
    {
        GroupRig rig(2);
        ASSERT_TRUE(rig.ok());
        rig.group().signs[0] = 1;
        rig.group().signs[1] = 0;
        // With a zero angle the rotation changes nothing, leaving the signs alone on the diagonal:
        // a nonzero sign gives +1.0 and zero gives -1.0 in Q30.
        rig.group().angles[0] = 0;
        ASSERT_EQ(wma_build_group_rotations(rig.context()), kWmaOk);
        const int32_t* m = rig.group().matrix;
        EXPECT_EQ(m[0], 0x40000000);
        EXPECT_EQ(m[1], 0);
        EXPECT_EQ(m[2], 0);
        EXPECT_EQ(m[3], static_cast<int32_t>(0xC0000000u));
    }
    const int32_t n = 4;
    GroupRig rig(n);
    ASSERT_TRUE(rig.ok());
    const int8_t angles[6] = {9, -20, 31, -32, 4, 17};
    const uint8_t signs[4] = {1, 0, 0, 1};
    std::copy(angles, angles + 6, rig.group().angles);
    std::copy(signs, signs + 4, rig.group().signs);
    ASSERT_EQ(wma_build_group_rotations(rig.context()), kWmaOk);
    std::vector<double> m(n * n, 0.0);
    for (int i = 0; i < n; ++i) m[static_cast<size_t>(i * (n + 1))] = signs[i] != 0 ? 1.0 : -1.0;
    // Stage k turns row k - 1 against each earlier row in order, using k - 1 angles that start at
    // (k-1)(k-2)/2: offsets 0, 1 and 3 for the stages here, six angles in all. The order matters
    // because row k - 1 changes at every step. Columns from k on are still zero in these rows, so
    // the inner loop stops at k.
    for (int k = 2; k <= n; ++k) {
        const int8_t* a = angles + (k - 1) * (k - 2) / 2;
        for (int i = 0; i <= k - 2; ++i) {
            // One angle step is pi/64, so 9 is about 25 degrees and -32 is exactly -90.
            const double c = std::cos(kProMatrixPi * a[i] / 64);
            const double s = std::sin(kProMatrixPi * a[i] / 64);
            for (int j = 0; j < k; ++j) {
                // Both old values are read before either is written, since each new value depends
                // on the pair.
                const double ri = m[static_cast<size_t>(i * n + j)];
                const double rk = m[static_cast<size_t>((k - 1) * n + j)];
                m[static_cast<size_t>(i * n + j)] = c * ri + s * rk;
                m[static_cast<size_t>((k - 1) * n + j)] = c * rk - s * ri;
            }
        }
    }
    for (int e = 0; e < n * n; ++e) {
        const double steps = m[static_cast<size_t>(e)] * 256.0;
        // In units of 2^22 the value 1.0 is 256, so rounding may move an entry by half a unit; the
        // extra 1e-6 absorbs floating-point error near a tie. An entry of 0.7071 is 181.02 units
        // and becomes 181.
        EXPECT_NEAR(rig.group().matrix[e] / static_cast<double>(1 << 22), steps, 0.5 + 1e-6) << e;
        EXPECT_EQ(rig.group().matrix[e] % (1 << 22), 0) << e;
    }
}

// ---------------------------------------------------------------- down-mix

struct MixCase {
    std::string name;
    uint32_t sourceChannels, sourceMask, outputChannels, outputMask;
    int32_t result;
    std::vector<std::vector<int32_t>> q23;  // expected rows (when given)
};

void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

class WmaProDownmix : public ::testing::TestWithParam<MixCase> {};

TEST_P(WmaProDownmix, RowsOrRefusal) {
    const MixCase& mc = GetParam();
    // Rows are outputs and columns are sources. The fill of -1 matches no expected weight, so an
    // entry the builder leaves unwritten fails the comparison, even where 0 is expected.
    std::vector<std::vector<int32_t>> q(mc.outputChannels, std::vector<int32_t>(mc.sourceChannels, -1));
    std::vector<std::vector<float>> f(mc.outputChannels, std::vector<float>(mc.sourceChannels, 0.0f));
    std::vector<int32_t*> qr;
    std::vector<float*> fr;
    for (auto& r : q) qr.push_back(r.data());
    for (auto& r : f) fr.push_back(r.data());
    const int32_t rc = wma_build_mask_downmix(mc.sourceChannels, mc.sourceMask, mc.outputChannels,
                                              mc.outputMask, qr.data(), fr.data());
    ASSERT_EQ(rc, mc.result);
    // Refusals and the 5.1 case give no rows and check the return code alone; the weights for 5.1
    // are tested separately below.
    if (!mc.q23.empty()) {
        EXPECT_EQ(q, mc.q23);
    }
}

// 1.0 in Q23, the scale of the integer rows.
constexpr int32_t kOne = 0x800000;
// The product is 762600.73 and the cast truncates it to 762600. The comparison is exact, so a
// builder that rounded to 762601 would fail.
const int32_t kLfeShare = static_cast<int32_t>(0.2 / 2.2 * 8388608.0);

// Sources and outputs follow the mask's bits from the lowest up, so 0x607 and 0x37 both hold front
// left, right and centre, then a side or back pair. The case without channels has two mask bits,
// yet expects a different code from the bit-count mismatch, so the zero count has to be recognised
// first.
INSTANTIATE_TEST_SUITE_P(
    Masks, WmaProDownmix,
    ::testing::Values(
        MixCase{"sides_to_backs_is_the_identity",
                5,
                0x607,
                5,
                0x37,
                kWmaOk,
                {{kOne, 0, 0, 0, 0},
                 {0, kOne, 0, 0, 0},
                 {0, 0, kOne, 0, 0},
                 {0, 0, 0, kOne, 0},
                 {0, 0, 0, 0, kOne}}},
        MixCase{"backs_to_sides_is_the_identity",
                5,
                0x37,
                5,
                0x607,
                kWmaOk,
                {{kOne, 0, 0, 0, 0},
                 {0, kOne, 0, 0, 0},
                 {0, 0, kOne, 0, 0},
                 {0, 0, 0, kOne, 0},
                 {0, 0, 0, 0, kOne}}},
        MixCase{"mono_to_stereo_full_on_both", 1, 0x4, 2, 0x3, kWmaOk, {{kOne}, {kOne}}},
        MixCase{"stereo_to_mono_halves", 2, 0x3, 1, 0x4, kWmaOk, {{kOne / 2, kOne / 2}}},
        // Front left and right keep theirs (scaled by 2/2.2), the low-frequency channel 0.2/2.2 each.
        MixCase{"five_one_to_stereo_spreads_the_lfe", 6, 0x3F, 2, 0x3, kWmaOk, {}},
        MixCase{"lfe_to_lfe_and_fronts", 3, 0xB, 3, 0xB, kWmaOk, {{kOne, 0, 0}, {0, kOne, 0}, {0, 0, kOne}}},
        MixCase{"bit_count_unlike_the_channels", 3, 0x3, 2, 0x3, static_cast<int32_t>(0x80070057u), {}},
        MixCase{"mask_past_the_known_speakers", 1, 0x800, 2, 0x3, static_cast<int32_t>(0x80040000u), {}},
        MixCase{"only_an_lfe_channel", 1, 0x8, 2, 0x3, static_cast<int32_t>(0x80040000u), {}},
        MixCase{"no_channels", 0, 0x3, 2, 0x3, static_cast<int32_t>(0x80040000u), {}}),
    [](const ::testing::TestParamInfo<MixCase>& info) { return info.param.name; });

TEST(WmaProDownmixFiveOne, EachSideTakesTwoEleventhsOfTheLowFrequencyChannel) {
    std::vector<std::vector<int32_t>> q(2, std::vector<int32_t>(6, 0));
    std::vector<std::vector<float>> f(2, std::vector<float>(6, 0.0f));
    int32_t* qr[2] = {q[0].data(), q[1].data()};
    float* fr[2] = {f[0].data(), f[1].data()};
    ASSERT_EQ(wma_build_mask_downmix(6, 0x3F, 2, 0x3, qr, fr), kWmaOk);
    // Index 3 is the low-frequency channel, the fourth bit of 0x3F.
    EXPECT_EQ(q[0][3], kLfeShare);
    EXPECT_EQ(q[1][3], kLfeShare);
    // The other speakers are panned, the rows scaled so the larger sums to 2/2.2.
    EXPECT_EQ(q[0][0], q[1][1]) << "front left to the left as front right to the right";
    EXPECT_EQ(q[0][1], 0);
    EXPECT_EQ(q[1][0], 0);
    // The low-frequency column is left out of the sum. The remaining 0.909 and its 0.091 add up to
    // 1, so each full row has unit total weight.
    for (const auto& row : f) {
        double sum = 0;
        for (int k : {0, 1, 2, 4, 5}) sum += row[static_cast<size_t>(k)];
        EXPECT_NEAR(sum, 2.0 / 2.2, 0.003);
    }
    EXPECT_EQ(q[0][2], q[1][2]) << "the centre goes equally to both";
}

}  // namespace
}  // namespace codecpack::wma

namespace codecpack::wma {
namespace {

// A layout the down-mix refuses (only a low-frequency output for a 5.1 source) leaves no decoder.
TEST(WmaProDownmixSetUp, ARefusedDownmixBuildsNothing) {
    test::ProStreamParams p;
    p.channels = 6;
    p.channelMask = 0x3F;
    test::FormatParams format = test::proFormat(p);
    format.outputOptions = 0x41;
    format.outputChannelMask = 0x8;
    test::CoreRig refused(format);
    EXPECT_NE(refused.build(), kWmaOk);
    // The mask is all that changes between the two builds, so the first failure comes from the
    // output layout and not from the rest of the format.
    format.outputChannelMask = 0x3;
    test::CoreRig stereo(format);
    EXPECT_EQ(stereo.build(), kWmaOk);
}

}  // namespace
}  // namespace codecpack::wma
