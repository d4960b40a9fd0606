// String helpers, value parsing and image descriptors.
#include "core/UIDefine.h"

#include <cstdarg>
#include <cwctype>

namespace DuiLib {

// Implements the toolkit string's helpers and the parsers that turn attribute text into numbers,
// rectangles, colours and image descriptors. The string helpers accept out-of-range positions and
// answer with empty strings or -1. The number parsers share parseInts, which demands the exact
// count of values, and TDrawInfo::Parse hands each key's value to the matching parser, caching the
// outcome until the descriptor string changes.
int CDuiString::CompareNoCase(const wchar_t* text) const { return wcscasecmp(c_str(), text ? text : L""); }

CDuiString CDuiString::Mid(int pos, int n) const {
    if (pos < 0) pos = 0;
    // substr throws for a position beyond the end, so such positions answer with an empty string
    // first.
    if (static_cast<size_t>(pos) >= size()) return {};
    return substr(static_cast<size_t>(pos), n < 0 ? npos : static_cast<size_t>(n));
}

CDuiString CDuiString::Right(int n) const {
    if (n <= 0) return {};
    if (static_cast<size_t>(n) >= size()) return *this;
    return substr(size() - static_cast<size_t>(n));
}

int CDuiString::Find(wchar_t ch, int start) const {
    const auto at = find(ch, static_cast<size_t>(std::max(0, start)));
    return at == npos ? -1 : static_cast<int>(at);
}

int CDuiString::Find(const wchar_t* text, int start) const {
    // Null text counts as empty, which matches at start itself as long as start is not beyond the
    // end.
    const auto at = find(text ? text : L"", static_cast<size_t>(std::max(0, start)));
    return at == npos ? -1 : static_cast<int>(at);
}

int CDuiString::Replace(const wchar_t* from, const wchar_t* to) {
    // An empty pattern matches everywhere and the loop below would not end, so it is refused.
    if (!from || !*from) return 0;
    // Copies, because either argument may point into this string, whose buffer changes during the
    // replacing.
    const std::wstring f = from, t = to ? to : L"";
    int count = 0;
    // The search resumes after the inserted text, so replacing "a" with "aa" ends: "aba" becomes
    // "aabaa" with a count of 2.
    for (size_t at = find(f); at != npos; at = find(f, at + t.size())) {
        replace(at, f.size(), t);
        ++count;
    }
    return count;
}

void CDuiString::MakeUpper() {
    for (auto& c : *this) c = static_cast<wchar_t>(std::towupper(c));
}

void CDuiString::MakeLower() {
    for (auto& c : *this) c = static_cast<wchar_t>(std::towlower(c));
}

int CDuiString::Format(const wchar_t* format, ...) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list args;
        // The arguments are used up by each attempt, so they are restarted for every retry.
        va_start(args, format);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n >= 0) {
            assign(buffer.data(), static_cast<size_t>(n));
            return n;
        }
        // vswprintf reports only failure, not the size it needs, so the buffer grows fourfold from
        // 256. The last attempt has 4194304 characters; after that the result is -1 and the string
        // keeps its old content.
        if (buffer.size() > (1u << 20)) return -1;
        buffer.resize(buffer.size() * 4);
    }
}

namespace {

const wchar_t* skipBlanks(const wchar_t* p) {
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n') ++p;
    return p;
}

// Reads exactly count decimal numbers separated by commas, with blanks allowed around each. On
// failure out may be partly filled, so the callers pass local variables and copy them only on
// success.
bool parseInts(const wchar_t* text, long* out, int count) {
    if (!text) return false;
    const wchar_t* p = text;
    for (int i = 0; i < count; ++i) {
        p = skipBlanks(p);
        wchar_t* end = nullptr;
        out[i] = std::wcstol(p, &end, 10);
        if (end == p) return false;
        p = skipBlanks(end);
        if (i + 1 < count) {
            // Too few values stop here: "10,20,30" read as four numbers finds the terminator
            // instead of the third comma.
            if (*p != L',') return false;
            ++p;
        }
    }
    // Anything but blanks after the last number, even a further comma, makes the whole text
    // invalid.
    return *skipBlanks(p) == L'\0';
}

}  // namespace

