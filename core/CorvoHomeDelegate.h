// What core's hot keys ask of the main window: the window actions they trigger (the playback keys go
// to the player's commands instead). The main window implements it and registers itself; until then a
// headless stand-in does nothing.
#pragma once

class CorvoHomeDelegate {
public:
    virtual ~CorvoHomeDelegate() = default;

    virtual void toggleFavorite() = 0;
    // queryOnly: only answer whether the desktop lyric window is shown; else show or hide it and answer
    // whether it is shown afterwards.
    virtual bool showDesktopLyric(bool queryOnly) = 0;
    virtual void toggleMainWindow() = 0;
};

// The registered main window, or the headless stand-in.
CorvoHomeDelegate& corvoHome();
// Registers the main window (null restores the stand-in). The caller keeps ownership.
void setCorvoHome(CorvoHomeDelegate* home);
