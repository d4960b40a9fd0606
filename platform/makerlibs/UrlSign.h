// The program's request signer: binds the maker's security library (found through its locator library,
// its signer loaded twice: signing, and the error code of a failed signing) and signs with it the texts
// the gateway library composes (the network layer hands it to the gateway as its signer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "WinLibrary.h"

class IUrlSignProxy;
class IErrorCode;

class UrlSign {
public:
    // Receives the binding's diagnostic texts (fixed lines and library paths, never a secret), one whole
    // text per call, from any thread; empty: standard error.
    using Diagnostics = std::function<void(const std::string& text)>;

    // Result when nothing that could sign is bound.
    static constexpr int32_t kNotBound = 16000;
    // The library's text buffer, in 16-bit units: an input is signed as its first kBufferUnits - 1 bytes.
    static constexpr uint32_t kBufferUnits = 1024;

    // The locator is looked for in baseFolder (empty: the program's folder); a relative library
    // folder reported by the locator counts from there too.
    explicit UrlSign(std::string baseFolder = {}, Diagnostics diagnostics = {});
    // Unloads what is bound, without telling the signer to release.
    virtual ~UrlSign();
    UrlSign(const UrlSign&) = delete;
    UrlSign& operator=(const UrlSign&) = delete;

    // Binds both interfaces; the signer's initProxy result, or 0 when a step failed. Bindings that
    // already hold an interface are kept. Runs before the first signing.
    int32_t init();
    // Tells the signer to release and unloads both bindings; must not run while a request is being signed.
    void release();

    // The gateway's signing: the key and the input widened, the input cut to kBufferUnits - 1 units, the
    // signature narrowed back. 0 on success, else the library's error code (never 0) or kNotBound. Safe on
    // several threads at once.
    int32_t sign(const std::string& appKey, const std::string& input, std::string& signature);

    // buffer: sign input in, signature out (NUL-terminated, *length units of capacity). 0 on success,
    // else the library's error code, or kNotBound.
    int32_t signUnits(const std::u16string& appKey, char16_t* buffer, uint32_t* length);

    // Text form at the library boundary: bytes widen with sign extension, units narrow to their low byte.
    static std::u16string widen(const std::string& bytes);
    static std::string narrow(const char16_t* units);
    // As narrow, into the caller's text (its storage kept); the number of units.
    static size_t narrowInto(const char16_t* units, std::string& bytes);

    bool proxyBound() const { return proxy_ != nullptr; }
    bool errorBound() const { return error_ != nullptr; }

private:
    // An application key of fewer units than this is widened on the stack.
    static constexpr size_t kKeyUnits = 64;

    int32_t signWith(const char16_t* appKey, char16_t* buffer, uint32_t* length);
    std::string sdkFolder();
    bool bind(const std::string& path, uint32_t id, void** iface, HMODULE* module);
    void diagnose(const std::string& text) const;

    std::string baseFolder_;
    Diagnostics diagnostics_;
    IUrlSignProxy* proxy_ = nullptr;
    HMODULE proxyModule_ = nullptr;
    IErrorCode* error_ = nullptr;
    HMODULE errorModule_ = nullptr;
};
