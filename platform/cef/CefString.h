// The runtime's string type. Holds UTF-8 and converts to and from narrow (UTF-8) and wide strings, so
// callers pass either kind and take out the kind they need.
#pragma once

#include <compare>
#include <string>
#include <string_view>

// The runtime's C string record (UTF-16), as the settings records hold their texts. The destructor, when
// set, frees str; cef_string_utf16_clear calls it and empties the record.
struct cef_string_utf16_t {
    char16_t* str = nullptr;
    size_t length = 0;
    void (*dtor)(char16_t* str) = nullptr;
};
using cef_string_t = cef_string_utf16_t;

// Each sets the record to a fresh copy of the text (replacing what it held); an empty text clears it.
// 1 on success, 0 for text that is not valid in its encoding (the record is then cleared).
int cef_string_utf8_to_utf16(const char* src, size_t srcLength, cef_string_utf16_t* output);
int cef_string_wide_to_utf16(const wchar_t* src, size_t srcLength, cef_string_utf16_t* output);
int cef_string_utf16_set(const char16_t* src, size_t srcLength, cef_string_utf16_t* output, int copy);
void cef_string_utf16_clear(cef_string_utf16_t* str);

class CefString {
public:
    CefString() = default;
    CefString(const std::string& text) : utf8_(text) {}
    CefString(std::string&& text) : utf8_(std::move(text)) {}
    CefString(const char* text) : utf8_(text ? text : "") {}
    CefString(std::string_view text) : utf8_(text) {}
    CefString(const std::wstring& text);
    CefString(const wchar_t* text);
    // A copy of the record's text (null or empty: the empty text).
    explicit CefString(const cef_string_t* text);
    // Attached to the record, which must outlive this object: it starts with the record's text, and each
    // assignment or clear() also writes the new text into the record (so `CefString(&settings.x) = ...`
    // fills the settings). Copies made from it own their text and are attached to nothing.
    explicit CefString(cef_string_t* text);

    CefString(const CefString& other) : utf8_(other.utf8_) {}
    CefString(CefString&& other) noexcept : utf8_(std::move(other.utf8_)) {}
    // The text only: the target keeps its own attachment (if any) and writes the text there.
    CefString& operator=(const CefString& other);
    CefString& operator=(CefString&& other);

    std::string ToString() const { return utf8_; }
    std::wstring ToWString() const;
    operator std::string() const { return utf8_; }
    operator std::wstring() const { return ToWString(); }

    const char* c_str() const { return utf8_.c_str(); }
    // In bytes of UTF-8.
    size_t length() const { return utf8_.size(); }
    bool empty() const { return utf8_.empty(); }
    void clear();

    friend bool operator==(const CefString& a, const CefString& b) { return a.utf8_ == b.utf8_; }
    friend std::strong_ordering operator<=>(const CefString& a, const CefString& b) {
        return a.utf8_.compare(b.utf8_) <=> 0;
    }

private:
    // Copies utf8_ into the attached record, if any.
    void writeBack();

    std::string utf8_;
    cef_string_t* attached_ = nullptr;
};
