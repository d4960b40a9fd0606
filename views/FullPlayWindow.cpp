// The full-screen player window: its slide, the song's cover, texts and lyric, and the main window it
// stands in for.
#include "FullPlayWindow.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>

#include "ButtonLabel.h"
#include "CMyPlaySliderUI.h"
#include "CVImage.h"
#include "CVMusic.h"
#include "CVThreadPool.h"
#include "LyricList.h"
#include "MainWindowControl.h"
#include "MainWindowKeys.h"
#include "PlayBarLink.h"
#include "ScaledSizes.h"
#include "TextUtils.h"
#include "WindowPlayback.h"
#include "audio/AudioPlayer.h"
#include "core/CaptionHitTest.h"
#include "lyric/LyricLoader.h"

using namespace DuiLib;

namespace {

// Set at the end of InitWindow and cleared by leavePlayback, so it is already null while the
// window slides away.
HWND g_fullPlayWindow = nullptr;

// Compares without regard to case. The loop stops at the shorter name's end, and the last test is
// true only if both ended there: "Text" against "TextBox" compares 0 with 'B' and fails.
bool isClass(const wchar_t* a, const wchar_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b)) return false;
    return *a == *b;
}

// Null if the bar, its slider or the tip is absent. IsWindow is asked because a kept handle can
// outlive its window.
HWND sliderTip() {
    PlayBarLink* bar = player_views::livePlayBar();
    CMyPlaySliderUI* slider = bar != nullptr ? bar->positionSlider() : nullptr;
    HWND tip = slider != nullptr ? slider->tipWindowHandle() : nullptr;
    return tip != nullptr && ::IsWindow(tip) ? tip : nullptr;
}

// The text's width in the control's font, at most `limit`.
int estimatedWidth(CControlUI* control, const std::wstring& text, int limit) {
    // Without a label or a paint manager there is no font to measure with, so the full limit is
    // used.
    auto* label = dynamic_cast<CLabelUI*>(control);
    if (label == nullptr || control->GetManager() == nullptr) return limit;
    const SIZE size = CRenderEngine::GetTextSize(nullptr, control->GetManager(), text.c_str(),
                                                 label->GetFont(), DT_SINGLELINE | DT_LEFT);
    return std::min(static_cast<int>(size.cx), limit);
}

}  // namespace

HWND getFullPlayWindowHandle() { return g_fullPlayWindow; }

FullPlayWindow::FullPlayWindow(AnimationWindow* owner, int maximized)
    : m_owner(owner), m_maximized(maximized) {}

// The flag falls first, so steps still queued for the main thread return before they touch a
// member. Then the playback, picture and lyric sources are cut off while the members they would
// call into still exist, and the play bar is told last.
FullPlayWindow::~FullPlayWindow() {
    *m_alive = false;
    leavePlayback();
    if (m_coverImage) m_coverImage->cancel();
    m_coverImage.reset();
    if (m_lyricParser) m_lyricParser->detachListener();
    m_lyricParser.reset();
    if (PlayBarLink* bar = player_views::livePlayBar()) bar->onFullPlayWindowGone();
}

// Leaves the position ticks and the play list's notices and forgets the kept handle; a second call finds
// nothing to leave.
void FullPlayWindow::leavePlayback() {
    // The shared handle is cleared only if it is still this window's; a newer window may have put
    // its own there.
    if (m_keptHandle != nullptr && g_fullPlayWindow == m_keptHandle) g_fullPlayWindow = nullptr;
    m_keptHandle = nullptr;
    if (m_listening) {
        if (AudioPlayer* player = player_views::windowPlayback().player())
            player->removePositionListener(this);
        m_listening = false;
    }
    player_views::windowPlayback().removeDelegate(this);
}

HWND FullPlayWindow::mainWindow() const { return m_owner != nullptr ? m_owner->getWindowHandle() : nullptr; }

CControlUI* FullPlayWindow::CreateControl(const wchar_t* className) {
    if (isClass(className, L"ButtonLabel")) return new ButtonLabel;
    if (isClass(className, L"LyricList")) return new LyricList;
    return nullptr;
}

