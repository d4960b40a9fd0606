// The play bar's full-screen player, desktop lyric and mini-player swap.
#include "PlayBarPlayerWindows.h"

#include <cstdint>
#include <vector>

#include "CVMusic.h"
#include "DesktopLyricWindow.h"
#include "FullPlayWindow.h"
#include "IniStore.h"
#include "MainWindowControl.h"
#include "MiniModeWindow.h"
#include "PlayBarContext.h"
#include "PlayBarLink.h"
#include "SettingSaveWatch.h"

using namespace DuiLib;
using play_bar::kPlayBarPage;

namespace {

const char kCorvoSection[] = "corvo";
// The desktop lyric's shown state, kept for the next start.
const char kLyricStatusKey[] = "USER_LYRIC_STATUS";
const char kDesktopPlaceKey[] = "USER_DESKTOP";
// The lyric button's colour while the desktop lyric is shown.
constexpr DWORD kLyricOpenColor = 0xFFFF410F;

// The decimal integer at the start of a part (leading blanks and a sign allowed, the rest ignored);
// false when there is none or it does not fit in 32 bits.
bool leadingInt(const std::string& part, int& value) {
    size_t i = 0;
    while (i < part.size() && (part[i] == ' ' || part[i] == '\t')) ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    if (i >= part.size() || part[i] < '0' || part[i] > '9') return false;
    int64_t number = 0;
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
        number = number * 10 + (part[i] - '0');
        if (number > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    number = negative ? -number : number;
    if (number > INT32_MAX || number < INT32_MIN) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

PlayBarPlayerWindows::PlayBarPlayerWindows(PlayBarContext& context, PlayBarLink& link)
    : m_context(context),
      m_link(link),
      m_pictureShadow(context.find(L"PlayPanel_SongPicture_Shadow")),
      m_lyricButton(context.find(L"PlayPanel_Lyric")),
      m_barLine(context.find(L"playbar_line")) {
    if (m_barLine != nullptr) m_barLineColor = m_barLine->GetBkColor();
    if (auto* label = m_lyricButton != nullptr ? static_cast<CLabelUI*>(m_lyricButton->GetInterface(L"Label"))
                                               : nullptr)
        m_lyricTextColor = label->GetTextColor();
}

void PlayBarPlayerWindows::close() {
    // A full-play window still open goes with the bar; its end finds the bar still registered.
    m_fullPlayWindow.reset();
    DesktopLyricWindow::close();
}

// ---- the full-screen player ----

void PlayBarPlayerWindows::followBarLine(bool fullPlayOpen) {
    // While the full-screen player is open the line takes the bar's colour, so that the player runs into
    // the bar without a seam.
    if (m_barLine != nullptr) m_barLine->SetBkColor(fullPlayOpen ? 0xFFF2F2F2 : m_barLineColor);
}

void PlayBarPlayerWindows::toggleFullPlayWindow(bool closeOnly) {
    CVMusic* music = m_context.currentMusic();
    if (music == nullptr || m_fullPlayBusy) return;
    if (m_fullPlayOpen) {
        if (m_fullPlayWindow) {
            m_fullPlayBusy = true;
            m_fullPlayShown = false;
            m_context.report(kPlayBarPage, "sleepPlayBtn", {{"status", "close"}});
            m_fullPlayWindow->startClose();
            m_fullPlayOpen = false;
            followBarLine(false);
        }
        return;
    }
    if (closeOnly) return;
    m_context.report(kPlayBarPage, "sleepPlayBtn", {{"status", "open"}});
    auto* window = new FullPlayWindow(m_animationOwner, mainWindowControl().getMaximizedState() == 1 ? 1 : 0);
    followBarLine(true);
    m_fullPlayBusy = true;
    m_fullPlayShown = true;
    if (window->Create(m_context.mainWindow(), FullPlayWindow::kTitle, WS_POPUP, WS_EX_TOOLWINDOW,
                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT) == nullptr) {
        m_fullPlayBusy = m_fullPlayShown = false;
        delete window;
        return;
    }
    m_fullPlayWindow.watch(window);
    window->setCoverUrl(music->getAlbumLogoS());
    m_fullPlayOpen = true;
}

void PlayBarPlayerWindows::onFullPlayWindowGone() {
    m_fullPlayWindow.forget();
    m_fullPlayShown = false;
    m_fullPlayOpen = false;
    m_fullPlayBusy = false;
    followBarLine(false);
}

void PlayBarPlayerWindows::setFullPlayWindowVisible(bool visible) {
    HWND window = m_fullPlayWindow.window();
    if (window == nullptr) return;
    const bool shown = ::IsWindowVisible(window) != FALSE;
    if (visible && !shown) ::ShowWindow(window, SW_SHOW);
    if (!visible && shown) ::ShowWindow(window, SW_HIDE);
}

void PlayBarPlayerWindows::followCover(const std::string& url) {
    if (m_fullPlayWindow && m_fullPlayOpen) m_fullPlayWindow->setCoverUrl(url);
}

void PlayBarPlayerWindows::showPictureOverlay(bool visible) {
    if (m_pictureShadow == nullptr) return;
    if (visible) {
        if (CButtonUI* button = play_bar::asButton(m_pictureShadow))
            button->SetNormalImage(m_fullPlayOpen ? L"image\\player\\playpanel\\close_sleep_lyric.png"
                                                  : L"image\\player\\playpanel\\open_sleep_lyric.png");
        m_pictureShadow->SetVisible(true);
    } else {
        m_pictureShadow->SetVisible(false);
    }
}

// ---- the desktop lyric ----

bool PlayBarPlayerWindows::showDesktopLyric(bool reportIt, bool queryOnly) {
    DesktopLyricWindow* lyric = DesktopLyricWindow::existing();
    if (queryOnly) return lyric != nullptr && lyric->isShown();
    if (lyric == nullptr) {
        // Read before the window exists: making and showing it moves it, which writes its place.
        const std::string saved = IniStore::getInfoString(kDesktopPlaceKey, "");
        lyric = DesktopLyricWindow::getInstance();
        if (lyric == nullptr) return false;
        lyric->setOwner(&m_link);
        placeDesktopLyricWindow(saved);
    }
    if (lyric->isShown()) {
        lyric->hide();
        m_link.setLyricButtonOpen(false);
        if (reportIt) {
            m_context.report(kPlayBarPage, "lyricBtn", {{"status", "close"}});
            // Whether the lyric shows at the next start is the user's choice: one not kept is told.
            SettingSaveWatch watch;
            IniStore::setInfoInt(kCorvoSection, kLyricStatusKey, 0);
        }
        return false;
    }
    lyric->show();
    placeDesktopLyricWindow();
    m_link.setLyricButtonOpen(true);
    if (reportIt) {
        m_context.report(kPlayBarPage, "lyricBtn", {{"status", "open"}});
        SettingSaveWatch watch;
        IniStore::setInfoInt(kCorvoSection, kLyricStatusKey, 1);
    }
    return true;
}

void PlayBarPlayerWindows::placeDesktopLyricWindow() {
    placeDesktopLyricWindow(IniStore::getInfoString(kDesktopPlaceKey, ""));
}

void PlayBarPlayerWindows::placeDesktopLyricWindow(const std::string& saved) {
    DesktopLyricWindow* lyric = DesktopLyricWindow::existing();
    HWND window = lyric != nullptr ? lyric->GetHWND() : nullptr;
    if (window == nullptr) return;
    std::vector<int> values;
    bool valid = !saved.empty();
    size_t from = 0;
    while (valid) {
        const size_t comma = saved.find(',', from);
        int value = 0;
        valid = leadingInt(saved.substr(from, comma == std::string::npos ? std::string::npos : comma - from),
                           value);
        values.push_back(value);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    if (valid && values.size() == 2) {
        ::SetWindowPos(window, HWND_TOPMOST, values[0], values[1], 0, 0, SWP_NOSIZE);
    } else if (valid && values.size() == 4 && values[2] > values[0] && values[3] > values[1]) {
        ::SetWindowPos(window, HWND_TOPMOST, values[0], values[1], values[2] - values[0],
                       values[3] - values[1], SWP_NOACTIVATE);
    } else {
        lyric->CenterWindow();
    }
}

void PlayBarPlayerWindows::setLyricButtonOpen(bool open) {
    // The skin draws the button as its glyph: only the glyph's colour tells the state, and the hot and
    // pushed colours of the skin stay.
    auto* label =
        m_lyricButton != nullptr ? static_cast<CLabelUI*>(m_lyricButton->GetInterface(L"Label")) : nullptr;
    if (label != nullptr) label->SetTextColor(open ? kLyricOpenColor : m_lyricTextColor);
}

// ---- the mini player ----

void PlayBarPlayerWindows::toggleMainWindow() {
    MainWindowControl& home = mainWindowControl();
    HWND main = home.GetHWND();
    if (home.isMainWindowHidden()) {
        if (MiniModeWindow* mini = MiniModeWindow::getInstance()) {
            mini->ShowWindow(false, false);
            mini->refreshDesktopLyricButton();
        }
        home.setMainWindowHidden(false);
        if (main != nullptr) ::ShowWindow(main, ::IsZoomed(main) ? SW_SHOW : SW_RESTORE);
    } else {
        if (MiniModeWindow* mini = MiniModeWindow::getInstance()) {
            mini->ShowWindow(true, false);
            mini->refreshDesktopLyricButton();
        }
        home.setMainWindowHidden(true);
        if (main != nullptr) ::ShowWindow(main, SW_HIDE);
    }
}
