// Installs the operations that open the play-queue and sound-effect windows for the play bar.
#include "PlayQueueWindowOps.h"

#include <memory>

#include "PlayEffectWindow.h"
#include "PlayListWindow.h"
#include "PlayPanelHelper.h"

namespace {

// Builds the table of operations the play bar uses for its two windows and hands it over with
// setPlayBarWindowOps. Creating and reshowing the queue window run the same last step, which
// brings the window to the front, gives it focus and starts a 200 ms kTimerShown timer.
void activateWithTimer(PlayListWindow& window) {
    const HWND handle = window.GetHWND();
    ::SetForegroundWindow(handle);
    ::SetFocus(handle);
    ::SetTimer(handle, PlayListWindow::kTimerShown, 200, nullptr);
}

}  // namespace

void installPlayQueueWindowOps() {
    PlayBarWindowOps ops;
    ops.createPlayList = [](HWND mainWindow) -> std::shared_ptr<PlayListWindow> {
        auto window = std::make_shared<PlayListWindow>();
        // Placing and activating the window need its handle, so a failed Create returns null
        // before either is tried.
        if (window->Create(mainWindow, L"播放列表", PlayListWindow::kStyle, PlayListWindow::kExStyle,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT) == nullptr)
            return nullptr;
        window->showBesideMainWindow();
        activateWithTimer(*window);
        return window;
    };
    ops.reshowPlayList = [](PlayListWindow& window, HWND) {
        ::ShowWindow(window.GetHWND(), SW_SHOW);
        window.showBesideMainWindow();
        window.recentreOnCurrentPage();
        // Activation comes last, once the window is visible, placed and scrolled to the current
        // page.
        activateWithTimer(window);
    };
    ops.closePlayListSubWindows = [](PlayListWindow& window) { window.closeSubWindows(); };
    ops.popupEffect = [](DuiLib::CControlUI* button, HWND mainWindow) {
        return PlayEffectWindow::popup(button, mainWindow);
    };
    ops.placeEffectAbove = [](PlayEffectWindow& window, DuiLib::CControlUI* button, HWND mainWindow) {
        PlayEffectWindow::placeAbove(&window, button, mainWindow);
    };
    setPlayBarWindowOps(std::move(ops));
}
