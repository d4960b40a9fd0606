// The play slider: following the position, seeking on release, and its time tip.
#include "CMyPlaySliderUI.h"

#include <cstdio>
#include <cwchar>

#include "PlaybackCommands.h"
#include "ScaledSizes.h"
#include "SliderWindow.h"
#include "audio/AudioPlayer.h"

using namespace DuiLib;

namespace {

// Merges the player's reports and the user's mouse into one slider value in milliseconds.
// onPositionChanged stores each report and refreshPosition applies it unless m_dragging is set; a
// press in DoEvent sets that flag, and releaseAt clears it, seeks to the chosen value and starts a
// player that is not playing. Both paths go through updateThumbTip, which rebuilds the thumb text
// and moves the tip window if it is visible. The seek and the player come from one process-wide
// Playback, so setPlayback and resetPlayback affect every slider at once.
CMyPlaySliderUI::Playback defaultPlayback() {
    return {[](int64_t ms) { playbackCommands().seek(ms); }, [] { return AudioPlayer::GetInstance(); }};
}

CMyPlaySliderUI::Playback& playback() {
    static CMyPlaySliderUI::Playback p = defaultPlayback();
    return p;
}

bool isMouseEvent(int type) { return type > UIEVENT__MOUSEBEGIN && type < UIEVENT__MOUSEEND; }

}  // namespace

std::wstring formatPlayTime(int seconds) {
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    wchar_t text[32];
    // The second format writes the leading zero itself: 65 seconds give 1 and 5, shown as "1:05",
    // while 75 give "1:15".
    std::swprintf(text, 32, rest > 9 ? L"%d:%d" : L"%d:0%d", minutes, rest);
    return text;
}

void CMyPlaySliderUI::setPlayback(Playback p) { playback() = std::move(p); }
void CMyPlaySliderUI::resetPlayback() { playback() = defaultPlayback(); }

CMyPlaySliderUI::CMyPlaySliderUI() = default;

CMyPlaySliderUI::~CMyPlaySliderUI() {
    // The tip holds a pointer back to its slider, which must not outlive it. A tip that has since
    // been given to another slider is left alone.
    if (SliderWindow* tip = tipWindow(); tip != nullptr && tip->slider() == this) tip->setSlider(nullptr);
}

LPVOID CMyPlaySliderUI::GetInterface(LPCTSTR name) {
    if (std::wcscmp(name, L"MyPlaySlider") == 0) return this;
    return CSliderUI::GetInterface(name);
}

void CMyPlaySliderUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (std::wcscmp(name, L"thumbtext") == 0) {
        m_thumbText = value;
        return;
    }
    CSliderUI::SetAttribute(name, value);
}

void CMyPlaySliderUI::setTipWindow(SliderWindow* tip) {
    m_tip.watch(tip);
    if (tip != nullptr) tip->setSlider(this);
}

SliderWindow* CMyPlaySliderUI::tipWindow() const { return m_tip.get(); }

HWND CMyPlaySliderUI::tipWindowHandle() const { return m_tip.window(); }

void CMyPlaySliderUI::setPosition(int value) { SetValue(value); }

void CMyPlaySliderUI::setDuration(int durationMs) {
    SetMaxValue(durationMs);
    // A song shorter than a second shows as one, not as none.
    m_totalText = formatPlayTime(durationMs > 0 && durationMs < 1000 ? 1 : durationMs / 1000);
}

void CMyPlaySliderUI::onPositionChanged(int64_t position, int duration) {
    // Stored even while the thumb is held, so the next refresh after the release has the latest
    // report to work from.
    m_lastPosition = static_cast<int>(position);
    m_lastDuration = duration;
    refreshPosition();
}

