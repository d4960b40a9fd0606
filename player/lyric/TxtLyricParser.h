// TXT: untimed text, every line (empty ones too) a line at 0 ms.
#pragma once

#include "lyric/LyricParser.h"

class TxtLyricParser : public LyricParser {
public:
    std::unique_ptr<Lyric> createLyric() const override { return std::make_unique<Lyric>(LyricKind::Txt); }
    std::unique_ptr<Lyric> parseText(const std::string& text) const override { return parsePlain(text); }
    bool parseLine(Lyric& lyric, const std::string& line) const override {
        return parseUntimedLine(lyric, line);
    }
    void lineText(LyricLine& line, const std::string& text) const override { wholeText(line, text); }
};
