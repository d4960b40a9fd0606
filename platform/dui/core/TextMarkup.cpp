// Markup parsing: a stack of open tags; an opening tag pushes, its closing tag pops back to it.
#include "core/TextMarkup.h"

#include "core/UIDefine.h"

namespace DuiLib {

namespace {

// Turns markup into visible text plus spans that index into it. ParseMarkup scans once from left
// to right and keeps a stack of styles whose top is the look of the text being added. A tag that
// changes the look first flushes the text since runStart as a span in the old style and then
// pushes or pops, so the flush must come before the stack changes.
struct Style {
    bool bold = false, italic = false, underline = false, hasColor = false;
    DWORD color = 0;
    wchar_t tag = 0;
};

// The colour values are compared only when both styles have a colour; without one, color means
// nothing.
bool sameLook(const Style& a, const Style& b) {
    return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
           a.hasColor == b.hasColor && (!a.hasColor || a.color == b.color);
}

}  // namespace

MarkupText ParseMarkup(const std::wstring& text) {
    MarkupText out;
    // The bottom entry is the plain style with tag 0. It is never popped, so stack.back() stays
    // valid.
    std::vector<Style> stack{Style{}};
    Style current;
    size_t runStart = 0;
    auto flush = [&] {
        const Style& s = stack.back();
        if (out.visible.size() > runStart && (s.bold || s.italic || s.underline || s.hasColor)) {
            MarkupSpan span{runStart, out.visible.size(), s.bold, s.italic, s.underline, s.hasColor, s.color};
            // Touching spans of equal look are merged: a bold "a" directly followed by a
            // separately tagged bold "c" gives one span 0 to 2, not two.
            if (!out.spans.empty() && out.spans.back().end == runStart) {
                MarkupSpan& last = out.spans.back();
                Style prev{last.bold, last.italic, last.underline, last.hasColor, last.color, 0};
                if (sameLook(prev, s)) {
                    last.end = span.end;
                    runStart = out.visible.size();
                    return;
                }
            }
            out.spans.push_back(span);
        }
        runStart = out.visible.size();
    };
    for (size_t i = 0; i < text.size();) {
        if (text[i] == L'&') {
            // Two escapes, so that a text can show "<" (and "&" before "lt;") as typed.
            if (text.compare(i, 4, L"&lt;") == 0) {
                // The decoded character goes straight to the output and is not scanned again, so
                // it cannot open a tag.
                out.visible.push_back(L'<');
                i += 4;
            } else if (text.compare(i, 5, L"&amp;") == 0) {
                out.visible.push_back(L'&');
                i += 5;
            } else {
                out.visible.push_back(text[i++]);
            }
            continue;
        }
        if (text[i] != L'<') {
            out.visible.push_back(text[i++]);
            continue;
        }
        const size_t close = text.find(L'>', i + 1);
        if (close == std::wstring::npos) {
            out.visible.push_back(text[i++]);
            continue;
        }
        const std::wstring body = text.substr(i + 1, close - i - 1);
        bool consumed = false;
        if (body == L"n") {
            out.visible.push_back(L'\n');
            consumed = true;
        } else if (body == L"b" || body == L"i" || body == L"u") {
            flush();
            Style s = stack.back();
            s.tag = body[0];
            if (body == L"b") s.bold = true;
            if (body == L"i") s.italic = true;
            if (body == L"u") s.underline = true;
            stack.push_back(s);
            consumed = true;
        } else if (body.size() > 2 && body[0] == L'c' && body[1] == L' ') {
            size_t k = 2;
            while (k < body.size() && body[k] == L' ') ++k;
            std::wstring value = body.substr(k);
            DWORD color;
            if (!value.empty() && value[0] == L'#' && value.size() > 3 && value[1] == L'0' &&
                (value[2] == L'x' || value[2] == L'X'))
                value = L"#" + value.substr(3);
            if (ParseColor(value.c_str(), &color)) {
                flush();
                Style s = stack.back();
                s.tag = L'c';
                s.hasColor = true;
                s.color = color;
                stack.push_back(s);
                consumed = true;
            }
        } else if (body.size() == 2 && body[0] == L'/' && stack.size() > 1) {
            // Closes the innermost open tag of that kind and everything opened inside it.
            for (size_t level = stack.size() - 1; level > 0; --level)
                if (stack[level].tag == body[1]) {
                    flush();
                    // Cutting the stack to this level drops the matched entry and those above it:
                    // with b and then i open, closing b leaves just the plain entry.
                    stack.resize(level);
                    consumed = true;
                    break;
                }
        }
        if (consumed) {
            i = close + 1;
        } else {
            // Unknown tags, bad colours and closing tags without a partner end here: one character
            // is copied and scanning resumes right after it.
            out.visible.push_back(text[i++]);
        }
    }
    // Text after the last tag, or under a tag left open, still needs its span.
    flush();
    return out;
}

}  // namespace DuiLib
