// Controls of our stand-in for the device-tag library (libDVTAG.so), for tests only. Reach them with
// dlsym on a handle the test holds open.
//
// What the stand-in does: getDVTAG() answers DVTAG_DEFAULT_TAG, a NUL-terminated text that stays valid
// until the tag is set again or the library is unloaded.
#pragma once

#include <cstdint>

// Holds characters the gateway's header encoding must escape ("+", "/", "=").
#define DVTAG_DEFAULT_TAG "DvTag0001+Stand/In="

extern "C" {
// Back to the documented tag, answering it, the call count cleared.
void DVTagStandIn_Reset(void);
// What getDVTAG answers from now on (copied).
void DVTagStandIn_SetTag(const char* tag);
// getDVTAG answers a null pointer while answerNull is non-zero.
void DVTagStandIn_AnswerNull(int answerNull);
uint32_t DVTagStandIn_Calls(void);
}
