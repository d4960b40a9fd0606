// The edge cases of the version-3 side-information and coefficient readers, each on a few hand-made
// bits: step escapes, the scale-factor escape and a run past the last band, groups whose last two
// channels take no bits and a first layer that overflows, the default 5.1 matrix, vector escapes
// down to single values, the switch to run-level coding, the coded run that passes every end,
// values past the high cut-off, and the masked walk that must stop at the end of its mask.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaBitWriter.h"
#include "WmaCodeData.h"
#include "WmaCodes.h"
#include "WmaCoreRig.h"
#include "WmaExtension.h"
#include "WmaProCoefficients.h"
#include "WmaProFrame.h"
#include "WmaProGroups.h"
#include "WmaProSubframeHeader.h"
#include "WmaProWriter.h"
#include "WmaSubframeDecoder.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

using test::WmaBitWriter;

// A decoder whose main reader holds the given bits (and nothing after them).
struct Bench {
    // The stream format comes from the channel count and speaker mask, and the rig is built at
    // once. A failed build only leaves built false, so a test has to assert built before it
    // touches context() or audio(), which dereference what the rig returns.
    explicit Bench(uint16_t channels = 2, uint32_t mask = 3) {
        test::ProStreamParams params;
        params.channels = channels;
        params.channelMask = mask;
        rig = std::make_unique<test::CoreRig>(test::proFormat(params));
        built = rig->build() == kWmaOk;
    }
    // The bytes are kept in the Bench so that they outlive this call while the reader works on
    // them. The eight zero bytes go in before the reader is pointed at the buffer, because a
    // resize can move the storage.
    void load(const WmaBitWriter& w) {
        bytes = w.bytes();
        bytes.resize(bytes.size() + 8, 0);
        test::pointReaderAt(context().bitReader, bytes);
    }
    // A subframe of the given channels, all at the current size.
    void subframe(std::vector<int16_t> channels) {
        WmaAudioObject& a = audio();
        // The count and the list are written together. The entries go through data() without
        // growing the buffer, so it has to hold room for that many channels already, which is why
        // no case names more channels than its Bench was built with.
        a.subframeChannelCount = static_cast<int32_t>(channels.size());
        for (size_t k = 0; k < channels.size(); ++k) a.subframeChannels.data()[k] = channels[k];
    }
    WmaDecoderContext& context() { return *rig->context(); }
    WmaAudioObject& audio() { return *rig->audio(); }
    int32_t consumed() { return context().bitReader.bitsConsumed; }

    std::unique_ptr<test::CoreRig> rig;
    bool built = false;
    std::vector<uint8_t> bytes;
};

// Looks the symbol up in the named table of the code data and appends its codeword, so a case
// names symbols and never spells out their bits.
void codeword(WmaBitWriter& w, const char* file, const char* key, int symbol) {
    test::putCodeword(w, test::codewordOf(test::loadCodeData(file)[key], symbol));
}

// A coefficient channel of `count` positions, levels read from the start.
void coefficientChannel(Bench& b, WmaChannelState& ch, std::vector<int32_t>& samples, int32_t count) {
    // The channel points straight into the caller's vector, which therefore has to stay alive and
    // keep its size until the decode is over. The 64 extra zeros leave room past the last
    // position.
    samples.assign(static_cast<size_t>(count) + 64, 0);
    ch.samples = samples.data();
    ch.subframeSize = static_cast<int16_t>(count);
    ch.codedCount = count;
    // The cut-offs open the whole range from 0 to count. A case that wants a narrower range,
    // another run width or no vectors has to change the field after this call, since the values
    // here would overwrite an earlier setting.
    b.audio().highCutoff = count;
    b.audio().lowCutoff = 0;
    b.audio().sampleIndex = -1;
    b.audio().vectorCountCoded = 0;
    b.audio().pureLosslessShift = 0;
    b.context().runBits = 10;
    wma_pro_coef_reset(&b.context(), &ch);
}

// The name is printed on failure and also becomes the test's name in the suite, so it has to be
// unique and made of letters, digits and underscores. The function receives a freshly built Bench,
// so no state passes from one case to the next.
struct EdgeCase {
    const char* name;
    std::function<void(Bench&)> run;
    friend std::ostream& operator<<(std::ostream& os, const EdgeCase& c) { return os << c.name; }
};

