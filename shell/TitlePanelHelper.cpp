// The title bar's navigation buttons, search box and drop-down, user area and window switches.
#include "TitlePanelHelper.h"

#include <algorithm>

#include "AccountWindows.h"
#include "CVAccountRecord.h"
#include "CVConstants.h"
#include "CVTracker.h"
#include "CorvoHome.h"
#include "IniStore.h"
#include "LoginManager.h"
#include "PlayerViews.h"
#include "TextUtils.h"
#include "UserSession.h"
#include "image/ImageDownloadHelper.h"

using namespace DuiLib;

namespace {

constexpr DWORD kPopupStyle = 0x96C80000;
constexpr DWORD kToolWindow = 0x80;
// The search drop-down lists under the box while the user types into the box: it never takes the focus.
constexpr DWORD kDropDownExStyle = kToolWindow | WS_EX_NOACTIVATE;

struct NavigationImages {
    const wchar_t* normal;
    const wchar_t* hot;
    const wchar_t* pushed;
    const wchar_t* disabled;
};

// Written as the skins have always had them (the spacing differs between the two buttons).
const NavigationImages kBack = {L"file = 'image\\headline\\left_back.png' source = '0,0,24,24'",
                                L"file = 'image\\headline\\left_back.png' source = '24,0,48,24'",
                                L"file = 'image\\headline\\left_back.png' source = '48,0,72,24'",
                                L"file = 'image\\headline\\left_back.png' source = '72,0,96,24'"};
const NavigationImages kForward = {L"file='image\\headline\\right_go.png' source='0,0,24,24'",
                                   L"file='image\\headline\\right_go.png' source='24,0,48,24'",
                                   L"file = 'image\\headline\\right_go.png' source = '48,0,72,24'",
                                   L"file='image\\headline\\right_go.png' source='72,0,96,24'"};

void setNavigation(CButtonUI* button, bool enabled, const NavigationImages& images) {
    button->SetEnabled(enabled);
    if (enabled) {
        button->SetNormalImage(images.normal);
        button->SetHotImage(images.hot);
        button->SetPushedImage(images.pushed);
    } else {
        // A disabled button keeps the hot and pushed images it had.
        button->SetNormalImage(images.disabled);
    }
}

POINT toScreen(HWND window, int x, int y) {
    POINT point{x, y};
    ::ClientToScreen(window, &point);
    return point;
}

}  // namespace

TitlePanelHelper::TitlePanelHelper(HWND mainWindow, CControlUI* container)
    : m_container(container), m_mainWindow(mainWindow) {
    m_back = static_cast<CButtonUI*>(find(L"goBack"));
    m_forward = static_cast<CButtonUI*>(find(L"goForward"));
    m_search = static_cast<CEditUI*>(find(L"search"));
    m_clear = find(L"clearSearch");
    m_searchAnchor = find(L"search_horizon");
    m_avatar = find(L"avatar");
    m_avatarFrame = static_cast<CButtonUI*>(find(L"avatar_hold"));
    m_userName = static_cast<CLabelUI*>(find(L"userName"));
    m_login = static_cast<CButtonUI*>(find(L"loginBtn"));
    m_loginFrame = find(L"loginBtn_hold");
    if (m_search != nullptr) {
        // Removed again when the helper goes.
        m_search->OnNotify += MakeDelegate(this, &TitlePanelHelper::onSearchNotify);
        m_search->OnEvent += MakeDelegate(this, &TitlePanelHelper::onSearchEvent);
        m_search->SetNativeEditBkColor(0xFFF2F2F2);
    }
}

TitlePanelHelper::~TitlePanelHelper() {
    // The box outlives the helper (the window's controls go after it): it must not call a freed helper.
    if (m_search != nullptr) {
        m_search->OnNotify -= MakeDelegate(this, &TitlePanelHelper::onSearchNotify);
        m_search->OnEvent -= MakeDelegate(this, &TitlePanelHelper::onSearchEvent);
    }
    m_avatarLoader.reset();
    if (accountWindows().hasSearchWindow()) accountWindows().closeSearchWindow();
}

CControlUI* TitlePanelHelper::find(const wchar_t* name) const {
    if (m_container == nullptr || m_container->GetManager() == nullptr) return nullptr;
    return m_container->GetManager()->FindSubControlByName(m_container, name);
}

