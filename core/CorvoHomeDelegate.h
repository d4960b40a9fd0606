// What core asks of the main window: its handle for hot keys, the program and resource paths, the
// window actions that hot keys trigger (the playback keys go to the player's commands instead), and
// toasts. The main window implements it and registers itself; until then a headless stand-in answers
// (paths from the running program, actions do nothing, toasts go to the log).
#pragma once

#include <string>

#include "WinBase.h"

class CorvoHomeDelegate {
public:
    virtual ~CorvoHomeDelegate() = default;

    virtual HWND GetHWND() = 0;
    virtual std::wstring getModuleFileName() = 0;
    virtual std::string getResourcePath() = 0;  // UTF-8, ends with the separator

    virtual void toggleFavorite() = 0;
    // queryOnly: only answer whether the desktop lyric window is shown; else show or hide it and answer
    // whether it is shown afterwards.
    virtual bool showDesktopLyric(bool queryOnly) = 0;
    virtual void toggleMainWindow() = 0;
    // The main window's state as the player's own windows see it: 1 while maximised, else 0; the max
    // and restore buttons shown for a state; whether mini mode hides it; quitting the program. Without
    // a main window: 0, nothing, false, nothing.
    virtual int getMaximizedState() { return 0; }
    virtual void updateMaxRestoreButtons(bool maximized) { (void)maximized; }
    virtual bool isMainWindowHidden() { return false; }
    virtual void setMainWindowHidden(bool hidden) { (void)hidden; }
    virtual void quit() {}
    // Shows the text as a toast of the main window; any thread may ask (the window copies the text and
    // shows it on the main thread). Without a main window the text only goes to the log.
    virtual void postToast(const std::wstring& text);
    // Shows the text as a toast now; main thread only. Without a main window it only goes to the log.
    virtual void showToast(const std::wstring& text);

    // Page navigation asked for by the web views. Called on the main thread. Without a main window
    // nothing opens and every answer is false.
    // Opens (or shows again) the named page with the remote URL and its local stand-in (may be empty).
    virtual void openWebPage(const std::string& name, const std::string& url, const std::string& localUrl);
    // A page tried to leave for another address; true when the main window takes it over (the view's own
    // navigation is then cancelled).
    virtual bool onPageUrlChanged(const std::string& url);
    virtual void goBack();
    // Reloads the page shown; with report the user sees that it happened.
    virtual void refreshCurrentPage(bool report);
    // A click went into a page: the main window's open pop-ups close.
    virtual void hidePopupsOnOutsideClick();

    // What the play bar keeps in step with the song and the player. Main thread; without a main window
    // nothing happens.
    // The taskbar thumbnail's middle button: true offers play, false pause.
    virtual void updateThumbBarButtons(bool offerPlay);
    // The tray icon's tip text.
    virtual void updateTrayTip(const std::wstring& text);
    // Opens an address of the service's pages in the main window's common page.
    virtual void openCommonJump(const std::string& url);
};

// The registered main window, or the headless stand-in.
CorvoHomeDelegate& corvoHome();
// Registers the main window (null restores the stand-in). The caller keeps ownership.
void setCorvoHome(CorvoHomeDelegate* home);
