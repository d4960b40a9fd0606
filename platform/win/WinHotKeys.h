// System-wide hot keys and the keyboard state. Registrations live in a process-wide table: a
// combination is refused while another registration, or "another program" a test names, holds it.
// Once the program has connected a display (useDisplay) each registration also grabs its key there,
// is refused as well when another client of the display holds it, and a press posts WM_HOTKEY to the
// registering window; without one the table stands alone.
#pragma once

#include <optional>
#include <vector>

#include "WinBase.h"

constexpr UINT MOD_ALT = 0x0001;
constexpr UINT MOD_CONTROL = 0x0002;
constexpr UINT MOD_SHIFT = 0x0004;
constexpr UINT MOD_WIN = 0x0008;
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

constexpr DWORD ERROR_HOTKEY_ALREADY_REGISTERED = 1409;
constexpr DWORD ERROR_HOTKEY_NOT_REGISTERED = 1419;

// False, with the last error ERROR_HOTKEY_ALREADY_REGISTERED, when the combination (ignoring
// MOD_NOREPEAT) is already held, here or by another client of the display, or (hwnd, id) is already
// registered. A press posts WM_HOTKEY with wParam the id and lParam the modifiers (low word) and the
// virtual key (high word); with MOD_NOREPEAT a held key fires once.
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT virtualKey);
// False, with the last error ERROR_HOTKEY_NOT_REGISTERED, when (hwnd, id) is not registered.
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

// Grabs registrations on the X display (nullptr: $DISPLAY) from now on, those already made included
// (one another client holds is dropped, as a registration refused). False when it cannot be opened.
bool useDisplay(const char* displayName = nullptr);
// Lets the display and every grab on it go; the registrations stay in the table.
void stopDisplay();
// No registrations (their grabs let go), nothing foreign; a connected display stays.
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
