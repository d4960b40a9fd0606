// Special folders from the XDG variables; read on every call so that a changed environment counts.
#include "WinFolders.h"

#include <cstdlib>
#include <cwchar>
#include <map>
#include <mutex>
#include <optional>

#include "WinUtf.h"

namespace {

// Guards overrides(): folderFor, setOverride and reset each hold it while they touch the map. As a
// local static it is built on first use.
std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

std::map<int, std::wstring>& overrides() {
    // Never destroyed: worker threads ask for folders while the process ends.
    static auto* o = new std::map<int, std::wstring>;
    return *o;
}

// Unset and empty variables look the same to callers.
std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG says relative values are invalid and must be ignored.
bool usable(const std::string& dir) { return !dir.empty() && dir.front() == '/'; }

// Empty when HOME is unset or relative, which SHGetKnownFolderPath finally reports as E_FAIL.
std::string fromHome(const char* rest) {
    const std::string home = envOrEmpty("HOME");
    return usable(home) ? home + rest : std::string();
}

// The size test keeps the root: "/data//" becomes "/data", while "/" stays and an empty string
// passes through.
std::string stripTrailingSeparators(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Gives nullopt for a number it does not know, and an empty string for a known folder without a
// usable location.
std::optional<std::wstring> folderFor(int csidl) {
    {
        // The lock covers only the map lookup; an override is copied out before it is released,
        // and is returned without trimming.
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

int csidlOf(REFKNOWNFOLDERID id) {
    if (id == FOLDERID_RoamingAppData) return CSIDL_APPDATA;
    if (id == FOLDERID_Music) return CSIDL_MYMUSIC;
    // No branch of folderFor handles -1, so an unknown id ends as nullopt.
    return -1;
}

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD, HANDLE, wchar_t** path) {
    if (!path) return E_FAIL;
    *path = nullptr;
    const auto folder = folderFor(csidlOf(id));
    if (!folder || folder->empty()) return E_FAIL;
    // Room for the terminator, counted in wide characters: a path of 5 characters takes 6 *
    // sizeof(wchar_t) bytes.
    auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((folder->size() + 1) * sizeof(wchar_t)));
    if (!copy) return E_OUTOFMEMORY;
    std::wmemcpy(copy, folder->c_str(), folder->size() + 1);
    *path = copy;
    return S_OK;
}

namespace plat {

std::wstring knownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    std::wstring folder;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK && path) folder = path;
    // The text is already copied into folder by now; after a failure path is still null.
    CoTaskMemFree(path);
    return folder;
}

namespace folders {

void setOverride(int csidl, const std::wstring& folder) {
    std::lock_guard lock(overrideMutex());
    // A second override for the same number replaces the first.
    overrides()[csidl] = folder;
}

void reset() {
    std::lock_guard lock(overrideMutex());
    overrides().clear();
}

}  // namespace folders
}  // namespace plat
