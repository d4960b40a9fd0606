// Special folders from the XDG variables; read on every call so that a changed environment counts.
#include "WinFolders.h"

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "WinUtf.h"

namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

std::map<int, std::wstring>& overrides() {
    // Never destroyed: worker threads ask for folders while the process ends.
    static auto* o = new std::map<int, std::wstring>;
    return *o;
}

std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG says relative values are invalid and must be ignored.
bool usable(const std::string& dir) { return !dir.empty() && dir.front() == '/'; }

std::string fromHome(const char* rest) {
    const std::string home = envOrEmpty("HOME");
    return usable(home) ? home + rest : std::string();
}

std::string stripTrailingSeparators(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::optional<std::wstring> folderFor(int csidl) {
    {
        std::lock_guard lock(overrideMutex());
        const auto it = overrides().find(csidl);
        if (it != overrides().end()) return it->second;
    }
    std::string dir;
    if (csidl == CSIDL_APPDATA) {
        dir = envOrEmpty("XDG_DATA_HOME");
        if (!usable(dir)) dir = fromHome("/.local/share");
    } else if (csidl == CSIDL_MYMUSIC) {
        dir = envOrEmpty("XDG_MUSIC_DIR");
        if (!usable(dir)) dir = fromHome("/Music");
    } else {
        return std::nullopt;
    }
    return plat::utf8ToWide(stripTrailingSeparators(dir));
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, wchar_t* path) {
    if (!path) return E_FAIL;
    path[0] = L'\0';
    const auto folder = folderFor(csidl & ~CSIDL_FLAG_CREATE);
    if (!folder || folder->empty() || folder->size() >= MAX_PATH) return E_FAIL;
    if (csidl & CSIDL_FLAG_CREATE) {
        std::error_code ec;
        std::filesystem::create_directories(plat::wideToUtf8(*folder), ec);
        if (ec) return E_FAIL;
    }
    std::wmemcpy(path, folder->c_str(), folder->size() + 1);
    return S_OK;
}

namespace plat::folders {

void setOverride(int csidl, const std::wstring& folder) {
    std::lock_guard lock(overrideMutex());
    overrides()[csidl & ~CSIDL_FLAG_CREATE] = folder;
}

void reset() {
    std::lock_guard lock(overrideMutex());
    overrides().clear();
}

}  // namespace plat::folders
