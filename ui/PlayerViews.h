// What the shell asks of the player views (the play bar and its windows, the mini player), which live
// above this library. Until they exist the factory answers none and every step that needs the play bar
// does nothing. Every call is on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AnimationWindow.h"
#include "DuiLib.h"

class PlayBar {
public:
    virtual ~PlayBar() = default;
    // Every click notification of the main window, before the window's own handling.
    virtual void onNotify(DuiLib::TNotifyUI&) {}
    virtual void toggleFavorite() {}
    virtual void toggleMainWindow() {}
    // report: tell the analytics; queryOnly: only answer whether the desktop lyric is shown.
    virtual bool showDesktopLyric(bool /*report*/, bool /*queryOnly*/) { return false; }
    virtual void refreshFavoriteState() {}
    virtual void resetFavoriteButton() {}
    virtual void toggleFullPlayWindow(bool /*close*/) {}
    virtual void setFullPlayBusy(bool) {}
    virtual void setFullPlayWindowVisible(bool) {}
    virtual void showPictureOverlay(bool) {}
    virtual void setBackgroundColor(DWORD) {}
    virtual void markControlByName(const std::wstring&) {}
    virtual void hidePlayListWindowIfCursorOutside() {}
    virtual void hideMoreWindowIfCursorOutside() {}
    virtual void hideEffectWindowIfCursorOutside() {}
    // The more-operations and play-list windows: null when none exists.
    virtual HWND moreWindow() { return nullptr; }
    virtual HWND playListWindow() { return nullptr; }
    virtual void closeSubWindows() {}
    virtual HWND getFullPlayWindowHandle() { return nullptr; }
    // The main window's side of the full-play window's slide, given right after the bar is made.
    virtual void setAnimationOwner(AnimationWindow*) {}
};

class MiniPlayer {
public:
    virtual ~MiniPlayer() = default;
    virtual void show() {}
    virtual void hide() {}
    virtual void refreshDesktopLyricButton() {}
    virtual HWND window() { return nullptr; }
};

namespace player_views {

// Makes the play bar of the main window in its "playpanel" container; null: no play bar.
using PlayBarFactory =
    std::function<std::unique_ptr<PlayBar>(HWND mainWindow, DuiLib::CControlUI* container)>;
void setPlayBarFactory(PlayBarFactory factory);
std::unique_ptr<PlayBar> makePlayBar(HWND mainWindow, DuiLib::CControlUI* container);
// The process's mini player; null while none exists.
void setMiniPlayer(MiniPlayer* mini);
MiniPlayer* miniPlayer();

}  // namespace player_views
