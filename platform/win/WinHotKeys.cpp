// The hot-key table, with the display's grabs behind it once connected, and the keyboard state.
#include "WinHotKeys.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "WinError.h"
#include "WinHotKeyGrabber.h"
#include "WinMessages.h"

namespace {

// Keeps hot-key registrations and the set of held keys in one table, with one mutex over all of
// it. A registration is checked against the table first, then grabbed on the display if one is
// connected, and stored unless either step finds the combination taken. Connecting a display
// replays the stored registrations on it, while a simulated press only looks up the table and
// posts to the owning window.
struct Table {
    std::mutex mutex;
    std::vector<plat::hotkeys::Registration> registrations;
    // Same index as registrations, so every insert, erase and clear must touch both vectors.
    std::vector<bool> noRepeat;  // beside each registration
    std::set<std::pair<UINT, UINT>> foreign;
    std::set<int> held;
    std::unique_ptr<plat::hotkeys::HotKeyGrabber> grabber;
};

Table& table() {
    static Table t;
    return t;
}

// Makes combinations compare equal whatever their repeat flag: 0x4002 (Control, no repeat) becomes
// 0x0002.
UINT withoutNoRepeat(UINT modifiers) { return modifiers & ~MOD_NOREPEAT; }

}  // namespace

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT virtualKey) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    const UINT mods = withoutNoRepeat(modifiers);
    bool taken = t.foreign.count({mods, virtualKey}) > 0;
    for (const auto& r : t.registrations)
        if ((r.modifiers == mods && r.virtualKey == virtualKey) || (r.hwnd == hwnd && r.id == id))
            taken = true;
    const bool noRepeat = (modifiers & MOD_NOREPEAT) != 0;
    // Asked only after the table's own checks pass, so a refused duplicate never leaves a grab
    // behind. NoSuchKey is not a refusal: the registration is stored although no key can fire it.
    if (!taken && t.grabber &&
        t.grabber->grab(hwnd, id, mods, virtualKey, noRepeat) ==
            plat::hotkeys::HotKeyGrabber::Result::HeldByOther)
        taken = true;
    if (taken) {
        SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
        return false;
    }
    t.registrations.push_back({hwnd, id, mods, virtualKey});
    t.noRepeat.push_back(noRepeat);
    return true;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    const auto it = std::find_if(t.registrations.begin(), t.registrations.end(),
                                 [&](const auto& r) { return r.hwnd == hwnd && r.id == id; });
    if (it == t.registrations.end()) {
        SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
        return false;
    }
    if (t.grabber) t.grabber->release(hwnd, id);
    // Must come before the erase below, which invalidates the iterator the index is computed from.
    t.noRepeat.erase(t.noRepeat.begin() + (it - t.registrations.begin()));
    t.registrations.erase(it);
    return true;
}

short GetKeyState(int virtualKey) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    // As a short, 0x8000 is negative, which is why callers test for a value below zero.
    return t.held.count(virtualKey) ? static_cast<short>(0x8000) : 0;
}

namespace plat::hotkeys {

bool useDisplay(const char* displayName) {
    std::unique_ptr<HotKeyGrabber> grabber = HotKeyGrabber::connect(displayName);
    if (!grabber) return false;
    // Declared before the guard, so the old connection is destroyed after the mutex is unlocked.
    std::unique_ptr<HotKeyGrabber> previous;
    auto& t = table();
    std::lock_guard guard(t.mutex);
    previous = std::move(t.grabber);
    // X grabs belong to a client, so keys still held by the old connection would come back as
    // HeldByOther on the new one.
    if (previous) previous->releaseAll();
    for (size_t i = 0; i < t.registrations.size();) {
        const Registration& r = t.registrations[i];
        if (grabber->grab(r.hwnd, r.id, r.modifiers, r.virtualKey, t.noRepeat[i]) ==
            HotKeyGrabber::Result::HeldByOther) {
            // The index stays put after an erase: if the entry at 1 of three is dropped, the
            // former entry 2 is tried next at 1.
            t.registrations.erase(t.registrations.begin() + static_cast<std::ptrdiff_t>(i));
            t.noRepeat.erase(t.noRepeat.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    t.grabber = std::move(grabber);
    return true;
}

void stopDisplay() {
    // Outlives the locked block, so the connection closes with the table unlocked.
    std::unique_ptr<HotKeyGrabber> grabber;
    {
        auto& t = table();
        std::lock_guard guard(t.mutex);
        grabber = std::move(t.grabber);
    }
    // Closing the connection lets its grabs go.
}

void reset() {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    if (t.grabber) t.grabber->releaseAll();
    t.registrations.clear();
    t.noRepeat.clear();
    t.foreign.clear();
}

void occupyForeign(UINT modifiers, UINT virtualKey) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    // Affects later registrations only; one already in the table stays.
    t.foreign.insert({withoutNoRepeat(modifiers), virtualKey});
}

std::vector<Registration> registrations() {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    return t.registrations;
}

std::optional<Registration> find(UINT modifiers, UINT virtualKey) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    for (const auto& r : t.registrations)
        if (r.modifiers == withoutNoRepeat(modifiers) && r.virtualKey == virtualKey) return r;
    return std::nullopt;
}

bool press(UINT modifiers, UINT virtualKey) {
    // Works on a copy, so the table is unlocked again before the message is posted.
    const auto r = find(modifiers, virtualKey);
    return r && PostMessageW(r->hwnd, WM_HOTKEY, static_cast<WPARAM>(r->id), 0);
}

}  // namespace plat::hotkeys

namespace plat::keyboard {

void setHeld(int virtualKey, bool held) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    if (held)
        t.held.insert(virtualKey);
    else
        t.held.erase(virtualKey);
}

void reset() {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    t.held.clear();
}

}  // namespace plat::keyboard
