// The plain pop-list row: an icon (a descriptor, a file, or a picture downloaded for it), a text, and a
// tail logo (the check mark of a marked row, the arrow of the add-to-list row). The icon follows the
// row's text and hover state; the row named "AddSongToUserCollect" opens the user's own lists beside it.
#pragma once

#include <memory>
#include <string>

#include "AbsPopListItem.h"
#include "ImageLoadHandler.h"

class CVImage;

class PopListItem : public AbsPopListItem, public ImageLoadHandler {
public:
    PopListItem();
    ~PopListItem() override;

    const wchar_t* GetClass() const override;
    void* GetInterface(const wchar_t* name) override;
    void DoEvent(DuiLib::TEventUI& event) override;

    void setInfo(const PopListItemInfo& info) override;
    AbstractPopListWindow* openSubMenu(HWND parentWindow) override;
    // The downloaded icon's local file; shown on the main thread, after which the loader goes.
    void onImageLoaded(const std::wstring& path, int32_t tag) override;

    DuiLib::CLabelUI* itemText() const { return m_itemText; }
    DuiLib::CControlUI* logo() const { return m_logo; }
    DuiLib::CControlUI* tailLogo() const { return m_tailLogo; }
    const std::wstring& iconPath() const { return m_iconPath; }

private:
    void showIcon(const std::wstring& path);
    void updateIcon(bool hovered);

    std::wstring m_iconPath;
    DuiLib::CLabelUI* m_itemText = nullptr;
    DuiLib::CControlUI* m_logo = nullptr;
    DuiLib::CControlUI* m_tailLogo = nullptr;
    const wchar_t* m_subMenuClass = nullptr;
    std::unique_ptr<CVImage> m_loader;
    // Posted steps hold a weak reference: a row gone meanwhile is never reached.
    std::shared_ptr<PopListItem*> m_self;
};
