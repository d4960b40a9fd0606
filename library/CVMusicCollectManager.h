// Tells its listeners that the songs of a collect changed (after songs were added to it, or a page's
// collect request was answered). Made by the music hub on first use.
#pragma once

#include <set>
#include <string>

#include "CVLock.h"

class CVMusicCollectManagerDelegate;

// Listeners are not owned; each is told once per change however often it was added. A broadcast runs on
// the caller's thread with the lock held for the whole pass; the lock is re-entrant, so a listener may
// add or remove listeners from inside its call.
class CVMusicCollectManager {
public:
    CVMusicCollectManager() = default;
    virtual ~CVMusicCollectManager() = default;

    CVMusicCollectManager(const CVMusicCollectManager&) = delete;
    CVMusicCollectManager& operator=(const CVMusicCollectManager&) = delete;

    void addDelegate(CVMusicCollectManagerDelegate* delegate);
    // Once this returns the delegate is not called again: a pass running on another thread ends first,
    // and a pass on this thread (the delegate removed from inside a call) skips it from then on.
    void removeDelegate(CVMusicCollectManagerDelegate* delegate);
    void notifyCollectChanged(std::string listId);

private:
    void broadcastCollectChanged(const std::string& listId);

    CVLock lock_;
    std::set<CVMusicCollectManagerDelegate*> delegates_;  // guarded by lock_
};
