// Which side-menu row is selected, and the look of the selected and the formerly selected row.
#pragma once

#include <functional>
#include <string>

#include "DuiLib.h"

class MenuListItemLCE;

class MenuListSelection {
public:
    // What a not-quiet selection does with its row: the main window opens its page.
    using OpenRow = std::function<void(MenuListItemLCE*)>;

    explicit MenuListSelection(DuiLib::CListUI* list, OpenRow open = nullptr)
        : m_list(list), m_open(std::move(open)) {}

    void select(int index, bool quiet);
    void clear();
    void selectByUrl(const std::string& url);
    std::string currentUrl() const;
    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    DuiLib::CListUI* list() const { return m_list; }

private:
    MenuListItemLCE* row(int index) const;

    int m_index = -1;
    DuiLib::CListUI* m_list;
    OpenRow m_open;
};
