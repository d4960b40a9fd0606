// The desktop lyric window: its one or two lyric lines, controls, dragging, locking and stored place.
#include "DesktopLyricWindow.h"

#include <cwctype>

#include "CVMusic.h"
#include "CVThreadPool.h"
#include "HeldWindow.h"
#include "HotKeyText.h"
#include "IniStore.h"
#include "LyricLabel.h"
#include "LyricList.h"
#include "MainWindowControl.h"
#include "MainWindowKeys.h"
#include "PlayBarLink.h"
#include "PlaybackCommands.h"
#include "SettingSaveWatch.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "WinSystemInfo.h"
#include "WindowPlayback.h"
#include "audio/AudioEvent.h"
#include "audio/AudioPlayer.h"
#include "lyric/LyricLoader.h"

using namespace DuiLib;

namespace {

// The one desktop lyric while its window lives: the play bar and everything else reach it here. It
// deletes itself when its window ends (the window manager may close it, or its X window go), and the
// next show makes a new one.
HeldWindow<DesktopLyricWindow>& held() {
    static auto* lyric = new HeldWindow<DesktopLyricWindow>;  // main thread; never freed
    return *lyric;
}

// Compares without regard to case. The loop ends when either name does, and the last test then
// holds only if both ended together, so a mere prefix does not match.
bool sameClass(const wchar_t* a, const wchar_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b)) return false;
    return *a == *b;
}

const wchar_t* const kClearBackground = L"image\\pureTrans.png";
const wchar_t* const kHoverBackground = L"image\\desktop_lyric_bk.png";

// The getter fills in the key, whose text is appended directly; a caller that wants a gap ends its
// text with a space.
std::wstring withKey(const wchar_t* text, void (*getter)(HotKeyInfo&)) {
    HotKeyInfo key;
    getter(key);
    return std::wstring(text) + hotKeyToText(key);
}

}  // namespace

// Painter.

DesktopLyricLines DesktopLyricLines::forTwoLines(LyricLabel* firstRow, LyricLabel* secondRow) {
    // Sets the labels and the mode only; setLyric has to follow to attach a lyric.
    DesktopLyricLines lines;
    lines.first = firstRow;
    lines.second = secondRow;
    lines.twoLine = true;
    return lines;
}

DesktopLyricLines DesktopLyricLines::forOneLine(LyricLabel* label) {
    DesktopLyricLines lines;
    lines.single = label;
    lines.twoLine = false;
    return lines;
}

namespace {

void centre(LyricLabel* label) {
    // Both flags are horizontal alignment bits, so right has to be cleared before centre is added:
    // 2 becomes 1, where a plain OR would give 3.
    if (label != nullptr) label->SetTextStyle((label->GetTextStyle() & ~DT_RIGHT) | DT_CENTER);
}

// Shows the line's text in the label with its sung part.
void showSung(LyricLabel* label, LyricLine* line, int timeMs) {
    if (label == nullptr) return;
    const std::wstring text = utf8ToWString(line->text);
    // The sung width is measured for the current time and then passed through the fitting, whose
    // result is what the label highlights.
    const int width = fitLyricLabel(label, line->highlightWidth(timeMs, label), text.c_str());
    // This runs at each position tick, so the text is set only when it differs, while the
    // highlight moves each time.
    if (label->GetText() != text.c_str()) label->SetText(text.c_str());
    label->setHighlightWidth(width);
}

void showPlain(LyricLabel* label, const std::wstring& text) {
    if (label == nullptr) return;
    label->SetText(text.c_str());
}

}  // namespace

// The lyric is borrowed, not owned: whoever frees it must first call this with null. Passing a
// lyric also measures its words with a label of the current mode, so it has to be called again
// after the font changes.
void DesktopLyricLines::setLyric(Lyric* newLyric) {
    lyric = newLyric;
    // No line has index -1, so the next update takes its line as new and fills both rows.
    lastIndex = -1;
    if (lyric == nullptr) return;
    LyricLabel* measure = nullptr;
    if (twoLine) {
        centre(first);
        centre(second);
        measure = first;
    } else {
        measure = single;
    }
    if (measure == nullptr) return;
    // In two-line mode the first row measures for both, which holds because both rows are given
    // the same font.
    for (LyricLine* line : lyric->lines()) line->measureWords(measure);
}

