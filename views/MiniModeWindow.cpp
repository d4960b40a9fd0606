// The mini player window: song info, controls on hover, dragging and its stored place.
#include "MiniModeWindow.h"

#include <charconv>

#include "CVImage.h"
#include "CVMusic.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "CorvoHomeDelegate.h"
#include "HeldWindow.h"
#include "IniStore.h"
#include "MainWindowControl.h"
#include "MainWindowKeys.h"
#include "PlaybackCommands.h"
#include "TextUtils.h"
#include "ToastPresenter.h"
#include "UserActionHelper.h"
#include "UserSession.h"
#include "WinDebug.h"
#include "WindowPlayback.h"
#include "audio/AudioPlayer.h"

using namespace DuiLib;

namespace {

// The mini player while its window lives; it deletes itself when its window ends (the window manager
// may close it, or its X window go), and the next show makes a new one.
HeldWindow<MiniModeWindow>& mini() {
    static auto* held = new HeldWindow<MiniModeWindow>;  // main thread; never freed
    return *held;
}

// The whole text must be one number: from_chars skips no blanks and reports overflow, and the end
// check turns down "12px". In that last case value has already been written, so callers pass a
// temporary.
bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Builds a DuiLib image string for one 24 by 24 cell of a strip: left 48 gives
// source='48,0,72,24'.
std::wstring cell(const wchar_t* file, int left) {
    return L"file='image\\player\\playpanel\\" + std::wstring(file) + L".png' source='" +
           std::to_wstring(left) + L",0," + std::to_wstring(left + 24) + L",24'";
}

void track(const char* control, CVTracker::Properties properties) {
    CVTracker::getInstance()->trackButtonClick(MiniModeWindow::kPage, control, std::move(properties));
}

}  // namespace

// Takes exactly two numbers with one comma: "120,-40" gives left 120 and top -40, while "120",
// "120," and "1,2,3" fail. left and top are written only when both parts parse, so a failure
// leaves the caller's values alone.
bool parseMiniModePosition(const std::string& text, int& left, int& top) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) return false;
    int x = 0;
    int y = 0;
    if (!parseInt(text.substr(0, comma), x) || !parseInt(text.substr(comma + 1), y)) return false;
    left = x;
    top = y;
    return true;
}

// Create runs InitWindow before it returns, so the controls and the audio listener are ready by
// the time the window is placed and the delegates are added. Null means that the window could not
// be created.
MiniModeWindow* MiniModeWindow::getInstance() {
    if (MiniModeWindow* live = mini().get()) return live;
    auto* window = new MiniModeWindow;
    if (window->Create(nullptr, kProductName, kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                       CW_USEDEFAULT) == nullptr) {
        delete window;  // no window, no final message
        return nullptr;
    }
    mini().watch(window);
    window->placeFromSettings();
    player_views::windowPlayback().addDelegate(window);
    userSession().addDelegate(window);
    return window;
}

MiniModeWindow* MiniModeWindow::existing() { return mini().get(); }

void MiniModeWindow::resetForTests() { mini().reset(); }  // its final message deletes the object

// The flag is cleared first so that a cover task still waiting on the main thread does nothing.
// Whatever was registered in getInstance and InitWindow is taken back here, because those lists
// hold plain pointers to this object.
MiniModeWindow::~MiniModeWindow() {
    *m_alive = false;
    userSession().removeDelegate(this);
    player_views::windowPlayback().removeDelegate(this);
    // There may have been no player when the window was built; m_listening tells whether the
    // listener was really added.
    if (m_listening) {
        if (AudioPlayer* player = player_views::windowPlayback().player()) player->removeListener(this);
    }
    CVSettingsCache::removeListener(this);
    if (m_imageLoader) m_imageLoader->cancel();
    m_imageLoader.reset();
    delete m_shadow;
}

// The paint manager must let go of the shadow before the destructor deletes it. After this call
// the object is gone, so nothing may touch it once its window has ended.
void MiniModeWindow::OnFinalMessage(HWND) {
    if (m_shadow != nullptr) m_PaintManager.RemoveMessageFilter(m_shadow);
    delete this;
}

