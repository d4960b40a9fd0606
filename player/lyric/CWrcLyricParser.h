// CWRC: WRC with a translation line after each timed line.
#pragma once

#include "lyric/LyricParser.h"

class CWrcLyricParser : public LyricParser {
public:
    std::unique_ptr<Lyric> createLyric() const override { return std::make_unique<Lyric>(LyricKind::CWrc); }
    std::unique_ptr<Lyric> parseText(const std::string& text) const override {
        return parseWithTranslations(text);
    }
    bool parseLine(Lyric& lyric, const std::string& line) const override {
        return parseTimedLine(lyric, line);
    }
    void lineText(LyricLine& line, const std::string& text) const override { wordText(line, text); }
};
