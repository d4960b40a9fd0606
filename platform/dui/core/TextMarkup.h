// The label markup: "<c #color>", "<b>", "<i>", "<u>" with their closing tags and "<n>" for a line
// break. Anything else that starts with "<" is literal text, so a stray "<" never swallows text. "&lt;" and
// "&amp;" stand for "<" and "&"; any other "&" is literal.
#pragma once

#include <string>
#include <vector>

#include "WinBase.h"

namespace DuiLib {

struct MarkupSpan {
    size_t start = 0;  // in characters of the visible text
    size_t end = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool hasColor = false;
    DWORD color = 0;  // ARGB
};

struct MarkupText {
    std::wstring visible;
    std::vector<MarkupSpan> spans;  // only spans with some attribute
};

MarkupText ParseMarkup(const std::wstring& text);

}  // namespace DuiLib
