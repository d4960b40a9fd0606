// The main window as the windows and services below the shell see it: its handle (owner of dialogs,
// receiver of hot keys), its maximised and hidden state as the player's own windows follow it, quitting,
// and the taskbar and tray the play bar keeps in step. Without a registered main window: no handle, 0,
// false, and nothing happens.
#pragma once

#include <string>

#include "WinBase.h"

class MainWindowControl {
public:
    virtual ~MainWindowControl() = default;

    virtual HWND GetHWND() { return nullptr; }
    // 1 while maximised, else 0.
    virtual int getMaximizedState() { return 0; }
    // The max and restore buttons shown for a state.
    virtual void updateMaxRestoreButtons(bool maximized) { (void)maximized; }
    // Whether mini mode hides the main window.
    virtual bool isMainWindowHidden() { return false; }
    virtual void setMainWindowHidden(bool hidden) { (void)hidden; }
    virtual void quit() {}
    // Main thread. The taskbar thumbnail's middle button: true offers play, false pause.
    virtual void updateThumbBarButtons(bool offerPlay) { (void)offerPlay; }
    // Main thread. The tray icon's tip text.
    virtual void updateTrayTip(const std::wstring& text) { (void)text; }
};

// The registered main window, or the stand-in without one. Any thread may ask.
MainWindowControl& mainWindowControl();
// Registers the main window (null restores the stand-in). The caller keeps ownership.
void setMainWindowControl(MainWindowControl* control);
