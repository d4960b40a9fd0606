// System facts with process-wide caches; each cache has its own lock so that two first callers on
// different threads fill it once.
#include "SystemFacts.h"

#include <cstdio>
#include <mutex>
#include <sstream>
#include <vector>

#include "WinRegistry.h"
#include "WinSystemInfo.h"

namespace {

// Answers questions about the machine from the system and the registry and keeps the answers in
// one shared block. A cached getter takes the lock of its own fact, fills the value if it is still
// unset and returns a copy. There is no separate "filled" flag: an empty string or a zero marks a
// fact as not yet read, so an answer that really is empty or zero is asked for again on the next
// call. The reset takes the four locks one after another, so a reader running meanwhile can find
// some facts forgotten and others still kept.
struct Caches {
    std::mutex osMutex;
    std::string osName;
    std::mutex partnerMutex;
    std::wstring partnerId;
    std::mutex screenMutex;
    int32_t width = 0;
    int32_t height = 0;
    std::mutex dpiMutex;
    int32_t dpi = 0;
};

Caches& caches() {
    static Caches* c = new Caches;  // never destroyed: may be read while the process exits
    return *c;
}

// Null and "Unknown System" differ for the caller: an unlisted minor of a listed major (6.3, say)
// gives a text that getOSName keeps, while null leaves its cache empty.
const char* osNameFor(DWORD major, DWORD minor) {
    switch (major) {
        case 5:
            return minor == 0 ? "2000" : minor == 1 ? "XP" : minor == 2 ? "2003" : "Unknown System";
        case 6:
            return minor == 0 ? "Vista" : minor == 1 ? "7" : minor == 2 ? "8" : "Unknown System";
        case 10:
            return "10";
        default:
            return nullptr;
    }
}

}  // namespace

std::wstring getFileVersion(const std::wstring& path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), handle, size, data.data())) return {};
    void* block = nullptr;
    UINT length = 0;
    // The block points into data rather than to a copy, so data has to outlive every use of info.
    if (!VerQueryValueW(data.data(), L"\\", &block, &length) || length < sizeof(VS_FIXEDFILEINFO)) return {};
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(block);
    wchar_t text[64] = {};
    // Each 32-bit half packs two 16-bit numbers. With dwFileVersionMS 0x00020005 and
    // dwFileVersionLS 0x00070001 the text is "2.5.7"; the low word of the second half, 1 here, is
    // left out.
    std::swprintf(text, 64, L"%d.%d.%d", static_cast<int>(info->dwFileVersionMS >> 16),
                  static_cast<int>(info->dwFileVersionMS & 0xFFFF),
                  static_cast<int>(info->dwFileVersionLS >> 16));
    return text;
}

std::string getOSName() {
    Caches& c = caches();
    std::lock_guard lock(c.osMutex);
    if (!c.osName.empty()) return c.osName;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    if (!GetVersionExW(&info)) return "Unknown System";
    if (const char* name = osNameFor(info.dwMajorVersion, info.dwMinorVersion)) c.osName = name;
    return c.osName;
}

std::wstring getPartnerId() {
    Caches& c = caches();
    std::lock_guard lock(c.partnerMutex);
    if (!c.partnerId.empty()) return c.partnerId;
    // Set before the registry is asked, so a missing value leaves this default in the cache and
    // later calls do not look again.
    c.partnerId = L"701287";
    const auto value = plat::reg::readString(
        plat::reg::Root::LocalMachine,
        L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvo", L"Partner");
    // A recorded empty value empties the cache, so the next call reads the registry again.
    if (value) c.partnerId = *value;
    return c.partnerId;
}

std::string getScreenResolution() {
    Caches& c = caches();
    std::lock_guard lock(c.screenMutex);
    if (c.width == 0 && c.height == 0) {
        c.width = GetSystemMetrics(SM_CXSCREEN);
        c.height = GetSystemMetrics(SM_CYSCREEN);
    }
    std::ostringstream out;
    out << c.width << "*" << c.height;
    return out.str();
}

std::string getScreenDpi() {
    Caches& c = caches();
    std::lock_guard lock(c.dpiMutex);
    if (c.dpi == 0) {
        // Not zero, because zero means "not read yet": with 1 stored, a missing registry value is
        // looked up once and not on every call.
        c.dpi = 1;
        if (const auto v =
                plat::reg::readDword(plat::reg::Root::CurrentUser, L"Control Panel\\Desktop", L"LogPixels"))
            c.dpi = static_cast<int32_t>(*v);
    }
    return std::to_string(c.dpi);
}

void resetSystemFactCaches() {
    Caches& c = caches();
    {
        std::lock_guard lock(c.osMutex);
        c.osName.clear();
    }
    {
        std::lock_guard lock(c.partnerMutex);
        c.partnerId.clear();
    }
    {
        std::lock_guard lock(c.screenMutex);
        c.width = c.height = 0;
    }
    {
        std::lock_guard lock(c.dpiMutex);
        c.dpi = 0;
    }
}
