// The main window: building it, its custom messages, hot keys, toasts, tray and thumbnail buttons,
// the day-change reports, and quitting.
#include "CorvoHome.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <vector>

#include "AccountWindows.h"
#include "CMyPlaySliderUI.h"
#include "CVJson.h"
#include "CVMusicManager.h"
#include "CVThreadPool.h"
#include "CVToastManager.h"
#include "CVTracker.h"
#include "DayChangeWatcher.h"
#include "FileLogger.h"
#include "IniStore.h"
#include "LoginManager.h"
#include "MenuListItemAdapter.h"
#include "MenuListItemLCE.h"
#include "MenuListSelection.h"
#include "MiniTrayMenuHandler.h"
#include "MoreOperateWindow.h"
#include "PlaybackCommands.h"
#include "SideMenuContextMenus.h"
#include "SliderWindow.h"
#include "TextUtils.h"
#include "TitlePanelHelper.h"
#include "UrlManager.h"
#include "UserSession.h"
#include "WinHotKeys.h"
#include "WinInput.h"
#include "WinInternet.h"
#include "WinModule.h"
#include "WinShellIcons.h"
#include "WinTaskbar.h"
#include "WindowMessages.h"
#include "audio/AudioPlayer.h"
#include "download/CVMusicDownloadManager.h"
#include "effect/EffectManager.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;

namespace {

// HandleMessage compares WM_TIMER's wParam with this id to tell the toast's timer from the
// suggestion timer, so no other timer of this window may use the number.
constexpr UINT_PTR kToastTimer = 2028;
// The shell knows the tray icon by window handle and id together, so adding, changing and removing
// it must all pass this same id.
constexpr UINT kTrayId = 0;
constexpr size_t kTipLength = 30;

CorvoHome* s_instance = nullptr;
// Set once the window has been destroyed. From then on instance() returns null instead of building
// a second main window while the program is ending.
bool s_destroyed = false;
// Cleared by resetForTests, so that destroying a test's window does not post a quit message into
// the test's own message loop.
bool s_endsLoop = true;
// Atomic because postToast may run on any thread, while the main thread sets the flag when the
// window is created or destroyed.
std::atomic<bool> s_toastsClosed{false};
// OnSize writes the latest client size here. The value is static, so clientSize() can answer
// without a window, giving 800 by 672 until the first WM_SIZE.
SIZE s_clientSize{800, 672};

// The order matters: the quit event has to be handed to the tracker before shutdown ends it.
void endTracking() {
    CVTracker* tracker = CVTracker::getInstance();
    tracker->enterBackground({{"arg1", "6000000"}});
    tracker->trackCustomEvent("music", "quitClient", {});
    tracker->shutdown();
}

// A null step means there is nothing to do, and quit() tests each one before calling it. By
// default tracking is ended and there is no updater cleanup.
QuitSteps& quitSteps() {
    static QuitSteps steps{&endTracking, nullptr};
    return steps;
}

// InitWindow reads these when it makes the day-change watcher, so a replacement has to be set
// before the window is built. The check interval is ten minutes unless replaced.
struct DayChangeHooks {
    std::function<std::tm()> today;
    std::function<void()> onNewDay;
    std::chrono::milliseconds interval = std::chrono::minutes(10);
};

// The taskbar list of the process, made when the desktop announces the main window's button.
ITaskbarList4* s_taskbarList = nullptr;

// Empty functions here mean the real player: onThumbBarButton then asks the playlist manager for
// the current song and AudioPlayer whether it is playing.
ThumbBarTargets& thumbBarTargets() {
    static ThumbBarTargets targets;
    return targets;
}

// The three buttons, button 1 offering play or pause.
std::array<THUMBBUTTON, 3> thumbButtons(bool offerPlay) {
    struct Face {
        int icon;
        const wchar_t* tip;
    };
    // Button 1 shows the action a click will perform, not the current state: while a song plays,
    // offerPlay is false and the pause face is shown.
    const Face faces[3] = {
        {132, L"上一首"}, offerPlay ? Face{133, L"播放"} : Face{134, L"暂停"}, {135, L"下一首"}};
    std::array<THUMBBUTTON, 3> buttons{};
    for (UINT i = 0; i < 3; ++i) {
        buttons[i].dwMask = THB_ICON | THB_TOOLTIP;
        // The id comes back in the low word of WM_COMMAND's wParam, and onThumbBarButton switches
        // on it: 0 previous, 1 play or pause, 2 next.
        buttons[i].iId = i;
        buttons[i].hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(faces[i].icon));
        // szTip holds 260 characters. Copying at most 259 into the zeroed structure leaves the
        // last one as the terminator.
        wcsncpy(buttons[i].szTip, faces[i].tip, 259);
    }
    return buttons;
}

void releaseThumbButtonIcons(std::array<THUMBBUTTON, 3>& buttons) {
    for (THUMBBUTTON& button : buttons) DestroyIcon(button.hIcon);
}

DayChangeHooks& dayChangeHooks() {
    static DayChangeHooks hooks;
    return hooks;
}

// The ranges are Windows virtual-key codes: space, the arrows, the digits, the letters and F1 to
// F12. Esc (27) and Enter (13) fall outside them and so are not passed on as hot keys.
bool isLocalHotKeyCode(WPARAM key) {
    return key == 32 || (key >= 37 && key <= 40) || (key >= 48 && key <= 57) || (key >= 65 && key <= 90) ||
           (key >= 112 && key <= 123);
}

