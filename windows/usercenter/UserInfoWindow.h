// The small pop-up that shows the signed-in user: round avatar, nick name, membership tier with its
// expiry, one account badge and the level, with links to the membership page and the user's home page
// and a logout button. Everything comes from the user centre when the window is made; it closes as soon
// as it loses the keyboard focus. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "DuiLib.h"

class ImageDownloadHelper;

class UserInfoWindow : public DuiLib::WindowImplBase {
public:
    UserInfoWindow();
    ~UserInfoWindow() override;

    const wchar_t* GetWindowClassName() const override { return L"UserInfoWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\user_info_window.xml"; }
    void InitWindow() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

    // Signs out here and on the service, then closes.
    void logout();

    const std::wstring& membershipAddress() const { return membershipAddress_; }
    const std::wstring& homeAddress() const { return homeAddress_; }

private:
    DuiLib::CControlUI* control(const wchar_t* name) { return m_PaintManager.FindControl(name); }
    void fill();

    std::shared_ptr<ImageDownloadHelper> avatarLoader_;
    DuiLib::CWndShadow* shadow_ = nullptr;
    std::wstring membershipAddress_;
    std::wstring homeAddress_;
};

// The title panel's way to the pop-up: deletes the previous one (closing it first), makes a new one under
// the owner, shows it with the keyboard focus and moves it to the screen point without activating or
// sizing it. The object stays until the next call or closeUserInfoPopup.
UserInfoWindow* openUserInfoPopup(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                                  int y);
// The pop-up made last while its window lives (it closes itself when it loses the focus), or null.
UserInfoWindow* currentUserInfoPopup();
// Closes and deletes the pop-up (at shut-down, and for tests).
void closeUserInfoPopup();
