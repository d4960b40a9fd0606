// The plain pop list: PopListItem rows in the list "list", the hot row in the accent colour. The
// more-operations and quality lists derive from it.
#pragma once

#include "AbstractPopListWindow.h"

class PopListWithSubMenuWindow : public AbstractPopListWindow {
public:
    void InitWindow() override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    // "PopListItem" (any case) makes a PopListItem; anything else null.
    DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    const wchar_t* GetWindowSkinFile() override { return L"xml\\pop_list_with_sub_menu_window.xml"; }
    const wchar_t* GetItemSkinFile() override { return L"xml\\pop_list_item.xml"; }
};
