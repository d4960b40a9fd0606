// Editing: the text, a caret and an anchor; the selection lies between them.
#include "control/CEditUI.h"

#include <algorithm>

#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"
#include "core/Startup.h"

namespace DuiLib {

// Keeps an editable string and two positions in it, m_caret and m_anchor, and turns events into
// changes of these. DoEvent moves the positions for mouse and navigation keys, while typing,
// pasting, deleting and SetReplaceSel go through ReplaceSelection, which filters, cuts to the
// limit, edits and then notifies through Changed. Painting and hit testing both measure prefixes
// of ShownText, so the caret, the highlight and clicks agree on where a character lies. Both
// positions must stay within 0 and the text length, since they are used as string offsets without
// a further check. CRichEditUI reuses all this and switches the line handling through IsMultiLine.
CEditUI::CEditUI() {
    m_uTextStyle = DT_SINGLELINE | DT_VCENTER;
    SetTextPadding(RECT{4, 3, 4, 3});
    m_dwBackColor = 0xFFFFFFFF;
}

LPCTSTR CEditUI::GetClass() const { return L"Edit"; }

LPVOID CEditUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"Edit") == 0) return this;
    return CLabelUI::GetInterface(name);
}

// A disabled field answers 0, which takes it out of the tab order and leaves the cursor alone.
UINT CEditUI::GetControlFlags() const { return IsEnabled() ? (UIFLAG_SETCURSOR | UIFLAG_TABSTOP) : 0; }

void CEditUI::SetEnabled(bool enabled) {
    CControlUI::SetEnabled(enabled);
    // Drops the hot state, so the hot image does not show again on enabling until the next mouse
    // enter.
    if (!IsEnabled()) m_uButtonState = 0;
}

// Null counts as empty text, and text past m_uMaxChar is cut. The caret goes to the end with
// nothing selected, which also keeps both positions valid for the new length. Changed is not
// called, so setting text from code sends no "textchanged".
void CEditUI::SetText(LPCTSTR text) {
    std::wstring t = text ? text : L"";
    if (t.size() > m_uMaxChar) t.resize(m_uMaxChar);
    m_sText = t;
    m_caret = m_anchor = static_cast<int>(m_sText.size());
    Invalidate();
}

// Text already longer than the new limit stays as it is; ReplaceSelection then finds no room and
// accepts deletions but no new characters.
void CEditUI::SetMaxChar(UINT max) { m_uMaxChar = max; }
UINT CEditUI::GetMaxChar() const { return m_uMaxChar; }
void CEditUI::SetReadOnly(bool readOnly) {
    m_bReadOnly = readOnly;
    Invalidate();
}
bool CEditUI::IsReadOnly() const { return m_bReadOnly; }
void CEditUI::SetPasswordMode(bool password) {
    m_bPasswordMode = password;
    Invalidate();
}
bool CEditUI::IsPasswordMode() const { return m_bPasswordMode; }
void CEditUI::SetPasswordChar(TCHAR ch) { m_cPasswordChar = ch; }
TCHAR CEditUI::GetPasswordChar() const { return m_cPasswordChar; }
void CEditUI::SetNumberOnly(bool numberOnly) { m_bNumberOnly = numberOnly; }
bool CEditUI::IsNumberOnly() const { return m_bNumberOnly; }
void CEditUI::SetTipValue(LPCTSTR tip) {
    m_sTipValue = tip;
    Invalidate();
}
CDuiString CEditUI::GetTipValue() const { return m_sTipValue; }
void CEditUI::SetTipValueColor(LPCTSTR color) {
    DWORD c;
    // A colour that does not parse leaves the previous one in place.
    if (ParseColor(color, &c)) m_dwTipValueColor = c;
    Invalidate();
}
DWORD CEditUI::GetTipValueColor() const { return m_dwTipValueColor; }
void CEditUI::SetNativeEditBkColor(DWORD color) { m_dwEditBkColor = color; }
DWORD CEditUI::GetNativeEditBkColor() const { return m_dwEditBkColor; }
void CEditUI::SetHotKeyInput(bool hotKey) { m_bHotKeyInput = hotKey; }

