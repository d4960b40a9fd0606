// Loading a picture for a handler: the cache lookup, the download on a miss, and cancelling.
#include "CVImage.h"

#include "CVConstants.h"
#include "CVImageCacheManager.h"
#include "CVNetWork.h"
#include "FileUtils.h"
#include "ImageCacheIndex.h"
#include "Md5Hash.h"
#include "ReplyLimits.h"
#include "WinUtf.h"

CVImage::~CVImage() { cancel(); }

std::string CVImage::resizedAddress(const std::string& url, int32_t height, int32_t width) {
    if (url.empty() || height == 0 || width == 0 || (!url.empty() && url[0] == '@')) return url;
    const std::string query = "?x-pix-process=image/resize,m_fixed,h_" + std::to_string(height) + ",w_" +
                              std::to_string(width) + "/format,png";
    return url.substr(0, url.find('@')) + query;
}

std::wstring CVImage::cacheFileFor(const std::string& url) {
    return imageCacheFolder() + L"/" + plat::utf8ToWide(Md5Hash(url).toHexString()) + L".jpg";
}

void CVImage::load(ImageLoadHandler* handler, const std::string& url, int32_t height, int32_t width) {
    fetch(resizedAddress(url, height, width), handler, -1);
}

void CVImage::fetch(const std::string& url, ImageLoadHandler* handler, int32_t tag) {
    cancel();
    {
        std::lock_guard hold(lock_);
        handler_ = handler;
        url_ = url;
        tag_ = tag;
    }
    // A control with no picture yet: there is nothing to fetch, and an empty address must not become a
    // cache entry (every such entry would name the same file).
    if (url.empty()) return;
    const int32_t id = CVImageCacheManager::getInstance()->create(url, this);
    std::lock_guard hold(lock_);
    cacheTaskId_ = id;
}

void CVImage::cancel() {
    int32_t cacheId = 0;
    {
        std::lock_guard hold(lock_);
        cacheId = cacheTaskId_;
    }
    // Outside the lock: a download or cache answer being delivered holds its own lock and may be
    // waiting for ours; cancelling waits for that delivery to end. The cache's answer goes first: a miss
    // being answered on the cache's thread may be starting the download, whose id is known after it.
    if (cacheId) CVImageCacheManager::getInstance()->cancel(cacheId);
    int32_t downloadId = 0;
    {
        std::lock_guard hold(lock_);
        downloadId = downloadCellId_;
    }
    if (downloadId) CVNetWork::getInstance()->cancelRequest(downloadId);
}

void CVImage::onImageCached(const std::wstring& path) {
    ImageLoadHandler* handler = nullptr;
    int32_t tag = -1;
    {
        std::lock_guard hold(lock_);
        handler = handler_;
        tag = tag_;
    }
    if (handler) handler->onImageLoaded(path, tag);
}

void CVImage::onImageNotCached() {
    std::string url;
    std::wstring path;
    {
        std::lock_guard hold(lock_);
        url = url_;
        cachePath_ = cacheFileFor(url);
        path = cachePath_;
    }
    ensureDirectory(imageCacheFolder());
    // Recorded before the download: an entry whose file never arrives is dropped by the next lookup.
    setImageCachePath(url, path);
    // A picture is held whole in memory and kept on disk: far less may arrive than for other replies.
    const int32_t id = CVNetWork::getInstance()->download(url, path, this, false, replyLimits().picture);
    std::lock_guard hold(lock_);
    downloadCellId_ = id;
}

void CVImage::OnDownloadSuccess() {
    ImageLoadHandler* handler = nullptr;
    std::wstring path;
    int32_t tag = -1;
    {
        std::lock_guard hold(lock_);
        handler = handler_;
        path = cachePath_;
        tag = tag_;
    }
    if (handler) handler->onImageLoaded(path, tag);
}
