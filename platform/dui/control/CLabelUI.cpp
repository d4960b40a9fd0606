// Label painting and sizing.
#include "control/CLabelUI.h"

#include "core/CPaintManagerUI.h"
#include "core/CRenderEngine.h"

namespace DuiLib {

CLabelUI::CLabelUI() = default;

LPCTSTR CLabelUI::GetClass() const { return L"Label"; }

// Names match exactly and by case. A name this class does not know goes up the base chain, so a
// CTextUI also answers to "Label". The result is a void pointer made from a CLabelUI pointer and
// has to be cast back to that same type.
LPVOID CLabelUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"Label") == 0) return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(UINT style) {
    m_uTextStyle = style;
    Invalidate();
}
UINT CLabelUI::GetTextStyle() const { return m_uTextStyle; }
void CLabelUI::SetTextColor(DWORD color) {
    m_dwTextColor = color;
    Invalidate();
}
DWORD CLabelUI::GetTextColor() const { return m_dwTextColor; }
void CLabelUI::SetDisabledTextColor(DWORD color) {
    m_dwDisabledTextColor = color;
    Invalidate();
}
DWORD CLabelUI::GetDisabledTextColor() const { return m_dwDisabledTextColor; }
void CLabelUI::SetFont(int index) {
    m_iFont = index;
    Invalidate();
}
int CLabelUI::GetFont() const { return m_iFont; }
RECT CLabelUI::GetTextPadding() const { return m_rcTextPadding; }
void CLabelUI::SetTextPadding(RECT padding) {
    m_rcTextPadding = padding;
    Invalidate();
}
bool CLabelUI::IsShowHtml() const { return m_bShowHtml; }
void CLabelUI::SetShowHtml(bool show) {
    m_bShowHtml = show;
    Invalidate();
}
bool CLabelUI::GetAutoCalcWidth() const { return m_bAutoCalcWidth; }
// Asks the parent for a new layout instead of a plain repaint, because the switch changes the
// width that EstimateSize reports.
void CLabelUI::SetAutoCalcWidth(bool autoCalc) {
    m_bAutoCalcWidth = autoCalc;
    NeedParentUpdate();
}

// Padding is scaled at each call, so m_rcTextPadding keeps unscaled units. With an item from x 10
// to 110 and scaled padding of 4 left and 6 right, the text runs from 14 to 104. Nothing stops
// large padding from making the rectangle empty or inverted.
RECT CLabelUI::TextRect() const {
    const RECT pad = Scale(m_rcTextPadding);
    return RECT{m_rcItem.left + pad.left, m_rcItem.top + pad.top, m_rcItem.right - pad.right,
                m_rcItem.bottom - pad.bottom};
}

SIZE CLabelUI::EstimateSize(SIZE available) {
    SIZE size = CControlUI::EstimateSize(available);
    // Text is measured only when the base reports no width, so a width from there wins over the
    // automatic one. An empty label keeps width 0.
    if (m_bAutoCalcWidth && size.cx == 0 && !m_sText.IsEmpty()) {
        const RECT pad = Scale(m_rcTextPadding);
        const SIZE text = m_bShowHtml ? CRenderEngine::GetHtmlTextSize(nullptr, m_pManager, m_sText.GetData(),
                                                                       m_iFont, m_uTextStyle)
                                      : CRenderEngine::GetTextSize(nullptr, m_pManager, m_sText.GetData(),
                                                                   m_iFont, m_uTextStyle);
        // Text 40 wide with scaled padding of 5 on both sides gives 50. The same scaled padding is
        // taken off again in TextRect, so the two must stay in step.
        size.cx = text.cx + pad.left + pad.right;
    }
    if (size.cy == 0 && m_cxyFixed.cy == 0 && m_heightPercent == 0) {
        // A label without height stretches like any control.
    }
    return size;
}

void CLabelUI::DoEvent(TEventUI& event) {
    // Focus events end here: they only switch the flag and do not reach the base handler, while
    // other events go on to it.
    if (event.Type == UIEVENT_SETFOCUS || event.Type == UIEVENT_KILLFOCUS) {
        m_bFocused = event.Type == UIEVENT_SETFOCUS;
        return;
    }
    CControlUI::DoEvent(event);
}

void CLabelUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    // Needed before the std::wstring below, which must not be built from a null pointer.
    if (!name || !value) return;
    const std::wstring n = name;
    // These three are filled by the Parse calls and read only after one succeeds, so a malformed
    // value leaves the property as it was.
    DWORD color;
    RECT rect;
    int number;
    // Words are searched inside the value, so one string can set both directions: "right bottom"
    // turns DT_VCENTER | DT_SINGLELINE into DT_RIGHT | DT_BOTTOM | DT_SINGLELINE. Horizontal flags
    // are reset first, while the vertical ones change only when a vertical word is present.
    // DT_LEFT is 0, so "left" needs no branch.
    if (n == L"align") {
        const std::wstring v = value;
        m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        if (v.find(L"center") != std::wstring::npos) m_uTextStyle |= DT_CENTER;
        if (v.find(L"right") != std::wstring::npos) m_uTextStyle |= DT_RIGHT;
        if (v.find(L"top") != std::wstring::npos)
            m_uTextStyle = (m_uTextStyle & ~(DT_VCENTER | DT_BOTTOM)) | DT_TOP;
        if (v.find(L"bottom") != std::wstring::npos)
            m_uTextStyle = (m_uTextStyle & ~(DT_VCENTER | DT_TOP)) | DT_BOTTOM;
        if (v.find(L"vcenter") != std::wstring::npos) m_uTextStyle = (m_uTextStyle & ~DT_BOTTOM) | DT_VCENTER;
        Invalidate();
    } else if (n == L"valign") {
        // Unlike "align", the whole value is compared. DT_TOP is 0, so "top", like an unknown
        // word, leaves the text at the top.
        const std::wstring v = value;
        m_uTextStyle &= ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
        if (v == L"center" || v == L"vcenter") m_uTextStyle |= DT_VCENTER;
        if (v == L"bottom") m_uTextStyle |= DT_BOTTOM;
        Invalidate();
    } else if (n == L"endellipsis") {
        m_uTextStyle =
            ParseBool(value) ? (m_uTextStyle | DT_END_ELLIPSIS) : (m_uTextStyle & ~DT_END_ELLIPSIS);
    } else if (n == L"wordbreak") {
        // Word break and single line exclude each other, so both this attribute and "singleline"
        // set one flag and clear the other. When both are given, the later one decides.
        m_uTextStyle = ParseBool(value) ? ((m_uTextStyle | DT_WORDBREAK) & ~DT_SINGLELINE)
                                        : ((m_uTextStyle & ~DT_WORDBREAK) | DT_SINGLELINE);
    } else if (n == L"singleline") {
        m_uTextStyle = ParseBool(value) ? ((m_uTextStyle | DT_SINGLELINE) & ~DT_WORDBREAK)
                                        : ((m_uTextStyle & ~DT_SINGLELINE) | DT_WORDBREAK);
    } else if (n == L"noclip") {
        m_uTextStyle = ParseBool(value) ? (m_uTextStyle | DT_NOCLIP) : (m_uTextStyle & ~DT_NOCLIP);
    } else if (n == L"font") {
        if (ParseInt(value, &number)) SetFont(number);
    } else if (n == L"textcolor") {
        if (ParseColor(value, &color)) SetTextColor(color);
    } else if (n == L"disabledtextcolor") {
        if (ParseColor(value, &color)) SetDisabledTextColor(color);
    } else if (n == L"textpadding") {
        if (ParseRect(value, &rect)) SetTextPadding(rect);
    } else if (n == L"showhtml") {
        SetShowHtml(ParseBool(value));
    } else if (n == L"autocalcwidth") {
        SetAutoCalcWidth(ParseBool(value));
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CLabelUI::PaintText(HDC dc) {
    if (m_sText.IsEmpty()) return;
    DWORD color = IsEnabled() ? m_dwTextColor : m_dwDisabledTextColor;
    // Colour 0 means not set: the manager's default for the enabled or disabled state steps in, or
    // a fixed opaque colour when there is no manager yet. A caller therefore cannot ask for the
    // value 0 itself.
    if (color == 0)
        color = IsEnabled() ? (m_pManager ? m_pManager->GetDefaultFontColor() : 0xFF000000)
                            : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
    RECT r = TextRect();
    int links = 0;
    if (m_bShowHtml)
        CRenderEngine::DrawHtmlText(dc, m_pManager, r, m_sText.GetData(), color, nullptr, nullptr, links,
                                    m_iFont, m_uTextStyle);
    else
        CRenderEngine::DrawText(dc, m_pManager, r, m_sText.GetData(), color, m_iFont, m_uTextStyle);
}

// Runs after the label's own defaults and replaces the whole style, so DT_SINGLELINE and
// DT_VCENTER are gone and long text can wrap.
CTextUI::CTextUI() {
    m_uTextStyle = DT_WORDBREAK;
    m_bShowHtml = true;
}

LPCTSTR CTextUI::GetClass() const { return L"Text"; }

LPVOID CTextUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, L"Text") == 0) return this;
    return CLabelUI::GetInterface(name);
}

// Only an enabled text asks for cursor events; a disabled one reports no flags at all.
UINT CTextUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR : 0; }

}  // namespace DuiLib
