// State of one stand-in library: what a test told it, and how often it was called.
#include "ZenSafeStandInState.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "ZenSafeSdk.h"
#include "ZenSafeStandIn.h"

namespace zensafe_standin {

namespace {

// Tests write this state through the exported functions at the end of the file, and the library's
// own code reads it through the small functions of the namespace. Flags, the failure code and
// counters are atomics, so calling threads need no lock. The folder override is a string and goes
// through a mutex instead.
std::atomic<bool> refuseDirectory{false};
std::atomic<bool> refuseErrorCode{false};
std::atomic<bool> refuseSignProxy{false};
std::atomic<bool> directoryFails{false};
std::atomic<int32_t> signFailure{0};
std::atomic<uint32_t> signCalls{0};
std::atomic<uint32_t> initCalls{0};
std::atomic<uint32_t> releaseCalls{0};

std::mutex directoryLock;
std::optional<std::string> directory;

// Gives null for an id without a flag, which both callers must check: 272 yields refuseDirectory,
// while 274 yields null and so is never refused.
std::atomic<bool>* refusalFlag(uint32_t id) {
    switch (id) {
        case ZENSAFE_IID_SDK_DIRECTORY:
            return &refuseDirectory;
        case ZENSAFE_IID_ERROR_CODE:
            return &refuseErrorCode;
        case ZENSAFE_IID_URL_SIGN_PROXY:
            return &refuseSignProxy;
        default:
            return nullptr;
    }
}

}  // namespace

bool interfaceRefused(uint32_t id) {
    std::atomic<bool>* flag = refusalFlag(id);
    return flag && flag->load();
}

// The copy is made under the lock, so a later change by the test cannot touch the caller's string.
std::optional<std::string> sdkDirectoryOverride() {
    std::lock_guard<std::mutex> hold(directoryLock);
    return directory;
}

bool sdkDirectoryFails() { return directoryFails.load(); }
int32_t forcedSignFailure() { return signFailure.load(); }
void countSign() { ++signCalls; }
void countInit() { ++initCalls; }
void countRelease() { ++releaseCalls; }

std::string ownFolder() {
    // A loaded library does not move: its folder is looked up once. It is kept in storage with nothing
    // to destroy, since signing threads may ask for it while the process ends.
    static char folder[PATH_MAX];
    static std::once_flag found;
    // Runs once even when the lookup fails: the early returns count as done, and the
    // zero-initialised buffer then reads as an empty string.
    std::call_once(found, [] {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&ownFolder), &info) || !info.dli_fname) return;
        std::error_code ec;
        // The loader may report a relative name, which is resolved against the working directory
        // of this first call.
        std::filesystem::path path = std::filesystem::absolute(info.dli_fname, ec);
        if (ec) return;
        const std::string text = path.parent_path().string();
        // The strict comparison leaves room for the NUL: with a 4096-byte buffer, 4095 characters
        // still fit.
        if (text.size() < sizeof folder) std::memcpy(folder, text.c_str(), text.size() + 1);
    });
    return folder;
}

}  // namespace zensafe_standin

using namespace zensafe_standin;

ZENSAFE_EXPORT void ZenSafeStandIn_Reset(void) {
    refuseDirectory = false;
    refuseErrorCode = false;
    refuseSignProxy = false;
    directoryFails = false;
    signFailure = 0;
    signCalls = 0;
    initCalls = 0;
    releaseCalls = 0;
    // Only the string needs the lock; the stores above are separate steps, not one atomic reset.
    std::lock_guard<std::mutex> hold(directoryLock);
    directory.reset();
}

ZENSAFE_EXPORT void ZenSafeStandIn_RefuseInterface(uint32_t id, int refuse) {
    if (std::atomic<bool>* flag = refusalFlag(id)) *flag = refuse != 0;
}

ZENSAFE_EXPORT void ZenSafeStandIn_SetSdkDirectory(const char* folder) {
    std::lock_guard<std::mutex> hold(directoryLock);
    // An empty string still counts as an override; only null clears it.
    if (folder)
        directory = std::string(folder);
    else
        directory.reset();
}

ZENSAFE_EXPORT void ZenSafeStandIn_FailSdkDirectory(int fail) { directoryFails = fail != 0; }
ZENSAFE_EXPORT void ZenSafeStandIn_FailSign(int32_t code) { signFailure = code; }
ZENSAFE_EXPORT uint32_t ZenSafeStandIn_SignCalls(void) { return signCalls.load(); }
ZENSAFE_EXPORT uint32_t ZenSafeStandIn_InitCalls(void) { return initCalls.load(); }
ZENSAFE_EXPORT uint32_t ZenSafeStandIn_ReleaseCalls(void) { return releaseCalls.load(); }