void MiniModeWindow::placeFromSettings() {
    const std::string saved = IniStore::getInfoString("USER_MINIMODE", "");
    int left = 0;
    int top = 0;
    // A missing or unreadable setting centres the window. SWP_NOSIZE makes the zero width and
    // height ignored.
    if (!saved.empty() && parseMiniModePosition(saved, left, top))
        ::SetWindowPos(m_hWnd, HWND_TOP, left, top, 0, 0, SWP_NOSIZE);
    else
        CenterWindow();
    // Where it now stands counts as saved: only a later move writes.
    RECT rect{};
    ::GetWindowRect(m_hWnd, &rect);
    m_savedLeft = rect.left;
    m_savedTop = rect.top;
    // Opens savePosition, which ignores every move until now, including the one made just above.
    m_placed = true;
}

// A name the skin lacks, or one that is not a button where a button is wanted, leaves a null
// pointer, which is why later code tests each control before using it.
void MiniModeWindow::InitWindow() {
    auto button = [this](const wchar_t* name) {
        return dynamic_cast<CButtonUI*>(m_PaintManager.FindControl(name));
    };
    // The pointer is kept because setFavoriteButton renames this control: a later search for this
    // name would miss it while the song is a favourite.
    m_fav = button(L"minimode_favBtn");
    m_close = button(L"minimode_close");
    m_exit = button(L"minimode_exit");
    m_previous = button(L"minimode_preBtn");
    m_play = button(L"minimode_playBtn");
    m_next = button(L"minimode_nextBtn");
    m_pause = button(L"minimode_pauseBtn");
    m_deskLyric = button(L"minimode_deskLyric");
    m_songLabel = m_PaintManager.FindControl(L"minimode_songLabel");
    m_artistLabel = m_PaintManager.FindControl(L"minimode_artistLabel");
    m_cover = m_PaintManager.FindControl(L"minimode_songCoverImage");
    m_global = m_PaintManager.FindControl(L"minimode_globalContainer");
    m_songInfo = m_PaintManager.FindControl(L"minimode_songInfoContainer");
    m_playControls = m_PaintManager.FindControl(L"minimode_playControlContainer");

    m_shadow = new CWndShadow;
    m_shadow->Create(m_hWnd);
    m_shadow->SetImage(L"image\\minimode\\miniMode_shadow.png");
    m_shadow->SetShadowCorner({7, 7, 7, 7});
    m_shadow->SetHoleOffset({1, 1, 1, 1});

    m_imageLoader = std::make_unique<CVImage>();
    // The first fill has to be done by hand, as the window is not yet a playlist or session
    // delegate at this point.
    refreshSongInfo();
    syncPlayButtons();
    if (AudioPlayer* player = player_views::windowPlayback().player()) {
        player->addListener(this);
        m_listening = true;
    }
    // A copy for closeMiniMode; onCacheChanged keeps it up to date from here on.
    m_quitModel = CVSettingsCache::getQuitModel();
    CVSettingsCache::addListener(this);
}

// The button keeps no state of its own: its picture follows what showDesktopLyric answers, here
// with true and in the click with false.
void MiniModeWindow::refreshDesktopLyricButton() { setLyricButton(corvoHome().showDesktopLyric(true)); }

// The three pictures of a state are neighbouring cells of one strip, at 0, 24 and 48; being shown
// or not picks the strip.
void MiniModeWindow::setLyricButton(bool shown) {
    if (m_deskLyric == nullptr) return;
    const wchar_t* file = shown ? L"lyric_open" : L"lyric";
    m_deskLyric->SetNormalImage(cell(file, 0).c_str());
    m_deskLyric->SetHotImage(cell(file, 24).c_str());
    m_deskLyric->SetPushedImage(cell(file, 48).c_str());
}

void MiniModeWindow::refreshSongInfo() {
    CVMusic* song = player_views::windowPlayback().currentMusic();
    // Done before the test below, so the heart is also right when there is no song to show.
    refreshFavoriteButton();
    // A song without a name is treated like no song: the product name stands in for the title and
    // the singer is blank.
    if (song != nullptr && !song->getSongName().empty()) {
        if (m_songLabel != nullptr) m_songLabel->SetText(utf8ToWString(song->getSongName()).c_str());
        if (m_artistLabel != nullptr) m_artistLabel->SetText(utf8ToWString(song->getSingers()).c_str());
        if (!m_imageLoader) m_imageLoader = std::make_unique<CVImage>();
        const std::string url = song->getAlbumLogoS();
        // This runs at every playlist change, so an unchanged address must not load again or flash
        // the default picture. Two songs in a row with the same address keep the picture already
        // there.
        if (url != m_lastCoverUrl) {
            // Not the last song's picture: the default one until this song's comes, and for good when
            // none comes (no picture, a file since deleted, a download that failed).
            m_coverPath = kDefaultCover;
            applyCover();
            m_imageLoader->load(this, url, 48, 48);
        }
        m_lastCoverUrl = url;
    } else {
        if (m_songLabel != nullptr) m_songLabel->SetText(kProductName);
        if (m_artistLabel != nullptr) m_artistLabel->SetText(L"");
        applyCover();
    }
}

