// WRC: a time tag per line and a duration per word.
#pragma once

#include "lyric/LyricParser.h"

class WrcLyricParser : public LyricParser {
public:
    std::unique_ptr<Lyric> createLyric() const override { return std::make_unique<Lyric>(LyricKind::Wrc); }
    std::unique_ptr<Lyric> parseText(const std::string& text) const override { return parsePlain(text); }
    bool parseLine(Lyric& lyric, const std::string& line) const override {
        return parseTimedLine(lyric, line);
    }
    void lineText(LyricLine& line, const std::string& text) const override { wordText(line, text); }
};
