// The listener of the play lists: their songs and current index changing, and the current list switching.
#pragma once

#include <string>
#include <vector>

class CVMusic;

// Called on the main thread with no lock of the manager held: a delegate may add or remove delegates.
class CVMusicPlaylistManagerDelegate {
public:
    virtual ~CVMusicPlaylistManagerDelegate() = default;
    // musics and currentIndex are always the current list's; listName names the list that changed.
    // flag 0: its songs changed (and once when the delegate is added), 1: its index changed or a song
    // was started.
    virtual void onPlaylistChanged(std::vector<CVMusic*> musics, int currentIndex, int flag,
                                   const std::wstring& listName) {
        (void)musics;
        (void)currentIndex;
        (void)flag;
        (void)listName;
    }
    // The new current list's songs, index and name.
    virtual void onPlaylistSwitched(std::vector<CVMusic*> musics, int currentIndex,
                                    const std::wstring& listName) {
        (void)musics;
        (void)currentIndex;
        (void)listName;
    }
};
