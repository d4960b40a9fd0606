// Stand-in for the maker's user-agent token library: start, query, free and stop, with counters so that
// tests can see every buffer handed out come back.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "StandInLasting.h"
#include "TessaroStandIn.h"

#define TESSARO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reached from the program's request threads, which may still run while the process ends: the token
// is never destroyed, and its memory goes in the unload hook.
std::mutex tokenLock;
makerlibs::Lasting<std::string> token{TESSARO_DEFAULT_TOKEN};  // guarded by tokenLock
std::atomic<int> startResult{1};
std::atomic<int32_t> getUAMode{TESSARO_GETUA_OK};
std::atomic<uint32_t> starts{0};
std::atomic<uint32_t> stops{0};
std::atomic<uint32_t> handedOut{0};
std::atomic<uint32_t> freed{0};

}  // namespace

// Runs when the library is unloaded and, in a process that keeps it to the end, after the exit handlers.
__attribute__((destructor)) static void releaseOnUnload() {
    std::lock_guard<std::mutex> hold(tokenLock);
    std::string().swap(*token);
}

#ifndef TESSARO_STANDIN_OMIT_START
TESSARO_EXPORT int StartTessaro(void) {
    const int result = startResult.load();
    if (result != 0) ++starts;
    return result;
}
#endif

#ifndef TESSARO_STANDIN_OMIT_GETUA
TESSARO_EXPORT int GetUA(unsigned char** buf, uint32_t* len) {
    if (!buf || !len) return 0;
    const int32_t mode = getUAMode.load();
    if (mode == TESSARO_GETUA_FAIL) return 0;
    std::lock_guard<std::mutex> hold(tokenLock);
    // Exactly the token's bytes, so a reader that looks for a terminator reads past the end.
    auto* out = static_cast<unsigned char*>(std::malloc(token->empty() ? 1 : token->size()));
    if (!out) return 0;
    std::memcpy(out, token->data(), token->size());
    *buf = out;
    *len = static_cast<uint32_t>(token->size());
    ++handedOut;
    return mode == TESSARO_GETUA_FAIL_WITH_BUFFER ? 0 : 1;
}
#endif

#ifndef TESSARO_STANDIN_OMIT_FREE
TESSARO_EXPORT void FreeUABuff(unsigned char* buf) {
    if (!buf) return;
    std::free(buf);
    ++freed;
}
#endif

#ifndef TESSARO_STANDIN_OMIT_STOP
TESSARO_EXPORT void StopTessaro(void) { ++stops; }
#endif

TESSARO_EXPORT void TessaroStandIn_Reset(void) {
    startResult = 1;
    getUAMode = TESSARO_GETUA_OK;
    starts = 0;
    stops = 0;
    handedOut = 0;
    freed = 0;
    std::lock_guard<std::mutex> hold(tokenLock);
    *token = TESSARO_DEFAULT_TOKEN;
}

TESSARO_EXPORT void TessaroStandIn_SetStartResult(int result) { startResult = result; }
TESSARO_EXPORT void TessaroStandIn_SetGetUAMode(int32_t mode) { getUAMode = mode; }

TESSARO_EXPORT void TessaroStandIn_SetToken(const unsigned char* bytes, uint32_t length) {
    std::lock_guard<std::mutex> hold(tokenLock);
    token->assign(reinterpret_cast<const char*>(bytes), bytes ? length : 0);
}

TESSARO_EXPORT uint32_t TessaroStandIn_Starts(void) { return starts.load(); }
TESSARO_EXPORT uint32_t TessaroStandIn_Stops(void) { return stops.load(); }
TESSARO_EXPORT uint32_t TessaroStandIn_BuffersHandedOut(void) { return handedOut.load(); }
TESSARO_EXPORT uint32_t TessaroStandIn_BuffersFreed(void) { return freed.load(); }
