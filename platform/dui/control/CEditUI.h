// Text fields drawn by the toolkit itself: caret, selection, editing keys, clipboard (Ctrl+A/C/X/V),
// password masking, a length limit, read-only, a tip shown while empty and unfocused, and a native
// background colour while focused. Notifications: "textchanged" per change, "return" (wParam 13) on
// Enter; with hotkeyinput every key press is "return" with its virtual-key code. CRichEditUI is the
// multi-line form (Enter breaks the line).
#pragma once

#include "control/CLabelUI.h"

namespace DuiLib {

class CEditUI : public CLabelUI {
public:
    CEditUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    UINT GetControlFlags() const override;
    void SetEnabled(bool enabled = true) override;
    void SetText(LPCTSTR text) override;

    void SetMaxChar(UINT max);
    UINT GetMaxChar() const;
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const;
    void SetPasswordMode(bool password);
    bool IsPasswordMode() const;
    void SetPasswordChar(TCHAR ch);
    TCHAR GetPasswordChar() const;
    void SetNumberOnly(bool numberOnly);
    bool IsNumberOnly() const;
    void SetTipValue(LPCTSTR tip);
    CDuiString GetTipValue() const;
    void SetTipValueColor(LPCTSTR color);
    DWORD GetTipValueColor() const;
    void SetNativeEditBkColor(DWORD color);
    DWORD GetNativeEditBkColor() const;
    void SetHotKeyInput(bool hotKey);
    void SetSel(long start, long end);
    void SetSelAll();
    void SetReplaceSel(LPCTSTR text);
    // Caret and selection, in characters.
    int GetCaret() const { return m_caret; }
    int GetSelStart() const;
    int GetSelEnd() const;

    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintBkColor(HDC dc) override;
    void PaintStatusImage(HDC dc) override;
    void PaintText(HDC dc) override;

protected:
    virtual bool IsMultiLine() const { return false; }
    CDuiString ShownText() const;
    int CaretFromPoint(POINT point) const;
    int TextWidth(const std::wstring& text) const;
    void ReplaceSelection(const std::wstring& with);
    void Changed();

    UINT m_uMaxChar = 255;
    bool m_bReadOnly = false;
    bool m_bPasswordMode = false;
    TCHAR m_cPasswordChar = L'*';
    bool m_bNumberOnly = false;
    bool m_bHotKeyInput = false;
    CDuiString m_sTipValue;
    DWORD m_dwTipValueColor = 0xFFBAC0C5;
    DWORD m_dwEditBkColor = 0xFFFFFFFF;
    int m_caret = 0;
    int m_anchor = 0;
    bool m_bSelecting = false;
    UINT m_uButtonState = 0;
    TDrawInfo m_diNormal;
    TDrawInfo m_diHot;
    TDrawInfo m_diFocused;
    TDrawInfo m_diDisabled;
};

class CRichEditUI : public CEditUI {
public:
    CRichEditUI();
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;

protected:
    bool IsMultiLine() const override { return true; }
};

// The clipboard the editing keys use: the display's when there is one, else a process-wide buffer.
namespace Clipboard {
void SetText(const std::wstring& text);
std::wstring GetText();
}  // namespace Clipboard

}  // namespace DuiLib
