// One row of a pop-up menu: an image before, the text, an image after. A row with sub-items opens
// them as a sub-menu when the pointer enters it or presses it.
#pragma once

#include <vector>

#include "DuiLib.h"
#include "HeldWindow.h"
#include "PopItem.h"

class PopWindow;

class PopupListItemLCE : public DuiLib::CListContainerElementUI {
public:
    PopupListItemLCE() = default;
    ~PopupListItemLCE() override;

    const wchar_t* GetClass() const override;
    void* GetInterface(const wchar_t* name) override;
    void DoEvent(DuiLib::TEventUI& event) override;
    SIZE EstimateSize(SIZE available) override;

    void setup(const std::wstring& id, const std::wstring& text, bool highlighted, const wchar_t* beforeImage,
               const wchar_t* afterImage);
    void setOwnerPop(PopWindow* pop) { m_ownerPop = pop; }
    void openSubMenu();
    // The sub-menu while its window lives.
    PopWindow* openSubMenuWindow() const { return m_openSubMenu.get(); }
    // The sub-menu went away: forget it and look unchosen again.
    void subMenuClosed();
    const std::vector<PopItem>& subItems() const { return m_subItems; }
    DuiLib::CLabelUI* itemText() const { return m_itemText; }

private:
    DuiLib::CControlUI* m_beforeImg = nullptr;
    DuiLib::CLabelUI* m_itemText = nullptr;
    DuiLib::CControlUI* m_afterImg = nullptr;
    int m_highlighted = 0;
    std::vector<PopItem> m_subItems;
    PopWindow* m_ownerPop = nullptr;
    HeldWindow<PopWindow> m_openSubMenu;
};

// Builds one row from the row skin with the given builder callback and paint manager; null when the
// skin gives no row.
DuiLib::CControlUI* createPopupListItem(DuiLib::IDialogBuilderCallback* callback,
                                        DuiLib::CPaintManagerUI* manager);
