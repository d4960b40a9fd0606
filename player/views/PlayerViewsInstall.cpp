/*
 * Connects the player's views to their hooks: the play-queue window operations, a factory giving
 * no bar without a container, and the player windows.
 */
#include "PlayerViewsInstall.h"

#include <memory>

#include "PlayPanelHelper.h"
#include "PlayQueueWindowOps.h"
#include "PlayerViews.h"
#include "PlayerWindows.h"

void installPlayerViews() {
    installPlayQueueWindowOps();
    player_views::setPlayBarFactory(
        [](HWND mainWindow, DuiLib::CControlUI* container) -> std::unique_ptr<PlayBar> {
            if (container == nullptr) return nullptr;
            return std::make_unique<PlayPanelHelper>(mainWindow, container);
        });
    player_views::installPlayerWindows();
}
