// Turns a picture's address into a local file for an ImageLoadHandler: asks the image cache first and
// downloads the picture through the network hub when it is not there. An address that names a local
// picture file (an imported song's cover) is that file; only http and https addresses are downloaded. One
// fetch at a time: a new load cancels the previous fetch, and so does destruction, so a late answer never
// reaches a deleted object.
//
// Any thread may load, fetch or cancel (the fields are under a lock); the handler is always called on
// the main thread, without the lock held, as the last thing the call does: it may delete this object.
// A picture not in the cache is fetched from the cache's worker thread, never the main thread. The
// picture is decoded off the main thread: one found in the cache by the cache's worker right after
// finding it, one from the network on the picture decoder's worker. The main thread only makes it the
// toolkit's image of the path and tells the handler, so a control shown with that path paints without
// decoding. Only the newest fetch's picture is told.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CVDownloadCallBack.h"
#include "CVImageCacheDelegate.h"
#include "ImageLoadHandler.h"
#include "PictureDecoder.h"

class CVImage : public CVDownloadCallBack, public CVImageCacheDelegate {
public:
    CVImage();
    ~CVImage() override;
    CVImage(const CVImage&) = delete;
    CVImage& operator=(const CVImage&) = delete;

    // With both sizes non-zero an http or https address is cut before its first "@" and the resize
    // query for that height and width appended; an address starting with "@", any other address (a
    // local file's path is used as it is), or a size of 0, is fetched unchanged. The handler gets tag -1.
    void load(ImageLoadHandler* handler, const std::string& url, int32_t height, int32_t width);
    // Fetches the address as given.
    void fetch(const std::string& url, ImageLoadHandler* handler, int32_t tag);
    // Cancels the running cache question and download; nothing more reaches the handler.
    void cancel();

    // The address load fetches for the sizes.
    static std::string resizedAddress(const std::string& url, int32_t height, int32_t width);
    // The file a download of the address is written to: the image cache folder + MD5 of the address +
    // ".jpg" (whatever the format), so two addresses never share a file; empty without a cache folder
    // (nothing is fetched then).
    static std::wstring cacheFileFor(const std::string& url);

    void OnDownloadProgress(int64_t, int64_t) override {}
    void OnDownloadSuccess() override;
    void OnDownloadFailed(int32_t, int32_t) override {}

    void onImageCached(const std::wstring& path) override;
    void onImageNotCached() override;

private:
    // Outlives the object for the pictures still decoding: they find `image` null once it is gone.
    struct Life {
        std::mutex mutex;
        CVImage* image = nullptr;  // guarded by mutex
    };
    // Decodes the file on the decoder's worker for the fetch of that ticket.
    void decodeFor(const std::wstring& path, uint64_t ticket);
    // Main thread: a picture decoded for the ticket.
    static void decoded(const std::shared_ptr<Life>& life, uint64_t ticket, const std::wstring& path,
                        picture_decoder::Picture picture);

    std::shared_ptr<Life> life_;
    std::mutex lock_;
    uint64_t ticket_ = 0;                  // guarded by lock_; changes with every fetch and cancel
    ImageLoadHandler* handler_ = nullptr;  // guarded by lock_; not owned
    std::wstring cachePath_;               // guarded by lock_
    std::string url_;                      // guarded by lock_
    int32_t tag_ = -1;                     // guarded by lock_
    int32_t downloadCellId_ = 0;           // guarded by lock_
    int32_t cacheTaskId_ = 0;              // guarded by lock_
};
