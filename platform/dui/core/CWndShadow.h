// A drop shadow around a window: an input-transparent, never-activated window that follows its owner
// and is painted from a shadow image (nine-sliced by the corner, the hole left out). It needs a
// compositing screen: without one no shadow window is made.
#pragma once

#include "core/CPaintManagerUI.h"

namespace DuiLib {

class CWndShadow : public IMessageFilterUI {
public:
    CWndShadow();
    ~CWndShadow() override;
    static bool Initialize(HINSTANCE instance);
    // Follows the owner, whose paint manager must exist.
    void Create(HWND owner);
    bool SetImage(LPCTSTR image);
    bool SetShadowCorner(RECT corner);
    bool SetHoleOffset(RECT offset);
    bool SetSize(int size);
    bool SetPosition(int x, int y);
    bool SetColor(COLORREF color);
    HWND GetHWND() const { return m_hWnd; }
    // The shadow window's rectangle for the owner's rectangle.
    RECT ShadowRect(const RECT& owner) const;

    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    static LRESULT WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    void Update();
    HWND m_hWnd = nullptr;
    HWND m_hOwner = nullptr;
    CPaintManagerUI* m_pOwnerManager = nullptr;
    CDuiString m_sImage;
    RECT m_rcCorner{};
    RECT m_rcHoleOffset{};
    int m_nSize = 0;
    POINT m_ptOffset{};
};

}  // namespace DuiLib
