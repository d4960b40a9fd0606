// Stand-in for system-wide hot keys and the keyboard state. Registrations live in a process-wide table:
// a combination is refused while another registration, or "another program", holds it. Nothing is
// grabbed from the desktop.
#pragma once

#include <optional>
#include <vector>

#include "WinBase.h"

constexpr UINT MOD_ALT = 0x0001;
constexpr UINT MOD_CONTROL = 0x0002;
constexpr UINT MOD_SHIFT = 0x0004;
constexpr UINT MOD_NOREPEAT = 0x4000;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_HOTKEY = 0x0312;

constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_SPACE = 0x20;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_F1 = 0x70;
constexpr int VK_F5 = 0x74;
constexpr int VK_F12 = 0x7B;
constexpr int VK_VOLUME_MUTE = 0xAD;
constexpr int VK_VOLUME_DOWN = 0xAE;
constexpr int VK_VOLUME_UP = 0xAF;
constexpr int VK_MEDIA_NEXT_TRACK = 0xB0;
constexpr int VK_MEDIA_PREV_TRACK = 0xB1;
constexpr int VK_MEDIA_PLAY_PAUSE = 0xB3;

// False when the combination (ignoring MOD_NOREPEAT) is already held, or (hwnd, id) is already registered.
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT virtualKey);
// False when (hwnd, id) is not registered.
BOOL UnregisterHotKey(HWND hwnd, int id);
// High bit set while the key is held.
short GetKeyState(int virtualKey);

namespace plat::hotkeys {

struct Registration {
    HWND hwnd;
    int id;
    UINT modifiers;  // without MOD_NOREPEAT
    UINT virtualKey;
};

void reset();
// Marks a combination as taken by another program.
void occupyForeign(UINT modifiers, UINT virtualKey);
std::vector<Registration> registrations();
// The registration a press of the combination would fire, if any.
std::optional<Registration> find(UINT modifiers, UINT virtualKey);
// Simulates the user pressing the combination: posts WM_HOTKEY (wParam = id) to the owning window.
// False when nothing of ours holds the combination.
bool press(UINT modifiers, UINT virtualKey);

}  // namespace plat::hotkeys

namespace plat::keyboard {

void setHeld(int virtualKey, bool held);
void reset();

}  // namespace plat::keyboard
