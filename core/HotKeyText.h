// How a hot key reads in tooltips and settings: its modifiers and its key, joined by "+".
#pragma once

#include <string>

#include "UserSettings.h"

// "Ctrl+Shift+Alt+Key" with only the modifiers held; letters and digits as themselves, F1 to F24,
// the arrows, space and the media keys by name, any other key as its code. No key at all: empty.
std::wstring hotKeyToText(const HotKeyInfo& key);
