// What the main window and its title bar ask of the account, search and settings windows, which live
// above this folder: the search drop-down, the user pop-up, the search model and its two requests, and
// the settings page. Until those windows are registered the headless default answers: no window, no
// page, the keyword kept, no history or hot words. Main thread only.
#pragma once

#include <string>

#include "DuiLib.h"

class CVViewController;

class AccountWindows {
public:
    virtual ~AccountWindows() = default;

    // The search drop-down ("SearchWnd"), made once and kept for the process.
    virtual bool hasSearchWindow() { return false; }
    virtual void createSearchWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle) {
        (void)owner, (void)title, (void)style, (void)exStyle;
    }
    virtual void showSearchWindow(bool show, bool focus) { (void)show, (void)focus; }
    virtual bool isSearchWindowVisible() { return false; }
    virtual void showHistoryOrSuggestions(bool history) { (void)history; }
    // Moves the drop-down's top-left corner to the screen point without sizing it.
    virtual void placeSearchWindow(int x, int y) { (void)x, (void)y; }
    virtual void closeSearchWindow() {}

    // The user pop-up ("UserInfoWindow"): any previous one goes first; then made, shown with focus and
    // moved to the screen point (after the main window, not activated, not sized).
    virtual void openUserInfoWindow(HWND owner, const std::wstring& title, DWORD style, DWORD exStyle, int x,
                                    int y) {
        (void)owner, (void)title, (void)style, (void)exStyle, (void)x, (void)y;
    }

    // The search model.
    virtual void setKeyword(const std::wstring& keyword) { keyword_ = keyword; }
    virtual std::wstring keyword() { return keyword_; }
    virtual void addHistory(const std::wstring& keyword) { (void)keyword; }
    virtual std::wstring firstHotWord() { return std::wstring(); }
    // Lets the drop-down show the history and hot words.
    virtual void notifyWindow() {}
    // The hot-word request; its answer reaches the main window as message 1147.
    virtual void requestHotWords() {}
    // The suggestion request for the UTF-8 text; its answer reaches the drop-down.
    virtual void requestSuggestions(const std::string& text) { (void)text; }

    // The native settings page, owned by the caller; null: none.
    virtual CVViewController* newSettingViewController() { return nullptr; }

private:
    std::wstring keyword_;
};

AccountWindows& accountWindows();
// Null puts the headless default back.
void setAccountWindows(AccountWindows* windows);
