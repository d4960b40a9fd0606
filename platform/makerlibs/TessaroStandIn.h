// Controls of our stand-in for the user-agent token library (libtessaro.so), for tests only. Reach them
// with dlsym on a handle the test holds open, so the state outlives the client's load and unload per
// query.
//
// What the stand-in does (C calling convention, as the client binds it):
//  - int StartTessaro(void): 1.
//  - int GetUA(unsigned char** buf, uint32_t* len): hands out a fresh buffer of exactly the token's
//    bytes (TESSARO_DEFAULT_TOKEN, without its terminator: the buffer is not NUL-terminated) and its
//    length; 1. Null arguments fail with 0.
//  - void FreeUABuff(unsigned char* buf): frees a buffer GetUA handed out.
//  - void StopTessaro(void): counts.
#pragma once

#include <cstdint>

#define TESSARO_DEFAULT_TOKEN "TSR1.ua.9f2c61d0e8b3.standin"

// How GetUA misbehaves.
enum : int32_t {
    TESSARO_GETUA_OK = 0,
    TESSARO_GETUA_FAIL = 1,              // answers 0 and hands out no buffer
    TESSARO_GETUA_FAIL_WITH_BUFFER = 2,  // answers 0 but hands out a buffer the caller must free
};

extern "C" {
// Back to the documented behaviour, counters cleared.
void TessaroStandIn_Reset(void);
// What StartTessaro answers from now on.
void TessaroStandIn_SetStartResult(int result);
void TessaroStandIn_SetGetUAMode(int32_t mode);
// The token bytes from now on (exactly length bytes, NULs allowed).
void TessaroStandIn_SetToken(const unsigned char* bytes, uint32_t length);
// StartTessaro calls that answered success, StopTessaro calls.
uint32_t TessaroStandIn_Starts(void);
uint32_t TessaroStandIn_Stops(void);
uint32_t TessaroStandIn_BuffersHandedOut(void);
uint32_t TessaroStandIn_BuffersFreed(void);
}