// The arguments are not used: refreshSongInfo asks windowPlayback for the current song itself.
void MiniModeWindow::onPlaylistChanged(std::vector<CVMusic*>, int, int, const std::wstring&) {
    refreshSongInfo();
}

void MiniModeWindow::onImageLoaded(const std::wstring& path, int32_t) {
    // The loader calls this as the last thing it does, so it may go now; the next song makes a new one.
    m_imageLoader.reset();
    m_coverPath = path;
    std::weak_ptr<bool> alive = m_alive;
    runOnThread(mainThreadId(), [this, alive] {
        // The window may have been deleted before this task runs. The task holds only a weak
        // pointer, so a failed lock or a false flag means that "this" must not be touched.
        const std::shared_ptr<bool> live = alive.lock();
        if (live && *live) applyCover();
    });
}

void MiniModeWindow::applyCover() {
    // An empty path means that no picture came; the field takes the default as well, so it is
    // never left empty after this.
    if (m_coverPath.empty()) m_coverPath = kDefaultCover;
    if (m_cover != nullptr) m_cover->SetBkImage(m_coverPath.c_str());
}

// Without a user id, a song or a song id the answer is "not a favourite", and the session is not
// asked.
void MiniModeWindow::refreshFavoriteButton() {
    CVMusic* song = player_views::windowPlayback().currentMusic();
    bool favorite = false;
    if (!userSession().getUserIdOrEmpty().empty() && song != nullptr && !song->getSongId().empty())
        favorite = userSession().isFavoriteSong(song->getSongId());
    setFavoriteButton(favorite);
}

// The name set here is more than a label: OnClick reads it to decide between adding and removing.
// Picture, tooltip and name must therefore change together.
void MiniModeWindow::setFavoriteButton(bool favorite) {
    if (m_fav == nullptr) return;
    if (favorite) {
        const std::wstring image = cell(L"collect", 48);
        // A favourite looks the same in all three states, cell 48; otherwise hover and press share
        // cell 24.
        m_fav->SetNormalImage(image.c_str());
        m_fav->SetHotImage(image.c_str());
        m_fav->SetPushedImage(image.c_str());
        m_fav->SetToolTip(L"取消收藏");
        m_fav->SetName(L"minimode_unFavBtn");
    } else {
        m_fav->SetNormalImage(cell(L"collect", 0).c_str());
        m_fav->SetHotImage(cell(L"collect", 24).c_str());
        m_fav->SetPushedImage(cell(L"collect", 24).c_str());
        m_fav->SetToolTip(L"收藏");
        m_fav->SetName(L"minimode_favBtn");
    }
}

// Which song changed does not matter: the current song's state is simply read again.
void MiniModeWindow::onSongFavoriteChanged(int, std::string) { refreshFavoriteButton(); }

// Shows exactly one of the two buttons. No player counts as not playing, which leaves the play
// button visible.
void MiniModeWindow::syncPlayButtons() {
    AudioPlayer* player = player_views::windowPlayback().player();
    const bool playing = player != nullptr && player->isPlaying();
    if (m_pause != nullptr) m_pause->SetVisible(playing);
    if (m_play != nullptr) m_play->SetVisible(!playing);
}

// Code 1 shows the pause button, codes 2 and 4 the play button, and other codes leave the pair as
// it is. Both buttons are set each time so that they never show together.
void MiniModeWindow::onAudioEvent(int code) {
    if (code == 1) {
        if (m_play != nullptr) m_play->SetVisible(false);
        if (m_pause != nullptr) m_pause->SetVisible(true);
    } else if (code == 2 || code == 4) {
        if (m_play != nullptr) m_play->SetVisible(true);
        if (m_pause != nullptr) m_pause->SetVisible(false);
    }
}

