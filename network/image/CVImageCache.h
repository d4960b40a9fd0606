// One image-cache question, run on the cache manager's worker thread: is the picture of an address on
// disk? The answer is posted to the main thread, where the manager hands it to the delegate unless the
// question was cancelled meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "CVImageCacheDelegate.h"
#include "CVTask.h"

class CVImageCache : public CVTask {
public:
    CVImageCache(int32_t id, std::string address, CVImageCacheDelegate* delegate);
    ~CVImageCache() override;

    void run() override;

    const int32_t id;
    const std::string address;             // UTF-8, looked up as given
    CVImageCacheDelegate* const delegate;  // not owned
};
