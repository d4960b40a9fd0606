// The registration point of the play bar's factory.
#include "PlayerViews.h"

namespace {
player_views::PlayBarFactory& factory() {
    static player_views::PlayBarFactory f;
    return f;
}
MiniPlayer* g_mini = nullptr;
}  // namespace

namespace player_views {

void setPlayBarFactory(PlayBarFactory f) { factory() = std::move(f); }

std::unique_ptr<PlayBar> makePlayBar(HWND mainWindow, DuiLib::CControlUI* container) {
    return factory() ? factory()(mainWindow, container) : nullptr;
}

void setMiniPlayer(MiniPlayer* mini) { g_mini = mini; }
MiniPlayer* miniPlayer() { return g_mini; }

}  // namespace player_views