// The start becomes the anchor and the end becomes the caret, both clamped to the text; a negative
// end means the end of the text. With 10 characters, SetSel(2, -1) gives anchor 2 and caret 10.
// The start may lie after the end, because GetSelStart and GetSelEnd put the two in order.
void CEditUI::SetSel(long start, long end) {
    const int n = static_cast<int>(m_sText.size());
    m_anchor = std::clamp(static_cast<int>(start), 0, n);
    m_caret = end < 0 ? n : std::clamp(static_cast<int>(end), 0, n);
    Invalidate();
}

void CEditUI::SetSelAll() { SetSel(0, -1); }
// Subject to the same filters and length limit as typing, and it notifies. Read-only is tested by
// the key handlers, not on this path, so code can still change a read-only field.
void CEditUI::SetReplaceSel(LPCTSTR text) { ReplaceSelection(text ? text : L""); }
int CEditUI::GetSelStart() const { return std::min(m_caret, m_anchor); }
int CEditUI::GetSelEnd() const { return std::max(m_caret, m_anchor); }

// The mask has one character for each character of the text, so offsets into the shown string and
// into m_sText are interchangeable.
CDuiString CEditUI::ShownText() const {
    if (m_bPasswordMode) return CDuiString(std::wstring(m_sText.size(), m_cPasswordChar));
    return m_sText;
}

int CEditUI::TextWidth(const std::wstring& text) const {
    if (text.empty()) return 0;
    TFontInfo* font =
        m_pManager ? m_pManager->GetFontInfo(m_iFont) : CPaintManagerUI::GetDefaultFontInfoShared();
    return CRenderEngine::TextMeasurer().Measure(*font, text, 0, DT_SINGLELINE).cx;
}

// Measures each prefix of the shown text and takes the character boundary nearest to the point.
// With boundaries at 0, 8 and 16, an x of 11 is 11, 3 and 5 away, so the answer is 1. On a tie the
// earlier boundary stays, and a point left of the text gives 0.
int CEditUI::CaretFromPoint(POINT point) const {
    const RECT r = TextRect();
    const std::wstring shown = ShownText();
    const int x = point.x - r.left;
    int best = 0, bestDistance = std::abs(x);
    for (size_t i = 1; i <= shown.size(); ++i) {
        const int d = std::abs(TextWidth(shown.substr(0, i)) - x);
        if (d < bestDistance) best = static_cast<int>(i), bestDistance = d;
    }
    return best;
}

// Call it after the text and caret are updated: a handler of the notification may read them back.
void CEditUI::Changed() {
    Invalidate();
    if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

// Replaces the selected range, or inserts at the caret when nothing is selected. An empty string
// deletes the selection, which is how Backspace, Delete and cut work.
void CEditUI::ReplaceSelection(const std::wstring& with) {
    std::wstring insert = with;
    // A single-line field drops line breaks, so a pasted "a\r\nb" arrives as "ab".
    if (!IsMultiLine())
        insert.erase(
            std::remove_if(insert.begin(), insert.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
            insert.end());
    if (m_bNumberOnly)
        insert.erase(
            std::remove_if(insert.begin(), insert.end(), [](wchar_t c) { return c < L'0' || c > L'9'; }),
            insert.end());
    const int start = GetSelStart(), end = GetSelEnd();
    // Room is the limit less what remains once the selection is gone. With a limit of 10, 9
    // characters and 3 of them selected, 6 remain and 4 may be inserted. The comparison comes
    // before the subtraction because the values are unsigned and would wrap if the text is already
    // over the limit.
    const size_t room = m_uMaxChar > m_sText.size() - static_cast<size_t>(end - start)
                            ? m_uMaxChar - (m_sText.size() - static_cast<size_t>(end - start))
                            : 0;
    if (insert.size() > room) insert.resize(room);
    // Nothing to insert and nothing selected means no change, so no notification goes out, as with
    // Backspace at the start of the text.
    if (insert.empty() && start == end) return;
    m_sText.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), insert);
    m_caret = m_anchor = start + static_cast<int>(insert.size());
    Changed();
}

