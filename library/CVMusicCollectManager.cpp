// The collect-change listeners and the broadcast to them.
#include "CVMusicCollectManager.h"

#include <mutex>

#include "CVMusicCollectManagerDelegate.h"

void CVMusicCollectManager::addDelegate(CVMusicCollectManagerDelegate* delegate) {
    if (!delegate) return;
    std::lock_guard hold(lock_);
    delegates_.insert(delegate);
}

void CVMusicCollectManager::removeDelegate(CVMusicCollectManagerDelegate* delegate) {
    // Taking the lock waits for a pass under way on another thread.
    std::lock_guard hold(lock_);
    delegates_.erase(delegate);
}

void CVMusicCollectManager::notifyCollectChanged(std::string listId) { broadcastCollectChanged(listId); }

void CVMusicCollectManager::broadcastCollectChanged(const std::string& listId) {
    std::lock_guard hold(lock_);
    // A listener added during the broadcast is not told of this change; the set is walked as it was.
    const std::set<CVMusicCollectManagerDelegate*> delegates = delegates_;
    for (CVMusicCollectManagerDelegate* delegate : delegates)
        if (delegates_.count(delegate)) delegate->onCollectChanged(listId);
}
