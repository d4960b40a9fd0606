// Shows a picture from the service in a toolkit control: fetches it with a CVImage and makes the local
// file the control's background image. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "CVImage.h"
#include "ImageLoadHandler.h"

namespace DuiLib {
class CControlUI;
}

class ImageDownloadHelper : public ImageLoadHandler {
public:
    // The control (may be null, not owned) must outlive the helper or the helper's fetch.
    ImageDownloadHelper(DuiLib::CControlUI* control, const std::string& url);
    // Cancels a running fetch.
    ~ImageDownloadHelper() override;

    // Starts (or restarts) the fetch of the picture as it is.
    void download();
    // Paints the control with the file (no picture when it cannot be drawn), then lets the CVImage go.
    void onImageLoaded(const std::wstring& path, int32_t tag) override;
    // A fetch was started and has not been answered yet.
    bool fetching() const { return image_ != nullptr; }

private:
    DuiLib::CControlUI* control_;
    std::string url_;
    std::unique_ptr<CVImage> image_;
};
