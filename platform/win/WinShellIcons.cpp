// Registered window messages, icons from files, and the tray icon table with its host.
#include "WinShellIcons.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "WinMessages.h"
#include "WinModule.h"

// Keeps the process-wide tables behind the shell's icon calls: message numbers by name, tray icons
// by window and id, and icon files by window. An icon handle is a small heap object holding a file
// path; no image is decoded here. One mutex guards the tables, the host pointer and the icon
// folder, and it is released before a host is called or a click is posted. Tray changes go into
// the table first and then reach the host as a copy.
struct IconObject {
    std::wstring file;
};

namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

std::map<std::wstring, UINT>& registered() {
    static std::map<std::wstring, UINT> names;
    return names;
}

std::vector<plat::tray::Icon>& table() {
    static std::vector<plat::tray::Icon> icons;
    return icons;
}

plat::tray::Host* g_host = nullptr;

// The error_code form makes a missing or unreadable path give null instead of throwing. The object
// returned lives until DestroyIcon deletes it.
HICON iconFor(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return nullptr;
    return static_cast<HICON>(new IconObject{file.wstring()});
}

}  // namespace

UINT RegisterWindowMessageW(const wchar_t* name) {
    if (name == nullptr || *name == 0) return 0;
    std::lock_guard hold(lock());
    auto& names = registered();
    const auto it = names.find(name);
    if (it != names.end()) return it->second;
    // Names are not removed, so the count gives the next free number: the first name gets 0xC000,
    // the second 0xC001.
    const UINT id = 0xC000 + static_cast<UINT>(names.size());
    names.emplace(name, id);
    return id;
}

// Returns a reference to shared state, so the lock must be held while it is read or written.
std::wstring& iconFolderOverride() {
    static std::wstring folder;
    return folder;
}

HICON LoadIconW(HINSTANCE, const wchar_t* id) {
    const auto number = reinterpret_cast<uintptr_t>(id);
    // The id is a small number passed in the pointer's place and is not dereferenced; 101 leads to
    // "101.png". Zero and real pointers to text are refused.
    if (number == 0 || number > 0xFFFF) return nullptr;
    std::filesystem::path folder;
    {
        std::lock_guard hold(lock());
        folder = iconFolderOverride();
    }
    if (folder.empty()) folder = std::filesystem::path(plat::modulePath()).parent_path() / "res" / "icon";
    return iconFor(folder / (std::to_string(number) + ".png"));
}

HANDLE LoadImageW(HINSTANCE, const wchar_t* name, UINT, int, int, UINT flags) {
    // A value up to 0xFFFF is a resource number rather than text, so it must not be read as a
    // path.
    if ((flags & LR_LOADFROMFILE) == 0 || name == nullptr || reinterpret_cast<uintptr_t>(name) <= 0xFFFF)
        return nullptr;
    return iconFor(name);
}

BOOL DestroyIcon(HICON icon) {
    // Deleting null is harmless, so a null icon also answers 1.
    delete static_cast<IconObject*>(icon);
    return 1;
}

std::wstring iconFile(HICON icon) {
    return icon != nullptr ? static_cast<IconObject*>(icon)->file : std::wstring();
}

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
    if (data == nullptr) return 0;
    plat::tray::Icon changed;
    plat::tray::Host* host = nullptr;
    {
        std::lock_guard hold(lock());
        auto& icons = table();
        auto it = std::find_if(icons.begin(), icons.end(), [&](const plat::tray::Icon& i) {
            return i.window == data->hWnd && i.id == data->uID;
        });
        if (message == NIM_ADD) {
            // A second add for the same window and id is refused and leaves the first entry as it
            // was.
            if (it != icons.end()) return 0;
            // The entry starts blank and is then filled by the flag handling below, which adding
            // and modifying share.
            icons.push_back({data->hWnd, data->uID, 0, L"", L""});
            // push_back may move the elements, so the iterator found earlier cannot be used any
            // more.
            it = icons.end() - 1;
        } else if (it == icons.end()) {
            return 0;
        }
        if (message == NIM_DELETE) {
            // Copied before the erase, because the host still needs to be told which icon went.
            changed = *it;
            icons.erase(it);
        } else {
            // Fields whose flag is not set keep their previous value.
            if (data->uFlags & NIF_MESSAGE) it->callbackMessage = data->uCallbackMessage;
            // The path is stored rather than the handle, so the caller may destroy the icon
            // afterwards.
            if (data->uFlags & NIF_ICON) it->iconFile = iconFile(data->hIcon);
            if (data->uFlags & NIF_TIP) it->tip = data->szTip;
            changed = *it;
        }
        host = g_host;
    }
    // The host is called with the lock released: the mutex is not recursive, and a host that
    // called icons() from its callback would otherwise deadlock.
    if (host != nullptr) {
        if (message == NIM_ADD) host->added(changed);
        if (message == NIM_MODIFY) host->changed(changed);
        if (message == NIM_DELETE) host->removed(changed);
    }
    return 1;
}

namespace plat::icons {

namespace {
std::map<HWND, std::wstring>& windowIcons() {
    static std::map<HWND, std::wstring> icons;
    return icons;
}
}  // namespace

void setWindowIcon(HWND window, const std::wstring& file) {
    std::lock_guard hold(lock());
    // An empty file removes the entry, so the map holds only windows that have an icon.
    if (file.empty())
        windowIcons().erase(window);
    else
        windowIcons()[window] = file;
}

void setIconFolderForTests(const std::wstring& folder) {
    std::lock_guard hold(lock());
    iconFolderOverride() = folder;
}

std::wstring windowIcon(HWND window) {
    std::lock_guard hold(lock());
    const auto it = windowIcons().find(window);
    return it != windowIcons().end() ? it->second : std::wstring();
}

}  // namespace plat::icons

namespace plat::tray {

void setHost(Host* host) {
    std::lock_guard hold(lock());
    g_host = host;
}

Host* host() {
    std::lock_guard hold(lock());
    return g_host;
}

std::vector<Icon> icons() {
    std::lock_guard hold(lock());
    return table();
}

bool click(HWND window, UINT id, LPARAM mouseMessage) {
    UINT callback = 0;
    {
        std::lock_guard hold(lock());
        const auto& all = table();
        const auto it = std::find_if(all.begin(), all.end(),
                                     [&](const Icon& i) { return i.window == window && i.id == id; });
        // A callback message of 0 means the owner has not given one, so there is nothing to post.
        if (it == all.end() || it->callbackMessage == 0) return false;
        callback = it->callbackMessage;
    }
    return PostMessageW(window, callback, id, mouseMessage) != 0;
}

// Clears the tray state only: message numbers, window icons and the icon folder stay. The host is
// dropped without a removed call for its icons.
void resetForTests() {
    std::lock_guard hold(lock());
    table().clear();
    g_host = nullptr;
}

}  // namespace plat::tray
