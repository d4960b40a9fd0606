// A button: a label with state images (normal, hot, pushed, focused, disabled), state colours and a
// "click" on release inside it (or on Space or Enter while focused).
#pragma once

#include "control/CLabelUI.h"

namespace DuiLib {

// Extends the label with interaction state and a set of optional looks chosen by it. Events change
// the state word, and the paint overrides turn it into colours and images, so both sides depend on
// the same bits. Attributes from a layout description reach the same setters that code can call,
// and names the button doesn't know go on to the label.
class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;
    bool Activate() override;
    void SetEnabled(bool enabled = true) override;
    void DoEvent(TEventUI& event) override;

    LPCTSTR GetNormalImage();
    void SetNormalImage(LPCTSTR image);
    LPCTSTR GetHotImage();
    void SetHotImage(LPCTSTR image);
    LPCTSTR GetPushedImage();
    void SetPushedImage(LPCTSTR image);
    LPCTSTR GetFocusedImage();
    void SetFocusedImage(LPCTSTR image);
    LPCTSTR GetDisabledImage();
    void SetDisabledImage(LPCTSTR image);
    LPCTSTR GetForeImage();
    void SetForeImage(LPCTSTR image);
    LPCTSTR GetHotForeImage();
    void SetHotForeImage(LPCTSTR image);
    void SetHotBkColor(DWORD color);
    DWORD GetHotBkColor() const;
    void SetPushedBkColor(DWORD color);
    DWORD GetPushedBkColor() const;
    void SetHotTextColor(DWORD color);
    DWORD GetHotTextColor() const;
    void SetPushedTextColor(DWORD color);
    DWORD GetPushedTextColor() const;
    void SetFocusedTextColor(DWORD color);
    DWORD GetFocusedTextColor() const;
    UINT GetButtonState() const { return m_uButtonState; }

    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintText(HDC dc) override;
    void PaintBkColor(HDC dc) override;
    void PaintStatusImage(HDC dc) override;

protected:
    // A combination of UISTATE_ bits, since hot, pushed and captured can hold together; focus and
    // enabled are kept by the base instead.
    UINT m_uButtonState = 0;
    // In this and the other state colours zero means not set, so a colour value of zero can't be
    // chosen for a state.
    DWORD m_dwHotBkColor = 0;
    DWORD m_dwPushedBkColor = 0;
    DWORD m_dwHotTextColor = 0;
    DWORD m_dwPushedTextColor = 0;
    DWORD m_dwFocusedTextColor = 0;
    // An empty sDrawString marks an image as absent, and painting then skips it.
    TDrawInfo m_diNormal;
    TDrawInfo m_diHot;
    TDrawInfo m_diPushed;
    TDrawInfo m_diFocused;
    TDrawInfo m_diDisabled;
    TDrawInfo m_diFore;
    TDrawInfo m_diHotFore;
};

}  // namespace DuiLib
