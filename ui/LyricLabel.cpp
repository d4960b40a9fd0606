// Painting a lyric line twice, whole and then clipped to the sung width, and measuring its text.
#include "LyricLabel.h"

#include <cwchar>
#include <memory>

#include "core/Gdiplus.h"

using namespace DuiLib;

namespace {

// Draws a line of text in two passes over one rectangle: all of it in the normal colour, then the
// same text in the sung colour, clipped at the highlight width. Both passes share font, format and
// layout, so the letters coincide. setHighlightWidth moves the clip edge and asks for a repaint,
// while SetText returns it to zero for the new line. The colours are held without alpha, which is
// added here: 0xFF8000 becomes alpha 255, red 255, green 128, blue 0.
Gdiplus::Color opaque(DWORD rgb) {
    return Gdiplus::Color(255, static_cast<BYTE>((rgb >> 16) & 0xFF), static_cast<BYTE>((rgb >> 8) & 0xFF),
                          static_cast<BYTE>(rgb & 0xFF));
}

// Centre is tested before right, and vertical centre before bottom, so it wins if both bits are
// set. DT_LEFT and DT_TOP are zero and cannot be tested for, so they are the fallback.
void applyAlignment(Gdiplus::StringFormat& format, UINT style) {
    format.SetAlignment((style & DT_CENTER) != 0  ? Gdiplus::StringAlignmentCenter
                        : (style & DT_RIGHT) != 0 ? Gdiplus::StringAlignmentFar
                                                  : Gdiplus::StringAlignmentNear);
    format.SetLineAlignment((style & DT_VCENTER) != 0  ? Gdiplus::StringAlignmentCenter
                            : (style & DT_BOTTOM) != 0 ? Gdiplus::StringAlignmentFar
                                                       : Gdiplus::StringAlignmentNear);
}

}  // namespace

LPVOID LyricLabel::GetInterface(LPCTSTR name) {
    if (std::wcscmp(name, L"LyricLabel") == 0) return this;
    return CLabelUI::GetInterface(name);
}

void LyricLabel::setColors(DWORD sungRgb, DWORD normalRgb) {
    // No repaint is asked for here; new colours show at the next paint.
    m_sungColor = sungRgb;
    m_normalColor = normalRgb;
}

void LyricLabel::setHighlightWidth(int width) {
    m_highlightWidth = width;
    Invalidate();
}

void LyricLabel::SetText(LPCTSTR text) {
    // Cleared before the base class takes the text, so the new line never starts with the sung
    // width of the old one.
    m_highlightWidth = 0;
    CLabelUI::SetText(text);
}

void LyricLabel::PaintText(HDC dc) {
    if (m_pManager == nullptr) return;
    const RECT rc = TextRect();
    Gdiplus::Font font(dc, m_pManager->GetFont(m_fontIndex));
    Gdiplus::Graphics graphics(dc);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    // GenericTypographic returns an object shared by the whole process, so a clone is changed
    // instead. Its own flags are read first and added to, not replaced.
    std::unique_ptr<Gdiplus::StringFormat> format(Gdiplus::StringFormat::GenericTypographic()->Clone());
    int flags = format->GetFormatFlags();
    if ((m_uTextStyle & DT_END_ELLIPSIS) != 0) format->SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    if ((m_uTextStyle & DT_NOCLIP) != 0) flags |= Gdiplus::StringFormatFlagsNoClip;
    if ((m_uTextStyle & DT_SINGLELINE) != 0) flags |= Gdiplus::StringFormatFlagsNoWrap;
    format->SetFormatFlags(flags);
    applyAlignment(*format, m_uTextStyle);

    const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rc.left), static_cast<Gdiplus::REAL>(rc.top),
                                static_cast<Gdiplus::REAL>(rc.right - rc.left),
                                static_cast<Gdiplus::REAL>(rc.bottom - rc.top));
    const CDuiString text = GetText();
    Gdiplus::SolidBrush normal(opaque(m_normalColor));
    graphics.DrawString(text.GetData(), -1, &font, layout, format.get(), &normal);
    // The clip starts at the left edge of the layout: with left 10 and a highlight of 40, the sung
    // colour covers x from 10 up to 50. At width 0 the second pass draws nothing.
    graphics.SetClip(
        Gdiplus::RectF(layout.X, layout.Y, static_cast<Gdiplus::REAL>(m_highlightWidth), layout.Height));
    Gdiplus::SolidBrush sung(opaque(m_sungColor));
    graphics.DrawString(text.GetData(), -1, &font, layout, format.get(), &sung);
}

double LyricLabel::measureTextWidth(const wchar_t* text) {
    // Without a manager there is neither font nor paint DC; the 1.0 keeps the result above zero.
    if (m_pManager == nullptr) return 1.0;
    const CDuiString own = GetText();
    const wchar_t* measured = text != nullptr ? text : own.GetData();
    const RECT rc = TextRect();
    HDC dc = m_pManager->GetPaintDC();
    Gdiplus::Font font(dc, m_pManager->GetFont(m_iFont));
    Gdiplus::Graphics graphics(dc);
    Gdiplus::StringFormat format;
    applyAlignment(format, m_uTextStyle);
    // The width is 9999 instead of the label's own, so that a line longer than the label is not
    // wrapped at its edge while being measured.
    const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rc.left), static_cast<Gdiplus::REAL>(rc.top),
                                9999.0f, static_cast<Gdiplus::REAL>(rc.bottom - rc.top));
    Gdiplus::RectF bounds;
    graphics.MeasureString(measured, -1, &font, layout, &format, &bounds);
    return bounds.Width + 1.0;
}
