// The decoder library as its outside client sees it: loaded with dlopen, getters taken by name.
#pragma once

#include <string>

#include "decoder_api.h"

namespace codecpack_test {

class CodecLibrary {
public:
    // The library built with the tests (CODECPACK_LIBRARY overrides the path), loaded once.
    static CodecLibrary& instance();

    explicit CodecLibrary(const std::string& path);
    ~CodecLibrary();
    CodecLibrary(const CodecLibrary&) = delete;
    CodecLibrary& operator=(const CodecLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    // Any exported symbol, or null.
    void* symbol(const std::string& name) const;
    DecGetApiFn getter(const std::string& name) const;
    // The table a getter fills; all slots null when the getter is missing or refuses.
    DecoderApi table(const std::string& getterName) const;

private:
    void* handle_ = nullptr;
    std::string error_;
};

// The eight getter names in their export order.
extern const char* const kGetterNames[8];

}  // namespace codecpack_test
