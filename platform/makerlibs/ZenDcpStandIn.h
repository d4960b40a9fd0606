// Controls of our stand-in for the device-identity server (libZenDcp_1.0.0.10.so), for tests only.
// Reach them with dlsym on a handle the test holds open, so the state outlives the client's own load.
//
// What the stand-in does:
//  - DllGetClassObject(CLSID_ZenDcp, IID_IClassFactory) gives a class factory; other ids fail with
//    CLASS_E_CLASSNOTAVAILABLE. CreateInstance(no outer object, IID_IZenDcp) gives an IZenDcp.
//  - getVersion answers ZENDCP_DEFAULT_VERSION.
//  - registerApp accepts exactly a 24-character token of 8 decimal digits followed by 16 upper-case
//    hexadecimal digits, and records it; anything else fails with E_INVALIDARG.
//  - getDeviceId answers ZENDCP_DEFAULT_DEVICE_ID, and only on an object that accepted a token
//    (otherwise E_FAIL).
// The library has no other state; every object is freed by its last Release.
#pragma once

#include <cstdint>

#define ZENDCP_DEFAULT_VERSION "2.0.0.1"
#define ZENDCP_DEFAULT_DEVICE_ID "ZDCP-7D41C2A0-STANDIN-0001"

// Steps a test can make fail.
enum : int32_t {
    ZENDCP_STEP_CLASS_OBJECT = 1,     // DllGetClassObject answers CLASS_E_CLASSNOTAVAILABLE
    ZENDCP_STEP_CREATE_INSTANCE = 2,  // CreateInstance answers E_NOINTERFACE
    ZENDCP_STEP_GET_VERSION = 3,      // getVersion answers E_FAIL
    ZENDCP_STEP_REGISTER = 4,         // registerApp answers E_FAIL (nothing recorded)
    ZENDCP_STEP_GET_DEVICE_ID = 5,    // getDeviceId answers E_FAIL
    ZENDCP_STEP_VERSION_NULL = 6,     // getVersion succeeds without a string
    ZENDCP_STEP_DEVICE_ID_NULL = 7,   // getDeviceId succeeds without a string
};

extern "C" {
// Back to the documented behaviour, counters and the recorded token cleared.
void ZenDcpStandIn_Reset(void);
// The step fails while fail is non-zero.
void ZenDcpStandIn_FailStep(int32_t step, int fail);
// What getVersion and getDeviceId answer from now on (UTF-8, turned into wide text).
void ZenDcpStandIn_SetVersion(const char* version);
void ZenDcpStandIn_SetDeviceId(const char* deviceId);
// The last token registerApp accepted, UTF-8, NUL-terminated into buf; its length, 0 when none.
uint32_t ZenDcpStandIn_RegisteredToken(char* buf, uint32_t capacity);
// registerApp calls so far (accepted or not), and objects handed out and not yet released.
uint32_t ZenDcpStandIn_RegisterCalls(void);
int32_t ZenDcpStandIn_LiveObjects(void);
}
