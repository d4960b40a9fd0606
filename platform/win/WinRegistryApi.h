// The registry calls of the Windows API (open, query, close) over the typed store of WinRegistry.h, with
// the two views a 32-bit program sees on a 64-bit system: KEY_WOW64_32KEY reads HKLM\Software through its
// "WOW6432Node" copy, KEY_WOW64_64KEY (and no view flag) the key as named.
//
// One value is answered from the machine itself: the 64-bit view's HKLM\Software\Microsoft\Cryptography
// "MachineGuid", when the store holds none, is an id of this application derived from /etc/machine-id (a
// keyed SHA-256, shaped as a GUID), so the raw machine id never leaves the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "WinBase.h"
#include "WinFiles.h"
#include "WinGdi.h"

struct RegKeyObject;
using HKEY = RegKeyObject*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;

inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;

constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_INVALID_HANDLE = 6;
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_MORE_DATA = 234;

// ERROR_SUCCESS with a handle to close, ERROR_FILE_NOT_FOUND when nothing lies at or below the key,
// ERROR_ACCESS_DENIED when the store denies it, ERROR_INVALID_HANDLE for an unknown parent. The parent is
// a root or a handle this call gave; asking for both views is ERROR_INVALID_PARAMETER.
LONG RegOpenKeyExW(HKEY parent, const wchar_t* subKey, DWORD options, REGSAM access, PHKEY result);
// Sizes are in bytes. A string (REG_SZ) comes as wide characters with their terminator. With a null
// buffer the size needed is answered; a buffer too small gives ERROR_MORE_DATA and that size.
LONG RegQueryValueExW(HKEY key, const wchar_t* valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD dataSize);
LONG RegCloseKey(HKEY key);

namespace plat::reg {

// The MachineGuid this application answers for the 64-bit view when the store holds none: nullopt when
// the machine-id file is missing or is not 32 hexadecimal digits.
std::optional<std::wstring> applicationMachineGuid();

// Test hooks: the machine id is read from this file instead (nullopt: there is none), until reset.
void setMachineIdFileForTests(std::optional<std::string> path);
void resetMachineIdFileForTests();

}  // namespace plat::reg
