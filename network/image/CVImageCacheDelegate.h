// The answer of one image-cache question, on the cache's worker thread.
#pragma once

#include <string>

class CVImageCacheDelegate {
public:
    virtual ~CVImageCacheDelegate() = default;
    // The picture is on disk at the path.
    virtual void onImageCached(const std::wstring&) {}
    // The picture must be fetched.
    virtual void onImageNotCached() {}
};
