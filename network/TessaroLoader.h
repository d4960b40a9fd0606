// One query of the user-agent token library: load, start, ask, free the buffer, stop, unload.
#pragma once

#include <cstdint>
#include <string>

#include "WinLibrary.h"

// Used on the stack for one query; going out of scope unloads (stopping the library when started).
struct TessaroLoader {
    using GetUAFn = int (*)(unsigned char** buffer, uint32_t* length);
    using FreeUABuffFn = void (*)(unsigned char* buffer);

    TessaroLoader() = default;
    ~TessaroLoader() { unload(); }
    TessaroLoader(const TessaroLoader&) = delete;
    TessaroLoader& operator=(const TessaroLoader&) = delete;

    // No module, nothing started.
    void reset();
    // True once the library is loaded with all three entry points it needs and has started. A missing
    // entry point fails before the library is started, so a library is never left started unstopped.
    bool load();
    // The token's bytes, exactly as many as the library says (its buffer is not NUL-terminated). False
    // when not started or when the library says it failed; a buffer it handed out is freed either way.
    bool getUA(std::string& out);
    // Stops the library when started and unloads it.
    void unload();

    HMODULE module = nullptr;
    GetUAFn getUAFn = nullptr;
    FreeUABuffFn freeUABuffFn = nullptr;
    bool started = false;
};
