// The answer of one image-cache question: a picture on disk on the main thread, a miss on the cache's
// worker thread.
#pragma once

#include <string>

class CVImageCacheDelegate {
public:
    virtual ~CVImageCacheDelegate() = default;
    // The picture is on disk at the path.
    virtual void onImageCached(const std::wstring&) {}
    // The picture must be fetched (on the cache's worker thread).
    virtual void onImageNotCached() {}
};
