// A button that draws one image at its left ("buttonimage", sized by "buttonimagewidth" and
// "buttonimageheight", 40 x 40 by default) instead of its state images, with the text after it.
#pragma once

#include "DuiLib.h"

class ButtonLabel : public DuiLib::CButtonUI {
public:
    ButtonLabel();
    DuiLib::LPCTSTR GetClass() const override { return L"ButtonLabel"; }
    DuiLib::LPVOID GetInterface(DuiLib::LPCTSTR name) override;
    void SetAttribute(DuiLib::LPCTSTR name, DuiLib::LPCTSTR value) override;
    void PaintStatusImage(HDC dc) override;

    int imageWidth() const { return m_imageWidth; }
    int imageHeight() const { return m_imageHeight; }
    const DuiLib::CDuiString& image() const { return m_image.sDrawString; }

private:
    DuiLib::TDrawInfo m_image;
    int m_imageWidth = 40;
    int m_imageHeight = 40;
};
