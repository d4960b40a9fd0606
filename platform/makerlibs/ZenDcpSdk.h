// Binary interface of the maker's device-identity server as the device-identity store binds it: the
// class and interface ids handed to DllGetClassObject and CreateInstance, and the interface's table.
#pragma once

#include "WinCom.h"

// {FEE3C8C5-9BEA-4079-AB36-63ECABFC7392}
inline constexpr CLSID CLSID_ZenDcp =
    makeGuid(0xFEE3C8C5, 0x9BEA, 0x4079, {0xAB, 0x36, 0x63, 0xEC, 0xAB, 0xFC, 0x73, 0x92});
// {275F0E9A-868E-490E-A50B-C7A9493F17B1}
inline constexpr IID IID_IZenDcp =
    makeGuid(0x275F0E9A, 0x868E, 0x490E, {0xA5, 0x0B, 0xC7, 0xA9, 0x49, 0x3F, 0x17, 0xB1});

// Slots counted from 1 with IUnknown's three first. The client calls only slots 8 to 10; slots 4 to 7
// exist so that those three sit where the server has them.
class IZenDcp : public IUnknown {
public:
    virtual HRESULT reserved4() = 0;
    virtual HRESULT reserved5() = 0;
    virtual HRESULT reserved6() = 0;
    virtual HRESULT reserved7() = 0;
    // Slot 8: the device identity, once the caller is registered. The caller frees *out (SysFreeString).
    virtual HRESULT getDeviceId(BSTR* out) = 0;
    // Slot 9: the server's version, "a.b.c.d". The caller frees *out.
    virtual HRESULT getVersion(BSTR* out) = 0;
    // Slot 10: registers the caller with its application token; the server keeps the token.
    virtual HRESULT registerApp(BSTR appToken) = 0;

protected:
    ~IZenDcp() = default;
};
