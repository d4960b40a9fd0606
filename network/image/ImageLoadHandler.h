// Receiver of a picture fetched for it by CVImage.
#pragma once

#include <cstdint>
#include <string>

class ImageLoadHandler {
public:
    virtual ~ImageLoadHandler() = default;
    // The picture is at the local path; tag is the one the fetch was given (-1 for CVImage::load).
    // Called on the main thread.
    virtual void onImageLoaded(const std::wstring& path, int32_t tag) = 0;
};
