// The shell's icons: registered window messages, icons read from files beside the program, and the
// notification-area (tray) icons of Shell_NotifyIconW. A tray host shows the icons where the desktop
// has one; without a host the table is a record only, which tests read and click.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "WinMessages.h"

constexpr UINT WM_SETICON = 0x0080;
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT LR_LOADFROMFILE = 0x0010;
constexpr UINT LR_DEFAULTSIZE = 0x0040;
constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATAW {
    DWORD cbSize = sizeof(NOTIFYICONDATAW);
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    wchar_t szTip[128] = {};
};

// One message number (0xC000 and up) per text, the same for every caller of the process.
UINT RegisterWindowMessageW(const wchar_t* name);
// Icon `id` of the program: "res/icon/<id>.png" beside it; null when the file is missing.
HICON LoadIconW(HINSTANCE instance, const wchar_t* id);
// With LR_LOADFROMFILE: the file named; null when it is missing. Other forms load nothing.
HANDLE LoadImageW(HINSTANCE instance, const wchar_t* name, UINT type, int cx, int cy, UINT flags);
BOOL DestroyIcon(HICON icon);
// The icon's file (empty for null).
std::wstring iconFile(HICON icon);
// Adds, changes or removes the tray icon (window, id); TRUE when the table changed.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

namespace plat::icons {

// The icon file WM_SETICON gave the window (empty: none); replaced by the next WM_SETICON.
void setWindowIcon(HWND window, const std::wstring& file);
std::wstring windowIcon(HWND window);
// Test hook: the folder LoadIconW reads "<id>.png" from (empty: "res/icon" beside the program).
void setIconFolderForTests(const std::wstring& folder);

}  // namespace plat::icons

namespace plat::tray {

struct Icon {
    HWND window;
    UINT id;
    UINT callbackMessage;
    std::wstring iconFile;
    std::wstring tip;
};

// Shows the table's icons on a desktop. Every call is on the main thread.
class Host {
public:
    virtual ~Host() = default;
    virtual void added(const Icon& icon) = 0;
    virtual void changed(const Icon& icon) = 0;
    virtual void removed(const Icon& icon) = 0;
};

// Null: a record only.
void setHost(Host* host);
Host* host();
std::vector<Icon> icons();
// What the shell tells the owner of an icon: posts its callback message (wParam the id, lParam the
// mouse message, 513 left press, 517 right release). False when there is no such icon.
bool click(HWND window, UINT id, LPARAM mouseMessage);
void resetForTests();

}  // namespace plat::tray
