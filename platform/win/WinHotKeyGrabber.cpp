// Hot keys through XCB, whose checked requests report a refused grab to the one request that made it
// (Xlib would route it through a process-wide error handler the toolkit also uses), and whose
// connection may be waited on by one thread while another makes requests.
#include "WinHotKeyGrabber.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "WinHotKeys.h"
#include "WinInput.h"
#include "WinMessages.h"

namespace plat::hotkeys {

namespace {

using Keysyms = std::vector<uint32_t>;

// Virtual keys to the keysyms of their keys; letters, digits, function and keypad digits by range.
struct KeyName {
    int virtualKey;
    std::initializer_list<uint32_t> keysyms;
};
const KeyName kKeyNames[] = {
    {VK_BACK, {XK_BackSpace}},
    {VK_TAB, {XK_Tab}},
    {VK_RETURN, {XK_Return}},
    {VK_PAUSE, {XK_Pause}},
    {VK_ESCAPE, {XK_Escape}},
    {VK_SPACE, {XK_space}},
    {VK_PRIOR, {XK_Prior}},
    {VK_NEXT, {XK_Next}},
    {VK_END, {XK_End}},
    {VK_HOME, {XK_Home}},
    {VK_LEFT, {XK_Left}},
    {VK_UP, {XK_Up}},
    {VK_RIGHT, {XK_Right}},
    {VK_DOWN, {XK_Down}},
    {0x2C /* VK_SNAPSHOT */, {XK_Print}},
    {VK_INSERT, {XK_Insert}},
    {VK_DELETE, {XK_Delete}},
    {VK_APPS, {XK_Menu}},
    {VK_MULTIPLY, {XK_KP_Multiply}},
    {VK_ADD, {XK_KP_Add}},
    {VK_SUBTRACT, {XK_KP_Subtract}},
    {VK_DECIMAL, {XK_KP_Decimal}},
    {VK_DIVIDE, {XK_KP_Divide}},
    {VK_OEM_1, {XK_semicolon}},
    {VK_OEM_PLUS, {XK_equal}},
    {VK_OEM_COMMA, {XK_comma}},
    {VK_OEM_MINUS, {XK_minus}},
    {VK_OEM_PERIOD, {XK_period}},
    {VK_OEM_2, {XK_slash}},
    {VK_OEM_3, {XK_grave}},
    {VK_OEM_4, {XK_bracketleft}},
    {VK_OEM_5, {XK_backslash}},
    {VK_OEM_6, {XK_bracketright}},
    {VK_OEM_7, {XK_apostrophe}},
    {VK_VOLUME_MUTE, {XF86XK_AudioMute}},
    {VK_VOLUME_DOWN, {XF86XK_AudioLowerVolume}},
    {VK_VOLUME_UP, {XF86XK_AudioRaiseVolume}},
    {VK_MEDIA_NEXT_TRACK, {XF86XK_AudioNext}},
    {VK_MEDIA_PREV_TRACK, {XF86XK_AudioPrev}},
    {0xB2 /* VK_MEDIA_STOP */, {XF86XK_AudioStop}},
    // Keyboards with separate play and pause keys: either one plays or pauses.
    {VK_MEDIA_PLAY_PAUSE, {XF86XK_AudioPlay, XF86XK_AudioPause}},
};

Keysyms keysymsOf(UINT vk) {
    if (vk >= 'A' && vk <= 'Z') return {XK_a + (vk - 'A')};
    if (vk >= '0' && vk <= '9') return {XK_0 + (vk - '0')};
    if (vk >= static_cast<UINT>(VK_NUMPAD0) && vk <= static_cast<UINT>(VK_NUMPAD0 + 9))
        return {XK_KP_0 + (vk - VK_NUMPAD0)};
    if (vk >= static_cast<UINT>(VK_F1) && vk <= static_cast<UINT>(VK_F24)) return {XK_F1 + (vk - VK_F1)};
    for (const KeyName& name : kKeyNames)
        if (static_cast<UINT>(name.virtualKey) == vk) return Keysyms(name.keysyms);
    return {};
}

// The keyboard's keysyms, keycode by keycode.
struct KeyboardMap {
    uint8_t first = 0;
    uint8_t perKeycode = 0;
    Keysyms keysyms;

