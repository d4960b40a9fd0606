// The taskbar list: CoCreateInstance of the taskbar-list class gives an object with the taskbar-list
// interface's slots (up to its fourth version). Nothing is shown on this desktop: the object records what
// the program asked of it, which tests read; a switch makes the creation fail.
#pragma once

#include <string>
#include <vector>

#include "WinCom.h"
#include "WinGdi.h"
#include "WinShellIcons.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr DWORD THB_BITMAP = 0x1;
constexpr DWORD THB_ICON = 0x2;
constexpr DWORD THB_TOOLTIP = 0x4;
constexpr DWORD THB_FLAGS = 0x8;
constexpr DWORD THBF_ENABLED = 0x0;
constexpr UINT WM_COMMAND = 0x0111;
inline WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}
// The high word of WM_COMMAND's wParam when a thumbnail button is clicked; the low word is its id.
constexpr UINT THBN_CLICKED = 0x1800;

struct THUMBBUTTON {
    DWORD dwMask = 0;
    UINT iId = 0;
    UINT iBitmap = 0;
    HICON hIcon = nullptr;
    wchar_t szTip[260] = {};
    DWORD dwFlags = 0;
};

using HIMAGELIST = void*;
using TBPFLAG = int;
using STPFLAG = int;

inline constexpr CLSID CLSID_TaskbarList =
    makeGuid(0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90});
inline constexpr IID IID_ITaskbarList4 =
    makeGuid(0xC43DC798, 0x95D1, 0x4BEA, {0x90, 0x30, 0xBB, 0x99, 0xE2, 0x98, 0x3A, 0x1A});

class ITaskbarList : public IUnknown {
public:
    virtual HRESULT HrInit() = 0;
    virtual HRESULT AddTab(HWND window) = 0;
    virtual HRESULT DeleteTab(HWND window) = 0;
    virtual HRESULT ActivateTab(HWND window) = 0;
    virtual HRESULT SetActiveAlt(HWND window) = 0;

protected:
    ~ITaskbarList() = default;
};

class ITaskbarList2 : public ITaskbarList {
public:
    virtual HRESULT MarkFullscreenWindow(HWND window, BOOL fullscreen) = 0;

protected:
    ~ITaskbarList2() = default;
};

class ITaskbarList3 : public ITaskbarList2 {
public:
    virtual HRESULT SetProgressValue(HWND window, uint64_t completed, uint64_t total) = 0;
    virtual HRESULT SetProgressState(HWND window, TBPFLAG flags) = 0;
    virtual HRESULT RegisterTab(HWND tab, HWND mdi) = 0;
    virtual HRESULT UnregisterTab(HWND tab) = 0;
    virtual HRESULT SetTabOrder(HWND tab, HWND insertBefore) = 0;
    virtual HRESULT SetTabActive(HWND tab, HWND mdi, DWORD reserved) = 0;
    virtual HRESULT ThumbBarAddButtons(HWND window, UINT count, THUMBBUTTON* buttons) = 0;
    virtual HRESULT ThumbBarUpdateButtons(HWND window, UINT count, THUMBBUTTON* buttons) = 0;
    virtual HRESULT ThumbBarSetImageList(HWND window, HIMAGELIST images) = 0;
    virtual HRESULT SetOverlayIcon(HWND window, HICON icon, const wchar_t* description) = 0;
    virtual HRESULT SetThumbnailTooltip(HWND window, const wchar_t* tip) = 0;
    virtual HRESULT SetThumbnailClip(HWND window, RECT* clip) = 0;

protected:
    ~ITaskbarList3() = default;
};

class ITaskbarList4 : public ITaskbarList3 {
public:
    virtual HRESULT SetTabProperties(HWND tab, STPFLAG flags) = 0;

protected:
    ~ITaskbarList4() = default;
};

// Only the taskbar list is served, in process; other classes are not registered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

namespace plat::taskbar {

struct Button {
    DWORD mask;
    UINT id;
    std::wstring iconFile;  // of the button's icon (empty without one)
    std::wstring tip;
};

// One call made on a taskbar list: "HrInit", "ThumbBarAddButtons" or "ThumbBarUpdateButtons" with the
// window and buttons as given; the other operations record their name only.
struct Call {
    int list;  // which object: 1, 2, ... in creation order
    std::string method;
    HWND window = nullptr;
    std::vector<Button> buttons;
};

std::vector<Call> calls();
// Taskbar lists made so far, and of them still held (not released to zero).
int created();
int alive();
// Test hook: CoCreateInstance of the taskbar list fails (REGDB_E_CLASSNOTREG, null out).
void setCreationFails(bool fails);
void resetForTests();

}  // namespace plat::taskbar
