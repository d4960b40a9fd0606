// Stand-in for the maker's device-tag library: one export answering a fixed, settable tag.
#include <atomic>
#include <mutex>
#include <string>

#include "DVTagStandIn.h"
#include "StandInLasting.h"

#define DVTAG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Reached from the program's request threads, which may still run while the process ends: the tag is
// never destroyed, and its memory goes in the unload hook.
std::mutex tagLock;
makerlibs::Lasting<std::string> tag{DVTAG_DEFAULT_TAG};  // guarded by tagLock
std::atomic<bool> answerNull{false};
std::atomic<uint32_t> calls{0};

}  // namespace

#ifndef DVTAG_STANDIN_OMIT_EXPORT
DVTAG_EXPORT const char* getDVTAG(void) {
    ++calls;
    if (answerNull.load()) return nullptr;
    std::lock_guard<std::mutex> hold(tagLock);
    // The default tag is handed out from the library's constant text, which no unloading frees while a
    // caller copies it.
    if (*tag == DVTAG_DEFAULT_TAG) return DVTAG_DEFAULT_TAG;
    return tag->c_str();
}
#endif

// Runs when the library is unloaded and, in a process that keeps it to the end, after the exit handlers.
__attribute__((destructor)) static void releaseOnUnload() {
    std::lock_guard<std::mutex> hold(tagLock);
    std::string().swap(*tag);
}

DVTAG_EXPORT void DVTagStandIn_Reset(void) {
    answerNull = false;
    calls = 0;
    std::lock_guard<std::mutex> hold(tagLock);
    *tag = DVTAG_DEFAULT_TAG;
}

DVTAG_EXPORT void DVTagStandIn_SetTag(const char* text) {
    std::lock_guard<std::mutex> hold(tagLock);
    *tag = text ? text : "";
}

DVTAG_EXPORT void DVTagStandIn_AnswerNull(int value) { answerNull = value != 0; }
DVTAG_EXPORT uint32_t DVTagStandIn_Calls(void) { return calls.load(); }
