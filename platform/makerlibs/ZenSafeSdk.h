// Binary interface of the maker's security library as the request signing binds it: the interface
// ids handed to QueryInterface and each interface's operations in their fixed slot order.
#pragma once

#include <cstdint>

// Text at this boundary is 16-bit. The objects belong to the library: callers never delete them,
// hence no virtual destructors (they would shift the slots).

enum : uint32_t {
    ZENSAFE_IID_SDK_DIRECTORY = 272,   // on ZenSafePath.dll
    ZENSAFE_IID_ERROR_CODE = 273,      // on ZenSafeProxy.dll
    ZENSAFE_IID_URL_SIGN_PROXY = 277,  // on ZenSafeProxy.dll
};

class ISdkDirectory {
public:
    // Writes the library's folder, NUL-terminated, into buf (capacity in units); false when unknown.
    virtual bool GetSDKDirectoryPath(char16_t* buf, int capacity) = 0;

protected:
    ~ISdkDirectory() = default;
};

class IUrlSignProxy {
public:
    virtual int32_t initProxy() = 0;
    virtual void releaseProxy() = 0;
    // buf holds the NUL-terminated text to sign on entry and the signature on success; *len is the
    // buffer's capacity in units on entry. Non-zero means success. Safe to call from several threads.
    virtual int signUrl(const char16_t* appKey, int mode, char16_t* buf, uint32_t* len) = 0;

protected:
    ~IUrlSignProxy() = default;
};

class IErrorCode {
public:
    // Code of the calling thread's last failure.
    virtual int32_t getErrorCode() = 0;

protected:
    ~IErrorCode() = default;
};

// Exported by both libraries. Fills *out with the interface of the id; non-zero on success.
extern "C" using ZenSafeQueryInterfaceFn = int(*)(uint32_t id, void** out);
