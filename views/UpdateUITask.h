// Shows a play-queue row's loaded cover; runs on the main thread through the row-update queue. The row's
// destructor cancels it.
#pragma once

#include "CVLock.h"
#include "CVTask.h"

class PlayListItemLCE;

namespace playlist_cover {

class UpdateUITask : public CVTask {
public:
    explicit UpdateUITask(PlayListItemLCE* row);
    ~UpdateUITask() override = default;

    void run() override;
    void cancel() override;

private:
    CVLock lock_;
    PlayListItemLCE* row_ = nullptr;  // guarded by lock_; not owned
};

}  // namespace playlist_cover
