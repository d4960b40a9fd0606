#include "PlayerViewsInstall.h"

#include <memory>

#include "PlayPanelHelper.h"
#include "PlayQueueWindowOps.h"
#include "PlayerViews.h"

void installPlayerViews() {
    installPlayQueueWindowOps();
    player_views::setPlayBarFactory(
        [](HWND mainWindow, DuiLib::CControlUI* container) -> std::unique_ptr<PlayBar> {
            if (container == nullptr) return nullptr;
            return std::make_unique<PlayPanelHelper>(mainWindow, container);
        });
}
