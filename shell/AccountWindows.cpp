// The registration point of the account windows, with the headless default.
#include "AccountWindows.h"

namespace {

AccountWindows* s_windows = nullptr;

AccountWindows& headless() {
    static AccountWindows windows;
    return windows;
}

}  // namespace

AccountWindows& accountWindows() { return s_windows != nullptr ? *s_windows : headless(); }

void setAccountWindows(AccountWindows* windows) {
    s_windows = windows;
    if (windows == nullptr) headless().setKeyword(std::wstring());
}
