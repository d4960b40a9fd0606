// An edit box that tells its window when it loses the focus ("editkillfocus") and, with its mouse input
// off, lets its parent have the mouse.
#pragma once

#include "DuiLib.h"

class MyEdit : public DuiLib::CEditUI {
public:
    DuiLib::LPCTSTR GetClass() const override { return L"MyEdit"; }
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    void DoEvent(DuiLib::TEventUI& event) override;
};
