#include "WinHotKeys.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "WinMessages.h"

namespace {

struct Table {
    std::mutex mutex;
    std::vector<plat::hotkeys::Registration> registrations;
    std::set<std::pair<UINT, UINT>> foreign;
    std::set<int> held;
};

Table& table() {
    static Table t;
    return t;
}

UINT withoutNoRepeat(UINT modifiers) { return modifiers & ~MOD_NOREPEAT; }

}  // namespace

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT virtualKey) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    const UINT mods = withoutNoRepeat(modifiers);
    if (t.foreign.count({mods, virtualKey})) return false;
    for (const auto& r : t.registrations)
        if ((r.modifiers == mods && r.virtualKey == virtualKey) || (r.hwnd == hwnd && r.id == id))
            return false;
    t.registrations.push_back({hwnd, id, mods, virtualKey});
    return true;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    const auto it = std::find_if(t.registrations.begin(), t.registrations.end(),
                                 [&](const auto& r) { return r.hwnd == hwnd && r.id == id; });
    if (it == t.registrations.end()) return false;
    t.registrations.erase(it);
    return true;
}

short GetKeyState(int virtualKey) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    return t.held.count(virtualKey) ? static_cast<short>(0x8000) : 0;
}

namespace plat::hotkeys {

void reset() {
    auto& t = table();
    std::lock_guard guard(t.mutex);
    t.registrations.clear();
    t.foreign.clear();
}

void occupyForeign(UINT modifiers, UINT virtualKey) {
    auto& t = table();
    std::lock_guard guard(t.mutex);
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
