// The title bar of the main window: back and forward, the search box with its clear button and
// drop-down, the user area (avatar and name, or the sign-in button), the mini-player switch and refresh.
#pragma once

#include <memory>
#include <string>

#include "DuiLib.h"

class ImageDownloadHelper;

class TitlePanelHelper {
public:
    static constexpr const wchar_t* kDefaultHint = L"搜索音乐、专辑、艺人、歌单";

    TitlePanelHelper(HWND mainWindow, DuiLib::CControlUI* container);
    ~TitlePanelHelper();
    TitlePanelHelper(const TitlePanelHelper&) = delete;
    TitlePanelHelper& operator=(const TitlePanelHelper&) = delete;

    void onClick(DuiLib::TNotifyUI& msg);
    void onSetFocus(DuiLib::TNotifyUI& msg);
    void onKillFocus(DuiLib::TNotifyUI& msg);
    // source 1: the search box itself (its text stays as it is).
    void setSearchText(const std::wstring& text, int source);
    std::wstring getSearchText() const;
    void setClearButtonVisible(bool visible);
    void setNavigationEnabled(bool canGoBack, bool canGoForward);
    void refreshUser();
    void onLogout();
    void showHotSearchHint(bool hotWord);
    void setAvatarHover(bool hovering);
    void setLoginHover(bool hovering);
    void submitSearch();

    // The search box's own notifications, before the main window sees them; every one is passed on.
    bool onSearchNotify(void* notification);
    // The search box's own events (clicks among them), before the box acts on them; all are passed on.
    bool onSearchEvent(void* event);

private:
    void openSearchWindow();
    // The box has the focus but its drop-down was closed meanwhile (the title bar pressed, the window
    // moved or resized): a click into the box or a typed key brings the drop-down back, as the focus
    // arriving would.
    void reopenSearchWindow();
    void openUserInfo(DuiLib::CControlUI* clicked);
    DuiLib::CControlUI* find(const wchar_t* name) const;

    std::shared_ptr<ImageDownloadHelper> m_avatarLoader;
    DuiLib::CControlUI* m_container;
    HWND m_mainWindow;
    DuiLib::CButtonUI* m_back = nullptr;
    DuiLib::CButtonUI* m_forward = nullptr;
    DuiLib::CEditUI* m_search = nullptr;
    DuiLib::CControlUI* m_clear = nullptr;
    DuiLib::CControlUI* m_avatar = nullptr;
    DuiLib::CButtonUI* m_avatarFrame = nullptr;
    DuiLib::CLabelUI* m_userName = nullptr;
    DuiLib::CButtonUI* m_login = nullptr;
    DuiLib::CControlUI* m_loginFrame = nullptr;
    DuiLib::CControlUI* m_searchAnchor = nullptr;
};
