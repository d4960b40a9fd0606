// The slider's time tip: its text, placement, and the mouse handed on to the slider.
#include "SliderWindow.h"

#include "CMyPlaySliderUI.h"
#include "ScaledSizes.h"
#include "WinTick.h"
#include "core/CaptionHitTest.h"

using namespace DuiLib;

namespace {

// Keeps a small tip window in step with a slider and passes mouse input through to it. InitWindow
// publishes the skin's size and finds the label, so text set earlier is dropped. HandleMessage
// turns a press, drag and release into slider events in the owner's client coordinates, with
// m_pressed marking the drag and m_point carrying the position to forward. The raised query is
// shared by all tips and may stay empty.
std::function<bool()>& raisedQuery() {
    static std::function<bool()> query;
    return query;
}

// Alt is not among the flags in wParam, so it is read from the keyboard state. Left button with
// Shift gives 1 | 4 = 5.
WORD keyState(WPARAM wParam) {
    WORD state = 0;
    if ((wParam & MK_LBUTTON) != 0) state |= 1;
    if ((wParam & MK_RBUTTON) != 0) state |= 2;
    if ((wParam & MK_SHIFT) != 0) state |= 4;
    if ((wParam & MK_CONTROL) != 0) state |= 8;
    if ((::GetKeyState(VK_MENU) & 0x8000) != 0) state |= 0x20;
    return state;
}

}  // namespace

void SliderWindow::setRaisedQuery(std::function<bool()> query) { raisedQuery() = std::move(query); }

void SliderWindow::InitWindow() {
    const SIZE size = m_PaintManager.GetInitSize();
    g_sliderTipWidth = size.cx;
    g_sliderTipHeight = size.cy;
    m_block = m_PaintManager.FindControl(L"sliderblock");
}

void SliderWindow::OnFinalMessage(HWND window) {
    // The base goes first, since the object no longer exists after the delete.
    WindowImplBase::OnFinalMessage(window);
    // Made with new by its owner and gone with its window.
    delete this;
}

LRESULT SliderWindow::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL&) {
    return CaptionHitTest(m_hWnd, m_PaintManager, lParam, {L"Button", L"Option", L"Text"});
}

void SliderWindow::placeAt(int left, int top, int right, int bottom) {
    m_placed = {left, top, right, bottom};
    // Asked anew at each placement, so a change of state shows only at the next one. The first
    // test matters because calling an empty std::function throws.
    const bool raised = raisedQuery() && raisedQuery()();
    ::SetWindowPos(m_hWnd, raised ? HWND_TOP : HWND_NOTOPMOST, left, top, right - left, bottom - top,
                   SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

void SliderWindow::setTimeText(const std::wstring& text) {
    if (m_block != nullptr) m_block->SetText(text.c_str());
}

std::wstring SliderWindow::timeText() const {
    return m_block != nullptr ? std::wstring(m_block->GetText().GetData()) : std::wstring();
}

// Callers set m_point first. The event's lParam still holds the tip's own coordinates; only
// ptMouse is converted.
void SliderWindow::forward(int type, WPARAM wParam, LPARAM lParam) {
    if (m_slider == nullptr) return;
    TEventUI event;
    event.Type = type;
    event.pSender = m_slider;
    event.ptMouse = m_point;
    event.wParam = wParam;
    event.lParam = lParam;
    event.wKeyState = keyState(wParam);
    event.dwTimestamp = ::GetTickCount();
    m_slider->DoEvent(event);
}

LRESULT SliderWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONUP || uMsg == WM_MOUSEMOVE) {
        // The signed macros matter: under capture the pointer can be left of or above the tip,
        // giving negative values.
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ::ClientToScreen(m_hWnd, &point);
        HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
        if (owner == nullptr) owner = ::GetParent(m_hWnd);
        if (owner != nullptr) ::ScreenToClient(owner, &point);
        if (uMsg == WM_LBUTTONDOWN) {
            // Capture keeps moves and the release coming here after the pointer leaves the tip.
            m_pressed = true;
            ::SetCapture(m_hWnd);
            m_point = point;
            if (m_slider != nullptr) m_slider->SetFocus();
            forward(UIEVENT_BUTTONDOWN, wParam, lParam);
            return 0;
        }
        if (uMsg == WM_LBUTTONUP) {
            ::ReleaseCapture();
            // The flag is cleared before forwarding, so isPressed() is already false while the
            // slider handles the release. A release without a press here is swallowed.
            const bool wasPressed = m_pressed;
            m_pressed = false;
            m_point = point;
            if (wasPressed) forward(UIEVENT_BUTTONUP, wParam, lParam);
            return 0;
        }
        // Moves without a press fall through to the base class.
        if (m_pressed) {
            m_point = point;
            forward(UIEVENT_MOUSEMOVE, wParam, lParam);
            return 0;
        }
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}
