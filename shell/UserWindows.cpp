// Opening the user pop-up and the settings page, and the quality sync with the settings page.
#include "UserWindows.h"

#include "CorvoHome.h"
#include "SettingWindow.h"
#include "SettingsPageQuality.h"
#include "UserInfoWindow.h"

void UserWindows::openUserInfoWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                                     int y) {
    openUserInfoPopup(owner, title, style, exStyle, x, y);
}

CVViewController* UserWindows::newSettingViewController() { return new SettingViewController; }

void UserWindows::connectQualitySync() {
    // Only the page the main window keeps under "setting" hears a quality chosen elsewhere.
    settings_page::setQualityScriptRunner([](const std::string& quality) {
        CorvoHome* home = CorvoHome::existing();
        if (!home) return;
        if (auto* page = dynamic_cast<SettingViewController*>(home->getSettingViewController()))
            page->runScript(quality);
    });
}

void UserWindows::disconnectQualitySync() { settings_page::setQualityScriptRunner(nullptr); }