    bool has(uint8_t keycode, std::initializer_list<uint32_t> wanted) const {
        if (keycode < first || perKeycode == 0) return false;
        const size_t at = static_cast<size_t>(keycode - first) * perKeycode;
        for (size_t i = 0; i < perKeycode && at + i < keysyms.size(); ++i)
            if (std::find(wanted.begin(), wanted.end(), keysyms[at + i]) != wanted.end()) return true;
        return false;
    }
};

KeyboardMap readKeyboard(xcb_connection_t* c) {
    KeyboardMap map;
    const xcb_setup_t* setup = xcb_get_setup(c);
    map.first = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, map.first, count), nullptr);
    if (reply == nullptr) return map;
    map.perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    map.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
    return map;
}

// The keys the X server itself takes with Ctrl+Alt (switching to a virtual terminal): a grab of them
// is granted but never fires.
bool serverTakesWithCtrlAlt(const KeyboardMap& keyboard, uint8_t keycode) {
    if (keycode < keyboard.first || keyboard.perKeycode == 0) return false;
    const size_t at = static_cast<size_t>(keycode - keyboard.first) * keyboard.perKeycode;
    for (size_t i = 0; i < keyboard.perKeycode && at + i < keyboard.keysyms.size(); ++i)
        if (keyboard.keysyms[at + i] >= XF86XK_Switch_VT_1 && keyboard.keysyms[at + i] <= XF86XK_Switch_VT_12)
            return true;
    return false;
}

std::vector<uint8_t> keycodesOf(const KeyboardMap& keyboard, UINT virtualKey) {
    const Keysyms wanted = keysymsOf(virtualKey);
    std::vector<uint8_t> codes;
    if (wanted.empty() || keyboard.perKeycode == 0) return codes;
    const size_t keys = keyboard.keysyms.size() / keyboard.perKeycode;
    for (size_t key = 0; key < keys; ++key) {
        // Only the key's plain and shifted levels of the first group: a keysym that only a third level
        // gives (AltGr) is not what the combination names.
        for (size_t level = 0; level < std::min<size_t>(keyboard.perKeycode, 2); ++level) {
            const uint32_t sym = keyboard.keysyms[key * keyboard.perKeycode + level];
            if (std::find(wanted.begin(), wanted.end(), sym) != wanted.end()) {
                codes.push_back(static_cast<uint8_t>(keyboard.first + key));
                break;
            }
        }
    }
    return codes;
}

constexpr uint16_t kLockMask = XCB_MOD_MASK_LOCK;

}  // namespace

std::unique_ptr<HotKeyGrabber> HotKeyGrabber::connect(const char* displayName) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName, &screenNumber);
    if (c == nullptr) return nullptr;
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(c);
        return nullptr;
    }
    std::unique_ptr<HotKeyGrabber> grabber(new HotKeyGrabber(c, screens.data->root));
    grabber->readMasks();
    grabber->wakeWindow_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, grabber->wakeWindow_, grabber->root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);
    grabber->events_ = std::thread([g = grabber.get()] { g->run(); });
    return grabber;
}

HotKeyGrabber::HotKeyGrabber(xcb_connection_t* connection, uint32_t root)
    : connection_(connection), root_(root) {}

HotKeyGrabber::~HotKeyGrabber() {
    // The event thread waits on the connection: a message to our own window ends it.
    xcb_client_message_event_t wake;
    std::memset(&wake, 0, sizeof(wake));
    wake.response_type = XCB_CLIENT_MESSAGE;
    wake.format = 32;
    wake.window = wakeWindow_;
    wake.type = XCB_ATOM_NONE;
    xcb_send_event(connection_, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&wake));
    xcb_flush(connection_);
    if (events_.joinable()) events_.join();
    xcb_disconnect(connection_);
}

void HotKeyGrabber::readMasks() {
    const KeyboardMap keyboard = readKeyboard(connection_);
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
    if (reply != nullptr) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            const uint16_t bit = static_cast<uint16_t>(1u << modifier);
            for (int i = 0; i < perModifier; ++i) {
                const uint8_t code = codes[modifier * perModifier + i];
                if (code == 0) continue;
                if (keyboard.has(code, {XK_Num_Lock})) numLockMask_ |= bit;
                if (keyboard.has(code, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R})) altMask_ |= bit;
                if (keyboard.has(code, {XK_Super_L, XK_Super_R})) superMask_ |= bit;
            }
        }
        std::free(reply);
    }
    // The usual assignment where the keyboard does not say.
    if (altMask_ == 0) altMask_ = XCB_MOD_MASK_1;
    if (superMask_ == 0) superMask_ = XCB_MOD_MASK_4;
    if (numLockMask_ == 0) numLockMask_ = XCB_MOD_MASK_2;
}

std::vector<uint16_t> HotKeyGrabber::lockVariants() const {
    return {0, kLockMask, numLockMask_, static_cast<uint16_t>(kLockMask | numLockMask_)};
}

