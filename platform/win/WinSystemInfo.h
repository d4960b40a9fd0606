// Machine and program facts the client reports: file version resources, the Windows version and the
// screen size. Linux has none of these, so each is a settable table with the program's own version real.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "WinBase.h"

struct VS_FIXEDFILEINFO {
    DWORD dwSignature = 0xFEEF04BD;
    DWORD dwStrucVersion = 0x00010000;
    DWORD dwFileVersionMS = 0;  // major << 16 | minor
    DWORD dwFileVersionLS = 0;  // build << 16 | revision
    DWORD dwProductVersionMS = 0;
    DWORD dwProductVersionLS = 0;
};

// Size of the version block of the file, 0 when it has none.
DWORD GetFileVersionInfoSizeW(const wchar_t* path, DWORD* handle);
BOOL GetFileVersionInfoW(const wchar_t* path, DWORD handle, DWORD size, void* data);
// Only the root block "\\" is known: it yields the VS_FIXEDFILEINFO inside data.
BOOL VerQueryValueW(const void* data, const wchar_t* subBlock, void** buffer, UINT* length);

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize = 0;  // must be sizeof(OSVERSIONINFOW)
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
    wchar_t szCSDVersion[128] = {};
};

BOOL GetVersionExW(OSVERSIONINFOW* info);

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
// The primary monitor's work area.
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
int GetSystemMetrics(int index);

namespace plat::sysinfo {

using Version = std::array<uint16_t, 4>;

// The version a file carries: the running program carries the project's version; other files only what
// a test recorded.
std::optional<Version> fileVersion(const std::wstring& path);

// Test hooks.
void setFileVersion(const std::wstring& path, const Version& version);
void setOsVersion(DWORD major, DWORD minor);  // default 10.0
void failOsVersion(bool fail);
void setScreenSize(int width, int height);  // default 1920 x 1080
// Back to the defaults, no recorded file versions.
void reset();

}  // namespace plat::sysinfo
