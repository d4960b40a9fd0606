// Option buttons (exclusive within a group) and check boxes (an option without a group).
#pragma once

#include "control/CButtonUI.h"

namespace DuiLib {

class COptionUI : public CButtonUI {
public:
    ~COptionUI() override;
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    bool Activate() override;
    void SetEnabled(bool enabled = true) override;

    LPCTSTR GetGroup() const;
    void SetGroup(LPCTSTR group);
    bool IsSelected() const;
    // Selecting a member of a group clears the others; "selectchanged" goes out when notify is true.
    virtual void Selected(bool selected, bool notify = true);
    LPCTSTR GetSelectedImage();
    void SetSelectedImage(LPCTSTR image);
    LPCTSTR GetSelectedHotImage();
    void SetSelectedHotImage(LPCTSTR image);
    void SetSelectedTextColor(DWORD color);
    DWORD GetSelectedTextColor() const;
    void SetSelectedBkColor(DWORD color);
    DWORD GetSelectedBkColor() const;

    SIZE EstimateSize(SIZE available) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintBkColor(HDC dc) override;
    void PaintStatusImage(HDC dc) override;
    void PaintText(HDC dc) override;

protected:
    bool m_bSelected = false;
    CDuiString m_sGroupName;
    DWORD m_dwSelectedTextColor = 0;
    DWORD m_dwSelectedBkColor = 0;
    TDrawInfo m_diSelected;
    TDrawInfo m_diSelectedHot;
};

class CCheckBoxUI : public COptionUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    void SetCheck(bool check, bool notify = true);
    bool GetCheck() const;
};

}  // namespace DuiLib
