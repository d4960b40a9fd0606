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
    // The file at the path arrived but is no picture the toolkit can show (not a picture, truncated,
    // too large): a view with a picture of its own for this case shows it. By default the path is
    // reported as loaded, and a control shown with it paints nothing. Called on the main thread.
    virtual void onImageUnreadable(const std::wstring& path, int32_t tag) { onImageLoaded(path, tag); }
};
