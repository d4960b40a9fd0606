// Selecting a side-menu row by index or by page address, and its look.
#include "MenuListSelection.h"

#include "MenuItemData.h"
#include "MenuListItemLCE.h"

using namespace DuiLib;

MenuListItemLCE* MenuListSelection::row(int index) const {
    if (m_list == nullptr || index < 0 || index >= m_list->GetCount()) return nullptr;
    return static_cast<MenuListItemLCE*>(m_list->GetItemAt(index)->GetInterface(L"MenuListItemLCE"));
}

void MenuListSelection::select(int index, bool quiet) {
    if (m_list == nullptr || index < 0 || index >= m_list->GetCount()) return;
    clear();
    MenuListItemLCE* item = row(index);
    if (!quiet && item != nullptr && m_open) {
        m_open(item);
        // Opening a page may run the message loop (a browser that starts waits for its engine), where the
        // account's news can build the list anew and free the row: the row is looked up again.
        item = row(index);
    }
    if (item != nullptr) item->showSelected(true);
    m_index = index;
}

void MenuListSelection::clear() {
    MenuListItemLCE* item = row(m_index);
    if (m_list == nullptr || m_index < 0 || m_index >= m_list->GetCount()) return;
    if (item != nullptr) item->showSelected(false);
    m_index = -1;
}

void MenuListSelection::selectByUrl(const std::string& url) {
    if (m_list == nullptr) return;
    for (int i = 0; i < m_list->GetCount(); ++i) {
        MenuListItemLCE* item = row(i);
        if (item != nullptr && item->url() == url) {
            select(i, false);
            return;
        }
    }
}

std::string MenuListSelection::currentUrl() const {
    MenuListItemLCE* item = row(m_index);
    return item != nullptr ? item->url() : std::string();
}
