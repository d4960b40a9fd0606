// Locating and binding the security library, and signing through it; its diagnostics name no secret,
// only fixed lines and paths.
#include "UrlSign.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>

#include "WinUtf.h"
#include "ZenSafeSdk.h"

namespace {

const char kPathLibrary[] = "ZenSafePath.dll";
const char kProxyLibrary[] = "ZenSafeProxy.dll";
constexpr int kPathCapacity = 1024;

// A byte as the library's 16-bit unit: sign-extended, as the host's narrow text always reached it.
char16_t widenByte(char c) {
    return static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
}

std::string utf16ToUtf8(const char16_t* text) {
    std::string bytes;
    for (; *text; ++text) {
        bytes += static_cast<char>(*text & 0xFF);
        bytes += static_cast<char>((*text >> 8) & 0xFF);
    }
    return plat::wideToUtf8(plat::utf16leToWide(bytes));
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

UrlSign::UrlSign(std::string baseFolder, Diagnostics diagnostics)
    : baseFolder_(baseFolder.empty() ? plat::library::programFolder() : std::move(baseFolder)),
      diagnostics_(std::move(diagnostics)) {}

UrlSign::~UrlSign() {
    if (proxyModule_) FreeLibrary(proxyModule_);
    if (errorModule_) FreeLibrary(errorModule_);
}

std::string UrlSign::sdkFolder() {
    HMODULE module = LoadLibraryA(joinPath(baseFolder_, kPathLibrary).c_str());
    auto query = module ? reinterpret_cast<ZenSafeQueryInterfaceFn>(GetProcAddress(module, "QueryInterface"))
                        : nullptr;
    void* iface = nullptr;
    if (!query || !query(ZENSAFE_IID_SDK_DIRECTORY, &iface) || !iface) {
        diagnose("Load ZenSafePath.dll error\n");
        if (module) FreeLibrary(module);
        return {};
    }
    char16_t buffer[kPathCapacity] = {};
    std::string folder;
    if (static_cast<ISdkDirectory*>(iface)->GetSDKDirectoryPath(buffer, kPathCapacity)) {
        buffer[kPathCapacity - 1] = u'\0';
        folder = utf16ToUtf8(buffer);
    } else {
        diagnose("GetSDKDirectoryPath error,please make sure the SDK is installed\n");
    }
    FreeLibrary(module);
    return folder;
}

bool UrlSign::bind(const std::string& path, uint32_t id, void** iface, HMODULE* module) {
    HMODULE handle = LoadLibraryA(path.c_str());
    auto query = handle ? reinterpret_cast<ZenSafeQueryInterfaceFn>(GetProcAddress(handle, "QueryInterface"))
                        : nullptr;
    void* found = nullptr;
    if (!query || !query(id, &found) || !found) {
        if (handle) FreeLibrary(handle);
        return false;
    }
    *iface = found;
    *module = handle;
    return true;
}

int32_t UrlSign::init() {
    std::string folder = sdkFolder();
    if (folder.empty()) return 0;
    if (folder[0] != '/') folder = joinPath(baseFolder_, folder);
    std::string proxyPath = joinPath(folder, kProxyLibrary);
    diagnose("The full path to ZenSafeProxy.dll is:\n[" + proxyPath + "]\n");
    if (!error_) {
        void* iface = nullptr;
        if (!bind(proxyPath, ZENSAFE_IID_ERROR_CODE, &iface, &errorModule_)) {
            diagnose("Get IErrorCode error\n");
            return 0;
        }
        error_ = static_cast<IErrorCode*>(iface);
    }
    if (!proxy_) {
        void* iface = nullptr;
        if (!bind(proxyPath, ZENSAFE_IID_URL_SIGN_PROXY, &iface, &proxyModule_)) {
            diagnose("Get IUrlSignProxy error\n");
            return 0;
        }
        proxy_ = static_cast<IUrlSignProxy*>(iface);
    }
    return proxy_->initProxy();
}

void UrlSign::release() {
    if (proxy_) proxy_->releaseProxy();
    if (proxyModule_) FreeLibrary(proxyModule_);
    proxy_ = nullptr;
    proxyModule_ = nullptr;
    if (errorModule_) FreeLibrary(errorModule_);
    error_ = nullptr;
    errorModule_ = nullptr;
}

int32_t UrlSign::signUnits(const std::u16string& appKey, char16_t* buffer, uint32_t* length) {
    return signWith(appKey.c_str(), buffer, length);
}

int32_t UrlSign::signWith(const char16_t* appKey, char16_t* buffer, uint32_t* length) {
    // A failure the library gives no code for must still read as a failure: code 0 would make the
    // caller take whatever the buffer holds (the sign input) for a signature.
    auto failureCode = [this]() {
        int32_t code = error_ ? error_->getErrorCode() : kNotBound;
        return code == 0 ? kNotBound : code;
    };
    if (!proxy_) return failureCode();
    if (proxy_->signUrl(appKey, 1, buffer, length)) {
        // Said at every signing, from pool threads that may still sign while the process ends: made
        // once and never destroyed.
        static const std::string& success = *new std::string("UrlSign success\nresult:[0]\n");
        diagnose(success);
        return 0;
    }
    if (!error_) return kNotBound;
    int32_t code = failureCode();
    diagnose("UrlSign error\nresult:[" + std::to_string(code) + "]\n");
    return code;
}

void UrlSign::diagnose(const std::string& text) const {
    if (diagnostics_)
        diagnostics_(text);
    else
        std::fputs(text.c_str(), stderr);
}

std::u16string UrlSign::widen(const std::string& bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (char c : bytes) units.push_back(widenByte(c));
    return units;
}

std::string UrlSign::narrow(const char16_t* units) {
    std::string bytes;
    narrowInto(units, bytes);
    return bytes;
}

size_t UrlSign::narrowInto(const char16_t* units, std::string& bytes) {
    size_t count = 0;
    while (units[count]) ++count;
    bytes.resize(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(units[i] & 0xFF);
    return count;
}

int32_t UrlSign::sign(const std::string& appKey, const std::string& input, std::string& signature) {
    // The key is widened on the stack when it fits, as it always does in practice; a longer one takes a
    // string of its own.
    char16_t keyUnits[kKeyUnits];
    std::u16string longKey;
    const char16_t* key = keyUnits;
    if (appKey.size() < kKeyUnits) {
        for (size_t i = 0; i < appKey.size(); ++i) keyUnits[i] = widenByte(appKey[i]);
        keyUnits[appKey.size()] = u'\0';
    } else {
        longKey = widen(appKey);
        key = longKey.c_str();
    }
    // The input is widened straight into the library's buffer, cut to its capacity; the library reads it
    // up to the terminator and writes the signature over it. What lies past the terminator is never read.
    char16_t buffer[kBufferUnits];
    const size_t units = std::min<size_t>(input.size(), kBufferUnits - 1);
    for (size_t i = 0; i < units; ++i) buffer[i] = widenByte(input[i]);
    buffer[units] = u'\0';
    uint32_t length = kBufferUnits;
    int32_t code = signWith(key, buffer, &length);
    size_t written = 0;  // units of the signature, the buffer's first ones
    if (code == 0) {
        buffer[kBufferUnits - 1] = u'\0';
        // Narrowed into the caller's text, which keeps its room from an earlier signing.
        written = narrowInto(buffer, signature);
    }
    // The input carries the key and the session, the signature is a secret too: no copy of either
    // outlives the call. They held the buffer's first units only; past them it was never written.
    OPENSSL_cleanse(buffer, (std::max(units, written) + 1) * sizeof(char16_t));
    OPENSSL_cleanse(keyUnits, sizeof keyUnits);
    if (!longKey.empty()) OPENSSL_cleanse(longKey.data(), longKey.size() * sizeof(char16_t));
    return code;
}
