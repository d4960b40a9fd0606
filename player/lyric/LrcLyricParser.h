// LRC: one time tag per line, the whole line lit at once.
#pragma once

#include "lyric/LyricParser.h"

class LrcLyricParser : public LyricParser {
public:
    std::unique_ptr<Lyric> createLyric() const override { return std::make_unique<Lyric>(LyricKind::Lrc); }
    std::unique_ptr<Lyric> parseText(const std::string& text) const override { return parsePlain(text); }
    bool parseLine(Lyric& lyric, const std::string& line) const override {
        return parseTimedLine(lyric, line);
    }
    void lineText(LyricLine& line, const std::string& text) const override { wholeText(line, text); }
};
