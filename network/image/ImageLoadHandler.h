// Receiver of a picture fetched for it by CVImage.
#pragma once

#include <cstdint>
#include <string>

class ImageLoadHandler {
public:
    virtual ~ImageLoadHandler() = default;
    // The picture is at the local path; tag is the one the fetch was given (-1 for CVImage::load). An
    // empty path: there is no picture to show, and the view shows its own (its default picture, or what
    // it showed before the fetch). Called on the main thread.
    virtual void onImageLoaded(const std::wstring& path, int32_t tag) = 0;
    // The file at the path arrived but is no picture the toolkit can show (not a picture, truncated,
    // too large): a control shown with that path would paint nothing, an empty square where the picture
    // belongs. By default it is told as no picture (onImageLoaded with an empty path). Called on the main
    // thread.
    virtual void onImageUnreadable(const std::wstring&, int32_t tag) { onImageLoaded(std::wstring(), tag); }
};
