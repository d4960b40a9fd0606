// The delegate of a favourite-song sync (CVNetWork::syncFavorites): a gateway result interface that also
// hears the result of the whole sync. The hub only stores it in the sync cell; the music library
// implements and calls it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CVGatuCallBack.h"

class CVNetWorkCell;

class CVBatchFavoriteCallBack : public CVGatuCallBack {
public:
    // The sync of the user's favourite song ids ended: the cell that ran it and the ids.
    virtual void onSyncFinished(int32_t cellId, CVNetWorkCell* cell, std::vector<std::string> songIds) = 0;
};
