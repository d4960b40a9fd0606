// The play bar's part that opens the player's own windows: the full-screen player (from the song
// picture, with the veil over the picture and the bar's top line following it), the desktop lyric (with
// the lyric button showing whether it is shown, and its saved place) and the swap between the main
// window and the mini player. Main thread only.
#pragma once

#include <string>

#include "DesktopLyricWindow.h"
#include "DuiLib.h"
#include "FullPlayWindow.h"
#include "HeldWindow.h"

class AnimationWindow;
class PlayBarContext;
class PlayBarLink;

class PlayBarPlayerWindows {
public:
    // link: what the desktop lyric tells when it hides itself (the bar).
    PlayBarPlayerWindows(PlayBarContext& context, PlayBarLink& link);
    // Destroys the full-screen player and the desktop lyric still open.
    void close();

    void toggleFullPlayWindow(bool closeOnly);
    // The full-screen player is going: none is held from now on, shown, open nor busy.
    void onFullPlayWindowGone();
    void setFullPlayWindowVisible(bool visible);
    void setAnimationOwner(AnimationWindow* owner) { m_animationOwner = owner; }
    void setFullPlayBusy(bool busy) { m_fullPlayBusy = busy; }
    bool isFullPlayBusy() const { return m_fullPlayBusy; }
    bool isFullPlayShown() const { return m_fullPlayShown; }
    bool isFullPlayOpen() const { return m_fullPlayOpen; }
    FullPlayWindow* fullPlayWindow() const { return m_fullPlayWindow.get(); }
    // The full-screen player's cover follows the song's address, while that window is open; an empty
    // address (a song without a picture) shows the default picture there.
    void followCover(const std::string& url);
    // The veil over the song picture while the pointer is over it: its arrow opens or closes the
    // full-screen player.
    void showPictureOverlay(bool show);

    // report: the click is reported and the state saved for the next start.
    bool showDesktopLyric(bool report, bool queryOnly);
    void placeDesktopLyricWindow();
    void placeDesktopLyricWindow(const std::string& saved);
    DesktopLyricWindow* desktopLyricWindow() const { return DesktopLyricWindow::existing(); }
    // The lyric button in its shown (accent) or hidden (the skin's) colour; the skin's glyph stays.
    void setLyricButtonOpen(bool open);

    void toggleMainWindow();

private:
    // The top line back in the skin's colour, or in the bar's while the full-screen player is open.
    void followBarLine(bool fullPlayOpen);

    PlayBarContext& m_context;
    PlayBarLink& m_link;
    DuiLib::CControlUI* m_pictureShadow = nullptr;
    DuiLib::CControlUI* m_lyricButton = nullptr;
    DuiLib::CControlUI* m_barLine = nullptr;
    DWORD m_barLineColor = 0;
    DWORD m_lyricTextColor = 0;

    HeldWindow<FullPlayWindow> m_fullPlayWindow;
    bool m_fullPlayShown = false;
    bool m_fullPlayBusy = false;
    bool m_fullPlayOpen = false;
    AnimationWindow* m_animationOwner = nullptr;
};