// A whole decimal number and nothing else.
bool parseDecimal(const std::string& text, int& value) {
    // Nine digits at most: 999999999 still fits an int, so std::stoi below cannot overflow and
    // throw. Signs and spaces fail the digit check, and value is left untouched on failure.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::stoi(text);
    return true;
}

// The main window is what the layers below reach for hot-key actions, the program's paths, the main
// window's state, toasts and page navigation: all registered together while it exists.
void connectHome(CorvoHome* home) {
    // Passing null withdraws all five registrations at once. destroyInstance does so before the
    // object is deleted, so none of them is left pointing at it.
    setCorvoHome(home);
    setProgramPaths(home);
    setMainWindowControl(home);
    setToastPresenter(home);
    setPageNavigator(home);
}

// The rectangle must be in screen coordinates, as the cursor position is. PtInRect counts the left
// and top edges as inside, the right and bottom edges as outside.
bool cursorIn(const RECT& rect) {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    return ::PtInRect(&rect, cursor) != FALSE;
}

}  // namespace

CorvoHome* CorvoHome::instance() {
    // The window is made on first use. After destroyInstance this returns null, so callers have to
    // check the result once the program is ending.
    if (s_instance == nullptr && !s_destroyed) {
        s_instance = new CorvoHome;
        s_toastsClosed = false;
        connectHome(s_instance);
        userSession().addDelegate(s_instance);
    }
    return s_instance;
}

// Unlike instance(), this does not create anything, so a late callback can ask for the window
// without bringing it to life.
CorvoHome* CorvoHome::existing() { return s_instance; }

void CorvoHome::destroyInstance() {
    if (s_instance == nullptr) return;
    // The order counts. Toasts are refused first, then the lower layers and the user session let
    // go of the object, and only then is it taken apart.
    s_toastsClosed = true;
    connectHome(nullptr);
    userSession().removeDelegate(s_instance);
    // The window may already be gone after a normal quit. If it still exists it is destroyed
    // before the object is deleted, because OnDestroy and OnFinalMessage work on the members.
    if (::IsWindow(s_instance->m_hWnd)) ::DestroyWindow(s_instance->m_hWnd);
    delete s_instance;
    s_instance = nullptr;
    s_destroyed = true;
}

SIZE CorvoHome::clientSize() { return s_clientSize; }

void CorvoHome::resetForTests() {
    destroyInstance();
    // This has to follow destroyInstance, which sets the flag when it removes a window. Clearing
    // it lets the next test create a fresh one.
    s_destroyed = false;
    s_endsLoop = false;
    s_clientSize = {800, 672};
    quitSteps() = {&endTracking, nullptr};
    dayChangeHooks() = {};
    // Headless tests get plain pages (no browser) unless they set their own factory.
    setPageFactory([](const std::wstring&) { return new CVViewController; });
    thumbBarTargets() = {};
    // The list is a COM object held by one reference, which is given back before the pointer is
    // dropped.
    if (s_taskbarList) s_taskbarList->Release();
    s_taskbarList = nullptr;
}

void CorvoHome::setThumbBarTargets(ThumbBarTargets targets) { thumbBarTargets() = std::move(targets); }

void CorvoHome::setQuitSteps(QuitSteps steps) { quitSteps() = std::move(steps); }

std::function<void()> CorvoHome::defaultTrackerEnd() { return &endTracking; }

void CorvoHome::setDayChangeHooks(std::function<std::tm()> today, std::function<void()> onNewDay,
                                  std::chrono::milliseconds interval) {
    dayChangeHooks() = {std::move(today), std::move(onNewDay), interval};
}

CorvoHome::~CorvoHome() {
    // The watcher is stopped before the members are destroyed, so its callbacks do not outlive the
    // window object. The call is harmless when no watcher was started.
    stopDayChangeThread();
    m_sideMenuMenus.reset();
    if (s_instance == this) s_instance = nullptr;
}

std::wstring CorvoHome::getModuleFileName() { return plat::modulePath(); }

