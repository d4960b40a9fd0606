// System facts from settable tables; the program's own version comes from the build.
#include "WinSystemInfo.h"

#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

#include "WinModule.h"
#include "WinWindows.h"

#ifndef CORVO_VERSION_MAJOR
// Only CORVO_VERSION_MAJOR is tested, so a build that sets the version must define all four
// numbers; with none defined, the program's version is 0.0.0.0.
#define CORVO_VERSION_MAJOR 0
#define CORVO_VERSION_MINOR 0
#define CORVO_VERSION_PATCH 0
#define CORVO_VERSION_TWEAK 0
#endif

namespace {

// One process-wide set of answers behind one lock: the setters in plat::sysinfo write it and the
// Win32-style functions read it. The mutex is not recursive, so nothing that reads these facts may
// be called while it is held.
struct Facts {
    std::mutex mutex;
    std::map<std::wstring, plat::sysinfo::Version> versions;
    DWORD osMajor = 10;
    DWORD osMinor = 0;
    bool osFails = false;
    int width = 1920;
    int height = 1080;
};

Facts& facts() {
    static Facts* f = new Facts;  // never destroyed: may be read while the process exits
    return *f;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(const wchar_t* path, DWORD* handle) {
    if (handle) *handle = 0;
    if (!path || !plat::sysinfo::fileVersion(path)) return 0;
    return sizeof(VS_FIXEDFILEINFO);
}

// Fails without touching data when the buffer is too small or the file has no version; the size to
// pass comes from GetFileVersionInfoSizeW.
BOOL GetFileVersionInfoW(const wchar_t* path, DWORD, DWORD size, void* data) {
    if (!path || !data || size < sizeof(VS_FIXEDFILEINFO)) return 0;
    const auto v = plat::sysinfo::fileVersion(path);
    if (!v) return 0;
    VS_FIXEDFILEINFO info;
    info.dwFileVersionMS = static_cast<DWORD>((*v)[0]) << 16 | (*v)[1];
    info.dwFileVersionLS = static_cast<DWORD>((*v)[2]) << 16 | (*v)[3];
    info.dwProductVersionMS = info.dwFileVersionMS;
    info.dwProductVersionLS = info.dwFileVersionLS;
    std::memcpy(data, &info, sizeof info);
    return 1;
}

// The result points into the caller's own block, so it is valid only as long as data is.
BOOL VerQueryValueW(const void* data, const wchar_t* subBlock, void** buffer, UINT* length) {
    if (!data || !subBlock || !buffer || !length || std::wcscmp(subBlock, L"\\") != 0) return 0;
    *buffer = const_cast<void*>(data);
    *length = sizeof(VS_FIXEDFILEINFO);
    return 1;
}

BOOL GetVersionExW(OSVERSIONINFOW* info) {
    // The caller must fill in the size first: the struct's default of 0 is refused, and the struct
    // is then left as it was.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return 0;
    Facts& f = facts();
    std::lock_guard lock(f.mutex);
    if (f.osFails) return 0;
    info->dwMajorVersion = f.osMajor;
    info->dwMinorVersion = f.osMinor;
    info->dwBuildNumber = 0;
    info->dwPlatformId = 2;  // the NT family
    info->szCSDVersion[0] = L'\0';
    return 1;
}

int GetSystemMetrics(int index) {
    // Answered before the lock is taken, so a work-area lookup that asks for the screen size in
    // turn can't deadlock. A work area from 40 to 1080 gives a height of 1040.
    if (index == SM_CXFULLSCREEN || index == SM_CYFULLSCREEN) {
        RECT work;
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return 0;
        return index == SM_CXFULLSCREEN ? work.right - work.left : work.bottom - work.top;
    }
    Facts& f = facts();
    std::lock_guard lock(f.mutex);
    if (index == SM_CXSCREEN) return f.width;
    if (index == SM_CYSCREEN) return f.height;

    return 0;
}

namespace plat::sysinfo {

// A recorded version wins, even for the running program. Paths are compared as exact strings, so
// another letter case or separator is another file.
std::optional<Version> fileVersion(const std::wstring& path) {
    {
        Facts& f = facts();
        std::lock_guard lock(f.mutex);
        const auto it = f.versions.find(path);
        if (it != f.versions.end()) return it->second;
    }
    // The lock is already released here. The empty check keeps an empty path from matching an
    // empty module path.
    if (!path.empty() && path == modulePath())
        return Version{CORVO_VERSION_MAJOR, CORVO_VERSION_MINOR, CORVO_VERSION_PATCH, CORVO_VERSION_TWEAK};
    return std::nullopt;
}

void setFileVersion(const std::wstring& path, const Version& version) {
    Facts& f = facts();
    std::lock_guard lock(f.mutex);
    f.versions[path] = version;
}

void setOsVersion(DWORD major, DWORD minor) {
    Facts& f = facts();
    std::lock_guard lock(f.mutex);
    f.osMajor = major;
    f.osMinor = minor;
}

void failOsVersion(bool fail) {
    Facts& f = facts();
    std::lock_guard lock(f.mutex);
    f.osFails = fail;
}

void setScreenSize(int width, int height) {
    Facts& f = facts();
    std::lock_guard lock(f.mutex);
    f.width = width;
    f.height = height;
}

void reset() {
    Facts& f = facts();
    std::lock_guard lock(f.mutex);
    // These values repeat the initializers in Facts and must change together with them.
    f.versions.clear();
    f.osMajor = 10;
    f.osMinor = 0;
    f.osFails = false;
    f.width = 1920;
    f.height = 1080;
}

}  // namespace plat::sysinfo
