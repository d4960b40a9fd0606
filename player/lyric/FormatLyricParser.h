// A parser whose steps follow from its format: translations for CLRC and CWRC, untimed lines for TXT,
// word durations for WRC and CWRC, whole lines otherwise.
#pragma once

#include "lyric/LyricParser.h"

template <LyricKind kKind>
class FormatLyricParser : public LyricParser {
public:
    std::unique_ptr<Lyric> createLyric() const override { return std::make_unique<Lyric>(kKind); }
    std::unique_ptr<Lyric> parseText(const std::string& text) const override {
        return kTranslated ? parseWithTranslations(text) : parsePlain(text);
    }
    bool parseLine(Lyric& lyric, const std::string& line) const override {
        return kKind == LyricKind::Txt ? parseUntimedLine(lyric, line) : parseTimedLine(lyric, line);
    }
    void lineText(LyricLine& line, const std::string& text) const override {
        if (kWordTimed)
            wordText(line, text);
        else
            wholeText(line, text);
    }

private:
    static constexpr bool kTranslated = kKind == LyricKind::CLrc || kKind == LyricKind::CWrc;
    static constexpr bool kWordTimed = kKind == LyricKind::Wrc || kKind == LyricKind::CWrc;
};
