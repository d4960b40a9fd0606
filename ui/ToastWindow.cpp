// The toast window: its skin, its text, and a window that cannot be dragged.
#include "ToastWindow.h"

using namespace DuiLib;

namespace {
// Sizes a one-label window to its text. InitWindow must have found the label before setToastText
// has any effect, and OnFinalMessage clears it again, so later calls do nothing.
constexpr int kToastFont = 88;
constexpr int kSidePadding = 60;
constexpr int kToastHeight = 145;
}  // namespace

LPCTSTR ToastWindow::GetWindowClassName() const { return L"ToastWindow"; }
UINT ToastWindow::GetClassStyle() const { return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS; }
CDuiString ToastWindow::GetSkinFolder() { return L""; }
CDuiString ToastWindow::GetSkinFile() { return L"xml\\toast.xml"; }

void ToastWindow::InitWindow() {
    m_window = m_PaintManager.FindControl(L"toast_window");
    m_text = static_cast<CLabelUI*>(m_PaintManager.FindControl(L"tip_text"));
}

void ToastWindow::OnFinalMessage(HWND window) {
    m_window = nullptr;
    m_text = nullptr;
    WindowImplBase::OnFinalMessage(window);
}

LRESULT ToastWindow::OnNcHitTest(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    return HTCLIENT;
}

LRESULT ToastWindow::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    return 0;
}

void ToastWindow::setToastText(const std::wstring& text) {
    if (m_text == nullptr) return;
    m_text->SetFont(kToastFont);
    m_text->SetText(text.c_str());
    // The fixed width is cleared so that the label's width comes from the new text.
    m_text->SetFixedWidth(0);
    m_text->SetAutoCalcWidth(true);
    // A text 200 pixels wide gives a window of 260 by 145. The move also puts it at position 0, 0,
    // so place the toast after setting its text.
    const SIZE size = m_text->EstimateSize({9999, kToastHeight});
    ::MoveWindow(m_hWnd, 0, 0, size.cx + kSidePadding, kToastHeight, TRUE);
}
