// The base of pop-list rows. Hovering a row that has a sub-menu opens it (replacing another open one);
// hovering a plain row closes the open sub-menu unless the row belongs to it, and takes the focus back
// to the row's list unless the list is passive.
#pragma once

#include "DuiLib.h"
#include "PopListItemInfo.h"

class AbstractPopListWindow;

class AbsPopListItem : public DuiLib::CListContainerElementUI {
public:
    void DoEvent(DuiLib::TEventUI& event) override;

    virtual void setInfo(const PopListItemInfo& info) = 0;
    // Opens this row's sub-menu owned by parentWindow; null: none.
    virtual AbstractPopListWindow* openSubMenu(HWND parentWindow);

    bool hasSubMenu = false;
    bool passive = false;    // copied from the list when the row is built
    bool inSubMenu = false;  // the list was shown as a sub-menu (kind -1)
};
