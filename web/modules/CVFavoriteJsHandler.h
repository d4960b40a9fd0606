// Bridge module "favorites": the page asks for the ids of the user's favourite songs; the favourites
// service syncs them, the user centre keeps them, and the page gets them as one text.
#pragma once

#include "CVBatchFavoriteCallBack.h"
#include "bridge/CVMusicJsHandler.h"

class CVFavoriteJsHandler : public CVMusicJsHandler, public CVBatchFavoriteCallBack {
public:
    // "songs" waits for the sync (the handler keeps itself alive until then); other methods do nothing.
    void dispatch(const std::string& method, JsArguments arguments) override;

    void onGatuSuccess(int32_t, CVGatuCell*, const rapidjson::Value*) override {}
    void onGatuFailure(int32_t, CVGatuCell*, std::string, std::string) override {}
    // Main thread: the service answers every waiter once, after a failed sync with the stored list.
    void onSyncFinished(int32_t cellId, CVNetWorkCell* cell, std::vector<std::string> songIds) override;
};
