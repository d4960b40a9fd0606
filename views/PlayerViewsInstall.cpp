// Installs the player views into the shell at start-up.
#include "PlayerViewsInstall.h"

#include <memory>

#include "PlayBarLink.h"
#include "PlayListWindow.h"
#include "PlayPanelHelper.h"
#include "PlayQueueWindowOps.h"
#include "PlayerViews.h"
#include "PlayerWindows.h"

void installFullPlayCloser() {
    // Clearing the play queue leaves nothing for the full-screen player to show: the live bar closes it.
    PlayListWindow::setFullPlayCloser([] {
        if (auto* bar = dynamic_cast<PlayPanelHelper*>(player_views::livePlayBar()))
            bar->toggleFullPlayWindow(true);
    });
}

void installPlayerViews() {
    installFullPlayCloser();
    installPlayQueueWindowOps();
    player_views::setPlayBarFactory(
        [](HWND mainWindow, DuiLib::CControlUI* container) -> std::unique_ptr<PlayBar> {
            if (container == nullptr) return nullptr;
            return std::make_unique<PlayPanelHelper>(mainWindow, container);
        });
    player_views::installPlayerWindows();
}
