// The runtime's string type over UTF-8.
#include "CefString.h"

#include <cstdlib>
#include <cstring>

#include "WinUtf.h"

namespace {

void freeText(char16_t* str) { std::free(str); }

// UTF-16 from UTF-8; false for malformed input.
bool utf8ToUtf16(std::string_view in, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        const auto c = static_cast<unsigned char>(in[i]);
        char32_t code = 0;
        size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07, extra = 3;
        } else {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= in.size()) return false;
            const auto d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            code = (code << 6) | (d & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return true;
}

std::string utf16ToUtf8(const char16_t* str, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        char32_t code = str[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && str[i + 1] >= 0xDC00 &&
            str[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (str[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

}  // namespace

int cef_string_utf16_set(const char16_t* src, size_t srcLength, cef_string_utf16_t* output, int copy) {
    if (!output) return 0;
    cef_string_utf16_clear(output);
    if (!src || srcLength == 0) return 1;
    if (!copy) {
        output->str = const_cast<char16_t*>(src);
        output->length = srcLength;
        return 1;
    }
    auto* text = static_cast<char16_t*>(std::malloc((srcLength + 1) * sizeof(char16_t)));
    if (!text) return 0;
    std::memcpy(text, src, srcLength * sizeof(char16_t));
    text[srcLength] = 0;
    output->str = text;
    output->length = srcLength;
    output->dtor = &freeText;
    return 1;
}

int cef_string_utf8_to_utf16(const char* src, size_t srcLength, cef_string_utf16_t* output) {
    if (!output) return 0;
    std::u16string text;
    if (src && !utf8ToUtf16(std::string_view(src, srcLength), text)) {
        cef_string_utf16_clear(output);
        return 0;
    }
    return cef_string_utf16_set(text.data(), text.size(), output, 1);
}

int cef_string_wide_to_utf16(const wchar_t* src, size_t srcLength, cef_string_utf16_t* output) {
    const std::string utf8 = src ? plat::wideToUtf8(std::wstring(src, srcLength)) : std::string();
    return cef_string_utf8_to_utf16(utf8.data(), utf8.size(), output);
}

void cef_string_utf16_clear(cef_string_utf16_t* str) {
    if (!str) return;
    if (str->dtor && str->str) str->dtor(str->str);
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
}

CefString::CefString(const cef_string_t* text)
    : utf8_(text && text->str ? utf16ToUtf8(text->str, text->length) : std::string()) {}

CefString::CefString(const std::wstring& text) : utf8_(plat::wideToUtf8(text)) {}

CefString::CefString(const wchar_t* text) : utf8_(text ? plat::wideToUtf8(text) : std::string()) {}

std::wstring CefString::ToWString() const { return plat::utf8ToWide(utf8_); }