bool ParseColor(const wchar_t* text, DWORD* out) {
    if (!text) return false;
    const wchar_t* p = skipBlanks(text);
    if (*p == L'#')
        ++p;
    else if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X'))
        p += 2;
    else
        return false;
    const wchar_t* start = p;
    DWORD value = 0;
    while (std::iswxdigit(*p)) {
        const wchar_t c = static_cast<wchar_t>(std::towlower(*p));
        value = value * 16 + static_cast<DWORD>(c <= L'9' ? c - L'0' : c - L'a' + 10);
        ++p;
    }
    // The digit count decides the form: six digits get full alpha, so "#FF8800" gives 0xFFFF8800,
    // while eight carry their own. Longer input may overflow value, but its count is rejected
    // before out is written.
    const long digits = p - start;
    if (*skipBlanks(p) != L'\0') return false;
    if (digits == 6)
        value |= 0xFF000000u;
    else if (digits != 8)
        return false;
    *out = value;
    return true;
}

bool ParseRect(const wchar_t* text, RECT* out) {
    long v[4];
    if (!parseInts(text, v, 4)) return false;
    *out = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[2]),
                static_cast<LONG>(v[3])};
    return true;
}

bool ParseSize(const wchar_t* text, SIZE* out) {
    long v[2];
    if (!parseInts(text, v, 2)) return false;
    *out = SIZE{static_cast<LONG>(v[0]), static_cast<LONG>(v[1])};
    return true;
}

// Only "true" in any letter case counts, after optional leading blanks; "1" or "true" with a
// trailing blank gives false.
bool ParseBool(const wchar_t* text) { return text && wcscasecmp(skipBlanks(text), L"true") == 0; }

bool ParseInt(const wchar_t* text, int* out) {
    long v;
    if (!parseInts(text, &v, 1)) return false;
    *out = static_cast<int>(v);
    return true;
}

void TDrawInfo::Clear() {
    sDrawString.Empty();
    parsed = false;
    parsedFrom.Empty();
}

void TDrawInfo::Parse() {
    // Unchanged text keeps the parsed fields and the looked-up image; changed text resets them
    // all, so no attribute of the old descriptor survives.
    if (parsed && parsedFrom == sDrawString) return;
    parsed = true;
    parsedFrom = sDrawString;
    image = nullptr;
    imageGeneration = 0;
    sImageName.Empty();
    hasDest = hasSource = false;
    rcDest = rcSource = rcCorner = RECT{};
    uFade = 255;
    bHole = bTiledX = bTiledY = false;
    dwMask = 0;
    const std::wstring& s = sDrawString;
    if (s.find(L'=') == std::wstring::npos) {
        // A bare file name, kept verbatim.
        sImageName = s;
        return;
    }
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
        size_t keyStart = i;
        while (i < s.size() && s[i] != L'=' && s[i] != L' ' && s[i] != L'\t') ++i;
        const std::wstring key = s.substr(keyStart, i - keyStart);
        while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
        if (i >= s.size() || s[i] != L'=') {
            if (i < s.size()) ++i;
            continue;
        }
        ++i;
        while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
        if (i >= s.size()) break;
        std::wstring value;
        if (s[i] == L'\'' || s[i] == L'"') {
            const wchar_t quote = s[i++];
            const size_t end = s.find(quote, i);
            // Without a closing quote the value runs to the end of the string.
            value = s.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
            i = end == std::wstring::npos ? s.size() : end + 1;
        } else {
            const size_t start = i;
            while (i < s.size() && s[i] != L' ') ++i;
            value = s.substr(start, i - start);
        }
        const wchar_t* v = value.c_str();
        if (key == L"file" || key == L"res")
            sImageName = value;
        else if (key == L"dest")
            hasDest = ParseRect(v, &rcDest);
        else if (key == L"source")
            hasSource = ParseRect(v, &rcSource);
        else if (key == L"corner")
            ParseRect(v, &rcCorner);
        else if (key == L"fade") {
            int fade;
            // Clamping comes before the narrowing to BYTE, so 300 becomes 255 rather than 44. An
            // unreadable number leaves the opaque default.
            if (ParseInt(v, &fade)) uFade = static_cast<BYTE>(std::clamp(fade, 0, 255));
        } else if (key == L"hole")
            bHole = ParseBool(v);
        else if (key == L"xtiled")
            bTiledX = ParseBool(v);
        else if (key == L"ytiled")
            bTiledY = ParseBool(v);
        else if (key == L"mask")
            ParseColor(v, &dwMask);
    }
}

}  // namespace DuiLib