void CEditUI::DoEvent(TEventUI& event) {
    // Comes first, so that a field taking no mouse input does not move its caret or change its
    // cursor.
    if (ForwardMouseToParent(event)) return;
    // GetKeyState is negative while the key is held down.
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    const int n = static_cast<int>(m_sText.size());
    switch (event.Type) {
        case UIEVENT_SETCURSOR:
            ::SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
            return;
        case UIEVENT_SETFOCUS:
            m_bFocused = true;
            Invalidate();
            return;
        case UIEVENT_KILLFOCUS:
            m_bFocused = false;
            // Ends a drag along with the focus, so later mouse moves do not go on selecting; the
            // selection then collapses onto the caret.
            m_bSelecting = false;
            m_anchor = m_caret;
            Invalidate();
            return;
        case UIEVENT_BUTTONDOWN:
            if (!IsEnabled()) return;
            m_caret = CaretFromPoint(event.ptMouse);
            // With Shift the anchor stays, so the click extends the selection: anchor 2 and a
            // click at 6 select 2 to 6.
            if (!shift) m_anchor = m_caret;
            m_bSelecting = true;
            Invalidate();
            return;
        case UIEVENT_DBLCLICK:
            if (IsEnabled()) SetSelAll();
            return;
        case UIEVENT_MOUSEMOVE:
            if (m_bSelecting) {
                // The anchor stays where the button went down, so dragging back past it selects to
                // the left.
                m_caret = CaretFromPoint(event.ptMouse);
                Invalidate();
            }
            return;
        case UIEVENT_BUTTONUP:
            m_bSelecting = false;
            return;
        case UIEVENT_MOUSEENTER:
            m_uButtonState |= UISTATE_HOT;
            Invalidate();
            return;
        case UIEVENT_MOUSELEAVE:
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
            return;
        case UIEVENT_KEYDOWN: {
            if (!IsEnabled()) return;
            const auto key = static_cast<UINT>(event.wParam);
            if (m_bHotKeyInput) {
                // A hot-key field reports every key and edits nothing itself.
                if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN, key);
                return;
            }
            switch (key) {
                case VK_LEFT:
                    // Without Shift an existing selection collapses to its near edge instead of
                    // stepping: with 2 to 6 selected, Left goes to 2 and Right to 6. Otherwise the
                    // caret moves by one, held at 0 or the text length.
                    m_caret = std::max(0, (!shift && m_caret != m_anchor) ? GetSelStart() : m_caret - 1);
                    break;
                case VK_RIGHT:
                    m_caret = std::min(n, (!shift && m_caret != m_anchor) ? GetSelEnd() : m_caret + 1);
                    break;
                case VK_HOME:
                    m_caret = 0;
                    break;
                case VK_END:
                    m_caret = n;
                    break;
                case VK_BACK:
                    if (m_bReadOnly) return;
                    // With no selection, the anchor moves over the character before the caret and
                    // that one is deleted: caret 3 and anchor 2 remove character 2 and leave the
                    // caret at 2.
                    if (m_caret == m_anchor && m_caret > 0) m_anchor = m_caret - 1;
                    ReplaceSelection(L"");
                    return;
                case VK_DELETE:
                    if (m_bReadOnly) return;
                    // The mirror case: caret 3 and anchor 4 remove character 3, and the caret
                    // stays at 3.
                    if (m_caret == m_anchor && m_caret < n) m_anchor = m_caret + 1;
                    ReplaceSelection(L"");
                    return;
                case VK_RETURN:
                    // A read-only multi-line field does not break the line, but reports "return"
                    // as a single-line one does.
                    if (IsMultiLine() && !m_bReadOnly) {
                        ReplaceSelection(L"\n");
                        return;
                    }
                    if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN, 13);
                    return;
                default:
                    // The virtual-key codes of letters equal their upper-case characters, so this
                    // matches whatever the Shift state.
                    if (ctrl && (key == 'A' || key == 'C' || key == 'X' || key == 'V')) {
                        if (key == 'A') {
                            SetSelAll();
                        } else if (key == 'V') {
                            if (!m_bReadOnly) ReplaceSelection(Clipboard::GetText());
                        } else if (GetSelStart() != GetSelEnd() && !m_bPasswordMode) {
                            Clipboard::SetText(
                                m_sText.substr(static_cast<size_t>(GetSelStart()),
                                               static_cast<size_t>(GetSelEnd() - GetSelStart())));
                            if (key == 'X' && !m_bReadOnly) ReplaceSelection(L"");
                        }
                        return;
                    }
                    return;
            }
            // Reached by the navigation keys alone, since the editing keys return earlier. Without
            // Shift the anchor follows the caret and the selection ends; with Shift it stays and
            // the selection grows or shrinks.
            if (!shift) m_anchor = m_caret;
            Invalidate();
            return;
        }
        case UIEVENT_CHAR: {
            // A hot-key field has already reported the key on UIEVENT_KEYDOWN, so its character is
            // dropped.
            if (!IsEnabled() || m_bReadOnly || m_bHotKeyInput) return;
            const wchar_t ch = event.chKey;
            // Control characters (editing keys, Ctrl combinations) come as key presses.
            if (ch < 32 || ch == 127 || GetKeyState(VK_CONTROL) < 0) return;
            ReplaceSelection(std::wstring(1, ch));
            return;
        }
        default:
            break;
    }
    CLabelUI::DoEvent(event);
}

void CEditUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (!name || !value) return;
    const std::wstring n = name;
    DWORD color;
    int number;
    if (n == L"readonly")
        SetReadOnly(ParseBool(value));
    else if (n == L"numberonly")
        SetNumberOnly(ParseBool(value));
    else if (n == L"password")
        SetPasswordMode(ParseBool(value));
    else if (n == L"passwordchar")
        SetPasswordChar(value[0] ? value[0] : L'*');
    else if (n == L"maxchar") {
        // A negative number is refused because the cast to UINT would turn it into a huge limit.
        if (ParseInt(value, &number) && number >= 0) SetMaxChar(static_cast<UINT>(number));
    } else if (n == L"tipvalue")
        SetTipValue(value);
    else if (n == L"tipvaluecolor")
        SetTipValueColor(value);
    else if (n == L"nativebkcolor") {
        if (ParseColor(value, &color)) SetNativeEditBkColor(color);
    } else if (n == L"hotkeyinput")
        SetHotKeyInput(ParseBool(value));
    else if (n == L"normalimage") {
        m_diNormal.Clear();
        m_diNormal.sDrawString = value;
    } else if (n == L"hotimage") {
        m_diHot.Clear();
        m_diHot.sDrawString = value;
    } else if (n == L"focusedimage") {
        m_diFocused.Clear();
        m_diFocused.sDrawString = value;
    } else if (n == L"disabledimage") {
        m_diDisabled.Clear();
        m_diDisabled.sDrawString = value;
    } else
        CLabelUI::SetAttribute(name, value);
}

void CEditUI::PaintBkColor(HDC dc) {
    // While focused the field shows its native background colour.
    if (m_bFocused && m_dwEditBkColor) {
        CRenderEngine::DrawColor(dc, m_rcItem, m_dwEditBkColor);
        return;
    }
    // Also the way for a focused field whose native colour is 0, which counts as not set.
    CLabelUI::PaintBkColor(dc);
}