std::string CorvoHome::getResourcePath() {
    std::string path = wstringToUtf8(CPaintManagerUI::GetResourcePath().GetData());
    // The path ends in a slash so that callers can append "image/..." directly. An empty path
    // stays empty, since a lone slash would turn a relative path into one from the root.
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

void CorvoHome::toggleFavorite() {
    if (m_playBar) m_playBar->toggleFavorite();
}
bool CorvoHome::showDesktopLyric(bool queryOnly) {
    // Without a play bar, as before InitWindow or after OnFinalMessage, the answer is simply
    // false.
    return m_playBar ? m_playBar->showDesktopLyric(true, queryOnly) : false;
}
void CorvoHome::toggleMainWindow() {
    if (m_playBar) m_playBar->toggleMainWindow();
}

void CorvoHome::postToast(const std::wstring& text) {
    // Once the main window is gone a toast has nowhere to go.
    if (s_toastsClosed) return;
    // The caller's string may be gone by the time the main thread runs the function, so the text
    // is copied and shared with it.
    auto copy = std::make_shared<std::wstring>(text);
    // The copy goes with the function object, also when the post is refused.
    runOnThread(mainThreadId(), [copy] {
        // Checked a second time because the window can be destroyed between the post and this run.
        // existing() is used so that a late toast does not create a window.
        if (CorvoHome* home = existing(); home != nullptr && !s_toastsClosed) home->showToast(*copy);
    });
}

void CorvoHome::showToast(const std::wstring& text) {
    if (m_toastManager) m_toastManager->show(text);
}

SIZE CorvoHome::workAreaSize() const {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    // With no monitor information the area is made so large that InitWindow shrinks no ordinary
    // size and OnSize does not take one for a maximised window.
    if (!::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info))
        return SIZE{32767, 32767};
    return SIZE{info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
}

void CorvoHome::updateMaxRestoreButtons(bool maximized) {
    CControlUI* maxButton = m_PaintManager.FindControl(L"maxbtn");
    CControlUI* restoreButton = m_PaintManager.FindControl(L"restorebtn");
    // The state is recorded even when the skin lacks one of the buttons, because OnSize compares
    // it with the real window state to notice a change.
    m_maximized = maximized ? 1 : 0;
    if (maxButton == nullptr || restoreButton == nullptr) return;
    maxButton->SetVisible(!maximized);
    restoreButton->SetVisible(maximized);
}

void CorvoHome::stopDayChangeThread() {
    // The watcher is stopped before it is released. A second call finds a null pointer and does
    // nothing.
    if (m_dayChange) m_dayChange->stop();
    m_dayChange.reset();
}

// ---- start ----

void CorvoHome::InitWindow() {
    // The size the user left the window at, when it is two numbers.
    const std::string stored = IniStore::getInfoString("USER_CLIENT_POSITION", "");
    if (stored.empty()) {
        // With nothing stored, the start-up size counts as already remembered, so the first
        // WM_SIZE at that size is not taken for the user's choice.
        m_rememberedWidth = kRememberedWidth;
        m_rememberedHeight = kRememberedHeight;
    } else {
        const size_t comma = stored.find(',');
        int width = 0;
        int height = 0;
        // "1200,800" gives 1200 and 800. "1200", "1200,800,1" and "-5,600" are all refused: the
        // first has no comma, the second has two, and the third has a sign.
        const bool twoNumbers =
            comma != std::string::npos && stored.find(',', comma + 1) == std::string::npos &&
            parseDecimal(stored.substr(0, comma), width) && parseDecimal(stored.substr(comma + 1), height);
        if (twoNumbers) {
            // A size saved on a larger screen (or by an older version) is fitted to this one.
            const SIZE work = workAreaSize();
            // A stored "2560,1440" on a work area of 1920 by 1040 becomes 1920 by 1040, while
            // "1200,800" is kept as it is.
            width = std::min<int>(width, work.cx);
            height = std::min<int>(height, work.cy);
            // Remembered before the window is moved: the WM_SIZE that MoveWindow causes then finds
            // the same size and does not write it back to the settings.
            m_rememberedWidth = width;
            m_rememberedHeight = height;
            RECT r{};
            ::GetWindowRect(m_hWnd, &r);
            ::MoveWindow(m_hWnd, r.left, r.top, width, height, TRUE);
        } else {
            // Zero matches no ordinary window size, so the next size that OnSize accepts counts as
            // changed and replaces the unreadable entry.
            m_rememberedWidth = 0;
            m_rememberedHeight = 0;
        }
    }
    m_toastManager = std::make_shared<CVToastManager>(m_hWnd);
    m_trayMenuHandler = std::make_unique<MiniTrayMenuHandler>(*this);
    m_sideMenuMenus = std::make_unique<SideMenuContextMenus>(m_hWnd);
    m_shadow = new CWndShadow;
    // The shadow is created on this window's handle and owned by this object. OnFinalMessage takes
    // it out of the paint manager's filters and deletes it.
    m_shadow->Create(m_hWnd);
    m_shadow->SetImage(L"image\\main_shadow.png");
    m_shadow->SetShadowCorner({15, 14, 15, 14});
    m_debugLogEnabled = IniStore::getInfoString("debugLogState", "0") == "1";

    m_menuList = m_PaintManager.FindControl(L"menu_list");
    initPanels();
    m_playPanel = m_PaintManager.FindControl(L"playpanel");
    m_playBar = player_views::makePlayBar(m_hWnd, m_playPanel);
    // makePlayBar may return null, which is why the message handlers test m_playBar each time
    // before they use it.
    if (m_playBar) m_playBar->setAnimationOwner(this);
    createSliderTip();
    // Paired with removeDelegate in OnFinalMessage. The manager is shared and must not keep a
    // pointer to this window after it ends.
    CVMusicManager::sharedDownloadManager()->addDelegate(this);
    m_mainBody = m_PaintManager.FindControl(L"Main_Body");
    userSession().addWindow(m_hWnd);
    // A token and user id kept from the last run sign the user in again; the replies reach this window
    // as the user messages registered just above.
    LoginManager::getInstance()->autoLogin();

    checkConnection();
    m_quitModel = CVSettingsCache::getQuitModel();
    CVSettingsCache::addListener(this);
    initViewController();
    if (m_menuAdapter) m_menuAdapter->buildMenu();
    addTrayIcon();

    m_bigIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(108));
    // The window shows the icon without owning it, so the handle is kept in m_bigIcon and
    // destroyed in OnFinalMessage, when the window is gone.
    if (m_bigIcon != nullptr)
        ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_bigIcon));
    // The system assigns this number at run time, so it cannot be a case label, and HandleMessage
    // compares it separately before its switch.
    m_taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarButtonCreated");

    const DayChangeHooks& hooks = dayChangeHooks();
    m_dayChange = std::make_unique<DayChangeWatcher>(hooks.today, hooks.onNewDay, hooks.interval);
    m_dayChange->start();
    // The window became a settings listener above, so it can answer this notice in onCacheChanged
    // and switch the hot keys on. Sent before addListener, the notice would miss it.
    CVSettingsCache::notifyAllHotKeys();
    // The sound effect the user chose last time is in place before the first song.
    EffectManager::GetInstance()->init();
}

