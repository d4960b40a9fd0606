// The runtime's string type. Holds UTF-8 and converts to and from narrow (UTF-8) and wide strings, so
// callers pass either kind and take out the kind they need.
#pragma once

#include <compare>
#include <string>
#include <string_view>

class CefString {
public:
    CefString() = default;
    CefString(const std::string& text) : utf8_(text) {}
    CefString(std::string&& text) : utf8_(std::move(text)) {}
    CefString(const char* text) : utf8_(text ? text : "") {}
    CefString(std::string_view text) : utf8_(text) {}
    CefString(const std::wstring& text);
    CefString(const wchar_t* text);

    std::string ToString() const { return utf8_; }
    std::wstring ToWString() const;
    operator std::string() const { return utf8_; }
    operator std::wstring() const { return ToWString(); }

    const char* c_str() const { return utf8_.c_str(); }
    // In bytes of UTF-8.
    size_t length() const { return utf8_.size(); }
    bool empty() const { return utf8_.empty(); }
    void clear() { utf8_.clear(); }

    friend bool operator==(const CefString& a, const CefString& b) { return a.utf8_ == b.utf8_; }
    friend std::strong_ordering operator<=>(const CefString& a, const CefString& b) {
        return a.utf8_.compare(b.utf8_) <=> 0;
    }

private:
    std::string utf8_;
};
