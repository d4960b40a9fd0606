// The waiter of the favourite-song sync that follows a sign-in: hands the synced ids to the user centre.
// Made with new for one sync; the favourites service calls its sync result once and keeps no reference,
// so it deletes itself there. Its two gateway operations are never used by the sync and do nothing.
#pragma once

#include "CVBatchFavoriteCallBack.h"

class LoginFavoritesCallBack : public CVBatchFavoriteCallBack {
public:
    void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value*) override {}
    void onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) override {}
    void onSyncFinished(int32_t cellId, CVNetWorkCell* cell, std::vector<std::string> songIds) override;
};
