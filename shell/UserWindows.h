// The account windows the main window opens from this layer's seam: the user pop-up and the settings
// page (the search drop-down keeps the seam's default until its window is registered too).
#pragma once

#include "AccountWindows.h"

class UserWindows : public AccountWindows {
public:
    void openUserInfoWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                            int y) override;
    CVViewController* newSettingViewController() override;

    // The quality pop list's choice reaches the settings page the main window keeps (start-up and
    // shut-down, main thread).
    static void connectQualitySync();
    static void disconnectQualitySync();
};