CControlUI* CorvoHome::CreateControl(const wchar_t* className) {
    // The class name is matched without regard to case. Null tells the skin builder that the class
    // is not one this window supplies.
    if (className != nullptr && wcscasecmp(className, L"MyPlaySlider") == 0) return new CMyPlaySliderUI;
    return nullptr;
}

// ---- messages ----

bool CorvoHome::handleCustom(UINT uMsg, LPARAM lParam) {
    // True means the message is finished and HandleMessage returns 0. False lets it go on to the
    // ordinary message handling and the base class.
    switch (uMsg) {
        case kMsgTrayNotify:
            onTrayNotify(lParam);
            return true;
        case kMsgPlayListFocusLost:
            if (m_playBar) m_playBar->hidePlayListWindowIfCursorOutside();
            return true;
        case kMsgFavoriteSongsChanged:
            if (m_playBar) m_playBar->refreshFavoriteState();
            return true;
        case kMsgUserCleared:
            if (m_menuAdapter) m_menuAdapter->onLogout();
            if (m_titlePanelHelper) m_titlePanelHelper->onLogout();
            if (m_playBar) m_playBar->resetFavoriteButton();
            if (CVMusicPlaylistManager* playlists = CVMusicPlaylistManager::shared())
                playlists->refreshAllLists();
            return true;
        case kMsgPlayFavorites: {
            const std::vector<std::string> ids = userSession().getFavoriteSongIds();
            // With no favourites there is nothing to play and the current playback is left alone,
            // but the message still counts as handled.
            if (ids.empty()) return true;
            playbackCommands().playSongs(ids, 0, nullptr, nullptr, nullptr);
            return true;
        }
        case kMsgEffectFocusLost:
            if (m_playBar) m_playBar->hideEffectWindowIfCursorOutside();
            return true;
        case kMsgMoreFocusLost:
            if (m_playBar) m_playBar->hideMoreWindowIfCursorOutside();
            return true;
        case kMsgCloseFromFullPlay:
            closeRule();
            return true;
        case kMsgCloseFullPlay:
            if (m_playBar) m_playBar->toggleFullPlayWindow(true);
            return true;
        case kMsgNavigationChanged:
            // Both parts have to exist: the controller knows whether there is a page to go back or
            // forward to, and the title panel shows it on its buttons.
            if (m_titlePanelHelper && m_navigationController)
                m_titlePanelHelper->setNavigationEnabled(m_navigationController->canGoBack(),
                                                         m_navigationController->canGoForward());
            return true;
        case kMsgUserSet:
            if (m_titlePanelHelper) m_titlePanelHelper->refreshUser();
            return true;
        case kMsgHotSearchWords:
            if (m_titlePanelHelper) m_titlePanelHelper->showHotSearchHint(true);
            return true;
        // These two need no work in the main window. They are listed so that they count as handled
        // and do not travel on to the base class.
        case kMsgCreatedCollectsChanged:
        case kMsgFavoriteCollectsChanged:
            return true;
        case kMsgRemoveAllDownloads:
            // The user confirmed the removal of every download.
            CVMusicManager::sharedDownloadManager()->removeAll();
            return true;
        default:
            return false;
    }
}

