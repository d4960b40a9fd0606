// Every lyric format parsed from small files: time tags, word durations, translations, line ends, and
// malformed input that must give a lyric (or its error line) and never crash.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
// g++ 12 reports uninitialised members inside std::function as the expression compiler builds its states.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "LyricDoubles.h"
#include "WinDebug.h"
#include "lyric/LyricLoader.h"

namespace {

struct Word {
    int durationMs;
    std::string text;
};

struct Line {
    int startMs;
    std::string text;
    std::string translation = {};
    std::vector<Word> words = {};
};

struct FixtureCase {
    const char* file;
    int lyricType;
    std::vector<Line> lines;
    bool translationError = false;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file << " as type " << c.lyricType; }

std::string caseName(const ::testing::TestParamInfo<FixtureCase>& info) {
    std::string name = std::string(info.param.file) + "_type" + std::to_string(info.param.lyricType);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

LyricKind kindOf(int lyricType) {
    switch (lyricType) {
        case 1:
            return LyricKind::Txt;
        case 2:
            return LyricKind::Lrc;
        case 3:
            return LyricKind::Wrc;
        case 4:
            return LyricKind::CLrc;
        default:
            return LyricKind::CWrc;
    }
}

class LyricFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(LyricFixtures, ParseToTheExpectedLines) {
    const FixtureCase& c = GetParam();
    plat::debug::startCapture();
    auto parser = makeLyricParser(c.lyricType);
    ASSERT_TRUE(parser);
    std::unique_ptr<Lyric> lyric = parser->parseText(lyricFixture(c.file));
    EXPECT_EQ(plat::debug::capturedContains("Lyric: tanslated lyric error"), c.translationError);
    plat::debug::stopCapture();
    ASSERT_TRUE(lyric);
    EXPECT_EQ(lyric->kind, kindOf(c.lyricType));
    EXPECT_EQ(lyric->translated, c.lyricType == 4 || c.lyricType == 7);

    const std::vector<LyricLine*> lines = lyric->lines();
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const Line& want = c.lines[i];
        EXPECT_EQ(lines[i]->startMs, want.startMs);
        EXPECT_EQ(lines[i]->text, want.text);
        EXPECT_EQ(lines[i]->translation, want.translation);
        EXPECT_EQ(lines[i]->next, i + 1 < lines.size() ? lines[i + 1] : nullptr);
        const bool wordTimed = c.lyricType == 3 || c.lyricType == 7;
        EXPECT_EQ(lines[i]->lineTimed, c.lyricType == 2 || c.lyricType == 4);
        if (!wordTimed) {
            EXPECT_TRUE(lines[i]->words.empty());
            continue;
        }
        ASSERT_EQ(lines[i]->words.size(), want.words.size());
        for (size_t w = 0; w < want.words.size(); ++w) {
            EXPECT_EQ(lines[i]->words[w].durationMs, want.words[w].durationMs) << "word " << w;
            EXPECT_EQ(lines[i]->words[w].text, want.words[w].text) << "word " << w;
        }
    }
}

const std::vector<Line> kAB = {{1000, "AB", "", {{200, "A"}, {300, "B"}}}};

INSTANTIATE_TEST_SUITE_P(
    Files, LyricFixtures,
    ::testing::Values(
        // Header tags and tags without a fraction or with one minute digit give no line; the fraction's
        // digits are whole milliseconds; the tag may stand anywhere in the line.
        FixtureCase{"tags.lrc", 2, {{62050, "Hi"}, {62500, "Hi"}, {62050, "Hi"}, {3000, "bar"}}},
        FixtureCase{"bom-crlf.lrc", 2, {{1000, "one"}, {2000, "two"}}},
        // Only the first tag counts, and the text starts after the first ']'.
        FixtureCase{"two-tags.lrc", 2, {{1000, "[00:10.00]twice"}, {6039999, "late"}, {5000, ""}}},
        FixtureCase{"words.wrc", 3, kAB},
        // Durations: digits only, at most 600000 ms; a stray '>' drops the word before it; text before the
        // first tag is a word of 0 ms; a tag left open at the end adds an empty word, not the last one again.
        FixtureCase{"malformed.wrc",
                    3,
                    {{1000, "long", "", {{600000, "long"}}},
                     {2000, "xy", "", {{0, "x"}, {5, "y"}}},
                     {3000, "B", "", {{200, "B"}}},
                     {4000, "preC", "", {{0, "pre"}, {100, "C"}}},
                     {5000, "A", "", {{200, "A"}, {0, ""}}},
                     {6000, "plain", "", {{0, "plain"}}}}},
        FixtureCase{"two-lines.txt", 1, {{0, "a"}, {0, "b"}, {0, ""}}},
        FixtureCase{"crlf.txt", 1, {{0, "a"}, {0, "b"}, {0, ""}}},
        FixtureCase{"newline.txt", 1, {{0, ""}, {0, ""}}}, FixtureCase{"empty.txt", 1, {{0, ""}}},
        FixtureCase{"empty.txt", 2, {}}, FixtureCase{"empty.txt", 3, {}}, FixtureCase{"empty.txt", 4, {}},
        FixtureCase{"empty.txt", 7, {}},
        // An LRC file read as text keeps every line whole.
        FixtureCase{"bom-crlf.lrc",
                    1,
                    {{0, "\xef\xbb\xbf[ti:Song]"}, {0, "[00:01.00]one"}, {0, "[00:02.00]two"}, {0, ""}}},
        FixtureCase{
            "translated.clrc", 4, {{1000, "one", "uno"}, {2000, "two", ""}, {3000, "three", "x-trans tres"}}},
        FixtureCase{"missing-mid.clrc", 4, {{1000, "one", "uno"}, {2000, "two"}}, true},
        FixtureCase{"missing-end.clrc", 4, {{1000, "one", "uno"}, {2000, "two"}}, true},
        FixtureCase{"translated.cwrc",
                    7,
                    {{1000, "AB", "ab", {{200, "A"}, {300, "B"}}}, {2000, "C", "c", {{100, "C"}}}}},
        FixtureCase{
            "missing-mid.cwrc", 7, {{1000, "A", "a", {{200, "A"}}}, {2000, "C", "", {{100, "C"}}}}, true},
        FixtureCase{
            "missing-end.cwrc", 7, {{1000, "A", "a", {{200, "A"}}}, {2000, "C", "", {{100, "C"}}}}, true},
        // A translated file read as plain LRC: the translation lines have no time tag.
        FixtureCase{"translated.clrc", 2, {{1000, "one"}, {2000, "two"}, {3000, "three"}}}),
    caseName);

TEST(LyricParserFormats, OnlyTheFiveFormatNumbersHaveAParser) {
    for (int type : {-1, 0, 5, 6, 8, 1000}) EXPECT_FALSE(makeLyricParser(type)) << type;
    for (int type : {1, 2, 3, 4, 7}) EXPECT_TRUE(makeLyricParser(type)) << type;
}

TEST(LyricParserNumbers, DigitsOnlyAndBounded) {
    struct Case {
        const char* text;
        int value;
    };
    for (Case c : {Case{"", 0}, Case{"000", 0}, Case{"0350", 350}, Case{"600000", 600000},
                   Case{"600001", 600000}, Case{"99999999999999999999999", 600000}, Case{"1a2", 0},
                   Case{"-5", 0}, Case{" 5", 0}, Case{"5 ", 0}})
        EXPECT_EQ(LyricParser::parseNumber(c.text), c.value) << '"' << c.text << '"';
    struct TimeCase {
        const char* tag;
        int ms;
    };
    for (TimeCase c :
         {TimeCase{"[01:02.50]", 62050}, TimeCase{"[01:02.500]", 62500}, TimeCase{"[00:00.00]", 0},
          TimeCase{"[99:99.999]", 6039999}, TimeCase{"[", 0}, TimeCase{"", 0}})
        EXPECT_EQ(LyricParser::parseTime(c.tag), c.ms) << c.tag;
}

// The tag finder agrees with the pattern the lyric records, searched with the ECMAScript grammar, on
// every short text over the characters that matter.
TEST(LyricParserTimeTags, FindTheSameTagAsThePattern) {
    const std::regex pattern(Lyric::kTimeTagPattern, std::regex::ECMAScript);
    const std::string alphabet = "[]:.0123456789\n\rx";
    std::mt19937 random(7);
    std::vector<std::string> lines = {"[01:02.50]Hi",  "[01:02.500]Hi",    "[01:02:50]Hi", "[01:02]Hi",
                                      "[1:02.50]Hi",   "foo[00:03.00]bar", "[00:01\n00]x", "[00:01\r00]x",
                                      "[00:01.0000]x", "[[00:01.00]",      "[00:01.00",    "[ti:Song]"};
    for (int i = 0; i < 20000; ++i) {
        // Valid tags with a few characters changed, cut or grown, after a random prefix.
        std::string line = i % 2 ? "[01:02.503]" : "[01:02.50]";
        for (int edits = static_cast<int>(random() % 3); edits > 0; --edits)
            line[random() % line.size()] = alphabet[random() % alphabet.size()];
        if (random() % 4 == 0) line.erase(random() % line.size(), 1);
        std::string prefix;
        for (size_t k = random() % 4; k > 0; --k) prefix += alphabet[random() % alphabet.size()];
        lines.push_back(prefix + line + alphabet[random() % alphabet.size()]);
    }
    for (const std::string& line : lines) {
        std::smatch match;
        const bool found = std::regex_search(line, match, pattern);
        const std::string_view tag = LyricParser::findTimeTag(line);
        ASSERT_EQ(!tag.empty(), found) << line;
        if (found) {
            EXPECT_EQ(tag, match.str(0)) << line;
            EXPECT_EQ(tag.data() - line.data(), match.position(0)) << line;
        }
    }
}

// Outside bytes of any kind: every parser gives a lyric and never reads out of bounds.
TEST(LyricParserHostileInput, BinaryInvalidUtf8AndAHugeLineGiveALyric) {
    const char raw[] = "[00:01.00]<12>\0\0\x01\xff<\0>x\n\0[00:02.00]\0\n[x-trans]\0\n";
    const std::string binary(raw, sizeof raw - 1);
    std::string invalidUtf8 = "[00:01.00]<100>\xc3\x28\xa0\xa1<200>\xf0\x28\x8c\xbc\n[x-trans]\xfe\xff\n";
    std::string hugeLine = "[00:01.00]";
    while (hugeLine.size() < (1u << 20)) hugeLine += "<123>word[";
    std::string hugeDigits = "[00:01.00]<" + std::string(1u << 20, '9') + ">x";
    FixedWidthLabel label;
    for (int type : {1, 2, 3, 4, 7}) {
        for (const std::string* body :
             std::vector<const std::string*>{&binary, &invalidUtf8, &hugeLine, &hugeDigits}) {
            auto parser = makeLyricParser(type);
            std::unique_ptr<Lyric> lyric = parser->parseText(*body);
            ASSERT_TRUE(lyric) << type;
            ASSERT_GE(lyric->lineCount(), 1u) << type;
            LyricLine* first = lyric->lines().front();
            // Measuring converts the bytes to wide text: invalid sequences must not break it.
            if (first->text.size() < 4096) {
                first->measureWords(&label);
                EXPECT_GE(first->highlightWidth(first->startMs + 150, &label), 0.0f) << type;
            }
            for (const LyricWord& word : first->words) {
                EXPECT_GE(word.durationMs, 0);
                EXPECT_LE(word.durationMs, LyricParser::kMaxNumber);
            }
        }
    }
    // The huge line is one line of words, each holding its 123 ms.
    auto wrc = makeLyricParser(3)->parseText(hugeLine);
    ASSERT_EQ(wrc->lineCount(), 1u);
    EXPECT_EQ(wrc->lines()[0]->words.back().durationMs, 123);
    auto digits = makeLyricParser(3)->parseText(hugeDigits);
    EXPECT_EQ(digits->lines()[0]->words.back().durationMs, LyricParser::kMaxNumber);
}

}  // namespace
