// A scroll bar owned by a container: a track and a thumb that drags, pages on track clicks and tells
// its owner the new position.
#pragma once

#include "control/CControlUI.h"

namespace DuiLib {

class CContainerUI;

class CScrollBarUI : public CControlUI {
public:
    CScrollBarUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    CContainerUI* GetOwner() const;
    void SetOwner(CContainerUI* owner);
    bool IsHorizontal() const;
    void SetHorizontal(bool horizontal = true);
    int GetScrollRange() const;
    void SetScrollRange(int range);
    int GetScrollPos() const;
    void SetScrollPos(int pos);
    int GetLineSize() const;
    void SetLineSize(int size);
    RECT GetThumbRect() const;
    void SetVisible(bool visible = true) override;

    void SetPos(RECT rect, bool needInvalidate = true) override;
    void DoEvent(TEventUI& event) override;
    void DoPaint(HDC dc, const RECT& paint) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;

private:
    void TellOwner(int pos);
    CContainerUI* m_pOwner = nullptr;
    bool m_bHorizontal = false;
    int m_nRange = 100;
    int m_nScrollPos = 0;
    int m_nLineSize = 8;
    RECT m_rcThumb{};
    bool m_bDragging = false;
    POINT m_ptLast{};
    int m_nDragStartPos = 0;
    DWORD m_dwThumbColor = 0xFFC2C2C2;
    DWORD m_dwThumbHotColor = 0xFF9A9A9A;
    bool m_bThumbHot = false;
};

}  // namespace DuiLib
