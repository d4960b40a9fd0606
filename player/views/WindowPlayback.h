// What the full-screen player, the desktop lyric and the mini player use of playback: the play list
// manager's current song, list and commands and its delegates, and the player's listeners. By default
// the process-wide manager (none: no song, commands do nothing) and player; tests set their own.
#pragma once

#include <functional>

class AudioPlayer;
class CVMusic;
class CVMusicPlaylistManagerDelegate;

struct WindowPlayback {
    std::function<CVMusic*()> currentMusic;
    std::function<bool()> hasSongs;  // the current list holds songs
    std::function<void()> play;
    std::function<void()> pause;
    std::function<void()> playNext;
    std::function<void()> playPrevious;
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
