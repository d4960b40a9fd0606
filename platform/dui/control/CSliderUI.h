// Progress bars and sliders. A slider's value follows the pointer while pressed ("valuechanged" on
// release, and on every move when sendmove is set), the wheel steps it, and the thumb's half width at
// each end maps to the minimum and maximum.
#pragma once

#include "control/CLabelUI.h"

namespace DuiLib {

class CProgressUI : public CLabelUI {
public:
    CProgressUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    bool IsHorizontal() const;
    void SetHorizontal(bool horizontal = true);
    int GetMinValue() const;
    void SetMinValue(int value);
    int GetMaxValue() const;
    void SetMaxValue(int value);
    int GetValue() const;
    void SetValue(int value);
    LPCTSTR GetForeImage();
    void SetForeImage(LPCTSTR image);
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC dc) override;

protected:
    bool m_bHorizontal = true;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    DWORD m_dwForeColor = 0;
    TDrawInfo m_diFore;
};

class CSliderUI : public CProgressUI {
public:
    CSliderUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;
    void SetEnabled(bool enabled = true) override;
    int GetChangeStep() const;
    void SetChangeStep(int step);
    void SetThumbSize(SIZE size);
    RECT GetThumbRect() const;
    LPCTSTR GetThumbImage();
    void SetThumbImage(LPCTSTR image);
    void SetThumbHotImage(LPCTSTR image);
    void SetThumbPushedImage(LPCTSTR image);
    bool IsSendMove() const;
    void SetCanSendMove(bool send);
    // The value the point stands for.
    int ValueFromPoint(POINT point) const;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintStatusImage(HDC dc) override;

protected:
    SIZE m_szThumb{10, 10};
    UINT m_uButtonState = 0;
    int m_nStep = 1;
    bool m_bSendMove = false;
    TDrawInfo m_diThumb;
    TDrawInfo m_diThumbHot;
    TDrawInfo m_diThumbPushed;
};

}  // namespace DuiLib
