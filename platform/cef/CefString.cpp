// The runtime's string type over UTF-8.
#include "CefString.h"

#include <cstdlib>
#include <cstring>

#include "WinUtf.h"

namespace {

// Pairs with the malloc in cef_string_utf16_set. Only records that own their text carry it, which
// is how cef_string_utf16_clear tells an owned text from a borrowed one.
void freeText(char16_t* str) { std::free(str); }

}  // namespace

int cef_string_utf16_set(const char16_t* src, size_t srcLength, cef_string_utf16_t* output, int copy) {
    if (!output) return 0;
    cef_string_utf16_clear(output);
    if (!src || srcLength == 0) return 1;
    // Without copy the record only borrows the buffer: dtor stays null after the clear above, so a
    // later clear never frees it, and the caller must keep it alive.
    if (!copy) {
        output->str = const_cast<char16_t*>(src);
        output->length = srcLength;
        return 1;
    }
    // One unit more than the length, for the closing zero: a text of 3 units takes 4 * 2 = 8 bytes
    // while length stays 3.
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
    // A null src skips the conversion and leaves text empty, which counts as success with a
    // cleared record.
    if (src && !plat::utf8ToUtf16Strict(std::string_view(src, srcLength), text)) {
        cef_string_utf16_clear(output);
        return 0;
    }
    return cef_string_utf16_set(text.data(), text.size(), output, 1);
}

int cef_string_wide_to_utf16(const wchar_t* src, size_t srcLength, cef_string_utf16_t* output) {
    // Goes through UTF-8 so that both encodings share one path into the record.
    const std::string utf8 = src ? plat::wideToUtf8(std::wstring(src, srcLength)) : std::string();
    return cef_string_utf8_to_utf16(utf8.data(), utf8.size(), output);
}

void cef_string_utf16_clear(cef_string_utf16_t* str) {
    if (!str) return;
    // Resetting all three fields afterwards makes a second clear harmless.
    if (str->dtor && str->str) str->dtor(str->str);
    str->str = nullptr;
    str->length = 0;
    str->dtor = nullptr;
}

CefString::CefString(const cef_string_t* text)
    : utf8_(text && text->str ? plat::utf16ToUtf8(std::u16string_view(text->str, text->length))
                              : std::string()) {}

CefString::CefString(cef_string_t* text) : CefString(static_cast<const cef_string_t*>(text)) {
    attached_ = text;
}

CefString& CefString::operator=(const CefString& other) {
    // attached_ is not taken over, and writeBack runs even on self-assignment.
    if (this != &other) utf8_ = other.utf8_;
    writeBack();
    return *this;
}

CefString& CefString::operator=(CefString&& other) {
    // Only the text moves: a record attached to the source is not written and keeps what it had.
    if (this != &other) utf8_ = std::move(other.utf8_);
    writeBack();
    return *this;
}

void CefString::clear() {
    utf8_.clear();
    writeBack();
}

void CefString::writeBack() {
    // Our text is valid UTF-8 whenever it came through the converting constructors; a text that is not
    // leaves the record empty, as cef_string_utf8_to_utf16 does for any caller.
    if (attached_) cef_string_utf8_to_utf16(utf8_.data(), utf8_.size(), attached_);
}

CefString::CefString(const std::wstring& text) : utf8_(plat::wideToUtf8(text)) {}

CefString::CefString(const wchar_t* text) : utf8_(text ? plat::wideToUtf8(text) : std::string()) {}

std::wstring CefString::ToWString() const { return plat::utf8ToWide(utf8_); }
