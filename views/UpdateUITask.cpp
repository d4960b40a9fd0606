// Showing a row's loaded cover on the main thread, unless cancelled.
#include "UpdateUITask.h"

#include <mutex>

#include "PlayListItemLCE.h"

namespace playlist_cover {

UpdateUITask::UpdateUITask(PlayListItemLCE* row) : row_(row) { setSynchronous(true); }

void UpdateUITask::run() {
    CVTask::run();
    std::lock_guard guard(lock_);
    if (row_ != nullptr) row_->applyCover();
}

void UpdateUITask::cancel() {
    {
        std::lock_guard guard(lock_);
        row_ = nullptr;
    }
    CVTask::cancel();
}

}  // namespace playlist_cover