const EdgeCase kEdgeCases[] = {
    {"step_escape_up_95",
     [](Bench& b) {
         WmaBitWriter w;
         // The first field is six bits, signed, and 31 is its largest value, which opens an
         // escape. Each five-bit 31 adds 31 and asks for another field, and the 2 ends the chain:
         // 31 + 31 + 31 + 2 = 95, in 6 + 3 * 5 = 21 bits.
         w.put(31, 6);
         w.put(31, 5);
         w.put(31, 5);
         w.put(2, 5);
         b.load(w);
         b.audio().quantStep = 90;
         b.context().quantStepEscapeSign = 0x7FFFFFFF;
         ASSERT_EQ(wma_read_quant_step_pro(b.context()), kWmaOk);
         EXPECT_EQ(b.audio().quantStep, 90 + 95);
         EXPECT_EQ(b.consumed(), 21);
     }},
    {"step_escape_down_32",
     [](Bench& b) {
         WmaBitWriter w;
         // In six signed bits 0x20 is -32, the escape at the lower end. The five-bit field after
         // it is still read, and its 0 both adds nothing and ends the chain, so the step goes from
         // 90 to 58.
         w.put(0x20, 6);
         w.put(0, 5);
         b.load(w);
         b.audio().quantStep = 90;
         b.context().quantStepEscapeSign = 0x7FFFFFFF;
         ASSERT_EQ(wma_read_quant_step_pro(b.context()), kWmaOk);
         EXPECT_EQ(b.audio().quantStep, 90 - 32);
     }},
    {"step_escape_below_one_is_refused",
     [](Bench& b) {
         WmaBitWriter w;
         // The fields add up to -32 - 31 - 31 = -94, which would take the step from 90 to -4. Both
         // five-bit fields ask for a further one, so the refusal has to come from the running
         // total and not from a finished escape.
         w.put(0x20, 6);
         w.put(31, 5);
         w.put(31, 5);
         b.load(w);
         b.audio().quantStep = 90;
         b.context().quantStepEscapeSign = 0x7FFFFFFF;
         EXPECT_EQ(wma_read_quant_step_pro(b.context()), kWmaBadData);
         EXPECT_EQ(b.audio().quantStep, 62);
     }},
    {"step_escapes_without_end_are_refused_past_the_gain_range",
     [](Bench& b) {
         WmaBitWriter w;
         w.put(31, 6);
         // Forty continuing fields with no closing value. Stopping only at the end of the data
         // would consume all 6 + 40 * 5 = 206 bits, so a smaller count shows that the range is
         // checked while the chain is being read.
         for (int i = 0; i < 40; ++i) w.put(31, 5);
         b.load(w);
         b.audio().quantStep = 90;
         b.context().quantStepEscapeSign = 0x7FFFFFFF;
         EXPECT_EQ(wma_read_quant_step_pro(b.context()), kWmaBadData);
         EXPECT_LT(b.consumed(), 6 + 40 * 5) << "refused as soon as the gain leaves its range";
     }},
    {"scale_escape_3fff_passes_the_last_band",
     [](Bench& b) {
         WmaBitWriter w;
         // Symbol 0 is the escape, and the 14 bits after it carry level, run and sign together.
         // With all of them set, the level is 255 (eight bits), the run 31 (five bits) and the
         // sign bit 1, which reads as positive and leaves 0 in the sign field.
         codeword(w, "wma_pro_scale", "scale_factor_runlevel", 0);
         w.put(0x3FFF, 14);
         b.load(w);
         WmaChannelState& ch = b.context().channels[0];
         // Each factor gets its own index as its value, so a change at any band shows. The run of
         // 31 from band 0 already lies past the 20 bands, and the level of 255 must not land
         // anywhere.
         for (int i = 0; i < 28; ++i) ch.scaleFactors[i] = i;
         wma_ext(b.audio()).runLevel.position = 0;
         b.context().scaleFactorEscape = 0;
         ASSERT_EQ(wma_read_scale_runlevel(b.context(), ch, 20), kWmaOk);
         EXPECT_EQ(wma_ext(b.audio()).runLevel.level, 255);
         EXPECT_EQ(wma_ext(b.audio()).runLevel.run, 31);
         EXPECT_EQ(wma_ext(b.audio()).runLevel.sign, 0) << "positive";
         for (int i = 0; i < 20; ++i) EXPECT_EQ(ch.scaleFactors[i], i) << "unchanged";
     }},
    {"scale_run_past_the_last_band_leaves_the_rest",
     [](Bench& b) {
         const Json::Value rl = test::loadCodeData("wma_pro_scale")["scale_factor_runlevel"];
         WmaBitWriter w;
         // A run of 2 from band 0 leaves bands 0 and 1 alone, and the negative level 2 turns band
         // 2 from 10 into 8. Reading goes on at band 3, where the second symbol's run of 5 leads
         // to band 8, past the six bands, so its level is dropped.
         test::putCodeword(w, test::codewordOf(rl, test::runLevelSymbol(rl, 2, 2)));
         w.put(0, 1);  // negative
         test::putCodeword(w, test::codewordOf(rl, test::runLevelSymbol(rl, 5, 2)));
         w.put(1, 1);
         b.load(w);
         WmaChannelState& ch = b.context().channels[0];
         for (int i = 0; i < 28; ++i) ch.scaleFactors[i] = 10;
         wma_ext(b.audio()).runLevel.position = 0;
         ASSERT_EQ(wma_read_scale_runlevel(b.context(), ch, 6), kWmaOk);
         const std::vector<int32_t> seen(ch.scaleFactors, ch.scaleFactors + 6);
         EXPECT_EQ(seen, (std::vector<int32_t>{10, 10, 8, 10, 10, 10}));
     }},
    {"last_two_channels_of_a_group_take_no_bits",
     [](Bench& b) {
         WmaBitWriter w;
         w.put(0, 1);  // one layer
         // One membership bit for each of the three channels, the first channel in the top bit, so
         // 4 picks channel 0. A group of one channel has no transform to describe, and the next
         // bit already belongs to the second group.
         w.put(4, 3);  // channel 0 alone
         w.put(0, 1);  // the other two: sum and difference
         w.put(1, 1);  // on in every band
         b.load(w);
         b.subframe({0, 1, 2});
         b.context().groupParseState = 0;
         ASSERT_EQ(wma_read_channel_groups(b.context()), kWmaOk);
         // One layer bit, three membership bits, one transform bit and one band bit. Membership
         // bits for the last two channels would make the count larger and shift everything read
         // after them.
         EXPECT_EQ(b.consumed(), 6);
         ASSERT_EQ(b.audio().channelGroupCount, 2);
         const WmaChannelGroup& second = b.context().channelTransform.data()[1];
         EXPECT_EQ(second.groupChannelCount, 2);
         EXPECT_EQ(second.transformType, 1);
     }},
    {"a_first_layer_that_overflows_is_refused",
     [](Bench& b) {
         WmaBitWriter w;
         w.put(1, 1);  // layered
         // With two channels left the group takes both without membership bits, so the first layer
         // is full after this group. The last bit then asks for one more group, which has nothing
         // to draw from and makes the reader refuse the data.
         w.put(0, 1);  // both channels: sum and difference
         w.put(1, 1);  // every band
         w.put(1, 1);  // another first-layer group, with no channel left
         b.load(w);
         b.subframe({0, 1});
         b.context().groupParseState = 0;
         EXPECT_EQ(wma_read_channel_groups(b.context()), kWmaBadData);
     }},
    {"default_matrix_of_five_one",
     [](Bench& b) {
         WmaBitWriter w;
         w.put(2, 2);  // present, not explicit
         b.load(w);
         b.context().postMatrixState = 0;
         ASSERT_EQ(wma_read_post_matrix(b.context()), kWmaOk);
         // The matrix is six by six, row after row, with 0x40000000 standing for 1.0. The third
         // row takes 0.5 from each of the first two channels and nothing from itself, while the
         // other entries checked are ones on the diagonal.
         const int32_t* m = b.context().proMatrixA.data();
         EXPECT_EQ(b.context().postMatrixPresent, 1);
         EXPECT_EQ(m[0], 0x40000000);
         EXPECT_EQ(m[2 * 6 + 0], 0x20000000);
         EXPECT_EQ(m[2 * 6 + 1], 0x20000000);
         EXPECT_EQ(m[2 * 6 + 2], 0);
         EXPECT_EQ(m[5 * 6 + 5], 0x40000000);
     }},
    {"vector_escapes_down_to_a_single_value_of_105",
     [](Bench& b) {
         WmaBitWriter w;
         w.put(0, 1);                                    // run-level table 0
         codeword(w, "wma_pro_vec", "four_value", 126);  // escape to pairs
         codeword(w, "wma_pro_vec", "two_value", 136);   // escape to single values
         codeword(w, "wma_pro_vec", "one_value", 100);   // escape: 100 + value
         // A 0 goes ahead of the eight-bit form of the value, and 5 gives 100 + 5 = 105. The
         // second half of the first pair follows as its own single value, then the second pair, so
         // that all four values are there before any sign.
         w.put(0, 1);
         w.put(5, 8);
         codeword(w, "wma_pro_vec", "one_value", 0);
         codeword(w, "wma_pro_vec", "two_value", 0);  // (0, 0)
         w.put(1, 1);                                 // sign of 105
         b.load(w);
         WmaChannelState& ch = b.context().channels[0];
         std::vector<int32_t> samples;
         coefficientChannel(b, ch, samples, 4);
         ASSERT_EQ(wma_pro_coefficients(b.context(), ch), kWmaOk);
         EXPECT_EQ(samples[0], 105);
         // Only the nonzero value has a sign bit, and the channel is full after four positions, so
         // no end-of-block symbol is needed. An equal count shows that no sign was read for the
         // three zeros.
         EXPECT_EQ(b.consumed(), static_cast<int32_t>(w.bitCount()));
     }},
    {"three_zeros_switch_to_run_level_at_512",
     [](Bench& b) {
         const Json::Value vec = test::loadCodeData("wma_pro_vec")["four_value"];
         // (1, 0, 0, 0): the third zero passes the limit of 512 >> 8 = 2.
         WmaBitWriter v;
         v.put(1, 1);
         int symbol = -1;
         // The symbol is found by its four values and not by a fixed number, so the case does not
         // depend on the order of the table.
         for (Json::ArrayIndex s = 0; s < vec["vectors"].size(); ++s) {
             const Json::Value& q = vec["vectors"][s];
             if (q[0].asInt() == 1 && q[1].asInt() == 0 && q[2].asInt() == 0 && q[3].asInt() == 0)
                 symbol = static_cast<int>(s);
         }
         ASSERT_GE(symbol, 0);
         test::putCodeword(v, test::codewordOf(vec, symbol));
         v.put(0, 1);  // negative
         const Json::Value rl1 = test::loadCodeData("wma_pro_coef")["tables"][1];
         // The first bit chose run-level table 1, so the end of block has to be coded from that
         // table. It follows the vector directly, because the switch happens with no marker in the
         // stream.
         test::putCodeword(v, test::codewordOf(rl1["code"], 1));  // end of block
         b.load(v);
         WmaChannelState& ch = b.context().channels[0];
         std::vector<int32_t> samples;
         coefficientChannel(b, ch, samples, 512);
         ASSERT_EQ(wma_pro_coefficients(b.context(), ch), kWmaOk);
         EXPECT_EQ(samples[0], -1);
         // The coded length reaches just past the last nonzero value. The three zeros read with it
         // do not count.
         EXPECT_EQ(ch.codedLength, 1);
         EXPECT_EQ(b.consumed(), static_cast<int32_t>(v.bitCount()));
     }},
    {"coded_run_prefix_111_passes_every_end_unconsumed",
     [](Bench& b) {
         WmaBitWriter w;
         w.put(7, 3);
         b.load(w);
         int32_t run = 0;
         ASSERT_EQ(wma_read_coded_run(b.context().bitReader, 9, &run), kWmaOk);
         // The result is 513, one more than 1 << 9, so it lies beyond any position a nine-bit run
         // can reach. The three bits were only looked at, so the reader's count stays at 0.
         EXPECT_EQ(run, (1 << 9) + 1);
         EXPECT_EQ(b.consumed(), 0);
     }},
    {"values_past_the_high_cutoff_are_dropped",
     [](Bench& b) {
         const Json::Value vec = test::loadCodeData("wma_pro_vec")["four_value"];
         int symbol = -1;
         for (Json::ArrayIndex s = 0; s < vec["vectors"].size(); ++s) {
             const Json::Value& q = vec["vectors"][s];
             if (q[0].asInt() == 1 && q[1].asInt() == 1 && q[2].asInt() == 1 && q[3].asInt() == 1)
                 symbol = static_cast<int>(s);
         }
         WmaBitWriter w;
         w.put(0, 1);
         test::putCodeword(w, test::codewordOf(vec, symbol));
         w.put(1, 1);
         w.put(0, 1);  // the signs of the two values kept
         b.load(w);
         WmaChannelState& ch = b.context().channels[0];
         std::vector<int32_t> samples;
         coefficientChannel(b, ch, samples, 8);
         // This has to follow coefficientChannel, which opens the cut-off to all eight positions.
         // The vector holds four ones, but positions 2 and 3 now lie past the end: they are not
         // stored and have no sign bits, so two signs finish the block.
         b.audio().highCutoff = 2;
         ASSERT_EQ(wma_pro_coefficients(b.context(), ch), kWmaOk);
         EXPECT_EQ(samples[0], 1);
         EXPECT_EQ(samples[1], -1);
         EXPECT_EQ(samples[2], 0);
         EXPECT_EQ(ch.codedLength, 2);
         EXPECT_EQ(b.consumed(), static_cast<int32_t>(w.bitCount()));
     }},
    {"masked_walk_stops_at_the_end_of_its_mask",
     [](Bench& b) {
         // Every position but the first two is occupied; an escape with a long run asks for the
         // 40th free position. The walk ends the block at the last position instead of running on.
         const Json::Value rl0 = test::loadCodeData("wma_pro_coef")["tables"][0];
         // The walk has to find a free place after 40 free zeros when there are only two free
         // places in all. The symbol is complete, level, run and sign, so only the end of the mask
         // can stop the walk.
         WmaBitWriter w;
         w.put(0, 1);                                             // table 0
         test::putCodeword(w, test::codewordOf(rl0["code"], 0));  // escape
         w.put(0, 1);
         w.put(3, 8);   // level 3
         w.put(6, 3);   // a coded run of 4 + value
         w.put(36, 6);  // 40 zeros first
         w.put(1, 1);
         b.load(w);
         WmaChannelState& ch = b.context().channels[0];
         std::vector<int32_t> samples;
         coefficientChannel(b, ch, samples, 64);
         std::vector<int32_t> extension(64, 0);
         std::vector<uint8_t> occupied(8, 0xFF);
         // One bit per position, the lowest bit first: 0xFC clears bits 0 and 1, which frees
         // positions 0 and 1. Eight bytes cover exactly the 64 positions.
         occupied[0] = 0xFC;
         WmaExtChannel& part = wma_ext_channel(b.audio(), ch);
         part.extensionCoefficients = extension.data();
         part.occupiedMask = occupied.data();
         // The run value above was written in six bits, so the width has to be 6 in place of the
         // 10 that coefficientChannel set. With another width the reader would take the wrong bits
         // as run and sign.
         b.context().runBits = 6;
         b.audio().vectorCountCoded = 1;  // no vectors: straight to run-level symbols
         ch.vectorLimit = 0;
         b.context().subframeState = kWmaSubframeReconstruct;
         ASSERT_EQ(b.audio().proCoefficientDecoder(&b.context(), &ch), kWmaOk);
         for (int32_t v : extension) EXPECT_EQ(v, 0) << "nothing placed past the free positions";
     }},
};

class WmaProEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(WmaProEdgeCases, ReadAsTheFormatSays) {
    // The default matrix belongs to the six-channel layout, so this one case gets it and the
    // others share three channels. The choice hangs on the case's name: a renamed matrix case
    // would run on three channels.
    const bool sixChannels = std::string(GetParam().name) == "default_matrix_of_five_one";
    Bench bench(sixChannels ? 6 : 3, sixChannels ? 0x3F : 0x7);
    ASSERT_TRUE(bench.built);
    GetParam().run(bench);
}

INSTANTIATE_TEST_SUITE_P(Cases, WmaProEdgeCases, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WmaProPostMatrix, OtherLayoutsGetNoDefaultMatrixAndExplicitEntriesAreMinusAnEighth) {
    Bench four(4, 0x33);
    ASSERT_TRUE(four.built);
    WmaBitWriter w;
    // The same two bits that give six channels their default matrix. For this four-channel layout
    // there is none, so the present flag has to end up 0 although the stream set it.
    w.put(2, 2);
    four.load(w);
    four.context().postMatrixState = 0;
    ASSERT_EQ(wma_read_post_matrix(four.context()), kWmaOk);
    EXPECT_EQ(four.context().postMatrixPresent, 0);

    Bench two(2, 0x3);
    ASSERT_TRUE(two.built);
    WmaBitWriter e;
    e.put(3, 2);
    // Four signed four-bit fields, one per entry of the two by two matrix. An entry is -v * (1 <<
    // 27): 8 reads as -8 and gives 1 << 30, which is 1.0, while 7 gives -0.875 and 1 gives -0.125.
    for (uint32_t v : {8u, 0u, 7u, 1u}) e.put(v, 4);
    two.load(e);
    two.context().postMatrixState = 0;
    ASSERT_EQ(wma_read_post_matrix(two.context()), kWmaOk);
    const int32_t* m = two.context().proMatrixA.data();
    EXPECT_EQ(m[0], 0x40000000) << "-8 gives +1.0";
    EXPECT_EQ(m[1], 0);
    EXPECT_EQ(m[2], -7 * (1 << 27));
    EXPECT_EQ(m[3], -(1 << 27));
}

}  // namespace
}  // namespace codecpack::wma
