// One line of a lyric: where it starts, the text shown, its translation and, for word-timed formats, its
// words; plus the pixel width of the part already sung at a given time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lyric/LyricKind.h"
#include "lyric/LyricWord.h"

class LyricTextMeasure;

class LyricLine {
public:
    explicit LyricLine(LyricKind kind);
    LyricLine(const LyricLine&) = delete;
    LyricLine& operator=(const LyricLine&) = delete;

    void addWord(int durationMs, std::string text);
    // Stores each word's own width (the growth of the measured prefix it adds).
    void measureWords(LyricTextMeasure* label);
    // The sung part of the line at timeMs, in pixels of the label's font.
    float highlightWidth(int timeMs, LyricTextMeasure* label) const;

    int32_t startMs = 0;
    std::string text;         // UTF-8; for word-timed lines the words' texts joined
    std::string translation;  // UTF-8, empty when there is none
    std::vector<LyricWord> words;
    LyricLine* next = nullptr;  // the following line of the same lyric, null for the last
    const bool hasTranslation;
    const bool lineTimed;  // the whole line lights up at once
};
