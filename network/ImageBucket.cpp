// The compiled-in bucket URL, with a test override.
#include "ImageBucket.h"

#include <mutex>
#include <optional>

#ifndef CORVO_IMAGE_BUCKET_URL
// Used only when the build does not define the macro itself.
#define CORVO_IMAGE_BUCKET_URL "https://images.corvo.invalid/"
#endif

namespace deployment {

namespace {

std::mutex overrideLock;
// Optional rather than an empty string, so that "no override" stays distinct from any text a test
// sets.
std::optional<std::string> overrideUrl;  // guarded by overrideLock

}  // namespace

std::string imageBucketUrl() {
    std::lock_guard<std::mutex> hold(overrideLock);
    // Returns a copy made under the lock, so a later set or reset on another thread cannot change
    // what the caller holds.
    return overrideUrl ? *overrideUrl : std::string(CORVO_IMAGE_BUCKET_URL);
}

void setImageBucketUrlForTests(const std::string& url) {
    std::lock_guard<std::mutex> hold(overrideLock);
    overrideUrl = url;
}

void resetImageBucketUrlForTests() {
    std::lock_guard<std::mutex> hold(overrideLock);
    overrideUrl.reset();
}

}  // namespace deployment
