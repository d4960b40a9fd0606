// Keys typed in a window that takes the keyboard in the main window's stead (the mini player, the
// full-screen player, the desktop lyric, the settings page) go on to the main window, whose local hot
// keys act on them.
#pragma once

#include "WinBase.h"

// Sends a key-down on to the main window at once, so that it reads Shift, Ctrl and Alt as they are at
// this key; posted, the key would be read after the key messages taken meanwhile, a Ctrl let go straight
// after the key among them. False when there is no main window. Main thread.
bool passKeyToMainWindow(WPARAM virtualKey, LPARAM lParam);
