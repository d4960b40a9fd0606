// Tells its listeners that the songs of a collect changed (after songs were added to it, or a page's
// collect request was answered). Made by the music hub on first use.
#pragma once

#include <set>
#include <string>

#include "CVLock.h"

class CVMusicCollectManagerDelegate;

// Listeners are not owned and never removed; each is told once per change however often it was added.
// A broadcast runs on the caller's thread with the lock held; the lock is re-entrant, so a listener may
// add listeners from inside its call.
class CVMusicCollectManager {
public:
    CVMusicCollectManager() = default;
    virtual ~CVMusicCollectManager() = default;

    CVMusicCollectManager(const CVMusicCollectManager&) = delete;
    CVMusicCollectManager& operator=(const CVMusicCollectManager&) = delete;

    void addDelegate(CVMusicCollectManagerDelegate* delegate);
    void notifyCollectChanged(std::string listId);

private:
    void broadcastCollectChanged(const std::string& listId);

    CVLock lock_;
    std::set<CVMusicCollectManagerDelegate*> delegates_;  // guarded by lock_
};