bool TitlePanelHelper::onSearchNotify(void* notification) {
    auto* msg = static_cast<TNotifyUI*>(notification);
    if (msg == nullptr) return true;
    if (msg->sType == L"return" && msg->wParam == 13) {
        submitSearch();
    } else if (msg->sType == L"setfocus") {
        CorvoHome* home = CorvoHome::existing();
        if (home != nullptr && !home->online()) home->checkConnection();
    } else if (msg->sType == L"textchanged") {
        reopenSearchWindow();
    }
    return true;
}

bool TitlePanelHelper::onSearchEvent(void* event) {
    const auto* e = static_cast<TEventUI*>(event);
    // The press that gives the box the focus opens the drop-down through the focus; a press into the box
    // that has it already opens it here.
    if (e != nullptr && (e->Type == UIEVENT_BUTTONDOWN || e->Type == UIEVENT_DBLCLICK)) reopenSearchWindow();
    return true;
}

void TitlePanelHelper::reopenSearchWindow() {
    if (m_search == nullptr || !m_search->IsFocused()) return;
    AccountWindows& windows = accountWindows();
    if (windows.hasSearchWindow() && windows.isSearchWindowVisible()) return;
    openSearchWindow();
}

void TitlePanelHelper::submitSearch() {
    const std::wstring text = getSearchText();
    if (text.empty()) return;
    accountWindows().setKeyword(text);
    if (CorvoHome* home = CorvoHome::existing()) home->openSearchPage(text);
    if (m_container != nullptr) m_container->SetFocus();
    accountWindows().addHistory(text);
}

void TitlePanelHelper::onClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    const CDuiString name = msg.pSender->GetName();
    CorvoHome* home = CorvoHome::existing();
    if (name == L"goBack") {
        if (home != nullptr) home->goBack();
    } else if (name == L"goForward") {
        if (home != nullptr) home->goForward();
    } else if (name == L"loginBtn") {
        LoginManager::getInstance()->showLogin(nullptr, false);
    } else if (name == L"minimode") {
        CVTracker::getInstance()->trackButtonClick("titlePanel", "minModeBtn", {});
        if (MiniPlayer* mini = player_views::miniPlayer()) {
            mini->show();
            mini->refreshDesktopLyricButton();
        }
        if (home != nullptr) home->setMainWindowHidden(true);
        ::ShowWindow(m_mainWindow, SW_HIDE);
    } else if (name == L"searchBtn") {
        submitSearch();
    } else if (name == L"clearSearch") {
        setSearchText(std::wstring(), 0);
        setClearButtonVisible(false);
        if (m_search != nullptr) m_search->SetFocus();
    } else if (name == L"avatar" || name == L"userName" || name == L"avatar_hold") {
        // Nobody signed in: the pop-up would offer a member card, a home page and a log-out that mean
        // nothing without an account, so the click signs in instead.
        if (LoginManager::getInstance()->isLogin())
            openUserInfo(msg.pSender);
        else
            LoginManager::getInstance()->showLogin(nullptr, false);
    } else if (name == L"refresh") {
        if (home != nullptr) home->refreshCurrentPage(true);
    }
}

void TitlePanelHelper::onSetFocus(TNotifyUI& msg) {
    if (msg.pSender == nullptr || msg.pSender->GetName() != L"search") return;
    if (!getSearchText().empty()) setClearButtonVisible(true);
    openSearchWindow();
}

void TitlePanelHelper::onKillFocus(TNotifyUI&) {
    // Also when it shows nothing yet (open, waiting for suggestions): rows that come later must not
    // bring it up under a box the user has left.
    AccountWindows& windows = accountWindows();
    if (windows.hasSearchWindow()) windows.showSearchWindow(false, false);
}

void TitlePanelHelper::openSearchWindow() {
    AccountWindows& windows = accountWindows();
    // Rows and place first: the drop-down shows what it lists now, where it belongs, never the rows of
    // an earlier text at its earlier height.
    if (windows.hasSearchWindow())
        windows.showHistoryOrSuggestions(getSearchText().empty());
    else
        windows.createSearchWindow(m_mainWindow, L"SearchWnd", kPopupStyle, kDropDownExStyle);
    if (m_searchAnchor != nullptr) {
        const RECT anchor = m_searchAnchor->GetPos();
        const POINT corner = toScreen(m_mainWindow, anchor.left, anchor.bottom);
        windows.placeSearchWindow(corner.x, corner.y + 10);
    }
    windows.showSearchWindow(true, false);
}

