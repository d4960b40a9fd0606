// Which line plays at a time, and how many pixels of it are sung, measured with an exact metric.
#include <gtest/gtest.h>

#include <climits>

#include "LyricDoubles.h"
#include "lyric/LyricLoader.h"

namespace {

std::unique_ptr<Lyric> parse(int lyricType, const std::string& text) {
    return makeLyricParser(lyricType)->parseText(text);
}

TEST(LyricLineIndex, TheFirstLineStandsBeforeItStartsAndTheLastAfterTheEnd) {
    const auto lyric = parse(2, "[00:01.00]a\n[00:02.00]b\n[00:03.00]c\n");
    struct Case {
        int timeMs, index;
    };
    for (Case c : {Case{INT_MIN, 0}, Case{-1, 0}, Case{500, 0}, Case{1000, 0}, Case{1999, 0}, Case{2000, 1},
                   Case{2999, 1}, Case{3000, 2}, Case{99999, 2}, Case{INT_MAX, 2}})
        EXPECT_EQ(lyric->lineIndexAt(c.timeMs), c.index) << c.timeMs;
    EXPECT_EQ(parse(2, "")->lineIndexAt(5000), 0);
    // File order, not time order: before the first line it stands, else the first line whose span
    // holds the time, else the last.
    const auto unsorted = parse(2, "[00:03.00]c\n[00:01.00]a\n[00:02.00]b\n");
    for (Case c : {Case{500, 0}, Case{2500, 0}, Case{3000, 2}, Case{3500, 2}})
        EXPECT_EQ(unsorted->lineIndexAt(c.timeMs), c.index) << c.timeMs;
}

struct WidthCase {
    const char* name;
    int lyricType;
    const char* file;
    int timeMs;
    float width;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class LyricHighlight : public ::testing::TestWithParam<WidthCase> {};

// Every case is checked both with widths measured on the fly and with widths stored by measureWords.
TEST_P(LyricHighlight, SungWidthAtTime) {
    const WidthCase& c = GetParam();
    FixedWidthLabel label;
    const auto lyric = parse(c.lyricType, c.file);
    ASSERT_GE(lyric->lineCount(), 1u);
    LyricLine* line = lyric->lines().front();
    EXPECT_FLOAT_EQ(line->highlightWidth(c.timeMs, &label), c.width);
    line->measureWords(&label);
    EXPECT_FLOAT_EQ(line->highlightWidth(c.timeMs, &label), c.width);
}

const char* const kWords = "[00:01.00]<200>A<300>B";
const char* const kZeroWords = "[00:01.00]<0>X<100>Y<0>Z";

INSTANTIATE_TEST_SUITE_P(
    Lines, LyricHighlight,
    ::testing::Values(
        WidthCase{"WordsBeforeTheStart", 3, kWords, 500, 0}, WidthCase{"WordsAtTheStart", 3, kWords, 1000, 0},
        WidthCase{"WordsOneMsIn", 3, kWords, 1001, 1.05f},
        // The empty prefix (1) plus half of A (10 px).
        WidthCase{"WordsHalfOfTheFirst", 3, kWords, 1100, 6},
        WidthCase{"WordsSecondStarts", 3, kWords, 1200, 11},
        WidthCase{"WordsHalfOfTheSecond", 3, kWords, 1350, 16},
        WidthCase{"WordsAllSung", 3, kWords, 1500, 21}, WidthCase{"WordsLongAfter", 3, kWords, INT_MAX, 21},
        // A word of duration 0 is never current; its width joins the prefix at once.
        WidthCase{"ZeroDurationFirst", 3, kZeroWords, 1001, 11.1f},
        WidthCase{"ZeroDurationMiddle", 3, kZeroWords, 1050, 16},
        WidthCase{"ZeroDurationLast", 3, kZeroWords, 1100, 31},
        WidthCase{"OnlyZeroDurations", 3, "[00:01.00]<0>X<0>Y", 1001, 21},
        WidthCase{"LineTimedBeforeOneMs", 2, "[00:01.00]Hello", 1000, 0},
        WidthCase{"LineTimedFromOneMs", 2, "[00:01.00]Hello", 1001, 51},
        WidthCase{"TranslatedLineTimed", 4, "[00:01.00]Hi\n[x-trans]x", 1001, 21},
        WidthCase{"TranslatedWords", 7, "[00:01.00]<200>A<300>B\n[x-trans]x", 1100, 6},
        // Untimed text has no words: the measured empty text.
        WidthCase{"TextWithoutWords", 1, "Hello", 1, 1}, WidthCase{"TextAtZero", 1, "Hello", 0, 0},
        // Wide characters count one each: the text is measured as wide text.
        WidthCase{"WideCharacters", 3, "[00:01.00]<100>\xe4\xbd\xa0\xe5\xa5\xbd<100>!", 1150, 26}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

TEST(LyricHighlightStoredWidths, AStoredWordWidthWinsOverMeasuring) {
    FixedWidthLabel label;
    const auto lyric = parse(3, kWords);
    LyricLine* line = lyric->lines().front();
    line->words[0].width = 40;  // as a wider font measured it
    EXPECT_FLOAT_EQ(line->highlightWidth(1100, &label), 21);
    line->words[0].width = 0.0005f;  // too small to count as measured
    EXPECT_FLOAT_EQ(line->highlightWidth(1100, &label), 6);
}

TEST(LyricHighlightStoredWidths, MeasureWordsStoresEachWordsGrowth) {
    FixedWidthLabel label;
    const auto lyric = parse(3, "[00:01.00]<100>ab<100><100>cde");
    LyricLine* line = lyric->lines().front();
    line->measureWords(&label);
    ASSERT_EQ(line->words.size(), 3u);
    EXPECT_FLOAT_EQ(line->words[0].width, 20);
    EXPECT_FLOAT_EQ(line->words[1].width, 0);
    EXPECT_FLOAT_EQ(line->words[2].width, 30);
}

}  // namespace
