// The shell window tests' resource folder and the owner window that records messages.
#include "ShellUiTesting.h"

#include "PopRegistry.h"
#include "ShellScale.h"
#include "TestPaths.h"

namespace shell_test {

// Puts the toolkit, screen, registry and scale, which tests share, into a known state, and
// provides an owner window that keeps messages for later checks.
void useShellResources() {
    DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
    dui::testing::reset();
    plat::windows::setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}});
    resetPopRegistry();
    g_scaleX = 1.0f;
    g_scaleY = 1.0f;
}

HWND OwnerWindow::open(int x, int y, int cx, int cy) {
    HWND window = Create(nullptr, L"Owner", DuiLib::UI_WNDSTYLE_FRAME, 0, x, y, cx, cy);
    if (window != nullptr) ::ShowWindow(window, SW_SHOW);
    return window;
}

// A timer is consumed only while onTimer is set. Messages from WM_USER up are recorded but still
// reported as unhandled, so normal processing goes on.
LRESULT OwnerWindow::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (uMsg == WM_TIMER && onTimer) {
        onTimer(wParam);
        bHandled = TRUE;
        return 0;
    }
    if (uMsg >= WM_USER) posted.push_back({uMsg, wParam, lParam});
    bHandled = FALSE;
    return 0;
}

size_t OwnerWindow::count(UINT message) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Posted& p : posted) n += p.message == message;
    return n;
}

}  // namespace shell_test
