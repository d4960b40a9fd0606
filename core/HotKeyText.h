// The text a hot key is shown with: "Ctrl+", "Shift+", "Alt+" (in that order) for the modifiers held,
// then the key's name. Only space, the arrows, digits, letters and F1 to F12 have names; any other key
// makes the combination invalid (the text then holds the prefixes alone).
#pragma once

#include <string>

#include "UserSettings.h"

struct HotKeyText {
    std::wstring text;
    bool valid = false;
};

HotKeyText hotKeyToText(bool shift, bool ctrl, bool alt, int virtualKey);
std::wstring hotKeyToText(const HotKeyInfo& key);