void CMyPlaySliderUI::refreshPosition() {
    if (m_dragging) return;
    if (m_lastDuration != 0) {
        setDuration(m_lastDuration);
        setPosition(m_lastPosition);
    } else {
        // With no duration the range becomes 0 to 1 and the thumb rests at the start.
        // setDuration(1) also turns the total into "0:01" by its short-song rule, so the total has
        // to be set back to "0:00" after it.
        setDuration(1);
        setPosition(0);
        m_totalText = formatPlayTime(0);
    }
    updateThumbTip();
}

std::wstring CMyPlaySliderUI::formatThumbText(int value) const {
    // A negative value, the default, stands for the slider's current one. With 65000 and a total
    // of "3:20" the result is "1:05 / 3:20".
    const int shown = value < 0 ? m_nValue : value;
    return formatPlayTime(shown / 1000) + L" / " + m_totalText;
}

RECT CMyPlaySliderUI::thumbTipRect() const {
    // Centred over the thumb, just above the slider, and kept inside the main window.
    RECT window{};
    HWND paint = m_pManager != nullptr ? m_pManager->GetPaintWindow() : nullptr;
    if (paint != nullptr) ::GetWindowRect(paint, &window);
    const RECT thumb = GetThumbRect();
    POINT centre{(thumb.left + thumb.right) / 2, m_rcItem.top};
    if (paint != nullptr) ::ClientToScreen(paint, &centre);
    RECT tip{};
    tip.left = centre.x - g_sliderTipWidth / 2;
    // The left edge is checked last, so it wins when the window is narrower than the tip. For a
    // tip 100 wide in a window from 0 to 800, a thumb centred at 780 gives a left edge of 730,
    // which is pulled back to 700.
    if (tip.left + g_sliderTipWidth > window.right) tip.left = window.right - g_sliderTipWidth;
    if (tip.left < window.left) tip.left = window.left;
    tip.right = tip.left + g_sliderTipWidth;
    tip.bottom = centre.y - kTipGap;
    tip.top = tip.bottom - g_sliderTipHeight;
    return tip;
}

void CMyPlaySliderUI::updateThumbTip() {
    // Done before the checks below, so the text is current even when there is no tip to place or
    // it is hidden.
    m_thumbText = formatThumbText();
    if (m_pManager == nullptr || !::IsWindow(m_pManager->GetPaintWindow())) return;
    SliderWindow* tip = tipWindow();
    if (tip == nullptr || !::IsWindowVisible(m_tip.window())) return;
    const RECT r = thumbTipRect();
    tip->placeAt(r.left, r.top, r.right, r.bottom);
    tip->setTimeText(m_thumbText);
}

void CMyPlaySliderUI::showThumbTip(bool show) {
    if (tipWindow() == nullptr) return;
    const bool ownerShown = m_pManager != nullptr && ::IsWindowVisible(m_pManager->GetPaintWindow()) &&
                            !::IsIconic(m_pManager->GetPaintWindow());
    if (show && ownerShown) {
        // The tip must be visible before updateThumbTip runs, because that skips a hidden one.
        // SW_SHOWNOACTIVATE leaves the focus where it is.
        if (!::IsWindowVisible(m_tip.window())) ::ShowWindow(m_tip.window(), SW_SHOWNOACTIVATE);
        updateThumbTip();
    } else if (::IsWindowVisible(m_tip.window())) {
        ::ShowWindow(m_tip.window(), SW_HIDE);
    }
}

bool CMyPlaySliderUI::cursorOver() const {
    if (m_pManager == nullptr) return false;
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_pManager->GetPaintWindow(), &cursor);
    return ::PtInRect(&m_rcItem, cursor) != FALSE;
}

