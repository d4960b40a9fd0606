// Stand-in for the maker's device-identity server: a class factory and one object reached through
// DllGetClassObject, with deterministic answers and the failure controls of ZenDcpStandIn.h.
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

#include "StandInLasting.h"
#include "WinUtf.h"
#include "ZenDcpSdk.h"
#include "ZenDcpStandIn.h"

// C linkage keeps the names unmangled for dlsym, and default visibility exports them even from a
// build that hides symbols.
#define ZENDCP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reached from the program's request threads, which may still run while the process ends: the texts
// are never destroyed, and their memory goes in the unload hook.
std::mutex stateLock;
makerlibs::Lasting<std::string> version{ZENDCP_DEFAULT_VERSION};     // guarded by stateLock
makerlibs::Lasting<std::string> deviceId{ZENDCP_DEFAULT_DEVICE_ID};  // guarded by stateLock
makerlibs::Lasting<std::string> registeredToken;                     // guarded by stateLock

// Runs when the library is unloaded and, in a process that keeps it to the end, after the exit handlers.
__attribute__((destructor)) void releaseOnUnload() {
    std::lock_guard<std::mutex> hold(stateLock);
    // Swapping with a temporary gives the heap buffer back, which clear() would keep; the string
    // stays valid but empty for a later call.
    std::string().swap(*version);
    std::string().swap(*deviceId);
    std::string().swap(*registeredToken);
}
std::atomic<uint32_t> failedSteps{0};  // bit per step
std::atomic<uint32_t> registerCalls{0};
std::atomic<int32_t> liveObjects{0};

// With only step 3 failing the mask is 8, and 8 >> 3 leaves bit 0 set. The step must be 0 to 31,
// or the shift is undefined.
bool failing(int32_t step) { return (failedSteps.load() >> step) & 1u; }

