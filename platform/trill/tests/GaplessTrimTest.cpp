// What codecpack's PCM loses to the container's gapless information, block by block: the spans the
// packets announce are dropped wherever the decoder's blocks fall, even when its output lags the
// packets or changes rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GaplessTrim.h"

using trill::GaplessTrim;

namespace {

// One step: a packet told (start, duration, skip, padding, discard) or a block passed (frames at rate).
struct Step {
    bool block;
    int64_t a, b, skip = 0, padding = 0;
    bool discard = false;
};
Step packet(int64_t start, int64_t duration, int64_t skip, int64_t padding, bool discard = false) {
    return Step{false, start, duration, skip, padding, discard};
}
Step block(int64_t frames, int64_t rate = 44100) { return Step{true, frames, rate}; }

struct TrimCase {
    const char* name;
    std::vector<Step> steps;
    const char* kept;  // the runs each block keeps, "first+count", blocks apart by "|"
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class GaplessTrims : public ::testing::TestWithParam<TrimCase> {};

TEST_P(GaplessTrims, DropWhatThePacketsSay) {
    GaplessTrim trim(44100);
    std::string kept;
    bool firstBlock = true;
    for (const Step& s : GetParam().steps) {
        if (!s.block) {
            trim.packet(s.a, s.b, s.skip, s.padding, s.discard);
            continue;
        }
        if (!firstBlock) kept += "|";
        firstBlock = false;
        std::string runs;
        trim.pass(static_cast<int>(s.a), static_cast<int>(s.b), [&](int first, int count) {
            runs += (runs.empty() ? "" : ",") + std::to_string(first) + "+" + std::to_string(count);
        });
        kept += runs;
    }
    EXPECT_EQ(kept, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GaplessTrims,
    ::testing::Values(
        // A LAME MP3: 1105 samples of delay in the first frame, 227 of padding in the last.
        TrimCase{"delay_and_padding",
                 {packet(0, 1152, 1105, 0), block(1152), packet(1152, 1152, 0, 0), block(1152),
                  packet(2304, 1152, 0, 227), block(1152)},
                 "1105+47|0+1152|0+925"},
        // A delay longer than a frame, told with the first packet, reaches into the second block.
        TrimCase{"delay_past_a_block",
                 {packet(0, 1152, 1500, 0), block(1152), packet(1152, 1152, 0, 0), block(1152)},
                 "|348+804"},
        // The decoder's output a packet behind: the last two packets' padding is told before the
        // blocks it falls in come out.
        TrimCase{"padding_over_two_packets_with_lagging_output",
                 {packet(0, 1152, 0, 0), packet(1152, 1152, 0, 300), block(1152), packet(2304, 1152, 0, 1152),
                  block(1152), block(1152)},
                 "0+1152|0+852|"},
        // An MP4 edit list's priming: the first packet discarded and its skip told with it, dropped
        // once, not twice.
        TrimCase{"discarded_priming", {packet(0, 1024, 1024, 0, true), block(1024), block(1024)}, "|0+1024"},
        // A span inside one block leaves the frames on both sides of it.
        TrimCase{"span_inside_a_block", {packet(100, 200, 0, 50), block(1000)}, "0+250,300+700"},
        // Spans told out of order, one bridging two others: one span.
        TrimCase{
            "spans_merge",
            {packet(1900, 200, 0, 100), packet(900, 200, 0, 100), packet(1050, 100, 1000, 0), block(3000)},
            "0+1000,2100+900"},
        // A stream that turns to half the rate: its frames stand for two samples of the stream's rate.
        TrimCase{
            "rate_change", {block(1000), packet(1000, 2000, 0, 1000), block(1000, 22050)}, "0+1000|0+500"}),
    [](const auto& info) { return std::string(info.param.name); });

// After a seek nothing told before applies, and the output's place is unknown until it is set.
TEST(GaplessTrim, ASeekForgetsWhatWasToldAndWaitsForItsPlace) {
    GaplessTrim trim(44100);
    trim.packet(5000, 1152, 0, 1152, false);
    trim.reset();
    EXPECT_FALSE(trim.placed());
    trim.place(5000);
    int keptFrames = 0;
    trim.pass(1152, 44100, [&](int, int count) { keptFrames += count; });
    EXPECT_EQ(keptFrames, 1152);
    EXPECT_EQ(trim.position(), 5000 + 1152);
}

}  // namespace
