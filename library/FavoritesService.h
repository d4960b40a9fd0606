// The process-wide entry point for the signed-in user's favourite song ids: runs at most one sync at a
// time, lets every caller that asks while a sync of the same user runs wait for it, and hands the
// finished list to all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CVBatchFavoriteCallBack.h"

// Called on the main thread (sign-in completion, the pages' favourite handler); every waiter is answered
// exactly once, on the main thread, and is not freed here. A failed sync answers the waiters with the
// list as it was stored before, and the next call starts a new sync.
class FavoritesService : public CVBatchFavoriteCallBack {
public:
    static FavoritesService* GetInstance();

    // Starts a sync unless one of the same user runs; in every case the waiter (not null) waits for it.
    // A call for another user cancels the running sync: the waiters already queued hear the new user's
    // list.
    void syncFavorites(const std::string& userId, CVBatchFavoriteCallBack* waiter);

    void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value*) override {}
    // The sync failed: every waiter hears the user's stored list.
    void onGatuFailure(int32_t cellId, CVGatuCell* cell, std::string code, std::string message) override;
    // The sync finished: every waiter hears the list, in call order.
    void onSyncFinished(int32_t cellId, CVNetWorkCell* cell, std::vector<std::string> songIds) override;

    // Tests only: idle, no waiter, no user, and the shared sync state emptied.
    static void resetForTests();

private:
    enum class State { Idle, Syncing };

    FavoritesService() = default;
    void answerWaiters(int32_t cellId, CVNetWorkCell* cell, const std::vector<std::string>& songIds);

    // All guarded by favorites::syncLock().
    std::vector<CVBatchFavoriteCallBack*> waiters_;  // in call order; one may appear more than once
    State state_ = State::Idle;
    int32_t getterId_ = 0;
    std::string lastUserId_;
};