LRESULT CorvoHome::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // handleCustom is asked only about numbers within this range, so a new custom message needs a
    // value between these two as well as a case there.
    if (uMsg >= kMsgTrayNotify && uMsg <= kMsgCloseFullPlay && handleCustom(uMsg, lParam)) return 0;
    // RegisterWindowMessageW returns 0 on failure, and WM_NULL is 0 too. Without the first test a
    // null message could then pass for the taskbar's announcement.
    if (uMsg != 0 && uMsg == m_taskbarCreatedMessage) {
        // Every announcement (the desktop may restart) makes a new list and adds the buttons again.
        ITaskbarList4* list = nullptr;
        if (CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList4,
                             reinterpret_cast<void**>(&list)) == S_OK &&
            list != nullptr) {
            // The old list is released only once the new one is in hand, so a failed creation
            // leaves the previous list in use.
            if (s_taskbarList) s_taskbarList->Release();
            s_taskbarList = list;
            // The taskbar interface requires HrInit before any of its other methods, so it comes
            // ahead of adding the buttons.
            s_taskbarList->HrInit();
            addThumbBarButtons(m_hWnd);
        }
    }
    switch (uMsg) {
        case WM_COMMAND:
            // A thumbnail button click arrives as WM_COMMAND with THBN_CLICKED in the high word
            // and the button's id in the low word. Other commands go to the base.
            if (HIWORD(wParam) == THBN_CLICKED) {
                onThumbBarButton(LOWORD(wParam));
                return 0;
            }
            break;
        case WM_TIMER:
            // A Windows timer repeats until it is killed, so it is stopped on its first tick and
            // the toast is hidden once.
            if (wParam == kToastTimer) {
                ::KillTimer(m_hWnd, kToastTimer);
                if (m_toastManager) m_toastManager->hide();
                return 0;
            }
            if (handleSuggestionTimer(wParam)) return 0;
            break;
        case WM_MOVE:
            // The tip is a window of its own and does not follow the main window, so it is placed
            // anew whenever that moves.
            if (auto* slider = static_cast<CMyPlaySliderUI*>(findPlaySlider());
                slider != nullptr && slider->tipWindow())
                slider->updateThumbTip();
            if (m_titlePanel != nullptr) m_titlePanel->SetFocus();
            break;
        case WM_SHOWWINDOW:
            // The tip goes with the main window; it shows again only when the pointer is on the slider.
            if (wParam != 1 && m_sliderTip) ::ShowWindow(m_sliderTip.window(), SW_HIDE);
            break;
        case WM_HOTKEY:
            CVSettingsCache::onGlobalHotKey(static_cast<int>(wParam));
            break;
        case WM_KILLFOCUS:
            // The keyboard went into a page of this window: the focused control (the search box) loses
            // it as it would to another control, and its drop-down closes. Focus that leaves the program
            // keeps both.
            if (HWND next = reinterpret_cast<HWND>(wParam); next != nullptr && ::IsChild(m_hWnd, next))
                m_PaintManager.SetFocus(nullptr, false);  // the page keeps the keyboard
            break;
        case WM_KEYDOWN:
            // The focused text box (the search box) takes its own keys, Enter, Backspace and the arrows
            // among them, and the player's keys stay out of what the user types.
            if (DuiLib::CControlUI* focus = m_PaintManager.GetFocus();
                focus != nullptr &&
                (focus->GetInterface(L"Edit") != nullptr || focus->GetInterface(L"RichEdit") != nullptr)) {
                // Whatever the paint manager reports here, the key ends with the text box: the
                // return below keeps it from both the local hot keys and the base.
                LRESULT handled = 0;
                m_PaintManager.MessageHandler(uMsg, wParam, lParam, handled);
                return 0;
            }
            // Keys never reach the base: Esc and Enter must not close the main window.
            if (isLocalHotKeyCode(wParam))
                CVSettingsCache::onLocalHotKey(
                    (::GetKeyState(VK_SHIFT) & 0x8000) != 0, (::GetKeyState(VK_CONTROL) & 0x8000) != 0,
                    (::GetKeyState(VK_MENU) & 0x8000) != 0, static_cast<int32_t>(wParam));
            return 0;
        case WM_CLOSE:
            // Every way of closing the window follows the close rule; only quit really closes it.
            if (!m_quitting) {
                // If the close rule decides to quit, quit() sets m_quitting and calls Close, and
                // the WM_CLOSE that follows passes this test and reaches the base. Otherwise the
                // window is only hidden.
                closeRule();
                return 0;
            }
            break;
        default:
            break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT CorvoHome::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (uMsg == WM_KEYDOWN && wParam == VK_ESCAPE) return 0;
    return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

void CorvoHome::Notify(TNotifyUI& msg) {
    // Each kind of notice handled here returns at once, so the base class sees only the kinds that
    // are not listed.
    if (msg.sType == L"click") {
        OnClick(msg);
        return;
    }
    if (msg.sType == L"editkillfocus") {
        if (m_menuAdapter) m_menuAdapter->onEditKillFocus();
        return;
    }
    if (msg.sType == L"return" || msg.sType == L"itemselect") return;
    if (msg.sType == L"itemclick") {
        // GetInterface returns null for a control of another class, so it serves as the type check
        // before the cast to a menu row.
        if (msg.pSender != nullptr && msg.pSender->GetInterface(L"MenuListItemLCE") != nullptr)
            onMenuRowClick(static_cast<MenuListItemLCE*>(msg.pSender->GetInterface(L"MenuListItemLCE")));
        return;
    }
    if (msg.sType == L"setfocus") {
        hidePopupsOnOutsideClick();
        if (m_titlePanelHelper) m_titlePanelHelper->onSetFocus(msg);
        return;
    }
    if (msg.sType == L"killfocus") {
        if (m_titlePanelHelper) m_titlePanelHelper->onKillFocus(msg);
        return;
    }
    if (msg.sType == L"textchanged") {
        if (msg.pSender != nullptr && msg.pSender->GetName() == L"search") onSearchTextChanged();
        return;
    }
    if (msg.sType == L"rightclick") {
        onMenuRowRightClick(msg);
        return;
    }
    WindowImplBase::Notify(msg);
}

void CorvoHome::setCollectSection(TNotifyUI& msg, bool created, bool expand) {
    if (m_menuAdapter) {
        using Toggle = void (MenuListItemAdapter::*)(TNotifyUI&);
        // Two flags choose one of four adapter methods: created true with expand false, for
        // example, picks collapseCreatedCollects. The method runs first, then the adapter is told
        // the new state.
        const Toggle toggle = created ? (expand ? &MenuListItemAdapter::expandCreatedCollects
                                                : &MenuListItemAdapter::collapseCreatedCollects)
                                      : (expand ? &MenuListItemAdapter::expandFavoriteCollects
                                                : &MenuListItemAdapter::collapseFavoriteCollects);
        (m_menuAdapter.get()->*toggle)(msg);
        if (created)
            m_menuAdapter->setCreatedExpanded(expand);
        else
            m_menuAdapter->setFavoriteExpanded(expand);
    }
    (created ? m_createdCollectsExpanded : m_favoriteCollectsExpanded) = expand;
}

void CorvoHome::OnClick(TNotifyUI& msg) {
    // The play bar and the title panel are offered each click whatever its name. The names below
    // are those the main window acts on itself.
    if (m_playBar) m_playBar->onNotify(msg);
    if (m_titlePanelHelper) m_titlePanelHelper->onClick(msg);
    // A notice without a sender gets an empty name, matches none of the branches and ends in the
    // base class.
    const CDuiString name = msg.pSender != nullptr ? msg.pSender->GetName() : CDuiString();
    if (name == L"addSongList") {
        openCommonJump(UrlManager::GetInstance()->getUrl("LISTCREATE", true));
    } else if (name == L"favCollectShow" || name == L"favCollectHide") {
        setCollectSection(msg, false, name == L"favCollectShow");
    } else if (name == L"createdCollectShow" || name == L"createdCollectHide") {
        setCollectSection(msg, true, name == L"createdCollectShow");
    } else if (name == L"settings") {
        CVViewController* settings = getSettingViewController();
        // A newly made page is stored in m_pageMap, which owns it from then on. If no settings
        // page is available nothing is pushed, though the menu selection is still cleared.
        if (settings == nullptr) {
            settings = accountWindows().newSettingViewController();
            if (settings != nullptr) m_pageMap[L"setting"].reset(settings);
        }
        if (settings != nullptr && m_navigationController)
            m_navigationController->pushViewController(settings);
        if (m_menuSelection) m_menuSelection->clear();
    } else if (name == L"maxbtn") {
        ::SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        updateMaxRestoreButtons(true);
    } else if (name == L"restorebtn") {
        updateMaxRestoreButtons(false);
        ::SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    } else if (name == L"closebtn") {
        closeRule();
    } else {
        WindowImplBase::OnClick(msg);
    }
}

void CorvoHome::onMenuItemClick(TNotifyUI& msg) {
    // The tray's exit entry ends the program directly, without asking the close rule, which might
    // only hide the window.
    if (msg.pSender != nullptr && msg.pSender->GetName() == L"tray_exit") quit();
}

void CorvoHome::onCacheChanged(int32_t eventId, const CVSettingsRecord& record) {
    if (eventId == CVSettingsCache::kQuitModelChanged) {
        m_quitModel = record.quitModel;
    } else if (eventId == CVSettingsCache::kAllHotKeys) {
        // The global hot keys depend on the user's switch, while the media keys are turned on in
        // either case. OnFinalMessage turns both off again.
        if (record.shortcutStatus == 1) CVSettingsCache::applyGlobalHotKeys(true);
        CVSettingsCache::setMediaKeys(true);
    }
}

void CorvoHome::closeRule() {
    // Any quit model other than 0 ends the program. With 0 the windows are hidden and the program
    // stays reachable through its tray icon.
    if (m_quitModel != 0) {
        quit();
        return;
    }
    if (m_sliderTip) ::ShowWindow(m_sliderTip.window(), SW_HIDE);
    ::ShowWindow(m_hWnd, SW_HIDE);
    if (m_playBar) m_playBar->setFullPlayWindowVisible(false);
}

LRESULT CorvoHome::OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    bHandled = TRUE;
    // A system command such as moving or minimising counts as leaving the search box. The notice
    // comes back through Notify to the title panel's onKillFocus.
    if (CControlUI* search = m_PaintManager.FindControl(L"search"))
        m_PaintManager.SendNotify(search, L"killfocus");
    // Windows uses the low four bits of wParam itself, so they are masked off before comparing:
    // 0xF063 becomes 0xF060, which is SC_CLOSE.
    if ((wParam & 0xFFF0) == SC_CLOSE) {
        closeRule();
        return 0;
    }
    const bool wasZoomed = ::IsZoomed(m_hWnd) != FALSE;
    // CWindowWnd is called directly because WindowImplBase::HandleMessage would send the command
    // back to this method without end.
    const LRESULT result = CWindowWnd::HandleMessage(uMsg, wParam, lParam);
    const bool zoomed = ::IsZoomed(m_hWnd) != FALSE;
    // Minimising is left out: the window is not zoomed while iconic, yet the buttons should keep
    // the state it will return to.
    if (zoomed != wasZoomed && !::IsIconic(m_hWnd)) updateMaxRestoreButtons(zoomed);
    return result;
}

