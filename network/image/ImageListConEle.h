// A row of the search window's lists: a toolkit list element with a logo picture fetched from the
// service and hover styling of its texts. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CVImage.h"
#include "DuiLib.h"
#include "ImageLoadHandler.h"

class ImageListConEle : public ImageLoadHandler, public DuiLib::CListContainerElementUI {
public:
    ImageListConEle();
    ~ImageListConEle() override;

    // Keeps the item type and the two texts (the one at rest may hold toolkit markup, the one under the
    // mouse is plain) and finds the children "itemName", "itemNameEnd", "tailLogo", "logo" and
    // "itemNameHistory" once; call it after the row's children exist.
    void initItem(int32_t itemType, const std::wstring& text, const std::wstring& plainText);
    // Fetches the logo picture as it is; it becomes "logo"'s background image on the main thread.
    void loadImage(const std::string& url);
    void onImageLoaded(const std::wstring& path, int32_t tag) override;
    // Lets the CVImage go and shows the kept picture in "logo".
    void applyImage();

    DuiLib::LPCTSTR GetClass() const override;
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    // Hover styling on mouse enter and leave; the list element's own handling for every event.
    void DoEvent(DuiLib::TEventUI& event) override;

    // The row's song, artist and album ids (UTF-8), for the search window.
    std::string songId;
    std::string artistId;
    std::string albumId;

private:
    DuiLib::CControlUI* child(const wchar_t* name);
    void style(bool hovered);

    std::wstring imagePath_;
    std::unique_ptr<CVImage> image_;
    DuiLib::CControlUI* itemName_ = nullptr;
    DuiLib::CControlUI* itemNameEnd_ = nullptr;
    DuiLib::CControlUI* tailLogo_ = nullptr;
    DuiLib::CControlUI* logo_ = nullptr;
    DuiLib::CControlUI* itemNameHistory_ = nullptr;
    int32_t itemType_ = 0;
    std::wstring text_;
    std::wstring plainText_;
    // Expires with the row: a picture posted to a row deleted meanwhile is dropped.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};
