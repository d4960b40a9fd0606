// FavoritesService: one sync at a time, its waiters, and the answer after a failed sync.
#include "FavoritesService.h"

#include <mutex>
#include <utility>

#include "CVNetWork.h"
#include "FavoriteSongsStore.h"

FavoritesService* FavoritesService::GetInstance() {
    static FavoritesService* service = new FavoritesService();  // lives for the process
    return service;
}

void FavoritesService::syncFavorites(const std::string& userId, CVBatchFavoriteCallBack* waiter) {
    bool startSync = false;
    int32_t previous = 0;
    {
        std::lock_guard hold(favorites::syncLock());
        if (state_ == State::Idle || userId != lastUserId_) {
            startSync = true;
            state_ = State::Syncing;
            previous = getterId_;
        }
        if (waiter) waiters_.push_back(waiter);
        lastUserId_ = userId;
    }
    if (!startSync) return;
    // With no lock held: cancelling resets the shared state, and the new getter's delegate is set as it
    // is made; both take locks that a page being delivered holds while it calls in here.
    CVNetWork* hub = CVNetWork::getInstance();
    hub->cancelRequest(previous);
    const int32_t id = hub->syncFavorites(userId, this);
    std::lock_guard hold(favorites::syncLock());
    getterId_ = id;
}

void FavoritesService::onSyncFinished(int32_t cellId, CVNetWorkCell* cell, std::vector<std::string> songIds) {
    answerWaiters(cellId, cell, songIds);
}

void FavoritesService::onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string, std::string) {
    std::string userId;
    {
        std::lock_guard hold(favorites::syncLock());
        if (state_ != State::Syncing) return;
        userId = lastUserId_;
    }
    int64_t usn = 0;
    std::vector<std::string> stored;
    favorites::readStored(userId, usn, stored);
    answerWaiters(cellId, cell, stored);
}

void FavoritesService::answerWaiters(int32_t cellId, CVNetWorkCell* cell,
                                     const std::vector<std::string>& songIds) {
    std::vector<CVBatchFavoriteCallBack*> waiters;
    {
        std::lock_guard hold(favorites::syncLock());
        waiters.swap(waiters_);
        state_ = State::Idle;
    }
    // Idle before anyone hears: a waiter that asks again from inside its answer starts a new sync and
    // waits for that one.
    for (CVBatchFavoriteCallBack* waiter : waiters) waiter->onSyncFinished(cellId, cell, songIds);
}

void FavoritesService::resetForTests() {
    FavoritesService* service = GetInstance();
    {
        std::lock_guard hold(favorites::syncLock());
        service->waiters_.clear();
        service->state_ = State::Idle;
        service->getterId_ = 0;
        service->lastUserId_.clear();
    }
    favorites::resetSyncState();
}
