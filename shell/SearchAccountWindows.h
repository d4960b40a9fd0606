// The search part of what the main window and its title bar ask of the account windows: the search
// drop-down (made once, kept for the process), the search model and its two requests. Every other ask
// goes on to the next implementation (the user pop-up, the settings page), so the account windows can be
// registered as one chain. Main thread only.
#pragma once

#include <memory>

#include "AccountWindows.h"
#include "HeldWindow.h"
#include "SearchHost.h"

class SearchWindow;

// What the drop-down asks of the main window and its title bar, answered by the main window while it
// exists.
class ShellSearchHost : public SearchHost {
public:
    void openArtistPage(const std::string& artistId) override;
    void openAlbumPage(const std::string& albumId) override;
    void openSearchPage(const std::wstring& keyword) override;
    void onSearchTextChanged() override;
    void setSearchText(const std::wstring& text) override;
    void focusTitlePanel() override;
};

class SearchAccountWindows : public AccountWindows {
public:
    // next: what answers the other asks (null: the headless default); the caller keeps it.
    explicit SearchAccountWindows(AccountWindows* next = nullptr);
    ~SearchAccountWindows() override;

    bool hasSearchWindow() override;
    void createSearchWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle) override;
    void showSearchWindow(bool show, bool focus) override;
    bool isSearchWindowVisible() override;
    void showHistoryOrSuggestions(bool history) override;
    void placeSearchWindow(int x, int y) override;
    void closeSearchWindow() override;

    void openUserInfoWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                            int y) override;
    CVViewController* newSettingViewController() override;

    void setKeyword(const std::wstring& keyword) override;
    std::wstring keyword() override;
    void addHistory(const std::wstring& keyword) override;
    std::wstring firstHotWord() override;
    void notifyWindow() override;
    void requestHotWords() override;
    void requestSuggestions(const std::string& text) override;

    SearchWindow* searchWindow() const { return window_.get(); }

private:
    AccountWindows& next();

    AccountWindows* next_;
    HeldWindow<SearchWindow> window_;
};