void DesktopLyricLines::update(int timeMs) {
    if (lyric == nullptr || lyric->lineCount() == 0) return;
    const std::vector<LyricLine*> all = lyric->lines();
    // An empty lyric was turned away above, so there is at least one line for this index to name.
    const int i = lyric->lineIndexAt(timeMs);
    LyricLine* line = all[static_cast<size_t>(i)];
    if (twoLine) {
        centre(first);
        centre(second);
        if (!lyric->translated) {
            LyricLabel* current = i % 2 == 0 ? first : second;
            LyricLabel* other = i % 2 == 0 ? second : first;
            // The waiting row changes only when the sung line does, not at each tick.
            if (i != lastIndex) {
                lastIndex = i;
                // After the last line there is nothing to come, so the waiting row is emptied.
                const bool last = static_cast<size_t>(i) + 1 >= all.size();
                if (other != nullptr) {
                    // Drops padding the row may still have from its turn as the sung line.
                    other->SetTextPadding({0, 0, 0, 0});
                    showPlain(other,
                              last ? std::wstring() : utf8ToWString(all[static_cast<size_t>(i) + 1]->text));
                }
            }
            showSung(current, line, timeMs);
        } else {
            // With a translation the rows do not alternate: the first sings the line and the
            // second holds that same line's translation.
            showSung(first, line, timeMs);
            if (second != nullptr) {
                const std::wstring translation = utf8ToWString(line->translation);
                if (second->GetText() != translation.c_str()) showPlain(second, translation);
            }
        }
    } else {
        centre(single);
        showSung(single, line, timeMs);
    }
}

// Window.

DesktopLyricWindow* DesktopLyricWindow::getInstance() {
    if (DesktopLyricWindow* live = held().get()) return live;
    // Without a main window no lyric window is made, so callers must expect null.
    if (mainWindowControl().GetHWND() == nullptr) return nullptr;
    auto* lyric = new DesktopLyricWindow;
    if (lyric->ensureWindow() == nullptr) {
        delete lyric;  // no window, no final message
        return nullptr;
    }
    // Watched only once the window exists, because from here on the final message is what deletes
    // the object.
    held().watch(lyric);
    return lyric;
}

// Unlike getInstance, this does not create a window, so it gives null when none is live.
DesktopLyricWindow* DesktopLyricWindow::existing() { return held().get(); }

