// The image-and-text button: its attributes and painting its one image.
#include "ButtonLabel.h"

#include <cwchar>

using namespace DuiLib;

namespace {

// Leading decimal digits; anything else gives 0.
int decimalOrZero(LPCTSTR value) {
    if (value == nullptr) return 0;
    return static_cast<int>(std::wcstol(value, nullptr, 10));
}

}  // namespace

ButtonLabel::ButtonLabel() {
    // Only the left side is changed: the default image width of 40 gives 45, which starts the text
    // just past the image.
    RECT padding = GetTextPadding();
    padding.left = m_imageWidth + 5;
    SetTextPadding(padding);
}

LPVOID ButtonLabel::GetInterface(LPCTSTR name) {
    if (std::wcscmp(name, L"ButtonLabel") == 0) return this;
    return CButtonUI::GetInterface(name);
}

void ButtonLabel::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (std::wcscmp(name, L"buttonimage") == 0) {
        // Starting from an empty TDrawInfo drops everything held about the previous image.
        m_image = TDrawInfo{};
        m_image.sDrawString = value;
    } else if (std::wcscmp(name, L"buttonimagewidth") == 0) {
        m_imageWidth = decimalOrZero(value);
        RECT padding = GetTextPadding();
        // A width of 24 moves the text to 29. A text padding attribute that comes later in the
        // skin replaces this value.
        padding.left = m_imageWidth + 5;
        SetTextPadding(padding);
    } else if (std::wcscmp(name, L"buttonimageheight") == 0) {
        m_imageHeight = decimalOrZero(value);
    }
    CButtonUI::SetAttribute(name, value);
}

void ButtonLabel::PaintStatusImage(HDC dc) {
    if (m_image.sDrawString.IsEmpty()) return;
    const RECT item = GetPos();
    // The size comes from the attributes, not from the button: a button at 10,20 with the defaults
    // draws into 10,20 to 50,60.
    const RECT target{item.left, item.top, item.left + m_imageWidth, item.top + m_imageHeight};
    CRenderEngine::DrawImage(dc, GetManager(), target, target, m_image);
}
