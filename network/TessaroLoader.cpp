// The user-agent token query: loading the library, asking it and unloading it.
#include "TessaroLoader.h"

namespace {

using StartFn = int (*)();
using StopFn = void (*)();

}  // namespace

// Only forgets the handles and frees nothing; unload releases the library before calling it.
void TessaroLoader::reset() {
    module = nullptr;
    getUAFn = nullptr;
    freeUABuffFn = nullptr;
    started = false;
}

bool TessaroLoader::load() {
    if (started) return true;
    // Releases a module left by an earlier load that failed after the library was mapped.
    unload();
    module = LoadLibraryExW(L"tessaro.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return false;
    auto start = reinterpret_cast<StartFn>(GetProcAddress(module, "StartTessaro"));
    getUAFn = reinterpret_cast<GetUAFn>(GetProcAddress(module, "GetUA"));
    freeUABuffFn = reinterpret_cast<FreeUABuffFn>(GetProcAddress(module, "FreeUABuff"));
    // On failure the module stays mapped with started false, so the later unload frees it without
    // calling the stop function.
    if (!start || !getUAFn || !freeUABuffFn || start() == 0) return false;
    started = true;
    return true;
}

bool TessaroLoader::getUA(std::string& out) {
    if (!started || !getUAFn) return false;
    unsigned char* buffer = nullptr;
    uint32_t length = 0;
    const int ok = getUAFn(&buffer, &length);
    if (ok != 0 && buffer) out.assign(reinterpret_cast<const char*>(buffer), length);
    // The buffer belongs to the library, so its own function must free it, after the bytes have
    // been copied.
    if (buffer && freeUABuffFn) freeUABuffFn(buffer);
    return ok != 0;
}

void TessaroLoader::unload() {
    if (module) {
        // Stopping has to come before FreeLibrary, which may unmap the function's code.
        if (started) {
            if (auto stop = reinterpret_cast<StopFn>(GetProcAddress(module, "StopTessaro"))) stop();
        }
        FreeLibrary(module);
    }
    // Makes a repeated unload harmless, such as the destructor's after an explicit one.
    reset();
}