HotKeyGrabber::Result HotKeyGrabber::grab(HWND hwnd, int id, UINT modifiers, UINT virtualKey, bool noRepeat) {
    std::lock_guard lock(mutex_);
    // Read each time: the keyboard's layout may have changed since the last grab.
    const KeyboardMap keyboard = readKeyboard(connection_);
    const std::vector<uint8_t> codes = keycodesOf(keyboard, virtualKey);
    if (codes.empty()) return Result::NoSuchKey;
    if (modifiers == (MOD_CONTROL | MOD_ALT))
        for (uint8_t code : codes)
            if (serverTakesWithCtrlAlt(keyboard, code)) return Result::HeldByOther;
    uint16_t mask = 0;
    if (modifiers & MOD_SHIFT) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & MOD_CONTROL) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & MOD_ALT) mask |= altMask_;
    if (modifiers & MOD_WIN) mask |= superMask_;
    struct Request {
        uint8_t keycode;
        uint16_t modifiers;
        xcb_void_cookie_t cookie;
    };
    std::vector<Request> requests;
    for (uint8_t code : codes)
        for (uint16_t variant : lockVariants())
            requests.push_back(
                {code, static_cast<uint16_t>(mask | variant),
                 xcb_grab_key_checked(connection_, 1, root_, static_cast<uint16_t>(mask | variant), code,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
    // Every request is answered before the next step: a grab another client holds fails with BadAccess.
    bool refused = false;
    std::vector<const Request*> taken;
    for (const Request& r : requests) {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, r.cookie)) {
            refused = true;
            std::free(error);
        } else {
            taken.push_back(&r);
        }
    }
    if (refused) {
        // Half a grab would swallow the key whenever a lock happens to be on: let ours go again.
        for (const Request* r : taken) xcb_ungrab_key(connection_, r->keycode, root_, r->modifiers);
        xcb_flush(connection_);
        return Result::HeldByOther;
    }
    for (uint8_t code : codes) grabs_.push_back({hwnd, id, modifiers, virtualKey, noRepeat, code, mask});
    return Result::Grabbed;
}

void HotKeyGrabber::ungrab(const Grab& grab) {
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t variant : lockVariants())
        cookies.push_back(xcb_ungrab_key_checked(connection_, grab.keycode, root_,
                                                 static_cast<uint16_t>(grab.mask | variant)));
    // Answered before returning, so another client may take the key at once.
    for (xcb_void_cookie_t cookie : cookies) std::free(xcb_request_check(connection_, cookie));
}

void HotKeyGrabber::release(HWND hwnd, int id) {
    std::lock_guard lock(mutex_);
    for (auto it = grabs_.begin(); it != grabs_.end();) {
        if (it->hwnd == hwnd && it->id == id) {
            ungrab(*it);
            it = grabs_.erase(it);
        } else {
            ++it;
        }
    }
}

void HotKeyGrabber::releaseAll() {
    std::lock_guard lock(mutex_);
    for (const Grab& g : grabs_) ungrab(g);
    grabs_.clear();
}

void HotKeyGrabber::run() {
    // The last release seen: the keyboard's auto-repeat sends a release and a press of the held key
    // with one time stamp, which no two presses by hand share.
    uint8_t releasedKey = 0;
    uint32_t releasedAt = 0;
    // Null when the connection breaks (the display went away): the grabs went with it.
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
        const uint8_t type = event->response_type & 0x7F;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
            onPress(press->detail, press->state, press->detail == releasedKey && press->time == releasedAt);
        } else if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event);
            releasedKey = release->detail;
            releasedAt = release->time;
        } else if (type == XCB_CLIENT_MESSAGE &&
                   reinterpret_cast<const xcb_client_message_event_t*>(event)->window == wakeWindow_) {
            std::free(event);
            return;
        }
        std::free(event);
    }
}

void HotKeyGrabber::onPress(uint8_t keycode, uint16_t state, bool repeat) {
    const uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | altMask_ | superMask_;
    HWND target = nullptr;
    WPARAM id = 0;
    LPARAM keys = 0;
    {
        std::lock_guard lock(mutex_);
        for (const Grab& g : grabs_) {
            if (g.keycode != keycode || g.mask != (state & relevant)) continue;
            if (repeat && g.noRepeat) return;
            target = g.hwnd;
            id = static_cast<WPARAM>(g.id);
            keys = static_cast<LPARAM>((g.virtualKey & 0xFFFF) << 16 | (g.modifiers & 0xFFFF));
            break;
        }
    }
    if (target != nullptr) PostMessageW(target, WM_HOTKEY, id, keys);
}

}  // namespace plat::hotkeys
