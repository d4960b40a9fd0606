// What the lyric suites share: the fixture files, an exact text metric and a recording lyric view.
#pragma once

#include <cwchar>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "TestPaths.h"
#include "lyric/LyricSetCallback.h"
#include "lyric/LyricTextMeasure.h"

inline std::string lyricFixture(const std::string& name) {
    std::ifstream in(corvo::testpaths::sourceDir().string() + "/player/tests/lyrics/" + name,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// 10 pixels a character, plus 1, as the label's contract adds; null measures its own text.
class FixedWidthLabel : public LyricTextMeasure {
public:
    double measureTextWidth(const wchar_t* text) override {
        const std::wstring measuredText = text ? std::wstring(text) : ownText;
        return 10.0 * static_cast<double>(measuredText.size()) + 1;
    }
    std::wstring ownText;
};
