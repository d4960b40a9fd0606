// Hands the shell's player-views seam the player's own windows: the mini player (made on its first
// show) and its window for the login window's owner.
#pragma once

namespace player_views {

// Start-up, on the main thread.
void installPlayerWindows();

}  // namespace player_views
