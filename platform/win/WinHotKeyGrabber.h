// System-wide hot keys on an X display: each registration grabs its key on the root window (with the
// Caps Lock and Num Lock variants, so the locks do not hide a press), and a press of it becomes
// WM_HOTKEY posted to the registering window. Used by the hot-key table once the program asks for it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "WinBase.h"

struct xcb_connection_t;

namespace plat::hotkeys {

class HotKeyGrabber {
public:
    enum class Result {
        Grabbed,      // held by us from now on
        HeldByOther,  // another client of the display (or the server itself) holds the combination
        NoSuchKey,    // the keyboard has no key for the virtual key: nothing to grab, nothing to press
    };

    // Null when the display cannot be opened (nullptr: $DISPLAY).
    static std::unique_ptr<HotKeyGrabber> connect(const char* displayName);
    // Lets every grab go with the connection.
    ~HotKeyGrabber();
    HotKeyGrabber(const HotKeyGrabber&) = delete;
    HotKeyGrabber& operator=(const HotKeyGrabber&) = delete;

    // `modifiers` are MOD_ flags without MOD_NOREPEAT; with `noRepeat` a held key fires once.
    Result grab(HWND hwnd, int id, UINT modifiers, UINT virtualKey, bool noRepeat);
    void release(HWND hwnd, int id);
    void releaseAll();

private:
    struct Grab {
        HWND hwnd;
        int id;
        UINT modifiers;
        UINT virtualKey;
        bool noRepeat;
        uint8_t keycode;
        uint16_t mask;  // the X modifier mask, lock bits excluded
    };

    HotKeyGrabber(xcb_connection_t* connection, uint32_t root);
    void readMasks();
    std::vector<uint16_t> lockVariants() const;
    void ungrab(const Grab& grab);
    void run();
    void onPress(uint8_t keycode, uint16_t state, bool repeat);

    xcb_connection_t* connection_;
    uint32_t root_;
    uint32_t wakeWindow_ = 0;  // receives the message that ends the event thread
    uint16_t altMask_ = 0;
    uint16_t superMask_ = 0;
    uint16_t numLockMask_ = 0;
    std::mutex mutex_;
    std::vector<Grab> grabs_;
    std::thread events_;
};

}  // namespace plat::hotkeys
