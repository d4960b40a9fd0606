// One cache question run on the worker: whether a picture's file is on disk.
#include "CVImageCache.h"

#include <utility>

#include "CVImageCacheManager.h"
#include "ImageCacheIndex.h"
#include "TextUtils.h"

CVImageCache::CVImageCache(int32_t id_, std::string address_, CVImageCacheDelegate* delegate_)
    : id(id_), address(std::move(address_)), delegate(delegate_) {}

CVImageCache::~CVImageCache() = default;

void CVImageCache::run() {
    CVTask::run();
    // A ".webp" address is looked up as given: the index keeps it under that very key.
    if (isLocalPictureFile(address)) {
        CVImageCacheManager::postAnswer(id, true, utf8ToWString(address));
    } else {
        const std::wstring cached = getImageCachePath(address);
        CVImageCacheManager::postAnswer(id, !cached.empty(), cached);
    }
    finish();
}
