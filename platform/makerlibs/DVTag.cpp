// Stand-in for the maker's device-tag library: one export answering a fixed, settable tag.
#include <atomic>
#include <mutex>
#include <string>

#include "DVTagStandIn.h"

#define DVTAG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex tagLock;
std::string tag = DVTAG_DEFAULT_TAG;  // guarded by tagLock; what getDVTAG hands out points into it
std::atomic<bool> answerNull{false};
std::atomic<uint32_t> calls{0};

}  // namespace

#ifndef DVTAG_STANDIN_OMIT_EXPORT
DVTAG_EXPORT const char* getDVTAG(void) {
    ++calls;
    if (answerNull.load()) return nullptr;
    std::lock_guard<std::mutex> hold(tagLock);
    return tag.c_str();
}
#endif

DVTAG_EXPORT void DVTagStandIn_Reset(void) {
    answerNull = false;
    calls = 0;
    std::lock_guard<std::mutex> hold(tagLock);
    tag = DVTAG_DEFAULT_TAG;
}

DVTAG_EXPORT void DVTagStandIn_SetTag(const char* text) {
    std::lock_guard<std::mutex> hold(tagLock);
    tag = text ? text : "";
}

DVTAG_EXPORT void DVTagStandIn_AnswerNull(int value) { answerNull = value != 0; }
DVTAG_EXPORT uint32_t DVTagStandIn_Calls(void) { return calls.load(); }