LRESULT CorvoHome::OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    RECT window{};
    ::GetWindowRect(m_hWnd, &window);
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    // The start-up size (944 wide or 672 high) is never remembered, nor is a maximised or minimised
    // window's, nor one that fills or exceeds the screen's work area (a window manager's maximise can
    // arrive as a new size before it arrives as a state): the next start opens at the user's own size.
    const bool normal = wParam == SIZE_RESTORED && !::IsZoomed(m_hWnd) && !::IsIconic(m_hWnd);
    const SIZE work = workAreaSize();
    // From 1200 by 800, a new 1300 by 800 is saved as "1300,800". On a work area of 1920 by 1040,
    // 1920 by 800 is saved too, since one side is still smaller, but 1920 by 1040 is not.
    if (normal && (width != m_rememberedWidth || height != m_rememberedHeight) && width != kRememberedWidth &&
        height != kRememberedHeight && width <= work.cx && height <= work.cy &&
        (width < work.cx || height < work.cy)) {
        m_rememberedWidth = width;
        m_rememberedHeight = height;
        IniStore::setInfoString("USER_CLIENT_POSITION", std::to_string(width) + "," + std::to_string(height));
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // Stored before the panels are laid out, so that code reading clientSize() during the layout
    // gets the new size.
    s_clientSize = {client.right - client.left, client.bottom - client.top};
    layoutPanels(client);
    // The window manager's own maximise and restore reach the window only as a new size.
    const bool zoomed = ::IsZoomed(m_hWnd) != FALSE;
    if (!::IsIconic(m_hWnd) && zoomed != (m_maximized != 0)) updateMaxRestoreButtons(zoomed);
    return WindowImplBase::OnSize(uMsg, wParam, lParam, bHandled);
}

