// The listener of the download list and of each download's state; called on the main thread.
#pragma once

class CVMusicDownloader;

class CVMusicDownloadDelegate {
public:
    virtual ~CVMusicDownloadDelegate() = default;
    // Downloads were added, removed or reordered.
    virtual void onDownloadingListChanged() {}
    // One download's state changed; its status is getDownloadStatus.
    virtual void onDownloadStatusChanged(CVMusicDownloader* task) { (void)task; }
    // Part of the interface; the manager never calls it.
    virtual void onDownloadNotice(CVMusicDownloader* task) { (void)task; }
};
