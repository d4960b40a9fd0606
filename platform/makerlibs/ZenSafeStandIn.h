// Controls of our stand-in for the security library, for tests only: both stand-in libraries export
// them (each acts on its own state). Reach them with dlsym on a handle the test holds open, so the
// state outlives the signing code's own load and unload.
//
// What the stand-in does:
//  - ZenSafePath: QueryInterface(272) gives ISdkDirectory, which reports the library's own folder.
//  - ZenSafeProxy: QueryInterface(273) gives IErrorCode, QueryInterface(277) gives IUrlSignProxy.
//    signUrl narrows the 16-bit input to bytes (low 8 bits of each unit) and answers the lower-case
//    hexadecimal HMAC-SHA256 of those bytes, keyed by the exact bytes of the file ZENSAFE_KEY_FILE in
//    the proxy library's folder. There is no built-in key: without that file signing fails. The key
//    is kept between calls and read again once the file is known to have changed: a thread of the
//    library watches the folder (inotify) and signing asks the system nothing, so a change is seen
//    shortly after it is made, not necessarily by the very next call. Without a watch (or for a key
//    reached through a link) each call checks the file's inode, size and times instead. Once the file
//    is removed or emptied, signing fails. Unloading the library stops its thread.
//    initProxy returns 1; releaseProxy does nothing but count.
#pragma once

#include <cstdint>

#define ZENSAFE_KEY_FILE "ZenSafe.key"

// Failure codes getErrorCode reports.
enum : int32_t {
    ZENSAFE_ERR_NO_KEY = 3001,        // key file missing, unreadable or empty
    ZENSAFE_ERR_BAD_ARGUMENT = 3002,  // null pointer, or the buffer is too small for the signature
    ZENSAFE_ERR_DIGEST = 3003,        // the HMAC computation failed
};

extern "C" {
// Back to the documented behaviour, counters cleared.
void ZenSafeStandIn_Reset(void);
// QueryInterface fails for the id while refuse is non-zero.
void ZenSafeStandIn_RefuseInterface(uint32_t id, int refuse);
// ZenSafePath: the folder GetSDKDirectoryPath reports (UTF-8, may be relative); null for its own folder.
void ZenSafeStandIn_SetSdkDirectory(const char* folder);
// ZenSafePath: GetSDKDirectoryPath answers false while fail is non-zero.
void ZenSafeStandIn_FailSdkDirectory(int fail);
// ZenSafeProxy: while code is non-zero, signUrl fails and getErrorCode reports code (also on a
// thread that has not failed yet).
void ZenSafeStandIn_FailSign(int32_t code);
// ZenSafeProxy: calls made so far.
uint32_t ZenSafeStandIn_SignCalls(void);
uint32_t ZenSafeStandIn_InitCalls(void);
uint32_t ZenSafeStandIn_ReleaseCalls(void);
}