// Tries disabled, focused, hot and normal in that order and stops at the first image drawn. A
// state whose image is not set or fails to draw falls through to the next.
void CEditUI::PaintStatusImage(HDC dc) {
    if (!IsEnabled() && !m_diDisabled.sDrawString.IsEmpty() && DrawImage(dc, m_diDisabled)) return;
    if (m_bFocused && !m_diFocused.sDrawString.IsEmpty() && DrawImage(dc, m_diFocused)) return;
    if ((m_uButtonState & UISTATE_HOT) && !m_diHot.sDrawString.IsEmpty() && DrawImage(dc, m_diHot)) return;
    if (!m_diNormal.sDrawString.IsEmpty()) DrawImage(dc, m_diNormal);
}

void CEditUI::PaintText(HDC dc) {
    RECT r = TextRect();
    const UINT style = (IsMultiLine() ? (DT_WORDBREAK | DT_TOP) : (DT_SINGLELINE | DT_VCENTER)) | DT_LEFT;
    // A focused empty field shows no tip and goes on, because its caret still has to be drawn.
    if (m_sText.IsEmpty() && !m_bFocused) {
        if (!m_sTipValue.IsEmpty())
            CRenderEngine::DrawText(dc, m_pManager, r, m_sTipValue.GetData(), m_dwTipValueColor, m_iFont,
                                    style);
        return;
    }
    const CDuiString shown = ShownText();
    TFontInfo* font =
        m_pManager ? m_pManager->GetFontInfo(m_iFont) : CPaintManagerUI::GetDefaultFontInfoShared();
    const int lineHeight = font->tm.tmHeight;
    // Centres one line as DT_VCENTER does, so highlight and caret line up with the text: a 30
    // pixel high area with a 16 pixel line starts 7 pixels down.
    const int top = IsMultiLine() ? r.top : r.top + (r.bottom - r.top - lineHeight) / 2;
    // Painted before the text, which would otherwise be covered. The edges are prefix widths on
    // one line, hence the single-line condition.
    if (m_bFocused && GetSelStart() != GetSelEnd() && !IsMultiLine()) {
        const int x0 = r.left + TextWidth(shown.substr(0, static_cast<size_t>(GetSelStart())));
        const int x1 = r.left + TextWidth(shown.substr(0, static_cast<size_t>(GetSelEnd())));
        CRenderEngine::DrawColor(dc, RECT{x0, top, x1, top + lineHeight}, 0xFF3399FF);
    }
    DWORD color = IsEnabled() ? m_dwTextColor : m_dwDisabledTextColor;
    // A colour of 0 means none was set, and opaque black is used.
    if (color == 0) color = 0xFF000000;
    CRenderEngine::DrawText(dc, m_pManager, r, shown.GetData(), color, m_iFont, style);
    if (m_bFocused && !m_bReadOnly && !IsMultiLine()) {
        // Measured on the shown text, so in password mode the caret stands between mask
        // characters.
        const int x = r.left + TextWidth(shown.substr(0, static_cast<size_t>(m_caret)));
        CRenderEngine::DrawColor(dc, RECT{x, top, x + 1, top + lineHeight}, 0xFF000000);
    }
}

// Runs after the CEditUI constructor and replaces its single-line text style; padding and
// background colour are kept.
CRichEditUI::CRichEditUI() { m_uTextStyle = DT_WORDBREAK | DT_TOP; }

LPCTSTR CRichEditUI::GetClass() const { return L"RichEdit"; }

LPVOID CRichEditUI::GetInterface(LPCTSTR name) {
    // Also answers to "Edit" through the base, so code looking for an edit field finds this one
    // too.
    if (name && std::wcscmp(name, L"RichEdit") == 0) return this;
    return CEditUI::GetInterface(name);
}

namespace Clipboard {

void SetText(const std::wstring& text) { dui::detail::clipboardSet(text); }
std::wstring GetText() { return dui::detail::clipboardGet(); }

}  // namespace Clipboard

}  // namespace DuiLib
