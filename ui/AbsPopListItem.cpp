// A pop-list row's hover rules: opening its sub-menu, or closing another and taking the focus back.
#include "AbsPopListItem.h"

#include "AbstractPopListWindow.h"

using namespace DuiLib;

// Turns mouse entry and button presses on a row into changes of the process-wide current sub-menu
// slot, which AbstractPopListWindow holds, and passes other events to the base element. A row
// flagged hasSubMenu fills the slot from openSubMenu. This base version answers null, so without
// an override the slot is simply left empty.
AbstractPopListWindow* AbsPopListItem::openSubMenu(HWND) { return nullptr; }

void AbsPopListItem::DoEvent(TEventUI& event) {
    HWND paintWindow = GetManager() != nullptr ? GetManager()->GetPaintWindow() : nullptr;
    switch (event.Type) {
        case UIEVENT_MOUSEENTER: {
            CListContainerElementUI::DoEvent(event);
            AbstractPopListWindow* current = AbstractPopListWindow::current();
            if (hasSubMenu) {
                // isActive() starts true and turns false when a non-passive list loses focus, so
                // an active sub-menu stays and no second one opens.
                if (current != nullptr && current->isActive()) return;
                if (current != nullptr && ::IsWindowVisible(current->GetHWND())) {
                    // It frees itself when its window is gone.
                    current->Close(1);
                    AbstractPopListWindow::setCurrent(nullptr);
                }
                AbstractPopListWindow::setCurrent(openSubMenu(paintWindow));
                return;
            }
            // Rows inside the sub-menu skip this, or hovering them would close their own list.
            if (current != nullptr && !inSubMenu) {
                current->Close(1);
                AbstractPopListWindow::setCurrent(nullptr);
            }
            if (!passive && paintWindow != nullptr) ::SetFocus(paintWindow);
            return;
        }
        case UIEVENT_BUTTONDOWN:
            if (!IsEnabled()) return;
            CListContainerElementUI::DoEvent(event);
            if (hasSubMenu) {
                Select(true, true);
                AbstractPopListWindow::closeCurrent();
            } else if (!passive && paintWindow != nullptr) {
                ::SetFocus(paintWindow);
            }
            return;
        default:
            CListContainerElementUI::DoEvent(event);
    }
}
