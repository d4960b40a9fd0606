// The little of COM that binding an in-process server by hand needs: class and interface ids, the
// IUnknown and IClassFactory tables in their slot order, BSTR strings, and the task allocator the shell
// hands its answers out of. COM initialisation itself (CoInitialize, CoUninitialize) is the counter in
// WinCoreAudio.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "WinBase.h"
#include "WinCoreAudio.h"

using CLSID = GUID;
using IID = GUID;
using REFCLSID = const CLSID&;
using REFIID = const IID&;
using ULONG = unsigned long;
using OLECHAR = wchar_t;
// A length-prefixed wide string: SysAllocString makes it, SysFreeString frees it, whichever module
// made it (both sides allocate through the C run-time's malloc).
using BSTR = OLECHAR*;

constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

// The id {d1-d2-d3-d4[0]d4[1]-d4[2..7]} in its in-memory form: the three leading fields little-endian,
// the last eight bytes as written.
constexpr GUID makeGuid(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
    return GUID{static_cast<uint8_t>(d1),
                static_cast<uint8_t>(d1 >> 8),
                static_cast<uint8_t>(d1 >> 16),
                static_cast<uint8_t>(d1 >> 24),
                static_cast<uint8_t>(d2),
                static_cast<uint8_t>(d2 >> 8),
                static_cast<uint8_t>(d3),
                static_cast<uint8_t>(d3 >> 8),
                d4[0],
                d4[1],
                d4[2],
                d4[3],
                d4[4],
                d4[5],
                d4[6],
                d4[7]};
}

inline constexpr IID IID_IUnknown = makeGuid(0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
inline constexpr IID IID_IClassFactory = makeGuid(0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});

// The objects belong to their server and are freed by Release: callers never delete them, hence no
// virtual destructors (they would shift the slots).
class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The export an in-process server offers in place of registry registration.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);

// A copy of the NUL-terminated text; null for a null text or when memory runs out.
BSTR SysAllocString(const OLECHAR* text);
// A copy of exactly length characters (which may include NULs), terminated.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);  // null does nothing
UINT SysStringLen(BSTR text);   // characters, without the terminator; 0 for null

// The task allocator: memory the shell hands out (a known folder's path, a chosen folder) is the caller's
// to free with CoTaskMemFree, whichever module made it (both go through the C run-time's malloc).
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* memory);  // null does nothing
