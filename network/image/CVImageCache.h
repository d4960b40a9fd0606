// One image-cache question, run on the cache manager's worker thread: is the picture of an address on
// disk? The manager hands the answer to the delegate there unless the question was cancelled meanwhile.
#pragma once

#include <cstdint>
#include <mutex>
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
    // Held while the answer is delivered and while the question is cancelled.
    std::recursive_mutex answerLock;
    bool cancelled = false;  // guarded by answerLock
};