// The order matters: updateSongInfo fills the controls found above it, and the slide starts once
// they have their content. The buttons are set with keepLayout true, so that the height is not
// computed again under a slide that has just begun.
void FullPlayWindow::InitWindow() {
    m_body = m_PaintManager.FindControl(L"full_window_body");
    m_lyricList = dynamic_cast<LyricList*>(m_PaintManager.FindControl(L"lyricList"));
    m_noLyric = dynamic_cast<CLabelUI*>(m_PaintManager.FindControl(L"no_lyric"));
    m_noLyricHorizon = m_PaintManager.FindControl(L"no_lyric_horizon");
    m_musicName = m_PaintManager.FindControl(L"music_name");
    m_singer = m_PaintManager.FindControl(L"singer");
    m_album = m_PaintManager.FindControl(L"album");
    m_cover = m_PaintManager.FindControl(L"full_mainPic");
    m_bottom = m_PaintManager.FindControl(L"bottom_layout");
    if (m_lyricList != nullptr) m_lyricList->SetItemFont(33);
    player_views::windowPlayback().addDelegate(this);
    updateSongInfo();
    m_slide.start(m_owner, this, kSlideSteps, 1, scaledPlayPanelHeight());
    m_slide.startExpand();
    g_fullPlayWindow = m_keptHandle = m_hWnd;
    updateMaxRestoreButtons(m_maximized == 1, true);
}

// The window owns its object: after the last message the object is gone, so code that destroys the
// window must not use members afterwards.
void FullPlayWindow::OnFinalMessage(HWND) { delete this; }

// While m_animating is set, presses are dropped and moves are not passed to the main window; with
// m_settled false, neither are sizes. Otherwise the slide itself would drag the main window along.
void FullPlayWindow::onAnimationBegin(int) {
    m_animating = true;
    m_settled = false;
}

// Kind 2 closes the window, which leads to OnFinalMessage and the delete. Kind 1 joins the
// position ticks only now, so none arrive during the opening slide; m_listening keeps a repeated
// call from registering twice.
void FullPlayWindow::onAnimationEnd(int kind) {
    m_animating = false;
    m_settled = true;
    if (kind == 2) {
        Close();
        return;
    }
    if (kind == 1) {
        if (!m_listening) {
            if (AudioPlayer* player = player_views::windowPlayback().player()) {
                player->addPositionListener(this);
                m_listening = true;
            }
        }
        lowerSliderTip();
    }
}