// Only event 2 concerns the copied quit setting; the record passed along is not read, the cache is
// asked instead.
void MiniModeWindow::onCacheChanged(int32_t eventId, const CVSettingsRecord&) {
    if (eventId == 2) m_quitModel = CVSettingsCache::getQuitModel();
}

// The controls and the song info take turns: showSongInfo is the exact reverse, and the two must
// stay in step or both would show at once.
void MiniModeWindow::showPlayControls() {
    if (m_playControls != nullptr) m_playControls->SetVisible(true);
    if (m_songInfo != nullptr) m_songInfo->SetVisible(false);
}

void MiniModeWindow::showSongInfo() {
    if (m_playControls != nullptr) m_playControls->SetVisible(false);
    if (m_songInfo != nullptr) m_songInfo->SetVisible(true);
}

void MiniModeWindow::savePosition() {
    // The moves of the window's creation come before its saved place is read: they must not replace it.
    if (!m_placed) return;
    RECT rect{};
    ::GetWindowRect(m_hWnd, &rect);
    // Spares a write when the window has not really moved, for instance on a move message that
    // reports the place just restored.
    if (rect.left == m_savedLeft && rect.top == m_savedTop) return;
    m_savedLeft = rect.left;
    m_savedTop = rect.top;
    // Must stay in the form parseMiniModePosition accepts: two plain numbers with one comma and no
    // blanks, such as "120,-40".
    IniStore::setInfoString("USER_MINIMODE", std::to_string(rect.left) + "," + std::to_string(rect.top));
}

// Takes screen coordinates. PtInRect leaves out the right and bottom edges: in a window from 100
// to 300, x = 299 is inside and x = 300 is not.
bool MiniModeWindow::pointInWindow(POINT screenPoint) const {
    RECT rect{};
    ::GetWindowRect(m_hWnd, &rect);
    return ::PtInRect(&rect, screenPoint) != FALSE;
}

LRESULT MiniModeWindow::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // This message carries client coordinates, hence the conversion before the test. The casts to
    // short keep negative values, which would otherwise turn into large positive ones.
    POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    ::ClientToScreen(m_hWnd, &point);
    if (pointInWindow(point)) showPlayControls();
    return WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}

// Does two jobs: it switches to the controls when the pointer arrives, and it tells the system
// which spots are buttons and which drag the window. The point is already in screen coordinates
// here.
LRESULT MiniModeWindow::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    bHandled = TRUE;
    const POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    // Hit tests stop coming once the pointer has left, so the timer started here is what notices
    // the leaving; see hoverCheck. Setting it again under the same id only restarts it.
    if (pointInWindow(point)) {
        ::SetTimer(m_hWnd, kHoverTimer, 200, nullptr);
        showPlayControls();
    } else {
        showSongInfo();
    }
    // Control positions are relative to the client area; adding its screen origin makes them
    // comparable with the point.
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    auto over = [&](CButtonUI* b, bool needVisible) {
        if (b == nullptr || (needVisible && !b->IsVisible())) return false;
        RECT r = b->GetPos();
        ::OffsetRect(&r, origin.x, origin.y);
        return ::PtInRect(&r, point) != FALSE;
    };
    // These three count as client area even while hidden.
    if (over(m_fav, false) || over(m_close, false) || over(m_exit, false)) return HTCLIENT;
    // A hidden button in this group does not count, so its place drags the window instead of
    // swallowing the press.
    for (CButtonUI* b : {m_previous, m_play, m_next, m_pause, m_deskLyric})
        if (over(b, true)) return HTCLIENT;
    // Everything that is not a button acts as a title bar, which lets the system do the dragging.
    // A new clickable control has to be added to the tests above, or pressing it would drag the
    // window.
    return HTCAPTION;
}

// Runs every 200 ms while the pointer is over the window. The first run that finds it outside
// brings the song info back and ends the timer.
void MiniModeWindow::hoverCheck() {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    if (pointInWindow(cursor)) {
        ::SetTimer(m_hWnd, kHoverTimer, 200, nullptr);
    } else {
        showSongInfo();
        ::KillTimer(m_hWnd, kHoverTimer);
    }
}

