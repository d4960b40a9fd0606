// The cover fetch of one play-queue row, cancellable by the row.
#include "TempTask.h"

#include <mutex>

#include "CVImage.h"
#include "PlayListItemLCE.h"

namespace playlist_cover {

TempTask::TempTask(std::string url, PlayListItemLCE* row)
    : url_(std::move(url)), image_(std::make_unique<CVImage>()), row_(row) {}

TempTask::~TempTask() {
    std::lock_guard guard(lock_);
    if (image_) image_->cancel();
    image_.reset();
}

void TempTask::run() {
    CVTask::run();
    std::lock_guard guard(lock_);
    if (image_) image_->load(this, url_, 40, 40);
}

void TempTask::cancel() {
    CVTask::cancel();
    std::lock_guard guard(lock_);
    row_ = nullptr;
    if (image_) image_->cancel();
    image_.reset();
}

void TempTask::onImageLoaded(const std::wstring& path, int32_t) {
    // Finishing drops the queue's reference, which may be the last one.
    const std::shared_ptr<CVTask> keep = weak_from_this().lock();
    {
        std::lock_guard guard(lock_);
        if (row_ != nullptr) row_->onCoverLoaded(path);
    }
    if (!isCancelled()) finish();
}

}  // namespace playlist_cover
