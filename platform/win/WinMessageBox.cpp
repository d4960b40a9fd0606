// The recorded message boxes.
#include "WinMessageBox.h"

#include <mutex>

namespace {

std::mutex boxesLock;
std::vector<plat::messagebox::Shown>& boxes() {
    static auto* list = new std::vector<plat::messagebox::Shown>;  // guarded by boxesLock; never freed
    return *list;
}

}  // namespace

int MessageBoxW(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    std::lock_guard hold(boxesLock);
    // Null text or caption is stored as an empty string, because a std::wstring cannot be built
    // from a null pointer.
    boxes().push_back({owner, text ? text : L"", caption ? caption : L"", type});
    return static_cast<int>(IDOK);
}

namespace plat::messagebox {

// Returns a copy made under the lock, so later boxes or a reset do not change what the caller
// holds.
std::vector<Shown> shown() {
    std::lock_guard hold(boxesLock);
    return boxes();
}

void reset() {
    std::lock_guard hold(boxesLock);
    boxes().clear();
}

}  // namespace plat::messagebox
