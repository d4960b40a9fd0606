// Fetching a picture and setting it as a control's background.
#include "ImageDownloadHelper.h"

#include "DuiLib.h"

ImageDownloadHelper::ImageDownloadHelper(DuiLib::CControlUI* control, const std::string& url)
    : control_(control), url_(url) {}

ImageDownloadHelper::~ImageDownloadHelper() = default;

void ImageDownloadHelper::download() {
    if (!image_) image_ = std::make_unique<CVImage>();
    image_->load(this, url_, 0, 0);
}

void ImageDownloadHelper::onImageLoaded(const std::wstring& path, int32_t) {
    // No picture to show (none could be drawn): the control loses the picture it had, a former
    // account's, and shows its own look.
    if (control_) control_->SetBkImage(path.c_str());
    // Called from inside the CVImage, which touches nothing of itself once this returns.
    image_.reset();
}
