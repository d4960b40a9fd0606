// A row of the common drop-down list: a text and, on the marked row, a check mark; hovering whitens both.
#pragma once

#include "DuiLib.h"

class CommonPopItem : public DuiLib::CListContainerElementUI {
public:
    const wchar_t* GetClass() const override;
    void* GetInterface(const wchar_t* name) override;
    void DoEvent(DuiLib::TEventUI& event) override;
    // Finds the row's parts once the row is built.
    void findParts();

    DuiLib::CLabelUI* itemText() const { return m_itemText; }
    DuiLib::CControlUI* tailLogo() const { return m_tailLogo; }

private:
    DuiLib::CLabelUI* m_itemText = nullptr;
    DuiLib::CControlUI* m_tailLogo = nullptr;
};
