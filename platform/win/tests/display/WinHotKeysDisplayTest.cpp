// On a real X display (Xvfb): registered hot keys are grabbed on the root window, a key pressed with
// XTest (whatever the lock keys) reaches the registering window as WM_HOTKEY, and a combination a second
// X client grabbed first is refused as already registered, without half a grab left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "WinError.h"
#include "WinHotKeys.h"
#include "WinMessages.h"

// X11 last: its macros (None, Bool, Status) would break the headers above.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

struct Fired {
    WPARAM id;
    LPARAM keys;
};
std::vector<Fired>* g_fired = nullptr;

LRESULT recordHotKeys(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) return 1;
    if (message == WM_HOTKEY && g_fired) g_fired->push_back({wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

// BadAccess from the second client's grab, caught rather than fatal.
int g_xError = 0;
int recordXError(Display*, XErrorEvent* event) {
    g_xError = event->error_code;
    return 0;
}

class HotKeysOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plat::hotkeys::useDisplay(nullptr)) << "no X display";
        other = XOpenDisplay(nullptr);
        ASSERT_NE(other, nullptr);
        previousHandler = XSetErrorHandler(&recordXError);
        WNDCLASSEXW cls{};
        cls.lpfnWndProc = &recordHotKeys;
        cls.lpszClassName = L"HotKeysOnDisplay";
        RegisterClassExW(&cls);
        window = CreateWindowExW(0, L"HotKeysOnDisplay", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
        g_fired = &fired;
    }
    void TearDown() override {
        plat::hotkeys::reset();
        plat::hotkeys::stopDisplay();
        plat::messages::pumpPending();
        g_fired = nullptr;
        if (window) DestroyWindow(window);
        if (other) {
            setLock(XK_Num_Lock, false);
            setLock(XK_Caps_Lock, false);
            XSetErrorHandler(previousHandler);
            XCloseDisplay(other);
        }
    }

    KeyCode code(KeySym sym) { return XKeysymToKeycode(other, sym); }

    // Presses the keys in order and lets them go in reverse, as a user's chord. A hand's presses are
    // milliseconds apart: the chord starts a little after what came before (a press in the same
    // millisecond as the key's last release is the keyboard's auto-repeat).
    void chord(const std::vector<KeySym>& keys) {
        bool first = true;
        for (KeySym k : keys) {
            XTestFakeKeyEvent(other, code(k), True, first ? 2 : CurrentTime);
            first = false;
        }
        for (auto k = keys.rbegin(); k != keys.rend(); ++k)
            XTestFakeKeyEvent(other, code(*k), False, CurrentTime);
        XSync(other, False);
    }

    bool lockOn(KeySym lock) {
        unsigned int state = 0;
        Window root, child;
        int rx, ry, wx, wy;
        XQueryPointer(other, DefaultRootWindow(other), &root, &child, &rx, &ry, &wx, &wy, &state);
        // The modifier bit the lock key sets.
        XModifierKeymap* map = XGetModifierMapping(other);
        unsigned int mask = 0;
        for (int m = 0; m < 8; ++m)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (map->modifiermap[m * map->max_keypermod + i] == code(lock)) mask |= 1u << m;
        XFreeModifiermap(map);
        return (state & mask) != 0;
    }
    void setLock(KeySym lock, bool on) {
        if (lockOn(lock) != on) chord({lock});
    }

    // Whether the second client can grab the combination now (it lets it go again at once).
    bool otherCanGrab(KeySym key, unsigned int modifiers) {
        g_xError = 0;
        XGrabKey(other, code(key), modifiers, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        const bool grabbed = g_xError == 0;
        if (grabbed) XUngrabKey(other, code(key), modifiers, DefaultRootWindow(other));
        XSync(other, False);
        return grabbed;
    }

    static unsigned int xMask(UINT modifiers) {
        return ((modifiers & MOD_SHIFT) ? ShiftMask : 0u) | ((modifiers & MOD_CONTROL) ? ControlMask : 0u) |
               ((modifiers & MOD_ALT) ? Mod1Mask : 0u);
    }

    bool waitForFired(size_t count) {
        return plat::messages::pumpUntil([&] { return fired.size() >= count; }, 5s);
    }

    Display* other = nullptr;
    XErrorHandler previousHandler = nullptr;
    HWND window = nullptr;
    std::vector<Fired> fired;
};

TEST_F(HotKeysOnDisplay, APressedCombinationPostsHotKeyToTheRegisteringWindow) {
    const struct {
        const char* name;
        int id;
        UINT modifiers;
        UINT virtualKey;
        std::vector<KeySym> keys;
    } cases[] = {
        {"ctrl+alt+letter", 1, MOD_CONTROL | MOD_ALT, 'P', {XK_Control_L, XK_Alt_L, XK_p}},
        {"ctrl+alt+arrow", 2, MOD_CONTROL | MOD_ALT, VK_LEFT, {XK_Control_L, XK_Alt_L, XK_Left}},
        {"shift+ctrl+arrow", 3, MOD_SHIFT | MOD_CONTROL, VK_RIGHT, {XK_Shift_L, XK_Control_L, XK_Right}},
        {"media play key", 4, 0, VK_MEDIA_PLAY_PAUSE, {XF86XK_AudioPlay}},
        {"volume up key", 5, 0, VK_VOLUME_UP, {XF86XK_AudioRaiseVolume}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(code(c.keys.back()), 0) << "the display's keyboard has the key";
        ASSERT_TRUE(RegisterHotKey(window, c.id, c.modifiers | MOD_NOREPEAT, c.virtualKey));
        EXPECT_FALSE(otherCanGrab(c.keys.back(), xMask(c.modifiers))) << "the combination is ours now";
        // With Num Lock and Caps Lock on the press still counts.
        for (const bool locks : {false, true}) {
            SCOPED_TRACE(locks ? "locks on" : "locks off");
            setLock(XK_Num_Lock, locks);
            setLock(XK_Caps_Lock, locks);
            fired.clear();
            chord(c.keys);
            ASSERT_TRUE(waitForFired(1));
            EXPECT_EQ(fired[0].id, static_cast<WPARAM>(c.id));
            EXPECT_EQ(fired[0].keys, static_cast<LPARAM>(c.virtualKey << 16 | c.modifiers));
        }
        setLock(XK_Num_Lock, false);
        setLock(XK_Caps_Lock, false);
    }
    // The same key with other modifiers is not the combination.
    fired.clear();
    chord({XK_Control_L, XK_p});
    chord({XK_Control_L, XK_Alt_L, XK_p});
    ASSERT_TRUE(waitForFired(1));
    plat::messages::pumpPending();
    EXPECT_EQ(fired.size(), 1u);

    // Unregistered, the key is free for other clients and no longer ours.
    ASSERT_TRUE(UnregisterHotKey(window, 1));
    EXPECT_TRUE(otherCanGrab(XK_p, ControlMask | Mod1Mask));
    EXPECT_FALSE(UnregisterHotKey(window, 1));
    EXPECT_EQ(GetLastError(), ERROR_HOTKEY_NOT_REGISTERED);
}

// A held key repeats; with MOD_NOREPEAT its registration fires once however long it is held.
TEST_F(HotKeysOnDisplay, AHeldKeyRepeatsUnlessRegisteredWithoutRepeat) {
    unsigned int delay = 0, interval = 0;
    XkbGetAutoRepeatRate(other, XkbUseCoreKbd, &delay, &interval);
    XkbSetAutoRepeatRate(other, XkbUseCoreKbd, 20, 10);
    XSync(other, False);
    ASSERT_TRUE(RegisterHotKey(window, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'P'));
    ASSERT_TRUE(RegisterHotKey(window, 2, MOD_CONTROL | MOD_ALT, 'O'));
    const auto hold = [&](KeySym key, const std::function<bool()>& until, std::chrono::milliseconds limit) {
        for (KeySym k : {KeySym(XK_Control_L), KeySym(XK_Alt_L), key})
            XTestFakeKeyEvent(other, code(k), True, k == XK_Control_L ? 2 : CurrentTime);
        XSync(other, False);
        const bool done = plat::messages::pumpUntil(until, limit);
        for (KeySym k : {key, KeySym(XK_Alt_L), KeySym(XK_Control_L)})
            XTestFakeKeyEvent(other, code(k), False, CurrentTime);
        XSync(other, False);
        return done;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(hold(
        XK_o, [&] { return fired.size() >= 3; }, 5s))
        << "repeats of the held key";
    const auto repeating =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    for (const Fired& f : fired) EXPECT_EQ(f.id, 2u);
    plat::messages::pumpPending();
    fired.clear();
    // Held twice as long as the other key took to repeat.
    hold(
        XK_p, [] { return false; }, std::max(2 * repeating, std::chrono::milliseconds(100)));
    plat::messages::pumpUntil([] { return false; }, 50ms);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].id, 1u);
    XkbSetAutoRepeatRate(other, XkbUseCoreKbd, delay, interval);
    XSync(other, False);
}

TEST_F(HotKeysOnDisplay, ACombinationAnotherClientHoldsIsRefusedAsAlreadyRegistered) {
    const Window root = DefaultRootWindow(other);
    XGrabKey(other, code(XK_j), ControlMask | Mod1Mask, root, True, GrabModeAsync, GrabModeAsync);
    // Only the Num Lock form of another: a registration would miss presses while Num Lock is on.
    XGrabKey(other, code(XK_k), ControlMask | Mod1Mask | Mod2Mask, root, True, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    ASSERT_EQ(g_xError, 0);

    const struct {
        const char* name;
        UINT virtualKey;
    } refused[] = {
        {"held by the other client", 'J'},
        {"one form held by the other client", 'K'},
        {"taken by the server itself (switching terminals)", VK_F5},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_FALSE(RegisterHotKey(window, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, c.virtualKey));
        EXPECT_EQ(GetLastError(), ERROR_HOTKEY_ALREADY_REGISTERED);
    }
    EXPECT_TRUE(plat::hotkeys::registrations().empty());
    // The refused registration let its other forms go again.
    EXPECT_TRUE(otherCanGrab(XK_k, ControlMask | Mod1Mask));

    // Once the other client lets go, the combination is ours.
    XUngrabKey(other, code(XK_j), ControlMask | Mod1Mask, root);
    XSync(other, False);
    EXPECT_TRUE(RegisterHotKey(window, 1, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'J'));
    EXPECT_FALSE(otherCanGrab(XK_j, ControlMask | Mod1Mask));
    chord({XK_Control_L, XK_Alt_L, XK_j});
    ASSERT_TRUE(waitForFired(1));
    EXPECT_EQ(fired[0].id, 1u);
}

}  // namespace
