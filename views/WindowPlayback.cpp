// The playback the player's windows read: the process-wide defaults or what a test sets.
#include "WindowPlayback.h"

#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

namespace {

// Holds one process-wide WindowPlayback, built from the defaults on first use. A replacement has
// its empty members filled before it is stored, so readers can call each member without testing it
// first. The default functions look the manager up at each call, and without one they give no song
// and ignore delegates.
CVMusicPlaylistManager* manager() { return CVMusicPlaylistManager::shared(); }

WindowPlayback defaults() {
    WindowPlayback p;
    p.currentMusic = [] { return manager() != nullptr ? manager()->getCurrentMusic() : nullptr; };
    p.addDelegate = [](CVMusicPlaylistManagerDelegate* d) {
        if (manager() != nullptr) manager()->addDelegate(d);
    };
    p.removeDelegate = [](CVMusicPlaylistManagerDelegate* d) {
        if (manager() != nullptr) manager()->removeDelegate(d);
    };
    p.player = [] { return AudioPlayer::GetInstance(); };
    return p;
}

WindowPlayback& current() {
    static WindowPlayback p = defaults();
    return p;
}

template <typename F>
void fill(F& member, const F& fallback) {
    if (!member) member = fallback;
}

}  // namespace

namespace player_views {

void setWindowPlayback(WindowPlayback playback) {
    const WindowPlayback d = defaults();
    fill(playback.currentMusic, d.currentMusic);
    fill(playback.addDelegate, d.addDelegate);
    fill(playback.removeDelegate, d.removeDelegate);
    fill(playback.player, d.player);
    current() = std::move(playback);
}

void resetWindowPlayback() { current() = defaults(); }

// Refers to the single static object, so a later set or reset changes what a kept reference sees.
const WindowPlayback& windowPlayback() { return current(); }

}  // namespace player_views