void CMyPlaySliderUI::releaseAt(POINT point) {
    // Cleared before the notification goes out, so that a receiver asking isDragging learns that
    // the thumb has been let go.
    m_dragging = false;
    SetValue(ValueFromPoint(point));
    if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
    m_uButtonState &= ~(UISTATE_CAPTURED | UISTATE_PUSHED);
    updateThumbTip();
    // While the thumb was held, UIEVENT_MOUSELEAVE left the tip open. If the pointer is outside by
    // now, no further leave event will hide it, so it is hidden here.
    if (!cursorOver()) showThumbTip(false);
    Invalidate();
    // Seeks to the value the slider holds now, not to the raw mouse point, so the song continues
    // from where the thumb stands.
    if (playback().seek) playback().seek(static_cast<int64_t>(m_nValue));
    AudioPlayer* player = playback().player ? playback().player() : nullptr;
    if (player != nullptr && !player->isPlaying()) player->Start();
}

void CMyPlaySliderUI::DoEvent(TEventUI& event) {
    // A slider closed to the mouse hands mouse events to its parent, so the container around it
    // can still react to them.
    if (!IsMouseEnabled() && isMouseEvent(event.Type)) {
        if (GetParent() != nullptr)
            GetParent()->DoEvent(event);
        else
            CLabelUI::DoEvent(event);
        return;
    }
    switch (event.Type) {
        case UIEVENT_BUTTONDOWN:
        case UIEVENT_DBLCLICK:
            if (IsEnabled()) {
                m_uButtonState |= UISTATE_CAPTURED | UISTATE_PUSHED;
                m_dragging = true;
                showThumbTip(true);
                const int value = ValueFromPoint(event.ptMouse);
                // A press on the current value moves nothing, but the capture and m_dragging are
                // already set, so a drag can start from it.
                if (value == m_nValue || value < m_nMin || value > m_nMax) return;
                SetValue(value);
                updateThumbTip();
                Invalidate();
                return;
            }
            break;
        case UIEVENT_BUTTONUP:
            if ((m_uButtonState & UISTATE_CAPTURED) != 0) {
                releaseAt(event.ptMouse);
                return;
            }
            break;
        case UIEVENT_SCROLLWHEEL: {
            const WORD code = LOWORD(event.wParam);
            if (code == 0 || code == 1) {
                const int value = m_nValue + (code == 0 ? GetChangeStep() : -GetChangeStep());
                // formatThumbText reads a negative number as "use the current value", so a step
                // below the start is raised to 0: value 300 with a step of 500 gives -200 and
                // shows "0:00".
                m_thumbText = formatThumbText(value < 0 ? 0 : value);
                SetValue(value);
                updateThumbTip();
                if (m_pManager != nullptr) m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
                return;
            }
            break;
        }
        case UIEVENT_MOUSEMOVE:
            if ((m_uButtonState & UISTATE_CAPTURED) != 0) {
                SetValue(ValueFromPoint(event.ptMouse));
                // Moves are reported only when m_bSendMove asks for it; the release sends its
                // notification regardless of this flag.
                if (m_bSendMove && m_pManager != nullptr)
                    m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
                updateThumbTip();
                Invalidate();
                return;
            }
            break;
        case UIEVENT_SETCURSOR: {
            const RECT thumb = GetThumbRect();
            if (IsEnabled() && ::PtInRect(&thumb, event.ptMouse)) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
                return;
            }
            break;
        }
        case UIEVENT_MOUSEENTER:
            if (::PtInRect(&m_rcItem, event.ptMouse) && IsEnabled()) {
                m_uButtonState |= UISTATE_HOT;
                showThumbTip(true);
                Invalidate();
                return;
            }
            break;
        case UIEVENT_MOUSELEAVE:
            // A leave event whose point still lies on the slider changes nothing, so neither the
            // hot look nor the tip flickers.
            if (::PtInRect(&m_rcItem, event.ptMouse)) return;
            if (IsEnabled()) {
                m_uButtonState &= ~UISTATE_HOT;
                Invalidate();
            }
            // The tip stays while the thumb is held (the pointer may leave the slider while dragging).
            if (!m_dragging) showThumbTip(false);
            return;
        default:
            break;
    }
    // Goes past CSliderUI on purpose: its own handler would act on the same mouse events a second
    // time.
    CControlUI::DoEvent(event);
}
