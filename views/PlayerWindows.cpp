// Installs the mini player into the shell's player-views seam.
#include "PlayerWindows.h"

#include "MiniModeWindow.h"
#include "PlayerViews.h"

namespace {

// Forwards the shell's mini player calls to MiniModeWindow. Showing goes through getInstance(),
// while the other calls ask existing() and do nothing, or give a null handle, when it returns
// null.
class MiniPlayerSeam : public MiniPlayer {
public:
    void show() override {
        if (MiniModeWindow* mini = MiniModeWindow::getInstance()) mini->ShowWindow(true, true);
    }
    void hide() override {
        if (MiniModeWindow* mini = MiniModeWindow::existing()) mini->ShowWindow(false, false);
    }
    void refreshDesktopLyricButton() override {
        if (MiniModeWindow* mini = MiniModeWindow::existing()) mini->refreshDesktopLyricButton();
    }
    HWND window() override {
        MiniModeWindow* mini = MiniModeWindow::existing();
        return mini != nullptr ? mini->GetHWND() : nullptr;
    }
};

}  // namespace

namespace player_views {

void installPlayerWindows() {
    // Static, so the pointer given to setMiniPlayer stays valid after this function returns.
    static MiniPlayerSeam seam;
    setMiniPlayer(&seam);
}

}  // namespace player_views