HWND DesktopLyricWindow::ensureWindow() {
    // A second call returns the window already made.
    if (m_hWnd != nullptr) return m_hWnd;
    // Creation runs InitWindow before it returns, so the controls are already looked up by the
    // next line.
    HWND window = Create(nullptr, kTitle, WS_VISIBLE | WS_CLIPCHILDREN, WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
    if (window != nullptr) {
        const LONG style = ::GetWindowLongW(window, GWL_STYLE);
        ::SetWindowLongW(window, GWL_STYLE, style & ~static_cast<LONG>(WS_MAXIMIZEBOX));
    }
    return window;
}

void DesktopLyricWindow::close() {
    if (DesktopLyricWindow* lyric = held().get()) lyric->m_owner = nullptr;  // its owner is going too
    held().reset();  // its final message deletes the object
}

DesktopLyricWindow::~DesktopLyricWindow() {
    *m_alive = false;
    // The sources that call back into this object are let go first, and only then the data those
    // calls use.
    leavePlayer();
    CVSettingsCache::removeListener(this);
    // Detached before it is dropped, so a load still under way does not report to a deleted
    // window.
    if (m_lyricParser) m_lyricParser->detachListener();
    m_lyricParser.reset();
    // Both hold a plain pointer to the lyric, so they are cleared before it is freed.
    m_lines = {};
    m_staging = {};
    m_lyric.reset();
}

void DesktopLyricWindow::leavePlayer() {
    // Makes the call repeatable: hide leaves the player, and the destructor calls this again.
    if (!m_listening) return;
    if (AudioPlayer* player = player_views::windowPlayback().player()) {
        player->removeListener(this);
        player->removePositionListener(this);
    }
    m_listening = false;
}

void DesktopLyricWindow::OnFinalMessage(HWND) {
    // Ended from outside while shown (the window manager's close, its X window gone): the bar's button
    // no longer says it is open.
    if (m_shown && m_owner != nullptr) m_owner->setLyricButtonOpen(false);
    // The window is gone and the object was made with new, so nothing may touch a member after
    // this.
    delete this;
}

CControlUI* DesktopLyricWindow::CreateControl(const wchar_t* className) {
    if (sameClass(className, L"LyricLabel")) return new LyricLabel;
    if (sameClass(className, L"LyricVerticalLayout")) return new LyricVerticalLayout;
    return nullptr;
}

LyricLabel* DesktopLyricWindow::label(const wchar_t* name) const {
    // Null when the name is absent or belongs to a control of another class, so users of the
    // result must check it. The const cast is there because the lookup is not a const method.
    return dynamic_cast<LyricLabel*>(const_cast<CPaintManagerUI&>(m_PaintManager).FindControl(name));
}

void DesktopLyricWindow::InitWindow() {
    const SIZE initial = m_PaintManager.GetInitSize();
    // Centred across the screen with 200 pixels left below. On a full-screen area of 1920 by 1040,
    // a skin of 800 by 120 goes to x 960 - 400 = 560 and y 1040 - 320 = 720.
    const int x = ::GetSystemMetrics(SM_CXFULLSCREEN) / 2 - initial.cx / 2;
    const int y = ::GetSystemMetrics(SM_CYFULLSCREEN) - (initial.cy + 200);
    ::SetWindowPos(m_hWnd, nullptr, x, y, initial.cx, initial.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(m_hWnd, SW_SHOWNOACTIVATE);

    auto button = [this](const wchar_t* name) {
        return dynamic_cast<CButtonUI*>(m_PaintManager.FindControl(name));
    };
    m_layout = m_PaintManager.FindControl(L"desktop_layout");
    m_btnPanel = m_PaintManager.FindControl(L"desktop_btn_panel");
    m_btnOperator = m_PaintManager.FindControl(L"desktop_btn_operator");
    m_btnOperatorHold = m_PaintManager.FindControl(L"desktop_btn_operator_hold");
    m_row1 = label(L"lyric_r1");
    m_row2 = label(L"lyric_r2");
    m_single = label(L"lyric_single");
    m_doubleMode = m_PaintManager.FindControl(L"DoubleLineMode");
    m_singleMode = m_PaintManager.FindControl(L"SingleLineMode");
    m_play = button(L"Play");
    m_pause = button(L"Pause");
    m_next = button(L"PlayNext");
    m_previous = button(L"PlayPrevious");
    m_close = button(L"Close");
    m_lock = button(L"Lock");
    // Registered after the lookups above, so a settings change finds the controls in place; the
    // destructor removes it.
    CVSettingsCache::addListener(this);

    // Locked only when the stored value is 1; a missing one counts as unlocked.
    m_locked = IniStore::getInfoInt("corvo", "USER_LYRIC_LOCK_STATUS", 0) == 1;
    applyLock();
    restartHoverTimer();
    // No lyric is loaded yet, so nothing is measured before applyFont sets the font. The lines
    // must exist before loadCurrentLyric, whose result goes into them.
    applyLineMode();
    applyFont();
    applyColours();
    applyTooltips(true, 0);
    loadCurrentLyric();
    // Set last: until then saveRect ignores moves, so placing the window above does not overwrite
    // the stored rectangle.
    m_initialized = true;
}

void DesktopLyricWindow::show(CControlUI* control, bool visible) {
    if (control != nullptr) control->SetVisible(visible);
}

void DesktopLyricWindow::show() {
    // Showing an already shown window must not register it with the player twice.
    if (!m_listening) {
        if (AudioPlayer* player = player_views::windowPlayback().player()) {
            player->addPositionListener(this);
            player->addListener(this);
            m_listening = true;
        }
    }
    // The song may have changed while the window was hidden and not listening.
    loadCurrentLyric();
    if (m_hWnd != nullptr) {
        ::ShowWindow(m_hWnd, SW_SHOW);
        ::SetFocus(m_hWnd);
    }
    m_shown = true;
    restartHoverTimer();
}

// The window and its object are kept, so a later show takes them up again; until then no position
// ticks arrive and the hover timer is stopped.
void DesktopLyricWindow::hide() {
    leavePlayer();
    if (m_hWnd != nullptr) ::ShowWindow(m_hWnd, SW_HIDE);
    if (m_owner != nullptr) m_owner->setLyricButtonOpen(false);
    m_shown = false;
    if (m_hWnd != nullptr) ::KillTimer(m_hWnd, kHoverTimer);
}

void DesktopLyricWindow::loadCurrentLyric() {
    CVMusic* song = player_views::windowPlayback().currentMusic();
    // With no song the lyric already held stays; a song without lyric details clears it below.
    if (song == nullptr) return;
    if (song->lyricInfo) {
        loadLyric(song->lyricInfo->lyricFile, song->lyricInfo->lyricType);
    } else {
        // The line painters let go of the lyric before it is freed.
        m_lines.setLyric(nullptr);
        m_staging.setLyric(nullptr);
        m_lyric.reset();
    }
}

void DesktopLyricWindow::loadLyric(const std::string& url, int lyricType) {
    m_lyricType = lyricType;
    // The earlier load is detached, so a late answer for the previous song cannot replace this
    // one.
    if (m_lyricParser) m_lyricParser->detachListener();
    // The leading colons reach the free function, which this method's own name would otherwise
    // hide.
    m_lyricParser = ::loadLyric(url, lyricType, this);
}

// Moves the result to the main thread, where the labels may be touched. The window can be deleted
// before the posted work runs, so that work carries a weak flag and tests it before using this
// object.
void DesktopLyricWindow::setLyric(std::unique_ptr<Lyric> newLyric) {
    std::weak_ptr<bool> alive = m_alive;
    // A unique pointer cannot be copied, so it sits behind a shared one that lets the posted
    // lambda be copied.
    auto held = std::make_shared<std::unique_ptr<Lyric>>(std::move(newLyric));
    runOnThread(mainThreadId(), [this, alive, held] {
        const std::shared_ptr<bool> live = alive.lock();
        if (live && *live) applyLyric(std::move(*held));
    });
}

void DesktopLyricWindow::applyLyric(std::unique_ptr<Lyric> newLyric) {
    // Assigning the new lyric frees the old one, so both painters drop their pointers first.
    if (newLyric.get() != m_lyric.get()) {
        m_lines.setLyric(nullptr);
        m_staging.setLyric(nullptr);
        m_lyric = std::move(newLyric);
    }
    // Without a lyric the type falls back to 0, so the window shows the plain no-lyric text and
    // not the one for an untimed lyric.
    if (m_lyric == nullptr) m_lyricType = 0;
    // The pointer alone is enough here: the measured words are kept in the lyric's own lines, and
    // the next call measures them.
    m_staging.lyric = m_lyric.get();
    m_lines.setLyric(m_lyric.get());
}

void DesktopLyricWindow::onPositionChanged(int64_t position, int) {
    // Each tick puts the window back among the topmost ones without moving, sizing or activating
    // it.
    if (m_hWnd != nullptr)
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Position 0 counts as idle and comes before the lyric checks, so the idle text shows even
    // when a lyric is loaded.
    if (position == 0) {
        showIdleText();
        return;
    }
    // A lyric of type 1 has no line times to follow, so it gets a fixed text instead of line
    // updates.
    if (m_lyric == nullptr || m_lyricType == 1) {
        showNoLyricText();
        return;
    }
    m_lines.update(static_cast<int>(static_cast<uint32_t>(position & 0xFFFFFFFF)));
}

void DesktopLyricWindow::showBoth(const wchar_t* text) {
    if (m_twoLine) {
        for (LyricLabel* row : {m_row1, m_row2}) {
            if (row == nullptr) continue;
            centre(row);
            row->SetTextPadding({0, 0, 0, 0});
            row->SetText(text);
        }
    } else if (m_single != nullptr) {
        centre(m_single);
        m_single->SetTextPadding({0, 0, 0, 0});
        m_single->SetText(text);
    }
    // The next lyric tick shows its lines afresh.
    m_lines.lastIndex = -1;
}

void DesktopLyricWindow::showIdleText() { showBoth(kIdleText); }

void DesktopLyricWindow::showNoLyricText() { showBoth(m_lyricType == 1 ? kNoTimedLyricText : kNoLyricText); }

void DesktopLyricWindow::syncPlayButtons(bool playing) {
    show(m_pause, playing);
    show(m_play, !playing);
}

void DesktopLyricWindow::restartHoverTimer() {
    // The first check comes after 1500 ms, which leaves the controls in view for a moment after a
    // show; while the pointer is over the window, later checks come every 200 ms.
    if (m_hWnd != nullptr) {
        ::KillTimer(m_hWnd, kHoverTimer);
        ::SetTimer(m_hWnd, kHoverTimer, 1500, nullptr);
    }
    showHoverLook();
    AudioPlayer* player = player_views::windowPlayback().player();
    // Without a player the play button is shown, as when paused.
    syncPlayButtons(player != nullptr && player->isPlaying());
}

void DesktopLyricWindow::showHoverLook() {
    // A locked window keeps the clear background even under the pointer. Of the operator control
    // and its hold counterpart, one is shown and the other hidden.
    if (m_layout != nullptr) m_layout->SetBkImage(m_locked ? kClearBackground : kHoverBackground);
    show(m_btnPanel, true);
    show(m_btnOperator, !m_locked);
    show(m_btnOperatorHold, m_locked);
    show(m_lock, true);
}

void DesktopLyricWindow::hideHoverLook() {
    if (m_layout == nullptr) return;
    m_layout->SetBkImage(kClearBackground);
    show(m_btnPanel, false);
    show(m_btnOperator, false);
    show(m_btnOperatorHold, true);
    // The lock button goes as well; showHoverLook brings it back, so a locked window can still be
    // unlocked.
    show(m_lock, false);
}

void DesktopLyricWindow::applyLock() {
    // The picture names what a click will do, so a locked window shows the unlock one.
    const wchar_t* file = m_locked ? L"unlock" : L"lock";
    if (m_layout != nullptr) m_layout->SetBkImage(m_locked ? kClearBackground : kHoverBackground);
    // Unlocking brings the panel back, while locking leaves its visibility as it is.
    if (!m_locked) show(m_btnPanel, true);
    show(m_btnOperator, !m_locked);
    show(m_btnOperatorHold, m_locked);
    if (m_lock != nullptr) {
        // The picture is a row of cells 32 wide: normal from 0, pushed from 32, hot from 64.
        // cell(64) gives the source 64,0,96,32.
        auto cell = [file](int left) {
            return L"file='image\\desktoplyric\\" + std::wstring(file) + L".png' source='" +
                   std::to_wstring(left) + L",0," + std::to_wstring(left + 32) + L",32'";
        };
        m_lock->SetNormalImage(cell(0).c_str());
        m_lock->SetPushedImage(cell(32).c_str());
        m_lock->SetHotImage(cell(64).c_str());
        m_lock->SetToolTip(m_locked ? L"解锁桌面歌词" : L"锁定");
    }
}

void DesktopLyricWindow::applyFont() {
    // Registers the font under id 66, the same id applyColours gives the labels, so the two
    // numbers must stay equal.
    m_PaintManager.AddFont(66, utf8ToWString(CVSettingsCache::getLyricFont()).c_str(),
                           CVSettingsCache::getLyricSize(), false, false, false);
}

void DesktopLyricWindow::applyColours() {
    DWORD sung = 0;
    DWORD normal = 0;
    // Index 0 takes the user's own pair of colours, and other values take the default pair.
    if (CVSettingsCache::getLyricColorIndex() == 0) {
        sung = CVSettingsCache::getLyricColor();
        normal = CVSettingsCache::getLyricBackColor();
    } else {
        sung = CVSettingsCache::getLyricDefaultForeColor();
        normal = CVSettingsCache::getLyricDefaultBackColor();
    }
    for (LyricLabel* l : {m_row1, m_row2, m_single}) {
        if (l == nullptr) continue;
        // The mask drops the alpha byte, so 0xFFFF410F is passed as 0xFF410F.
        l->setColors(sung & 0xFFFFFF, normal & 0xFFFFFF);
        l->setFontIndex(66);
    }
}

// The lines are rebuilt in m_staging, where setLyric measures the current lyric for the chosen
// labels, and then copied over m_lines. The copy carries the reset line index, so the next tick
// fills the newly shown labels.
void DesktopLyricWindow::applyLineMode() {
    const int mode = CVSettingsCache::getLyricAlign();
    if (mode == 1) {
        m_staging = DesktopLyricLines::forTwoLines(m_row1, m_row2);
        m_staging.setLyric(m_lyric.get());
        show(m_doubleMode, true);
        show(m_singleMode, false);
    } else {
        m_staging = DesktopLyricLines::forOneLine(m_single);
        m_staging.setLyric(m_lyric.get());
        show(m_doubleMode, false);
        show(m_singleMode, true);
    }
    m_twoLine = mode != 0;
    m_lines = m_staging;
}

// which: 0 all, 7 play and pause, 8 next, 9 previous.
void DesktopLyricWindow::applyTooltips(bool withKeys, int which) {
    // For all tooltips the play, pause and next buttons must be there, or nothing is set; a
    // missing previous button is just passed over.
    if (which == 0 && (m_play == nullptr || m_pause == nullptr || m_next == nullptr)) return;
    if (which == 7 && (m_play == nullptr || m_pause == nullptr)) return;
    if (which == 0 || which == 7) {
        // The temporary string lives until the whole statement ends, so its characters are valid
        // during the call.
        m_play->SetToolTip(withKeys ? withKey(L"播放 ", CVSettingsCache::getGlobalPlayPauseHotKey).c_str()
                                    : L"播放");
        m_pause->SetToolTip(withKeys ? withKey(L"暂停 ", CVSettingsCache::getGlobalPlayPauseHotKey).c_str()
                                     : L"暂停");
    }
    if ((which == 0 || which == 8) && m_next != nullptr)
        m_next->SetToolTip(withKeys ? withKey(L"下一首 ", CVSettingsCache::getGlobalPlayNextHotKey).c_str()
                                    : L"下一首");
    if ((which == 0 || which == 9) && m_previous != nullptr)
        m_previous->SetToolTip(withKeys ? withKey(L"上一首 ", CVSettingsCache::getGlobalPlayPreHotKey).c_str()
                                        : L"上一首");
}

void DesktopLyricWindow::onCacheChanged(int32_t eventId, const CVSettingsRecord&) {
    switch (eventId) {
        case 1:
            // The font comes first, because applyLineMode measures the lyric's words again and
            // needs the new one.
            applyFont();
            applyColours();
            applyLineMode();
            break;
        case 10:
            applyTooltips(CVSettingsCache::getShortcutStatus() != 0, 0);
            break;
        case 7:
        case 8:
        case 9:
            // These event ids equal the tooltip selectors, so the id goes straight through and
            // only the affected buttons change.
            applyTooltips(true, eventId);
            break;
        default:
            break;
    }
}

void DesktopLyricWindow::onAudioEvent(int code) {
    // Code 1 shows pause, codes 2 and 4 show play, and other codes leave the buttons alone.
    if (code == 1) syncPlayButtons(true);
    if (code == 2 || code == 4) syncPlayButtons(false);
}

LRESULT DesktopLyricWindow::OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // The casts keep the sign, which matters on a screen left of or above the main one: a low word
    // of 0xFFF6 is -10, not 65526.
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    // A hit test doubles as the sign that the pointer is here: it shows the controls and sets the
    // timer that later finds the pointer gone.
    if (::PtInRect(&window, point)) {
        ::SetTimer(m_hWnd, kHoverTimer, 200, nullptr);
        showHoverLook();
    } else {
        hideHoverLook();
    }
    RECT inner = window;
    ::InflateRect(&inner, -5, -5);
    // The outer 5 pixels go to the base class, which decides about resizing at the edges.
    if (!::PtInRect(&inner, point)) return WindowImplBase::OnNcHitTest(uMsg, wParam, lParam, bHandled);
    bHandled = TRUE;
    // With no caption area inside, a locked window cannot be dragged.
    if (m_locked) return HTCLIENT;
    for (CButtonUI* b : {m_play, m_next, m_previous, m_pause, m_close, m_lock}) {
        if (b == nullptr) continue;
        RECT r = b->GetPos();
        // Button positions are relative to the client area and the point is in screen coordinates.
        // With the client origin at 560,720, a button at 10,8 is tested at 570,728.
        POINT origin{0, 0};
        ::ClientToScreen(m_hWnd, &origin);
        ::OffsetRect(&r, origin.x, origin.y);
        if (::PtInRect(&r, point)) return HTCLIENT;
    }
    // Away from the buttons the inside passes for a title bar, so the system drags the window.
    return HTCAPTION;
}

LRESULT DesktopLyricWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    BOOL handled = TRUE;
    switch (uMsg) {
        case WM_NCLBUTTONDBLCLK:
            // Most of the inside counts as caption, where a double click would by default maximize
            // the window.
            return 0;
        case WM_KEYDOWN:
            // Showing or clicked, the window takes the keyboard: the main window's local hot keys still
            // act, the one that closes this window among them.
            if (passKeyToMainWindow(wParam, lParam)) return 0;
            break;
        case WM_MOUSELEAVE: {
            const LRESULT result = OnMouseLeave(uMsg, wParam, lParam, handled);
            // OnMouseLeave clears the flag, so the message goes on to the base class.
            if (handled) return result;
            break;
        }
        case WM_MOVE: {
            const LRESULT result = OnMove(uMsg, wParam, lParam, handled);
            // OnMove stores the place and clears the flag, so the base class gets this message
            // too.
            if (handled) return result;
            break;
        }
        case WM_TIMER:
            // The cursor is polled because the caption area sends no client mouse messages, so a
            // mouse leave cannot be relied on there.
            if (wParam == kHoverTimer) {
                POINT cursor{};
                ::GetCursorPos(&cursor);
                RECT window{};
                ::GetWindowRect(m_hWnd, &window);
                if (::PtInRect(&window, cursor)) {
                    ::SetTimer(m_hWnd, kHoverTimer, 200, nullptr);
                } else {
                    ::KillTimer(m_hWnd, kHoverTimer);
                    // The timer is off now; the next hit test inside the window starts it again.
                    hideHoverLook();
                }
                return 0;
            }
            break;
        default:
            break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT DesktopLyricWindow::OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    ::SetFocus(m_hWnd);
    return WindowImplBase::OnLButtonDown(uMsg, wParam, lParam, bHandled);
}

LRESULT DesktopLyricWindow::OnMouseLeave(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

void DesktopLyricWindow::saveRect() {
    // Moves made while the window is being set up are not stored.
    if (!m_initialized || m_hWnd == nullptr) return;
    RECT rect{};
    ::GetWindowRect(m_hWnd, &rect);
    // Moving and sizing both come here, so an unchanged rectangle is not written again.
    if (::EqualRect(&rect, &m_savedRect)) return;
    m_savedRect = rect;
    // Stored as left, top, right and bottom, for example 560,720,1360,840: edges, not a width and
    // a height.
    IniStore::setInfoString("USER_DESKTOP", std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                                                std::to_string(rect.right) + "," +
                                                std::to_string(rect.bottom));
}

LRESULT DesktopLyricWindow::OnMove(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    saveRect();
    bHandled = FALSE;
    return 0;
}

LRESULT DesktopLyricWindow::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // Sizing at the right or bottom edge does not move the window, so OnMove alone would miss it.
    saveRect();
    return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

void DesktopLyricWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        OnClick(msg);
        // A click ends here and does not reach the base class.
        return;
    }
    WindowImplBase::Notify(msg);
}

