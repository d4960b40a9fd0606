// One timed word of a word-timed lyric line.
#pragma once

#include <string>

struct LyricWord {
    LyricWord(int durationMs, std::string text) : durationMs(durationMs), text(std::move(text)) {}

    int durationMs;    // how long the word is sung; the words of a line follow each other from its start
    float width = 0;   // pixels, once LyricLine::measureWords has run
    std::string text;  // UTF-8
};
