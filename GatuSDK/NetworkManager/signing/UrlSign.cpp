// Locating and binding the security library; its diagnostics name no secret, only fixed lines and paths.
#include "signing/UrlSign.h"

#include "WinUtf.h"
#include "ZenSafeSdk.h"
#include "service/Diagnostics.h"

namespace {

const char kPathLibrary[] = "ZenSafePath.dll";
const char kProxyLibrary[] = "ZenSafeProxy.dll";
// Counted in UTF-16 units, including the terminating zero.
constexpr int kPathCapacity = 1024;

// Reads up to the first zero unit, so the text must be terminated. Each unit is split low byte
// first, as the UTF-16LE conversion expects: 0x4E2D becomes 2D 4E.
std::string utf16ToUtf8(const char16_t* text) {
    std::string bytes;
    for (; *text; ++text) {
        bytes += static_cast<char>(*text & 0xFF);
        bytes += static_cast<char>((*text >> 8) & 0xFF);
    }
    return plat::wideToUtf8(plat::utf16leToWide(bytes));
}

// An empty folder yields the bare name, and a folder already ending in "/" gets no second one.
std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

}  // namespace

UrlSign::UrlSign(std::string baseFolder)
    : baseFolder_(baseFolder.empty() ? plat::library::programFolder() : std::move(baseFolder)) {}

UrlSign::~UrlSign() {
    if (proxyModule_) FreeLibrary(proxyModule_);
    if (errorModule_) FreeLibrary(errorModule_);
}

// Loads the locator just long enough to ask for the folder. An empty result means failure, which
// init takes as its signal to stop.
std::string UrlSign::sdkFolder() {
    HMODULE module = LoadLibraryA(joinPath(baseFolder_, kPathLibrary).c_str());
    auto query = module ? reinterpret_cast<ZenSafeQueryInterfaceFn>(GetProcAddress(module, "QueryInterface"))
                        : nullptr;
    void* iface = nullptr;
    if (!query || !query(ZENSAFE_IID_SDK_DIRECTORY, &iface) || !iface) {
        writeDiagnostic("Load ZenSafePath.dll error\n");
        if (module) FreeLibrary(module);
        return {};
    }
    char16_t buffer[kPathCapacity] = {};
    std::string folder;
    if (static_cast<ISdkDirectory*>(iface)->GetSDKDirectoryPath(buffer, kPathCapacity)) {
        // Guarantees an end for utf16ToUtf8 even when the reported path fills the whole buffer.
        buffer[kPathCapacity - 1] = u'\0';
        folder = utf16ToUtf8(buffer);
    } else {
        writeDiagnostic("GetSDKDirectoryPath error,please make sure the SDK is installed\n");
    }
    // The interface lives in the locator's module, so it must not be used after this; folder is
    // already a copy.
    FreeLibrary(module);
    return folder;
}

// On success the caller owns the loaded module and must free it. On failure nothing stays loaded
// and both outputs are untouched.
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
    // A relative "sdk" under base "/app" becomes "/app/sdk".
    if (folder[0] != '/') folder = joinPath(baseFolder_, folder);
    std::string proxyPath = joinPath(folder, kProxyLibrary);
    writeDiagnostic("The full path to ZenSafeProxy.dll is:\n[" + proxyPath + "]\n");
    // The error interface is bound first, so init never holds a signer without a source for its
    // error codes. If the signer then fails to bind, this binding stays and the next init skips
    // it.
    if (!error_) {
        void* iface = nullptr;
        if (!bind(proxyPath, ZENSAFE_IID_ERROR_CODE, &iface, &errorModule_)) {
            writeDiagnostic("Get IErrorCode error\n");
            return 0;
        }
        error_ = static_cast<IErrorCode*>(iface);
    }
    if (!proxy_) {
        void* iface = nullptr;
        if (!bind(proxyPath, ZENSAFE_IID_URL_SIGN_PROXY, &iface, &proxyModule_)) {
            writeDiagnostic("Get IUrlSignProxy error\n");
            return 0;
        }
        proxy_ = static_cast<IUrlSignProxy*>(iface);
    }
    // Runs on each successful pass, also when both bindings were kept from an earlier call.
    return proxy_->initProxy();
}

void UrlSign::release() {
    // Must precede FreeLibrary, since the signer's code is gone once its module is unloaded.
    if (proxy_) proxy_->releaseProxy();
    if (proxyModule_) FreeLibrary(proxyModule_);
    proxy_ = nullptr;
    proxyModule_ = nullptr;
    if (errorModule_) FreeLibrary(errorModule_);
    // Clearing pointers and handles lets a later init bind again and keeps the destructor from
    // freeing a module twice.
    error_ = nullptr;
    errorModule_ = nullptr;
}

int32_t UrlSign::sign(const std::u16string& appKey, char16_t* buffer, uint32_t* length) {
    // A failure the library gives no code for must still read as a failure: code 0 would make the
    // caller take whatever the buffer holds (the sign input) for a signature.
    auto failureCode = [this]() {
        // With no error interface, or one that reports 0, the answer is 16000.
        int32_t code = error_ ? error_->getErrorCode() : kNotBound;
        return code == 0 ? kNotBound : code;
    };
    if (!proxy_) return failureCode();
    if (proxy_->signUrl(appKey.c_str(), 1, buffer, length)) {
        writeDiagnostic("UrlSign success\nresult:[0]\n");
        return 0;
    }
    if (!error_) return kNotBound;
    int32_t code = failureCode();
    writeDiagnostic("UrlSign error\nresult:[" + std::to_string(code) + "]\n");
    return code;
}