void DesktopLyricWindow::OnClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    const CDuiString name = msg.pSender->GetName();
    PlaybackCommands& commands = playbackCommands();
    if (name == L"Play") {
        if (commands.hasSongs()) {
            commands.play();
            // Switched at once, without waiting for the player's event, which sets the buttons
            // again when it comes.
            syncPlayButtons(true);
        } else {
            toastPresenter().postToast(kNothingToPlay);
        }
    } else if (name == L"Pause") {
        commands.pause();
        syncPlayButtons(false);
    } else if (name == L"PlayNext" || name == L"PlayPrevious") {
        if (!commands.hasSongs())
            toastPresenter().postToast(kNothingToPlay);
        else if (name == L"PlayNext")
            commands.next();
        else
            commands.previous();
    } else if (name == L"Close") {
        SettingSaveWatch watch;
        // Stored here and not in hide, so only the close button records the lyric as turned off.
        IniStore::setInfoInt("corvo", "USER_LYRIC_STATUS", 0);
        hide();
    } else if (name == L"Lock") {
        // Flipped first, because both the stored value and applyLock read the new state;
        // InitWindow reads the value back at the next creation.
        m_locked = !m_locked;
        SettingSaveWatch watch;
        IniStore::setInfoInt("corvo", "USER_LYRIC_LOCK_STATUS", m_locked ? 1 : 0);
        applyLock();
    }
}
