// User input as the system queues it: pointer and key events become posted window messages, with
// capture, double clicks, hover and leave tracking, non-client hit tests and the key state kept here.
// The toolkit's GTK layer feeds it from the display; tests feed it directly, headless.
#pragma once

#include "WinWindows.h"

// Virtual-key codes beyond those of the hot-key header.
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_CLEAR = 0x0C;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_LWIN = 0x5B;
constexpr int VK_RWIN = 0x5C;
constexpr int VK_APPS = 0x5D;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SEPARATOR = 0x6C;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F24 = 0x87;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_SCROLL = 0x91;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;
constexpr int VK_OEM_1 = 0xBA;
constexpr int VK_OEM_PLUS = 0xBB;
constexpr int VK_OEM_COMMA = 0xBC;
constexpr int VK_OEM_MINUS = 0xBD;
constexpr int VK_OEM_PERIOD = 0xBE;
constexpr int VK_OEM_2 = 0xBF;
constexpr int VK_OEM_3 = 0xC0;
constexpr int VK_OEM_4 = 0xDB;
constexpr int VK_OEM_5 = 0xDC;
constexpr int VK_OEM_6 = 0xDD;
constexpr int VK_OEM_7 = 0xDE;

namespace plat::input {

enum class Button { Left, Right, Middle };

// The pointer moved to `client` (client pixels of `window`). Routed to the capture window while one
// is set; a window that tracks leaving gets WM_MOUSELEAVE when the pointer moves to another window.
// Without a capture the window is sent WM_NCHITTEST first (screen coordinates); WM_MOUSEMOVE follows.
void mouseMove(HWND window, POINT client);
// A press or release. A press first asks the window WM_NCHITTEST: outside HTCLIENT it becomes
// WM_NCLBUTTONDOWN (or WM_NCLBUTTONDBLCLK) and the presenter starts the move or resize drag. A second
// press close in time and place is WM_xBUTTONDBLCLK for classes with CS_DBLCLKS. Answers the hit test.
LRESULT mouseButton(HWND window, Button button, bool down, POINT client);
// One notch is +120 (away from the user) or -120. WM_MOUSEWHEEL carries screen coordinates.
void mouseWheel(HWND window, POINT client, int delta);
// The pointer left the window (the display says so, or a test).
void mouseLeft(HWND window);
// A key went down or up; the key state (GetKeyState) follows. Alt held makes WM_SYSKEYDOWN/UP.
void key(HWND window, UINT virtualKey, bool down);
// The display's word on which of Shift, Control and Alt are held now, given with the keyboard returning
// to `window` or with a key event for it. A modifier the key state still holds that is not held any more
// was let go while the keys went elsewhere (another program, the window manager, a dialog of the
// toolkit): its release is queued to `window` behind the keys before it, as the system brings a thread's
// key state up to date when the keyboard comes back to it. Otherwise the state would keep it held for good
// and every letter typed after would read as a Control or Alt combination.
void modifiersHeld(HWND window, bool shift, bool control, bool alt);
// A typed character (after input methods), as WM_CHAR.
void character(HWND window, wchar_t ch);
// Modifier flags (MK_SHIFT, MK_CONTROL) of the key state now, plus the held buttons.
WPARAM keyFlags();
// Drops tracking, double-click memory and held keys (tests).
void resetForTests();

}  // namespace plat::input
