// Fetches one play-queue row's cover at 40 x 40 on the cover queue's worker and hands the local file to
// the row. It ends when the picture arrives or when it is cancelled; the row's destructor cancels it, so
// a late picture never reaches a row that is gone.
#pragma once

#include <memory>
#include <string>

#include "CVLock.h"
#include "CVTask.h"
#include "ImageLoadHandler.h"

class CVImage;
class PlayListItemLCE;

// In a namespace of their own: other layers have task classes of the same names.
namespace playlist_cover {

class TempTask : public CVTask, public ImageLoadHandler {
public:
    TempTask(std::string url, PlayListItemLCE* row);
    ~TempTask() override;

    // On the cover queue's worker: starts the fetch.
    void run() override;
    // Any thread: nothing reaches the row afterwards, and the fetch stops.
    void cancel() override;
    // Main thread.
    void onImageLoaded(const std::wstring& path, int32_t tag) override;

    const std::string& url() const { return url_; }

private:
    CVLock lock_;
    std::string url_;
    std::unique_ptr<CVImage> image_;  // guarded by lock_
    PlayListItemLCE* row_ = nullptr;  // guarded by lock_; not owned
};

}  // namespace playlist_cover
