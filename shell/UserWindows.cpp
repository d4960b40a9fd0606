#include "UserWindows.h"

#include "UserInfoWindow.h"

void UserWindows::openUserInfoWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                                     int y) {
    openUserInfoPopup(owner, title, style, exStyle, x, y);
}

CVViewController* UserWindows::newSettingViewController() { return nullptr; }