LRESULT MiniModeWindow::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
        case WM_TIMER:
            if (wParam == kHoverTimer) {
                hoverCheck();
                return 0;
            }
            break;
        // The move is stored and then still handed to the base class.
        case WM_MOVE:
            savePosition();
            break;
        case WM_KEYDOWN:
            // A key the main window takes ends here; the others get the usual handling.
            if (passKeyToMainWindow(wParam, lParam)) return 0;
            break;
        default:
            break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void MiniModeWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        OnClick(msg);
        return;
    }
    WindowImplBase::Notify(msg);
}

// A quit setting other than 0 ends the whole program. With 0 the window is only hidden: the object
// lives on, and getInstance hands out the same one next time.
void MiniModeWindow::closeMiniMode() {
    ::OutputDebugStringA("close minimode window.\n");
    if (m_quitModel != 0) {
        mainWindowControl().quit();
        return;
    }
    ::KillTimer(m_hWnd, kHoverTimer);
    ShowWindow(false, false);
}

void MiniModeWindow::backToMainWindow() {
    // SW_RESTORE would shrink a maximised main window, so that one is shown with SW_MAXIMIZE.
    if (HWND home = mainWindowControl().GetHWND())
        ::ShowWindow(home, ::IsZoomed(home) ? SW_MAXIMIZE : SW_RESTORE);
    mainWindowControl().setMainWindowHidden(false);
    ::KillTimer(m_hWnd, kHoverTimer);
    ShowWindow(false, false);
}

void MiniModeWindow::playOrToast() {
    PlaybackCommands& commands = playbackCommands();
    if (!commands.hasSongs()) {
        toastPresenter().postToast(kNothingToPlay);
        return;
    }
    // The buttons switch at once instead of waiting for the player; onAudioEvent sets them again
    // when a code arrives.
    commands.play();
    if (m_play != nullptr) m_play->SetVisible(false);
    if (m_pause != nullptr) m_pause->SetVisible(true);
}

void MiniModeWindow::OnClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    // A copy, so the branches below keep comparing the clicked name even if the button is renamed
    // meanwhile.
    const CDuiString name = msg.pSender->GetName();
    PlaybackCommands& commands = playbackCommands();
    if (name == L"minimode_close") {
        // Has to come before the window is hidden: hiding stops the hover timer, which would
        // otherwise be the one to bring the song info back.
        showSongInfo();
        closeMiniMode();
    } else if (name == L"minimode_exit") {
        showSongInfo();
        backToMainWindow();
    } else if (name == L"minimode_preBtn") {
        ::OutputDebugStringA("play previous song.\n");
        commands.previous();
        track("Page_Cvplayer_Button-control_prev", {{"source", "minimode"}});
    } else if (name == L"minimode_playBtn") {
        playOrToast();
        track("Page_Cvplayer_Button-control_playpause", {{"source", "minimode"}, {"action", "play"}});
    } else if (name == L"minimode_pauseBtn") {
        commands.pause();
        if (m_play != nullptr) m_play->SetVisible(true);
        if (m_pause != nullptr) m_pause->SetVisible(false);
        track("Page_Cvplayer_Button-control_playpause", {{"source", "minimode"}, {"action", "pause"}});
    } else if (name == L"minimode_nextBtn") {
        ::OutputDebugStringA("play next song.\n");
        commands.next();
        track("Page_Cvplayer_Button-control_next", {{"source", "minimode"}});
    } else if (name == L"minimode_favBtn" || name == L"minimode_unFavBtn") {
        // The button's current name tells the direction. Its look is not changed here; that
        // happens when onSongFavoriteChanged reports a change.
        const bool favorite = name == L"minimode_favBtn";
        CVMusic* song = player_views::windowPlayback().currentMusic();
        if (song != nullptr && !song->getSongId().empty()) {
            auto* helper = new UserActionHelper;  // frees itself when its action ends
            if (favorite)
                helper->favoriteSong(song->getSongId(), true);
            else
                helper->unFavoriteSong(song->getSongId());
        }
        track("Page_Cvplayer_Button-control_togglefav",
              {{"source", "minimode"}, {"action", favorite ? "fav" : "unfav"}});
    } else if (name == L"minimode_deskLyric") {
        // The picture follows the state that showDesktopLyric answers, not a guess that the click
        // flipped it.
        setLyricButton(corvoHome().showDesktopLyric(false));
    }
}
