// One row of the side menu: text, icon, optional tail buttons and a count badge, selected and normal
// looks, and "rightclick" on a right press.
#pragma once

#include <string>

#include "DuiLib.h"
#include "MenuItemData.h"
#include "image/CVImage.h"
#include "image/ImageLoadHandler.h"

class MenuListItemLCE : public DuiLib::CListContainerElementUI, public ImageLoadHandler {
public:
    static constexpr DWORD kNormalBackground = 0xFFF7F7F7;
    static constexpr DWORD kHotBackground = 0xFFE6E6E6;
    static constexpr DWORD kSelectedBackground = 0xFFFF410F;

    DuiLib::LPCTSTR GetClass() const override { return L"MenuListItemLCE"; }
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    void DoEvent(DuiLib::TEventUI& event) override;
    // The row's own colour (selected, hot or normal look) wins over the list's item colours.
    void PaintBkColor(HDC dc) override;

    void setData(const MenuItemData& data);
    void setCount(int count);
    int count() const { return m_count; }
    void setCountSelected(bool selected);
    // The selected look (text white on the accent colour, the selected icon) or the normal one.
    void showSelected(bool selected);

    const std::string& url() const { return m_url; }
    const std::string& localUrl() const { return m_localUrl; }
    const std::string& collectId() const { return m_collectId; }
    int type() const { return m_type; }
    bool expanded() const { return m_expanded; }
    const std::wstring& iconPath() const { return m_iconPath; }
    DuiLib::CControlUI* part(const wchar_t* name) const;

    // ImageLoadHandler: the collect's logo, on the main thread.
    void onImageLoaded(const std::wstring& path, int32_t tag) override;

private:
    void findParts();
    static void setArrow(DuiLib::CControlUI* button, bool expanded, const wchar_t* hideName,
                         const wchar_t* showName);

    int m_count = 0;
    std::wstring m_normalIcon;
    std::wstring m_selectedIcon;
    CVImage m_image;  // cancelled when the row goes, so no late picture reaches it
    int m_type = 0;
    bool m_countSelected = false;
    std::wstring m_iconPath;
    DuiLib::CLabelUI* m_itemText = nullptr;
    DuiLib::CControlUI* m_itemIcon = nullptr;
    DuiLib::CLabelUI* m_badge = nullptr;
    DuiLib::CControlUI* m_badgeContainer = nullptr;
    DuiLib::CButtonUI* m_tail1 = nullptr;
    DuiLib::CButtonUI* m_tail2 = nullptr;
    DuiLib::CControlUI* m_gif = nullptr;
    bool m_expanded = true;
    std::string m_url;
    std::string m_localUrl;
    std::string m_collectId;
    std::wstring m_titleColor = L"#FF999999";
};

// The arrow button images of a collect section.
namespace menu_arrows {
const wchar_t* normal(bool up);
const wchar_t* hot(bool up);
const wchar_t* pushed(bool up);
}  // namespace menu_arrows
