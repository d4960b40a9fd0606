// The user pop-up: filling it from the user centre, its links and logout, closing on lost focus.
#include "UserInfoWindow.h"

#include <cstdio>

#include "AccountPages.h"
#include "GatuCalls.h"
#include "HeldWindow.h"
#include "ImageDownloadHelper.h"
#include "LoginManager.h"
#include "LoginManagerGatuHandler.h"
#include "UserCenter.h"
#include "WinUtf.h"

using namespace DuiLib;

namespace {

// Runs the pop-up from creation to deletion. Creating the window leads to InitWindow, which
// attaches the shadow and lets fill() copy the user centre's state into the skin's controls and
// store the two link addresses. Clicks arrive through Notify and either open a stored address or
// sign out. Logout and lost focus both close the window, and OnFinalMessage then releases the
// shadow. The C++ object outlives its window in popup() until the next open or an explicit close.
struct Tier {
    bool (UserCenter::*holds)();
    const wchar_t* icon;
    bool wide;  // the 48 x 24 picture of the bundle membership; the others are 16 x 16
    const wchar_t* name;
    const wchar_t* button;
};

// Order matters: fill() stops at the first row whose test holds, so a user passing both isSvip and
// isVip gets the SVIP row.
const Tier kTiers[] = {
    {&UserCenter::isBundleVip, L"image\\user\\ic-lumen.png", true, L"SVIP", L"续费"},
    {&UserCenter::isSvip, L"image\\user\\ic-svip.png", false, L"SVIP", L"续费"},
    {&UserCenter::isListenVip, L"image\\user\\ic-tvip.png", false, L"畅听会员", L"成为付费会员"},
    {&UserCenter::isVip, L"image\\user\\ic-vip.png", false, L"VIP", L"续费"},
};

struct Badge {
    bool (UserCenter::*holds)();
    const wchar_t* control;
};

// In order of precedence: at most one shows.
const Badge kBadges[] = {{&UserCenter::isOfficial, L"official"},
                         {&UserCenter::isStar, L"star"},
                         {&UserCenter::isMusician, L"musician"},
                         {&UserCenter::isTalent, L"talent"}};

}  // namespace

UserInfoWindow::UserInfoWindow() = default;

UserInfoWindow::~UserInfoWindow() {
    avatarLoader_.reset();
    // Already null if OnFinalMessage ran; otherwise this frees the shadow.
    delete shadow_;
}

void UserInfoWindow::InitWindow() {
    // Needs m_hWnd, so this cannot move to the constructor.
    shadow_ = new CWndShadow;
    shadow_->Create(m_hWnd);
    shadow_->SetImage(L"image\\user\\user_info_shadow.png");
    shadow_->SetShadowCorner({7, 7, 7, 7});
    shadow_->SetHoleOffset({0, 0, 0, 0});
    fill();
}

void UserInfoWindow::fill() {
    UserCenter& centre = UserCenter::sharedInstance();
    if (CControlUI* avatar = control(L"avatar")) {
        avatarLoader_ = std::make_shared<ImageDownloadHelper>(avatar, centre.getCircleAvatarUrl(48, 48));
        avatarLoader_->download();
    }
    if (CControlUI* name = control(L"userName"))
        name->SetText(plat::utf8ToWide(centre.getNickName()).c_str());
    membershipAddress_ = accountpages::membershipAddress();
    // Both addresses are fixed here, so later clicks use the user known at fill time.
    homeAddress_ = accountpages::homeAddress(centre.getUserIdOrEmpty());

    CControlUI* icon = control(L"vip");
    CControlUI* info = control(L"vipInfo");
    CControlUI* button = control(L"vipOperate");
    const Tier* tier = nullptr;
    for (const Tier& t : kTiers)
        if ((centre.*t.holds)()) {
            tier = &t;
            break;
        }
    if (tier) {
        if (icon) {
            icon->SetBkImage(tier->icon);
            icon->SetFixedWidth(tier->wide ? 48 : 16);
            icon->SetFixedHeight(tier->wide ? 24 : 16);
            icon->SetPadding({0, tier->wide ? 1 : 4, 0, 0});
            icon->SetVisible(true);
        }
        if (info) info->SetText((std::wstring(tier->name) + centre.getVipExpireText()).c_str());
        if (button) {
            button->SetText(tier->button);
            // Comparing the member pointer identifies the row; its six-character label needs more
            // room than the two-character ones.
            if (tier->holds == &UserCenter::isListenVip) button->SetFixedWidth(75);
        }
    } else {
        // Without a tier the icon is not touched and keeps the state the skin gave it.
        if (info) info->SetText(L"尚未开通付费会员");
        if (button) button->SetText(L"开通");
    }

    for (const Badge& badge : kBadges)
        if ((centre.*badge.holds)()) {
            if (CControlUI* c = control(badge.control)) c->SetVisible(true);
            // Outside the control check, so a matching badge that the skin lacks still ends the
            // search.
            break;
        }

    if (CControlUI* level = control(L"level")) {
        const int value = centre.getUserLevel();
        // Two digits need the wider picture: level 9 gives 24, level 10 gives 32.
        level->SetFixedWidth(value < 10 ? 24 : 32);
        wchar_t image[64];
        // The longest int takes 11 characters, making 21 + 11 + 4 = 36 plus the terminator, within
        // 64.
        std::swprintf(image, 64, L"image\\user\\userLevel_%d.png", value);
        level->SetBkImage(image);
    }
}

void UserInfoWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click") OnClick(msg);
}

void UserInfoWindow::OnClick(TNotifyUI& msg) {
    const CDuiString name = msg.pSender ? msg.pSender->GetName() : CDuiString();
    if (name == L"logout") {
        gatuLogout(new LoginManagerGatuHandler);
        logout();
    } else if (name == L"userHome") {
        accountpages::open(homeAddress_);
    } else if (name == L"vipOperate" || name == L"vipBtn") {
        accountpages::open(membershipAddress_);
    }
}

void UserInfoWindow::logout() {
    LoginManager::getInstance()->logout();
    Close(1);
}

LRESULT UserInfoWindow::OnKillFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // Left unhandled so that default processing of the message still runs.
    bHandled = FALSE;
    Close(1);
    return 0;
}

void UserInfoWindow::OnFinalMessage(HWND window) {
    // The window is gone, so the shadow cannot unhook itself.
    if (shadow_ != nullptr) m_PaintManager.RemoveMessageFilter(shadow_);
    delete shadow_;
    // Cleared so that the destructor's delete does nothing.
    shadow_ = nullptr;
    WindowImplBase::OnFinalMessage(window);
}

namespace {

HeldWindow<UserInfoWindow>& popup() {
    static auto* window = new HeldWindow<UserInfoWindow>;  // main thread; never freed
    return *window;
}

}  // namespace

UserInfoWindow* openUserInfoPopup(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                                  int y) {
    closeUserInfoPopup();
    auto window = std::make_shared<UserInfoWindow>();
    // On failure the local pointer frees the object and nothing is held; the previous pop-up is
    // already gone.
    if (!window->Create(owner, title.c_str(), style, exStyle, 0, 0, 0, 0)) return nullptr;
    ::ShowWindow(window->GetHWND(), SW_SHOW);
    ::SetFocus(window->GetHWND());
    ::SetWindowPos(window->GetHWND(), owner, x, y, 0, 0, SWP_NOACTIVATE | SWP_NOSIZE);
    popup().hold(std::move(window));
    // The local pointer has been moved from, so the result is read back from the holder.
    return popup().get();
}

UserInfoWindow* currentUserInfoPopup() { return popup().get(); }

void closeUserInfoPopup() { popup().reset(); }
