// What the full-screen player, the desktop lyric and the mini player read of playback: the play list
// manager's current song and its delegates, and the player's listeners (their commands go to the
// player's commands). By default the process-wide manager (none: no song) and player; tests set their own.
#pragma once

#include <functional>

class AudioPlayer;
class CVMusic;
class CVMusicPlaylistManagerDelegate;

struct WindowPlayback {
    std::function<CVMusic*()> currentMusic;
    std::function<void(CVMusicPlaylistManagerDelegate*)> addDelegate;
    std::function<void(CVMusicPlaylistManagerDelegate*)> removeDelegate;
    std::function<AudioPlayer*()> player;  // null: no player
};

namespace player_views {

// Members left empty fall back to the process-wide manager and player.
void setWindowPlayback(WindowPlayback playback);
void resetWindowPlayback();
// Always complete.
const WindowPlayback& windowPlayback();

}  // namespace player_views
