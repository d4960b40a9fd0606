// The slot that holds the live play bar.
#include "PlayBarLink.h"

namespace {
PlayBarLink* g_bar = nullptr;
}

namespace player_views {

PlayBarLink* livePlayBar() { return g_bar; }
void setLivePlayBar(PlayBarLink* bar) { g_bar = bar; }

}  // namespace player_views
