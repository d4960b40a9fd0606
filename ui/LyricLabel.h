// A label that paints its text twice: whole in the normal colour, then clipped to the highlight width
// in the sung colour, so a lyric line fills from the left as it is sung. Colours are RGB.
#pragma once

#include "DuiLib.h"
#include "lyric/LyricTextMeasure.h"

class LyricLabel : public DuiLib::CLabelUI, public LyricTextMeasure {
public:
    DuiLib::LPCTSTR GetClass() const override { return L"LyricLabel"; }
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    void setColors(DWORD sungRgb, DWORD normalRgb);
    void setFontIndex(int index) { m_fontIndex = index; }
    int fontIndex() const { return m_fontIndex; }
    // Whole pixels from the text's left edge.
    void setHighlightWidth(int width);
    int highlightWidth() const { return m_highlightWidth; }
    // The text (the label's own for null) in the label's font and alignment, plus 1.
    double measureTextWidth(const wchar_t* text = nullptr) override;
    void SetText(DuiLib::LPCTSTR text) override;
    void PaintText(HDC dc) override;

private:
    int m_highlightWidth = 0;
    DWORD m_sungColor = 0;
    DWORD m_normalColor = 0;
    int m_fontIndex = 67;
};
