// Loading a picture for a handler: the cache lookup, the download on a miss, decoding off the main
// thread, and cancelling.
#include "CVImage.h"

#include "CVConstants.h"
#include "CVImageCacheManager.h"
#include "CVNetWork.h"
#include "FileUtils.h"
#include "ImageCacheIndex.h"
#include "Md5Hash.h"
#include "PictureDecoder.h"
#include "ReplyLimits.h"
#include "WinUtf.h"

CVImage::CVImage() : life_(std::make_shared<Life>()) { life_->image = this; }

CVImage::~CVImage() {
    cancel();
    // Waits for a picture being told on the main thread to let go of the fields.
    std::lock_guard hold(life_->mutex);
    life_->image = nullptr;
}

std::string CVImage::resizedAddress(const std::string& url, int32_t height, int32_t width) {
    if (url.empty() || height == 0 || width == 0 || url[0] == '@') return url;
    // Only the image server resizes: any other address (the path of an imported song's cover) is used
    // as it is, so that the cache finds the file it names.
    if (!isWebAddress(url)) return url;
    const std::string query = "?x-pix-process=image/resize,m_fixed,h_" + std::to_string(height) + ",w_" +
                              std::to_string(width) + "/format,png";
    return url.substr(0, url.find('@')) + query;
}

std::wstring CVImage::cacheFileFor(const std::string& url) {
    // Without a cache folder the name would lie at the file-system root.
    const std::wstring& folder = imageCacheFolder();
    if (folder.empty()) return {};
    return folder + L"/" + plat::utf8ToWide(Md5Hash(url).toHexString()) + L".jpg";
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
    // Every answer of the old fetch has been delivered or dropped by now: a picture still decoding for
    // it carries the old ticket and is dropped when it arrives.
    std::lock_guard hold(lock_);
    ++ticket_;
}

void CVImage::onImageCached(const std::wstring& path) {
    uint64_t ticket = 0;
    {
        std::lock_guard hold(lock_);
        ticket = ticket_;
    }
    // The cache's worker has just found the file: it decodes the picture itself once this answer is
    // delivered, rather than waking the decoder's worker to do it. Not inside the answer, whose lock a
    // new load on the main thread waits for.
    const bool taken = CVImageCacheManager::afterAnswer([life = life_, ticket, path] {
        picture_decoder::decodeHere(path, [life, ticket, path](picture_decoder::Picture picture) {
            decoded(life, ticket, path, std::move(picture));
        });
    });
    if (!taken) decodeFor(path, ticket);
}

void CVImage::onImageNotCached() {
    std::string url;
    std::wstring path;
    {
        std::lock_guard hold(lock_);
        url = url_;
        // Only a network address can be downloaded: a local path the cache did not take (a cover file
        // since deleted, or one outside the program's folders) is neither fetched nor indexed, and the
        // view keeps its own picture.
        if (!isWebAddress(url)) return;
        cachePath_ = cacheFileFor(url);
        path = cachePath_;
        if (path.empty()) return;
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
    std::wstring path;
    std::string url;
    uint64_t ticket = 0;
    {
        std::lock_guard hold(lock_);
        path = cachePath_;
        url = url_;
        ticket = ticket_;
    }
    // Recorded again now that the file is there: a lookup of the same address while the transfer ran
    // (another view of the same picture) found no file yet and dropped the entry, which would leave the
    // file unknown to every later start.
    if (!url.empty() && path == cacheFileFor(url) && fileExists(path)) setImageCachePath(url, path);
    decodeFor(path, ticket);
}

void CVImage::decodeFor(const std::wstring& path, uint64_t ticket) {
    picture_decoder::decode(path, [life = life_, ticket, path](picture_decoder::Picture picture) {
        decoded(life, ticket, path, std::move(picture));
    });
}

void CVImage::decoded(const std::shared_ptr<Life>& life, uint64_t ticket, const std::wstring& path,
                      picture_decoder::Picture picture) {
    ImageLoadHandler* handler = nullptr;
    int32_t tag = -1;
    {
        std::lock_guard alive(life->mutex);
        CVImage* image = life->image;
        if (!image) return;
        std::lock_guard hold(image->lock_);
        if (image->ticket_ != ticket) return;
        handler = image->handler_;
        tag = image->tag_;
    }
    // A picture nobody waits for any more is dropped here, not kept among the toolkit's images.
    if (!handler) return;
    const bool readable = picture && *picture;
    picture_decoder::adopt(path, std::move(picture));
    if (readable)
        handler->onImageLoaded(path, tag);
    else
        handler->onImageUnreadable(path, tag);
}