bool validToken(const std::wstring& token) {
    // Checked first, so the two loops below can index up to 23 without going past the end.
    if (token.size() != 24) return false;
    for (size_t i = 0; i < 8; ++i)
        if (token[i] < L'0' || token[i] > L'9') return false;
    for (size_t i = 8; i < 24; ++i) {
        const wchar_t c = token[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

// Passes ownership of a fresh BSTR to the caller. Empty text still gives a non-null, zero-length
// string, so a null result here means that allocation failed.
HRESULT answerText(const std::string& text, BSTR* out) {
    *out = SysAllocString(plat::utf8ToWide(text).c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Frees itself at its last Release.
template <typename Interface>
class Counted : public Interface {
public:
    // Counted in the shared base, so factories and device servers both show in liveObjects.
    Counted() { ++liveObjects; }
    virtual ~Counted() { --liveObjects; }

    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is copied out because refs_ no longer exists after the delete.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // On a match the caller receives a reference of its own, which it must release; on a mismatch
    // the count is unchanged.
    bool answers(REFIID iid, const IID& own, void** out) {
        if (iid != IID_IUnknown && iid != own) {
            *out = nullptr;
            return false;
        }
        *out = this;
        AddRef();
        return true;
    }

private:
    // Starts at one, the creator's own reference, which the creator must release after handing the
    // object out.
    std::atomic<ULONG> refs_{1};
};

class DeviceServer final : public Counted<IZenDcp> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        return answers(iid, IID_IZenDcp, out) ? S_OK : E_NOINTERFACE;
    }
    HRESULT reserved4() override { return E_NOTIMPL; }
    HRESULT reserved5() override { return E_NOTIMPL; }
    HRESULT reserved6() override { return E_NOTIMPL; }
    HRESULT reserved7() override { return E_NOTIMPL; }

    HRESULT getDeviceId(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Registration belongs to the object: a token accepted by one DeviceServer does not open
        // another.
        if (failing(ZENDCP_STEP_GET_DEVICE_ID) || !registered_) return E_FAIL;
        if (failing(ZENDCP_STEP_DEVICE_ID_NULL)) return S_OK;
        // Held until the text has been copied into the BSTR, so a test changing the identity
        // cannot alter it halfway.
        std::lock_guard<std::mutex> hold(stateLock);
        return answerText(*deviceId, out);
    }

    HRESULT getVersion(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (failing(ZENDCP_STEP_GET_VERSION)) return E_FAIL;
        if (failing(ZENDCP_STEP_VERSION_NULL)) return S_OK;
        std::lock_guard<std::mutex> hold(stateLock);
        return answerText(*version, out);
    }

    HRESULT registerApp(BSTR appToken) override {
        // Counted before the checks, so forced failures and refused tokens are included.
        ++registerCalls;
        if (failing(ZENDCP_STEP_REGISTER)) return E_FAIL;
        // SysStringLen reads the stored length, so an embedded NUL counts as a character and fails
        // validation; a null token becomes empty and is refused for its size.
        const std::wstring token = appToken ? std::wstring(appToken, SysStringLen(appToken)) : std::wstring();
        // A refusal changes nothing: an object registered earlier stays registered, and the last
        // accepted token is kept.
        if (!validToken(token)) return E_INVALIDARG;
        std::lock_guard<std::mutex> hold(stateLock);
        *registeredToken = plat::wideToUtf8(token);
        registered_ = true;
        return S_OK;
    }

private:
    bool registered_ = false;
};

class Factory final : public Counted<IClassFactory> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        return answers(iid, IID_IClassFactory, out) ? S_OK : E_NOINTERFACE;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (failing(ZENDCP_STEP_CREATE_INSTANCE)) return E_NOINTERFACE;
        auto* server = new DeviceServer();
        const HRESULT result = server->QueryInterface(iid, out);
        // Drops the creator's reference. After a successful query the count goes from 2 to 1, the
        // caller's; after a refused id it goes from 1 to 0 and the object is freed.
        server->Release();
        return result;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

#ifndef ZENDCP_STANDIN_OMIT_EXPORT
ZENDCP_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_ZenDcp || failing(ZENDCP_STEP_CLASS_OBJECT)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new Factory();
    const HRESULT result = factory->QueryInterface(iid, out);
    // Same hand-over as in CreateInstance: the factory survives only if the query took a reference
    // for the caller.
    factory->Release();
    return result;
}
#endif

ZENDCP_EXPORT void ZenDcpStandIn_Reset(void) {
    // liveObjects is left out on purpose of the count: objects still held will decrement it later,
    // and zeroing it now would drive it negative.
    failedSteps = 0;
    registerCalls = 0;
    std::lock_guard<std::mutex> hold(stateLock);
    *version = ZENDCP_DEFAULT_VERSION;
    *deviceId = ZENDCP_DEFAULT_DEVICE_ID;
    registeredToken->clear();
}

ZENDCP_EXPORT void ZenDcpStandIn_FailStep(int32_t step, int fail) {
    // Keeps the shifts below within 32 bits; a step outside 1 to 31 is ignored.
    if (step <= 0 || step >= 32) return;
    if (fail)
        failedSteps |= 1u << step;
    else
        failedSteps &= ~(1u << step);
}

// Null is stored as empty text, so getVersion then answers an empty string;
// ZENDCP_STEP_VERSION_NULL is what makes it answer none.
ZENDCP_EXPORT void ZenDcpStandIn_SetVersion(const char* text) {
    std::lock_guard<std::mutex> hold(stateLock);
    *version = text ? text : "";
}

ZENDCP_EXPORT void ZenDcpStandIn_SetDeviceId(const char* text) {
    std::lock_guard<std::mutex> hold(stateLock);
    *deviceId = text ? text : "";
}

ZENDCP_EXPORT uint32_t ZenDcpStandIn_RegisteredToken(char* buf, uint32_t capacity) {
    std::lock_guard<std::mutex> hold(stateLock);
    if (buf && capacity > 0) {
        // A 24-character token with capacity 10 is cut to 9 characters and a NUL, while the answer
        // is still 24, so the caller can tell it was cut.
        const size_t n = std::min<size_t>(registeredToken->size(), capacity - 1);
        std::memcpy(buf, registeredToken->data(), n);
        buf[n] = '\0';
    }
    return static_cast<uint32_t>(registeredToken->size());
}

ZENDCP_EXPORT uint32_t ZenDcpStandIn_RegisterCalls(void) { return registerCalls.load(); }
ZENDCP_EXPORT int32_t ZenDcpStandIn_LiveObjects(void) { return liveObjects.load(); }