// Takes the tip out of the topmost band and leaves its place, size and the active window as they
// are.
void FullPlayWindow::lowerSliderTip() {
    if (HWND tip = sliderTip())
        ::SetWindowPos(tip, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// A tip that was found proves that the play bar exists, so its pointer needs no test of its own
// here.
void FullPlayWindow::refreshThumbTip() {
    if (sliderTip() == nullptr) return;
    if (CMyPlaySliderUI* slider = player_views::livePlayBar()->positionSlider()) slider->updateThumbTip();
}

// Playback is left before the slide, so no tick or list notice changes the controls during it. The
// window itself closes later, when onAnimationEnd gets kind 2.
void FullPlayWindow::startClose() {
    leavePlayback();
    m_slide.startCollapse();
}

// The two lines at the top run even without a song: ticks are ignored from here on, and lyric
// steps of the song before become stale. If such a step was queued at generation 4, it finds 5 and
// returns.
void FullPlayWindow::updateSongInfo() {
    m_lyricPending = true;
    ++m_lyricGeneration;
    CVMusic* song = player_views::windowPlayback().currentMusic();
    if (song == nullptr) return;
    if (song->lyricInfo) {
        if (m_lyricList != nullptr) m_lyricList->SetVisible(true);
        if (m_noLyric != nullptr) m_noLyric->SetVisible(false);
        if (m_noLyricHorizon != nullptr) m_noLyricHorizon->SetVisible(false);
        loadLyric(song->lyricInfo->lyricFile, song->lyricInfo->lyricType);
    } else {
        // The old parser is detached so that a late result cannot bring back the last song's
        // lyric. m_lyricPending stays true in this branch, as no lyric step follows to clear it.
        if (m_lyricParser) m_lyricParser->detachListener();
        m_lyricParser.reset();
        lyric.reset();
        if (m_lyricList != nullptr) m_lyricList->SetVisible(false);
        if (m_noLyric != nullptr) {
            m_noLyric->SetText(kNoLyricText);
            m_noLyric->SetFixedWidth(115);
            m_noLyric->SetVisible(true);
        }
        if (m_noLyricHorizon != nullptr) m_noLyricHorizon->SetVisible(true);
    }
    // Each control becomes as wide as its text up to its limit: a singer text of 160 pixels gets
    // 100, one of 60 gets 60.
    const struct {
        CControlUI* control;
        std::wstring text;
        int limit;
    } texts[] = {{m_musicName, utf8ToWString(song->getSongName()), 400},
                 {m_singer, utf8ToWString(song->getSingers()), 100},
                 {m_album, utf8ToWString(song->getAlbumName()), 190}};
    for (const auto& t : texts) {
        if (t.control == nullptr) continue;
        t.control->SetText(t.text.c_str());
        t.control->SetFixedWidth(estimatedWidth(t.control, t.text, t.limit));
    }
}

// The earlier parser is detached before it is replaced, or its result could still reach this
// window after the song has changed.
void FullPlayWindow::loadLyric(const std::string& url, int lyricType) {
    if (m_lyricParser) m_lyricParser->detachListener();
    m_lyricParser = ::loadLyric(url, lyricType, this);
}

// Hands the lyric to the list in a step on the main thread. The step holds only a weak reference
// to the alive flag and tests it before any member, since the window may be gone by then; the
// generation taken here drops a lyric whose song has been replaced.
void FullPlayWindow::afterSetLyric() {
    std::weak_ptr<bool> alive = m_alive;
    const int generation = m_lyricGeneration;
    runOnThread(mainThreadId(), [this, alive, generation] {
        const std::shared_ptr<bool> live = alive.lock();
        if (!live || !*live || generation != m_lyricGeneration) return;
        if (m_lyricList != nullptr) m_lyricList->setLyric(std::move(lyric));
        // Cleared only after the list holds the new lyric, so a tick of the new song never moves
        // through the old lines.
        m_lyricPending = false;
    });
}

// Position 0 is skipped, as are ticks before the lyric is in place or while the list is hidden.
// The list takes an int, so only the low 32 bits go on: 83500 passes unchanged.
void FullPlayWindow::onPositionChanged(int64_t position, int) {
    if (m_lyricPending || position == 0 || m_lyricList == nullptr || m_lyricList->lyric() == nullptr ||
        !m_lyricList->IsVisible())
        return;
    m_lyricList->onPlayPosition(static_cast<int>(static_cast<uint32_t>(position & 0xFFFFFFFF)));
}

// A flag of 0 leaves the display alone; any other value fills in texts and lyric again from the
// current song.
void FullPlayWindow::onPlaylistChanged(std::vector<CVMusic*>, int, int flag, const std::wstring&) {
    if (flag != 0) updateSongInfo();
}

// The default picture counts as not shown: the same address asked for again while it is up cancels
// the running fetch and starts a new one, which also retries a failed one.
void FullPlayWindow::setCoverUrl(const std::string& url) {
    // The bar tells every refresh of the song: a picture of this address already shown stays.
    if (!url.empty() && url == m_coverUrl && m_coverPath != kDefaultCover) return;
    m_coverUrl = url;
    // The last song's picture goes at once, with a fetch of it still running: the default one shows
    // until this song's comes, and for good when none comes (no picture, a file since deleted, a download
    // that failed: the loader does not answer those).
    if (m_coverImage) m_coverImage->cancel();
    m_coverPath = kDefaultCover;
    applyCover();
    if (url.empty()) return;
    m_coverImage = std::make_unique<CVImage>();
    m_coverImage->load(this, url, 400, 400);
}

// The error code form of exists reports trouble as false instead of throwing, so an unreadable
// path also ends at the default picture. The control is touched only in the queued step on the
// main thread, behind the alive test.
void FullPlayWindow::onImageLoaded(const std::wstring& path, int32_t) {
    std::error_code error;
    m_coverPath = !path.empty() && std::filesystem::exists(path, error) ? path : std::wstring(kDefaultCover);
    std::weak_ptr<bool> alive = m_alive;
    runOnThread(mainThreadId(), [this, alive] {
        const std::shared_ptr<bool> live = alive.lock();
        if (live && *live) applyCover();
    });
}

void FullPlayWindow::applyCover() {
    if (m_cover != nullptr) m_cover->SetBkImage(m_coverPath.c_str());
}

LRESULT FullPlayWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    HWND home = mainWindow();
    switch (uMsg) {
        // Only states 0 and 1 are acted on. Both windows have their own maximize and restore
        // buttons, so both pairs are switched along with the main window.
        case WM_LBUTTONDBLCLK: {
            MainWindowControl& main = mainWindowControl();
            if (main.getMaximizedState() == 0) {
                if (home != nullptr) ::SendMessageW(home, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
                main.updateMaxRestoreButtons(true);
                updateMaxRestoreButtons(true, false);
            } else if (main.getMaximizedState() == 1) {
                if (home != nullptr) ::SendMessageW(home, WM_SYSCOMMAND, SC_RESTORE, 0);
                main.updateMaxRestoreButtons(false);
                updateMaxRestoreButtons(false, false);
            }
            break;
        }
        case WM_RBUTTONUP:
            refreshThumbTip();
            break;
        case WM_KEYDOWN:
            // The player covers the main window's pages: its local hot keys act here as there.
            if (passKeyToMainWindow(wParam, lParam)) return 0;
            break;
        // OnMove is called by hand from here and sets handled to TRUE, so the base does not see
        // this message.
        case WM_MOVE: {
            BOOL handled = TRUE;
            const LRESULT result = OnMove(uMsg, wParam, lParam, handled);
            if (handled) return result;
            break;
        }
        // The slide runs on two timers of this window, one step per tick; other timers go on to
        // the base.
        case WM_TIMER:
            if (wParam == SlideAnimation::kExpandTimer) {
                m_slide.expandStep();
                return 0;
            }
            if (wParam == SlideAnimation::kCollapseTimer) {
                m_slide.collapseStep();
                return 0;
            }
            break;
        default:
            break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

// The casts to short keep the sign: 0xFFF6 is read as -10, not 65526. Presses at negative
// coordinates or during a slide stop here.
LRESULT FullPlayWindow::OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    if (m_animating || x < 0 || y < 0) return 0;
    return WindowImplBase::OnLButtonDown(uMsg, wParam, lParam, bHandled);
}

LRESULT FullPlayWindow::OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    refreshThumbTip();
    return WindowImplBase::OnLButtonUp(uMsg, wParam, lParam, bHandled);
}

LRESULT FullPlayWindow::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (HWND home = mainWindow()) ::SendMessageW(home, uMsg, wParam, lParam);
    return WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}

// Keeps the main window under this one as it is dragged. The position is signed, as a monitor left
// of the primary one gives negative values: 0xFF38 means -200.
LRESULT FullPlayWindow::OnMove(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    bHandled = TRUE;
    HWND home = mainWindow();
    if (m_animating || home == nullptr) return 0;
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    RECT current{};
    ::GetWindowRect(home, &current);
    // Only a real change moves the main window, whose own move then finds nothing to change here.
    if (current.left != x || current.top != y)
        ::SetWindowPos(home, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

LRESULT FullPlayWindow::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    HWND home = mainWindow();
    // Only after a finished slide does the main window take this window's client area in screen
    // coordinates: 1000 by 700 at (200, 100) becomes the rectangle 200, 100, 1200, 800. An equal
    // rectangle is left alone, so the two windows do not keep resizing each other.
    if (m_settled && home != nullptr) {
        RECT client{};
        ::GetClientRect(m_hWnd, &client);
        POINT origin{0, 0};
        ::ClientToScreen(m_hWnd, &origin);
        const RECT wanted{origin.x, origin.y, origin.x + client.right - client.left,
                          origin.y + client.bottom - client.top};
        RECT current{};
        ::GetWindowRect(home, &current);
        if (!::EqualRect(&current, &wanted))
            ::MoveWindow(home, wanted.left, wanted.top, wanted.right - wanted.left,
                         wanted.bottom - wanted.top, TRUE);
        lowerSliderTip();
    }
    return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

// The main window is sent the hit test too, but its answer is dropped; the result comes from
// CaptionHitTest alone.
LRESULT FullPlayWindow::OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (HWND home = mainWindow()) ::SendMessageW(home, uMsg, wParam, lParam);
    refreshThumbTip();
    (void)uMsg;
    (void)wParam;
    bHandled = TRUE;
    // The caption drags the window, except over its buttons (the picture-label buttons too).
    return CaptionHitTest(m_hWnd, m_PaintManager, lParam, {L"Button", L"ButtonLabel", L"Option", L"Text"});
}

void FullPlayWindow::Notify(TNotifyUI& msg) {
    if (msg.sType != DUI_MSGTYPE_CLICK || msg.pSender == nullptr) {
        WindowImplBase::Notify(msg);
        return;
    }
    // The name is a copy, so it stays valid even if a branch below destroys the window and its
    // controls.
    const CDuiString name = msg.pSender->GetName();
    HWND home = mainWindow();
    if (name == L"full_Scale") {
        if (home != nullptr) ::ShowWindow(home, SW_SHOW);
        // Playback is left while the object is sure to exist: DestroyWindow ends in
        // OnFinalMessage, which deletes it, so nothing may use a member after that call.
        leavePlayback();
        ::DestroyWindow(m_hWnd);
    } else if (name == L"singer") {
        if (PlayBarLink* bar = player_views::livePlayBar()) bar->openArtistPage();
    } else if (name == L"album") {
        if (PlayBarLink* bar = player_views::livePlayBar()) bar->openSongCommentPage();
    } else if (name == L"closebtn") {
        // Posted, not sent, so this click is finished before the main window starts to close.
        if (home != nullptr) ::PostMessageW(home, kCloseButtonMessage, 0, 0);
    } else if (name == L"minbtn") {
        if (home != nullptr) ::SendMessageW(home, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == L"maxbtn") {
        if (home != nullptr) ::SendMessageW(home, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        updateMaxRestoreButtons(true, false);
        mainWindowControl().updateMaxRestoreButtons(true);
    } else if (name == L"restorebtn") {
        mainWindowControl().updateMaxRestoreButtons(false);
        if (home != nullptr) ::SendMessageW(home, WM_SYSCOMMAND, SC_RESTORE, 0);
        updateMaxRestoreButtons(false, false);
    } else if (name == L"closefullplaybtn") {
        if (home != nullptr) ::SendMessageW(home, kCloseFullPlayMessage, 0, 0);
    }
}

// Both buttons must be found, or neither changes; that way exactly one of the pair is switched on.
// Without keepLayout the bottom area gets the scaled panel height plus 50, so 80 gives 130, and
// the slide computes its height again.
void FullPlayWindow::updateMaxRestoreButtons(bool maximized, bool keepLayout) {
    CControlUI* max = m_PaintManager.FindControl(L"maxbtn");
    CControlUI* restore = m_PaintManager.FindControl(L"restorebtn");
    if (max != nullptr && restore != nullptr) {
        restore->SetVisible(maximized);
        max->SetVisible(!maximized);
    }
    if (!keepLayout) {
        if (m_bottom != nullptr) m_bottom->SetFixedHeight(scaledPlayPanelHeight() + 50);
        m_slide.computeHeight();
    }
}
