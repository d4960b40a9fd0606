// Binding to the maker's security library, which computes request signatures: finds it through its
// locator library, loads its signer twice (signing, and the error code of a failed signing).
#pragma once

#include <cstdint>
#include <string>

#include "WinLibrary.h"

class IUrlSignProxy;
class IErrorCode;

class UrlSign {
public:
    // Result when nothing that could sign is bound.
    static constexpr int32_t kNotBound = 16000;

    // The locator is looked for in baseFolder (empty: the program's folder); a relative library
    // folder reported by the locator counts from there too.
    explicit UrlSign(std::string baseFolder = {});
    // Unloads what is bound, without telling the signer to release.
    virtual ~UrlSign();
    UrlSign(const UrlSign&) = delete;
    UrlSign& operator=(const UrlSign&) = delete;

    // Binds both interfaces; the signer's initProxy result, or 0 when a step failed. Bindings that
    // already hold an interface are kept.
    int32_t init();
    // Tells the signer to release and unloads both bindings.
    void release();
    // buffer: sign input in, signature out (NUL-terminated, *length units of capacity). 0 on success,
    // else the library's error code, or kNotBound.
    int32_t sign(const std::u16string& appKey, char16_t* buffer, uint32_t* length);

    bool proxyBound() const { return proxy_ != nullptr; }
    bool errorBound() const { return error_ != nullptr; }

private:
    std::string sdkFolder();
    bool bind(const std::string& path, uint32_t id, void** iface, HMODULE* module);

    std::string baseFolder_;
    IUrlSignProxy* proxy_ = nullptr;
    HMODULE proxyModule_ = nullptr;
    IErrorCode* error_ = nullptr;
    HMODULE errorModule_ = nullptr;
};