LRESULT CorvoHome::OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    if (::GetFocus() != m_hWnd)
        CVTracker::getInstance()->trackButtonClick("Page_Cvplayer", "Page_Cvhomerecommend_App-active",
                                                   {{"source", "client"}});
    hidePopupsOnOutsideClick();
    // The window's own controls learn of it too: the focused one (the search box) has its focus back, as
    // it lost it when the window lost the keyboard.
    bHandled = FALSE;
    return 0;
}

LRESULT CorvoHome::OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (m_playBar) {
        const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        CControlUI* control = m_PaintManager.FindControl(point);
        // An empty name is passed when the press hits no control, so the play bar learns of
        // presses on bare ground as well.
        m_playBar->markControlByName(control != nullptr ? control->GetName().GetData() : L"");
    }
    return WindowImplBase::OnLButtonDown(uMsg, wParam, lParam, bHandled);
}

LRESULT CorvoHome::OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    CControlUI* picture = m_PaintManager.FindControl(L"PlayPanel_SongPicture");
    if (m_playBar && picture != nullptr) {
        const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The result of the test is passed on with every move, so the same call shows the overlay
        // on entering the picture and hides it on leaving. The hover states below work likewise.
        m_playBar->showPictureOverlay(::PtInRect(&picture->GetPos(), point) != FALSE);
    }
    if (m_titlePanelHelper) {
        const POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (CControlUI* avatar = m_PaintManager.FindControl(L"avatar"))
            m_titlePanelHelper->setAvatarHover(::PtInRect(&avatar->GetPos(), point) != FALSE);
        if (CControlUI* login = m_PaintManager.FindControl(L"loginBtn"))
            m_titlePanelHelper->setLoginHover(::PtInRect(&login->GetPos(), point) != FALSE);
    }
    return WindowImplBase::OnMouseMove(uMsg, wParam, lParam, bHandled);
}

void CorvoHome::hidePopupsOnOutsideClick() {
    if (!m_playBar) return;
    if (HWND more = m_playBar->moreWindow(); more != nullptr && ::IsWindow(more)) {
        RECT r{};
        ::GetWindowRect(more, &r);
        // A cursor inside the "more" window ends the check altogether, so the play list stays open
        // too.
        if (cursorIn(r)) return;
        ::ShowWindow(more, SW_HIDE);
    }
    HWND list = m_playBar->playListWindow();
    CControlUI* button = m_PaintManager.FindControl(L"PlayPanel_PlayList");
    if (list == nullptr || !::IsWindowVisible(list) || button == nullptr) return;
    RECT r = button->GetPos();
    // Control positions are relative to the client area and the cursor is not. With the client
    // area at 100,50 on the screen, a button at 900,600 is tested at 1000,650.
    POINT topLeft{r.left, r.top};
    POINT bottomRight{r.right, r.bottom};
    ::ClientToScreen(m_hWnd, &topLeft);
    ::ClientToScreen(m_hWnd, &bottomRight);
    // The play list's own button is excepted, so that pressing it finds the list still as it was
    // instead of already hidden.
    if (cursorIn({topLeft.x, topLeft.y, bottomRight.x, bottomRight.y})) return;
    ::ShowWindow(list, SW_HIDE);
    m_playBar->closeSubWindows();
}

// ---- tray ----

void CorvoHome::addThumbBarButtons(HWND window) {
    // There is no list until the desktop has announced the taskbar button. HandleMessage calls
    // this again after each announcement.
    if (!s_taskbarList) return;
    std::array<THUMBBUTTON, 3> buttons = thumbButtons(true);
    s_taskbarList->ThumbBarAddButtons(window, 3, buttons.data());
    releaseThumbButtonIcons(buttons);
}

void CorvoHome::updateThumbBarButtons(bool offerPlay) {
    if (!s_taskbarList) return;
    std::array<THUMBBUTTON, 3> buttons = thumbButtons(offerPlay);
    // Buttons can be added to a window's thumbnail only once, so later changes of face go through
    // the update call, which matches them by id.
    s_taskbarList->ThumbBarUpdateButtons(m_hWnd, 3, buttons.data());
    releaseThumbButtonIcons(buttons);
}

void CorvoHome::onThumbBarButton(int id) {
    const ThumbBarTargets& t = thumbBarTargets();
    PlaybackCommands& commands = playbackCommands();
    switch (id) {
        case 0:
            commands.previous();
            break;
        case 1: {
            CVMusicPlaylistManager* playlists = CVMusicPlaylistManager::shared();
            CVMusic* current = t.currentMusic ? t.currentMusic()
                               : playlists    ? playlists->getCurrentMusic()
                                              : nullptr;
            // With no current song the click does nothing, and the button keeps the face it has.
            if (!current) break;
            const bool playing = t.isPlaying ? t.isPlaying() : AudioPlayer::GetInstance()->isPlaying();
            if (playing) {
                commands.pause();
                // After a pause the button offers play, and after a play it offers pause, so its
                // face is changed in the same step as the command.
                updateThumbBarButtons(true);
            } else {
                commands.play();
                updateThumbBarButtons(false);
            }
            break;
        }
        case 2:
            commands.next();
            break;
        default:
            break;
    }
}

