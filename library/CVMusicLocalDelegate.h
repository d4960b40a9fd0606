// The observer of the local library (imported and downloaded songs).
#pragma once

#include <vector>

class CVMusic;

class CVMusicLocalDelegate {
public:
    enum Operation { kAdded = 0, kRemoved = 1 };
    virtual ~CVMusicLocalDelegate() = default;
    // Never sent by the library.
    virtual void onLocalListChanged() {}
    // Added songs are reported on the database's worker thread, removed ones on the deleting thread.
    virtual void onLocalMusicsChanged(int operation, std::vector<CVMusic*> musics) {
        (void)operation;
        (void)musics;
    }
};