void TitlePanelHelper::openUserInfo(CControlUI* clicked) {
    if (m_avatar == nullptr) return;
    const RECT avatar = m_avatar->GetPos();
    const POINT at =
        toScreen(m_mainWindow, avatar.left + clicked->GetFixedWidth() / 2 - 132, avatar.bottom + 10);
    accountWindows().openUserInfoWindow(m_mainWindow, L"UserInfoWindow", kPopupStyle, kToolWindow, at.x,
                                        at.y);
}

void TitlePanelHelper::setSearchText(const std::wstring& text, int source) {
    if (source != 1 && m_search != nullptr) m_search->SetText(text.c_str());
    accountWindows().setKeyword(text);
    if (!getSearchText().empty()) setClearButtonVisible(true);
}

std::wstring TitlePanelHelper::getSearchText() const {
    return m_search != nullptr ? std::wstring(m_search->GetText().GetData()) : std::wstring();
}

void TitlePanelHelper::setClearButtonVisible(bool visible) {
    if (m_clear != nullptr) m_clear->SetVisible(visible);
}

void TitlePanelHelper::setNavigationEnabled(bool canGoBack, bool canGoForward) {
    if (m_back == nullptr || m_forward == nullptr) return;
    setNavigation(m_back, canGoBack, kBack);
    setNavigation(m_forward, canGoForward, kForward);
}

void TitlePanelHelper::refreshUser() {
    if (!LoginManager::getInstance()->isLogin()) {
        onLogout();
        return;
    }
    for (CControlUI* shown :
         {static_cast<CControlUI*>(m_avatarFrame), m_avatar, static_cast<CControlUI*>(m_userName)})
        if (shown != nullptr) shown->SetVisible(true);
    for (CControlUI* hidden : {static_cast<CControlUI*>(m_login), m_loginFrame})
        if (hidden != nullptr) hidden->SetVisible(false);

    UserSession& account = userSession();
    std::string avatarUrl = account.getCircleAvatarUrl(65, 65);
    if (!avatarUrl.empty())
        setUserAvatarUrl(avatarUrl);
    else
        avatarUrl = IniStore::getInfoString(USER_AVATAR_URL, "");
    std::string name = account.getNickName();
    if (!name.empty())
        setUserNickName(name);
    else
        name = IniStore::getInfoString(USER_NICK_NAME, "");
    CVTracker::getInstance()->updateUserAccount(name, account.getUserIdOrEmpty());

    m_avatarLoader.reset();
    if (!avatarUrl.empty()) {
        m_avatarLoader = std::make_shared<ImageDownloadHelper>(m_avatar, avatarUrl);
        m_avatarLoader->download();
    }

    if (m_userName != nullptr) {
        m_userName->SetText(utf8ToWString(name).c_str());
        m_userName->SetFixedWidth(0);
        // As wide as the name, up to the room the title bar keeps for it (the skin's maximum): a longer
        // name ends in an ellipsis, and the user pop-up is placed under the name as shown.
        m_userName->SetFixedWidth(
            std::min(m_userName->EstimateSize({999, 999}).cx, m_userName->GetMaxWidth()));
    }
    LoginManager::getInstance()->closeLoginWindow();
}

void TitlePanelHelper::onLogout() {
    for (CControlUI* hidden :
         {static_cast<CControlUI*>(m_avatarFrame), m_avatar, static_cast<CControlUI*>(m_userName)})
        if (hidden != nullptr) hidden->SetVisible(false);
    for (CControlUI* shown : {static_cast<CControlUI*>(m_login), m_loginFrame})
        if (shown != nullptr) shown->SetVisible(true);
}

void TitlePanelHelper::showHotSearchHint(bool hotWord) {
    if (m_search == nullptr) return;
    if (hotWord) {
        const std::wstring word = accountWindows().firstHotWord();
        if (!word.empty()) m_search->SetTipValue(word.c_str());
    } else {
        m_search->SetTipValue(kDefaultHint);
    }
    m_search->Invalidate();
}

void TitlePanelHelper::setAvatarHover(bool hovering) {
    if (m_avatarFrame != nullptr)
        m_avatarFrame->SetNormalImage(hovering ? L"image\\avatar_hover.png" : L"image\\avater_shadow.png");
}

void TitlePanelHelper::setLoginHover(bool hovering) {
    if (m_login != nullptr && m_login->IsVisible()) m_login->SetBkColor(hovering ? 0xFFEA3B0D : 0xFFFF410F);
}
