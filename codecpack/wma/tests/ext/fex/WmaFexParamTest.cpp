// Coded band parameters of the frequency extension read end to end: the window a kind may take for a
// band, relative or plain coding, the bits each form takes and the running predictions afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaFexParam.h"

namespace codecpack::wma {
namespace {

constexpr int32_t kFexParamBad = static_cast<int32_t>(0x80040002u);

struct FexParamBits {
    explicit FexParamBits(const std::string& s) {
        for (char c : s)
            if (c == '0' || c == '1') writer.putBit(c == '1' ? 1u : 0u);
        bytes = writer.bytes();
        reader.cursor = bytes.data();
        reader.bytesLeft = static_cast<uint32_t>(bytes.size());
        reader.endOfInput = 1;
    }
    test::WmaBitWriter writer;
    std::vector<uint8_t> bytes;
    WmaBitReader reader;
};

// A band of 20 bins at 300 in a block of 512, copy sources up to the block's end (upper rule 2) in a
// window of 4 x 16 - 1 levels (width rule 3): the plain window of kinds 0 and 2 is [429, 492], that of
// the odd kinds [0, 255]. 16 index levels: 4-bit plain indexes, a 1-bit window code, 14 outside values.
TEST(WmaFexParam, WindowsPredictionsAndCodes) {
    struct Case {
        const char* name;
        int32_t version, altGain, reset, kind, upperRule, rangeStart, running, runningB;
        const char* bits;
        int32_t rc, value, rangeMin, rangeMax, runningAfter, runningBAfter;
    };
    const std::vector<Case> cases = {
        {"first band: plain index 3 -> middle of its part", 1, 0, 1, 0, 2, 256, 0, 0, "0011", 0, 443, 429,
         492, 463, 0},
        {"relative, bit 0: the prediction exactly", 1, 0, 0, 0, 2, 256, 463, 0, "0", 0, 463, 429, 492, 483,
         0},
        {"relative, window code 0 skips the prediction's index", 1, 0, 0, 0, 2, 256, 463, 0, "10", 0, 467,
         429, 492, 487, 0},
        {"relative, escape to an index below the window", 1, 0, 0, 0, 2, 256, 463, 0, "11000", 0, 431, 429,
         492, 451, 0},
        {"prediction clamped into the window", 1, 0, 0, 0, 2, 256, 9999, 0, "0", 0, 492, 429, 492, 512, 0},
        {"odd kind: 0..255 around the second running source", 1, 0, 0, 1, 2, 256, 100, 10, "0", 0, 10, 0, 255,
         120, 30},
        {"version 2 without alternative gains: always plain", 2, 0, 0, 0, 2, 256, 463, 0, "0011", 0, 443, 429,
         492, 463, 0},
        {"version 2 alternative gains: relative", 2, 1, 0, 0, 2, 256, 463, 0, "0", 0, 463, 429, 492, 483, 0},
        {"one value: nothing read", 1, 0, 1, 0, 0, 20, 0, 0, "", 0, 0, 0, 0, 20, 0},
        {"no room below the range start", 1, 0, 1, 0, 0, 10, 0, 0, "0000", kFexParamBad, 0, 0, -10, 0, 0},
        {"missing bits", 1, 0, 1, 0, 2, 256, 0, 0, "", kFexParamBad, 0, 429, 492, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmaFexCodeRange range;
        wma_fex_range_sizes(range, 1, 16);
        WmaFexPredictor p;
        p.bandStart = 300;
        p.bandWidth = 20;
        p.predictionReset = c.reset;
        p.runningSource = c.running;
        p.runningSourceB = c.runningB;
        WmaFexParamInputs in;
        in.version = c.version;
        in.altGainActive = c.altGain;
        in.optionA = 1;
        in.optionB = 1;
        in.window.bandIndex = 2;
        in.window.upperRule = c.upperRule;
        in.window.widthRule = 3;
        in.window.rangeStart = c.rangeStart;
        in.window.extensionEnd = 512;
        in.window.layoutVersion = 1;
        FexParamBits bits(c.bits);
        int32_t value = -1;
        EXPECT_EQ(wma_read_fex_param(bits.reader, range, p, in, c.kind, value), c.rc);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(range.rangeMin, c.rangeMin);
        EXPECT_EQ(range.rangeMax, c.rangeMax);
        EXPECT_EQ(p.runningSource, c.runningAfter);
        EXPECT_EQ(p.runningSourceB, c.runningBAfter);
        if (c.rc == 0) {
            EXPECT_EQ(bits.reader.bitsConsumed, static_cast<int64_t>(std::string(c.bits).size()));
        }
    }
}

}  // namespace
}  // namespace codecpack::wma