void CorvoHome::addTrayIcon() {
    NOTIFYICONDATAW data{};
    data.hWnd = m_hWnd;
    data.uID = kTrayId;
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    // The shell reports mouse events on the icon as this message, with the mouse message in
    // lParam. handleCustom passes that on to onTrayNotify.
    data.uCallbackMessage = kMsgTrayNotify;
    const std::wstring icon = utf8ToWString(getResourcePath()) + L"image/CorvoPC.ico";
    data.hIcon = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    wcsncpy(data.szTip, L"鸣鹊音乐", 127);
    Shell_NotifyIconW(NIM_ADD, &data);
    DestroyIcon(data.hIcon);
}

void CorvoHome::updateTrayTip(const std::wstring& text) {
    // Characters are code points here (wide text is UTF-32).
    const std::wstring tip = text.size() <= kTipLength ? text : text.substr(0, kTipLength) + L"...";
    NOTIFYICONDATAW data{};
    data.hWnd = m_hWnd;
    data.uID = kTrayId;
    data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = kMsgTrayNotify;
    const std::wstring icon = utf8ToWString(getResourcePath()) + L"image/CorvoPC.ico";
    data.hIcon = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE));
    wcsncpy(data.szTip, tip.c_str(), 127);
    Shell_NotifyIconW(NIM_MODIFY, &data);
    DestroyIcon(data.hIcon);
}

// Both quit() and OnDestroy call this. The second call finds no icon to delete and changes
// nothing.
void CorvoHome::removeTrayIcon() {
    NOTIFYICONDATAW data{};
    data.hWnd = m_hWnd;
    data.uID = kTrayId;
    Shell_NotifyIconW(NIM_DELETE, &data);
}

LRESULT CorvoHome::onTrayNotify(LPARAM mouseMessage) {
    if (mouseMessage == WM_LBUTTONDOWN) {
        MiniPlayer* mini = player_views::miniPlayer();
        // With the main window put away in favour of the mini player, a left click brings back the
        // mini player. Otherwise the main window is shown and brought to the front.
        if (m_mainWindowHidden && mini != nullptr) {
            ::ShowWindow(m_hWnd, SW_HIDE);
            mini->show();
            mini->refreshDesktopLyricButton();
        } else {
            ::ShowWindow(m_hWnd, (::IsZoomed(m_hWnd) || ::IsIconic(m_hWnd)) ? SW_MAXIMIZE : SW_RESTORE);
            if (m_playBar) m_playBar->setFullPlayWindowVisible(true);
            ::SetForegroundWindow(m_hWnd);
        }
    }
    if (mouseMessage == WM_RBUTTONUP) {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        // One tray menu at a time: a list kept hidden after a choice goes before the next opens.
        m_trayMenu.reset();
        m_trayMenu.watch(
            showMoreOperateWindow(3, cursor.x, cursor.y, 4, nullptr, m_trayMenuHandler.get(), false, false));
    }
    return 0;
}

HWND CorvoHome::trayMenuWindow() const { return m_trayMenu.window(); }

HWND CorvoHome::sliderTipWindow() const { return m_sliderTip.window(); }

void CorvoHome::onSideMenuRightClick(const std::string& id, int type) {
    if (m_sideMenuMenus) m_sideMenuMenus->onRightClick(id, type);
}

// ---- end ----

void CorvoHome::quit() {
    if (m_quitting) return;
    // Set before the steps below, so that a second request returns at once and the WM_CLOSE from
    // Close(1) is let through by HandleMessage.
    m_quitting = true;
    if (quitSteps().trackerEnd) quitSteps().trackerEnd();
    removeTrayIcon();
    if (quitSteps().updaterCleanup) quitSteps().updaterCleanup();
    Close(1);
}

LRESULT CorvoHome::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // This repeats part of quit() because the window can also be destroyed without it, as
    // destroyInstance does.
    s_toastsClosed = true;
    removeTrayIcon();
    m_trayMenu.reset();
    // The main window's end is the program's: the message loop ends with it.
    if (s_endsLoop) ::PostQuitMessage(0);
    return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CorvoHome::OnFinalMessage(HWND window) {
    // Hot keys belong to the whole system while registered, so they are given back as the window
    // ends.
    CVSettingsCache::applyGlobalHotKeys(false);
    CVSettingsCache::setMediaKeys(false);
    // The paint manager holds the shadow as a message filter, so it is removed there before it is
    // deleted, or the manager would keep a dangling pointer.
    if (m_shadow != nullptr) m_PaintManager.RemoveMessageFilter(m_shadow);
    delete m_shadow;
    m_shadow = nullptr;
    CVMusicManager::sharedDownloadManager()->removeDelegate(this);
    finishPanels();
    m_playBar.reset();
    // This ends the registration made in InitWindow, so that no later settings change calls into
    // this object.
    CVSettingsCache::removeListener(this);
    if (m_bigIcon != nullptr) DestroyIcon(m_bigIcon);
    m_bigIcon = nullptr;
    WindowImplBase::OnFinalMessage(window);
}
