// Parametric stereo: handcrafted payloads through the parser and the parameter processing (delta
// decoding, limits, 10/34-band resolutions, envelope borders), and the stereo extension inside an
// SBR single channel element.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AacDecoder.h"
#include "AacPs.h"
#include "AacSbr.h"
#include "BitWriter.h"
#include "SbrCodewordLists.h"
#include "SbrCodewordWriter.h"

using namespace codecpack::aac;
using aac_test::BitWriter;

using aac_test::putSbrCodeword;

namespace {

// Describes one handcrafted parametric stereo payload; writeFrame turns it into bits, and the
// fixture's parse() runs those through the parser and the parameter processing. The defaults give
// one envelope ending at the frame's last slot, with 20 bands for both IID and ICC. The delta
// lists have to hold as many entries as the chosen mode has bands, since nothing here checks it.
struct Frame {
    bool header = true;
    int iidMode = 1, iccMode = 1;
    bool ext = false;
    int frameClass = 0, numEnvIdx = 1;
    std::vector<int> borders;
    std::vector<int> iidDeltas;  // per envelope, frequency direction unless iidDt
    std::vector<int> iccDeltas;
    bool iidDt = false;
};

// The envelope count comes from the caller and has to agree with what frameClass and numEnvIdx
// signal. Every envelope gets the same deltas, and ICC is always coded in frequency direction.
BitWriter writeFrame(const Frame& f, int envelopes) {
    BitWriter w;
    w.put(f.header ? 1 : 0, 1);
    if (f.header) {
        w.put(1, 1);
        w.put(f.iidMode, 3);
        w.put(1, 1);
        w.put(f.iccMode, 3);
        w.put(f.ext ? 1 : 0, 1);
    }
    w.put(f.frameClass, 1);
    w.put(f.numEnvIdx, 2);
    // Borders are stored minus one, so five bits cover 1 to 32; a border of 20 is written as 19.
    for (int b : f.borders) w.put(b - 1, 5);
    // The mode picks the codebook even when no header is written, so a headerless frame must keep
    // the iidMode of the header before it.
    const bool fine = f.iidMode > 2;
    for (int e = 0; e < envelopes; ++e) {
        w.put(f.iidDt ? 1 : 0, 1);
        for (int d : f.iidDeltas) {
            if (f.iidDt) {
                fine ? putSbrCodeword(w, sbr_codewords::kPs_iid_fine_dt, d)
                     : putSbrCodeword(w, sbr_codewords::kPs_iid_default_dt, d);
            } else {
                fine ? putSbrCodeword(w, sbr_codewords::kPs_iid_fine_df, d)
                     : putSbrCodeword(w, sbr_codewords::kPs_iid_default_df, d);
            }
        }
    }
    // All IID envelopes come before the first ICC envelope, so the two loops cannot be merged.
    for (int e = 0; e < envelopes; ++e) {
        w.put(0, 1);
        for (int d : f.iccDeltas) putSbrCodeword(w, sbr_codewords::kPs_icc_df, d);
    }
    // The four-bit size counts bytes, here the two that follow; the parser has to consume them for
    // the bit count to match.
    if (f.ext) {
        w.put(2, 4);
        w.put(0xABCD, 16);
    }
    return w;
}

// In frequency direction the deltas add up from band to band: (20, 2, 0) puts 2 in every band,
// while (10, 1, 1) climbs from 1 to 10. The count must be at least 1 because the first entry is
// overwritten.
std::vector<int> deltas(int count, int first, int rest) {
    std::vector<int> v(count, rest);
    v[0] = first;
    return v;
}

class PsFrames : public ::testing::Test {
protected:
    void SetUp() override { ps_.reset(ps_create()); }
    // Returns the bits consumed by ps_data. The state lives on between calls within a test, so a
    // second call continues from the first frame's parameters.
    int parse(const BitWriter& w) {
        bytes_ = w.bytes();
        AacBitReader br;
        br.init(bytes_.data(), static_cast<int32_t>(bytes_.size()));
        const int used = ps_data(ps_.get(), br);
        // Has to follow ps_data: the tests read the band values and envelope borders only after
        // this step.
        ps_process_parameters(ps_.get());
        return used;
    }
    std::vector<int> iid(int e) const { return std::vector<int>(ps_->iid20[e], ps_->iid20[e] + kPsBands); }
    std::vector<int> icc(int e) const { return std::vector<int>(ps_->icc20[e], ps_->icc20[e] + kPsBands); }
    struct Deleter {
        void operator()(PsState* p) const { ps_destroy(p); }
    };
    std::unique_ptr<PsState, Deleter> ps_;
    std::vector<uint8_t> bytes_;
};

TEST_F(PsFrames, TwentyBandsDecodeWithoutMapping) {
    Frame f;
    f.iidDeltas = deltas(20, 2, 0);
    f.iccDeltas = deltas(20, 3, 0);
    f.ext = true;
    const BitWriter w = writeFrame(f, 1);
    EXPECT_EQ(parse(w), static_cast<int>(w.bitCount()));
    ASSERT_EQ(ps_->env_count, 1);
    EXPECT_EQ(ps_->env_end[0], 32);
    EXPECT_EQ(iid(0), std::vector<int>(20, 2));
    EXPECT_EQ(icc(0), std::vector<int>(20, 3));
}

TEST_F(PsFrames, TenBandsAreSpreadAndLimited) {
    Frame f;
    f.iidMode = 0;
    f.iccMode = 0;
    f.iidDeltas = deltas(10, 1, 1);  // 1, 2, ... would pass 7
    f.iccDeltas = deltas(10, 5, 1);  // ICC stops at 7
    parse(writeFrame(f, 1));
    // The sums run 1 to 10, are held at 7 and each fill two of the 20 bands; ICC runs 5, 6, 7 and
    // stays there.
    const std::vector<int> want = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(iid(0), want);
    EXPECT_EQ(icc(0), (std::vector<int>{5, 5, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
}

TEST_F(PsFrames, ThirtyFourBandsAreMappedToTwenty) {
    int8_t p[34], o[20];
    // A ramp gives each band its own value, so a wrong source band or weight shows, and its
    // negative half shows which way the division rounds.
    for (int i = 0; i < 34; ++i) p[i] = static_cast<int8_t>(i - 17);
    ps_map_34_to_20(p, o);
    EXPECT_EQ(o[0], -16);  // (2 * -17 + -16) / 3, toward zero
    EXPECT_EQ(o[3], -12);  // (-13 + 2 * -12) / 3
    EXPECT_EQ(o[6], -7);   // band 10 as it is
    EXPECT_EQ(o[18], 12);  // (11 + 12 + 13 + 14) / 4
    EXPECT_EQ(o[19], 15);  // (15 + 16) / 2

    Frame f;
    f.iidMode = 5;  // fine quantiser, 34 bands
    f.iccMode = 2;
    // 12 lies beyond the 7 at which the default quantiser stops, so it survives only with the fine
    // one. Equal bands stay equal under the weighted mapping: (2 * 12 + 12) / 3 = 12.
    f.iidDeltas = deltas(34, 12, 0);
    f.iccDeltas = deltas(34, 6, 0);
    const BitWriter w = writeFrame(f, 1);
    EXPECT_EQ(parse(w), static_cast<int>(w.bitCount()));
    EXPECT_EQ(iid(0), std::vector<int>(20, 12));
    EXPECT_EQ(icc(0), std::vector<int>(20, 6));
}

TEST_F(PsFrames, CodedBorderBelowTheFrameEndAddsAnEnvelope) {
    Frame f;
    f.frameClass = 1;
    f.numEnvIdx = 0;  // one envelope
    f.borders = {20};
    f.iidDeltas = deltas(20, -3, 0);
    f.iccDeltas = deltas(20, 1, 0);
    // Only one envelope is written; the second, from slot 20 to 32, is added by the processing and
    // repeats the first one's parameters.
    parse(writeFrame(f, 1));
    ASSERT_EQ(ps_->env_count, 2);
    EXPECT_EQ(ps_->env_end[0], 20);
    EXPECT_EQ(ps_->env_end[1], 32);
    EXPECT_EQ(iid(1), iid(0));
    EXPECT_EQ(iid(1)[0], -3);
}

TEST_F(PsFrames, TimeDeltasAndReusedParameters) {
    Frame f;
    f.iidDeltas = deltas(20, 4, 0);
    f.iccDeltas = deltas(20, 2, 0);
    parse(writeFrame(f, 1));
    // Time direction from the previous frame's last envelope: +1 everywhere.
    Frame g = f;
    // Without a header the modes of the first frame stay in force, and each IID band becomes 4 + 1
    // = 5.
    g.header = false;
    g.iidDt = true;
    g.iidDeltas = std::vector<int>(20, 1);
    parse(writeFrame(g, 1));
    EXPECT_EQ(iid(0), std::vector<int>(20, 5));
    // A reserved mode ignores the payload; the last parameters carry on.
    BitWriter reserved;
    reserved.put(1, 1);
    reserved.put(1, 1);
    reserved.put(6, 3);
    reserved.put(1, 1);
    reserved.put(1, 3);
    reserved.put(0, 1);
    // Only the header's 1 + 1 + 3 + 1 + 3 + 1 = 10 bits are consumed; parsing ends before the
    // frame class.
    EXPECT_EQ(parse(reserved), 10);
    EXPECT_EQ(ps_->header_read, 0);
    EXPECT_EQ(ps_->env_count, 1);
    EXPECT_EQ(iid(0), std::vector<int>(20, 5));
    EXPECT_EQ(icc(0), std::vector<int>(20, 2));
}

// A single channel SBR payload carrying a stereo extension switches stereo on unless it is disabled.
TEST(PsInSbr, ExtensionInSingleChannelElement) {
    for (int disabled : {0, 1}) {
        std::unique_ptr<SbrState, void (*)(SbrState*)> s(sbr_state_create(), sbr_state_destroy);
        Frame f;
        f.iidDeltas = deltas(20, 2, 0);
        f.iccDeltas = deltas(20, 3, 0);
        const BitWriter ps = writeFrame(f, 1);
        BitWriter w;
        // Extension type 13, the same value handed to the parser in SbrParseInput below.
        w.put(13, 4);
        // Header: amp_res 1, start 4, stop 14, xover 0, linear bands, two noise bands.
        w.put(1, 1);
        w.put(1, 1);
        w.put(4, 4);
        w.put(14, 4);
        w.put(0, 3);
        w.put(0, 2);
        w.put(1, 1);
        w.put(0, 1);
        w.put(0, 2);
        w.put(0, 1);
        w.put(2, 2);
        w.put(0, 1);  // bs_data_extra
        w.put(0, 2);  // FIXFIX, one envelope, low resolution
        w.put(0, 2);
        w.put(0, 1);
        w.put(0, 2);  // dtdf
        w.put(0, 4);  // invf
        // A single FIXFIX envelope uses 1.5 dB steps whatever amp_res says, so the start value
        // takes seven bits. The loop then codes the other seven of the eight low-resolution bands.
        w.put(50, 7);
        for (int k = 1; k < 8; ++k) {
            const auto& cw = sbr_codewords::kBooks[1][60];  // frequency delta 0, 1.5 dB
            w.put(cw.bits, cw.length);
        }
        w.put(10, 5);
        const auto& zero = sbr_codewords::kBooks[5][31];  // noise frequency delta 0
        w.put(zero.bits, zero.length);
        w.put(0, 1);  // harmonics
        w.put(1, 1);  // extended data
        // Rounds the payload plus its two-bit extension id up to whole bytes. The result must stay
        // below 15, which in this four-bit field announces an additional size field.
        const int bytes = static_cast<int>((ps.bitCount() + 2 + 7) / 8);
        w.put(bytes, 4);
        w.put(2, 2);
        // The id leaves the payload two bits off a byte boundary, so it is copied bit by bit,
        // highest first: bit 9 is byte 1 shifted right by 6.
        for (size_t i = 0; i < ps.bitCount(); ++i) w.putBit((ps.bytes()[i / 8] >> (7 - i % 8)) & 1);
        // Zeros fill the extension up to its announced size.
        for (size_t i = ps.bitCount() + 2; i < static_cast<size_t>(bytes) * 8; ++i) w.putBit(0);
        const std::vector<uint8_t> b = w.bytes();
        SbrParseInput in{13, b.data(), static_cast<int32_t>(b.size()), 16000, 1, kSce, disabled};
        // Parsing has to succeed in both cases: disabling stereo must not turn the extension into
        // an error.
        ASSERT_EQ(sbr_parse_payload(s.get(), 0, in), 0) << disabled;
        EXPECT_EQ(s->ps_in_use, disabled ? 0 : 1);
        if (!disabled) {
            ASSERT_NE(s->ps, nullptr);
            EXPECT_EQ(s->ps->data_available, 1);
            // Payload parsing leaves the deltas undecoded, so the test runs the processing itself
            // before reading iid20.
            ps_process_parameters(s->ps);
            EXPECT_EQ(std::vector<int>(s->ps->iid20[0], s->ps->iid20[0] + 20), std::vector<int>(20, 2));
        }
    }
}

}  // namespace
