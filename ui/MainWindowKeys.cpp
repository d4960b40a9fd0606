// Key-downs of the windows that stand in for the main window's keyboard, sent on to the main window.
#include "MainWindowKeys.h"

#include "MainWindowControl.h"
#include "WinHotKeys.h"
#include "WinMessages.h"

bool passKeyToMainWindow(WPARAM virtualKey, LPARAM lParam) {
    const HWND home = mainWindowControl().GetHWND();
    if (home == nullptr) return false;
    ::SendMessageW(home, WM_KEYDOWN, virtualKey, lParam);
    return true;
}
