// The play bar's pop-up lists, menus and windows.
#include "PlayBarPopups.h"

#include <cwchar>

#include "AbstractPopListWindow.h"
#include "CVListenFile.h"
#include "CVMusic.h"
#include "CVMusicManager.h"
#include "CollectServiceGatuHandler.h"
#include "GatuCalls.h"
#include "LoginManager.h"
#include "MoreOperateWindow.h"
#include "MusicErrorHandler.h"
#include "PlayBarContext.h"
#include "PlayBarSongInfo.h"
#include "PlayerViews.h"
#include "PopRegistry.h"
#include "PopWindow.h"
#include "SongQualityWindow.h"
#include "ToastPresenter.h"
#include "UserActionHelper.h"
#include "WinUtf.h"
#include "download/CVMusicDownloadManager.h"
#include "effect/EffectManager.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;
using play_bar::kMisspeltPage;
using play_bar::kPlayBarPage;

namespace {

// The quality list opened last (it deletes itself when its window goes).
HeldWindow<AbstractPopListWindow>& qualityList() {
    // A function-local static is built on the first call, so no start-up order matters, and it
    // lives until the process ends. Every caller shares this one list.
    static HeldWindow<AbstractPopListWindow> list;
    return list;
}

// Starts with all five functions empty. Calling an empty std::function throws, so the code below
// tests each one before calling it and simply skips the step when it is not installed.
PlayBarWindowOps& windowOps() {
    static PlayBarWindowOps ops;
    return ops;
}

}  // namespace

// ---- holders ----

void setPlayBarWindowOps(PlayBarWindowOps ops) { windowOps() = std::move(ops); }
// Read-only for callers: the operations can be replaced only as a whole set, through
// setPlayBarWindowOps.
const PlayBarWindowOps& playBarWindowOps() { return windowOps(); }

// Hands out the holder itself, not the window, so callers can test it for emptiness, fill it or
// reset it. togglePlayListWindow relies on this to choose between making a window and showing the
// old one.
HeldWindow<PlayListWindow>& playListWindowHolder() {
    static HeldWindow<PlayListWindow> holder;
    return holder;
}

HeldWindow<PlayEffectWindow>& playEffectWindowHolder() {
    static HeldWindow<PlayEffectWindow> holder;
    return holder;
}

HWND heldPlayListWindow() { return playListWindowHolder().window(); }

HWND heldEffectWindow() { return playEffectWindowHolder().window(); }

// The holders are statics and would otherwise keep their windows until process exit, so shutdown
// has to call this. Afterwards both are empty, and a later toggle would make a new window.
void releasePlayBarWindows() {
    // Each window goes before its object, so that nothing of it reaches an object already freed.
    playListWindowHolder().reset();
    playEffectWindowHolder().reset();
}

AbstractPopListWindow* heldQualityList() { return qualityList().get(); }

// ---- the bar's pop-ups ----

PlayBarPopups::PlayBarPopups(PlayBarContext& context, PlayBarSongInfo& songInfo)
    : m_context(context),
      m_songInfo(songInfo),
      m_playListButton(context.find(L"PlayPanel_PlayList")),
      m_effectsButton(context.find(L"PlayPanel_PlayEffects")),
      m_moreButton(context.find(L"PlayPanel_More")) {}

// Acts on the process-wide holders, not on anything this object owns. The more-operations list is
// in neither of them; closeMoreList is what destroys it.
void PlayBarPopups::releaseWindows() { releasePlayBarWindows(); }

// Does nothing when there is no list or its window has already gone. The shell's pointer is not
// cleared here; showMoreList does that itself afterwards.
void PlayBarPopups::closeMoreList() {
    if (AbstractPopListWindow* more = playBarMoreWindow(); more != nullptr && ::IsWindow(more->GetHWND()))
        ::DestroyWindow(more->GetHWND());
}

// Builds one row for each listen file whose quality is known, in the order standard, high,
// lossless, marks at most one of them, and opens the list above the button. A local song gets a
// toast instead of a list.
void PlayBarPopups::showQualityList(CControlUI* button) {
    CVMusic* music = m_context.currentMusic();
    if (music == nullptr) return;
    if (music->isLocal()) {
        toastPresenter().postToast(kNoQualityForLocal);
        return;
    }
    struct Candidate {
        const char* code;
        const wchar_t* text;
        const wchar_t* id;
    };
    // The order carries meaning: the index is compared with position, and the fallback below
    // expects standard at 0 and high quality at 1. Both loops stop at 3, so a further entry needs
    // their bounds raised too.
    static const Candidate kCandidates[] = {
        {"l", L"标准音质", L"NORMAL_QUALITY"},
        {"h", L"高品质", L"HIGH_QUALITY"},
        {"s", L"无损品质", L"LOSSLESS_QUALITY"},
    };
    CVMusicPlaylistManager* lists = m_context.lists();
    // With no playlist manager the code is empty, matches no candidate, and position stays 0, the
    // standard quality.
    const std::string current = lists != nullptr ? lists->getCurrentQuality() : std::string();
    int position = 0;
    for (int i = 0; i < 3; ++i)
        if (current == kCandidates[i].code) position = i;
    std::vector<std::unique_ptr<QualityItemInfo>> rows;
    bool marked = false;
    for (int i = 0; i < 3; ++i) {
        const Candidate& candidate = kCandidates[i];
        // Walks all the files for each candidate, so rows follow the candidate order whatever the
        // order of listenFiles. A quality listed twice gives two rows, and one the song lacks
        // gives none.
        for (const CVListenFile& file : music->listenFiles) {
            if (file.quality != candidate.code) continue;
            bool vip = false, pay = false;
            // Only the first operation of the role decides the VIP and pay marks. A quality with
            // no role, or a role with no operations, shows neither.
            if (auto role = music->purviewRoles.find(candidate.code);
                role != music->purviewRoles.end() && !role->second.operations.empty()) {
                vip = role->second.operations.front().needVip;
                pay = role->second.operations.front().needPay;
            }
            // The marked flag keeps a second file of the same quality from being selected too.
            // Example: position 0 and files for "h" and "s" only: pass 0 adds no row and moves
            // position to 1, so "h" is marked and "s" is not. With position 2 and no "s" file, no
            // row is marked.
            const bool select = !marked && i == position;
            marked = marked || select;
            auto row = std::make_unique<QualityItemInfo>();
            row->set(candidate.text, candidate.id, vip, pay, select);
            rows.push_back(std::move(row));
        }
        // Without a standard file, the high-quality row is the one marked.
        if (i == 0 && !marked && position == 0) position = 1;
    }
    std::vector<QualityItemInfo*> view;
    for (auto& row : rows) view.push_back(row.get());
    const POINT anchor = m_context.anchorOf(button);
    AbstractPopListWindow* list = showSongQualityWindow(view, anchor.x, anchor.y, m_context.mainWindow());
    // Watched rather than held, because the list deletes itself when its window goes; owning it
    // here would free it twice.
    qualityList().watch(list);
    // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE; the call only
    // lifts the list above ordinary windows.
    if (list != nullptr) {
        ::SetWindowPos(list->GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

// A local song ends here with a toast, before the list already open is touched. Otherwise the old
// list is destroyed and a new one is made, with this object receiving its row clicks in
// onPopItemClick.
void PlayBarPopups::showMoreList(CControlUI* button) {
    CVMusic* music = m_context.currentMusic();
    if (music != nullptr && music->isLocal()) {
        toastPresenter().postToast(kNoMoreForLocal);
        return;
    }
    // A new list replaces the one opened before.
    closeMoreList();
    // closeMoreList destroys the window but leaves the shell's pointer, so it is cleared before
    // the new list is made and never names the old one meanwhile.
    setPlayBarMoreWindow(nullptr);
    const POINT anchor = m_context.anchorOf(button);
    const bool local = music != nullptr && music->isLocal();
    const bool localOnly = local && music->songId.empty();
    AbstractPopListWindow* list =
        showMoreOperateWindow(0, anchor.x, anchor.y, 0, m_context.mainWindow(), this, local, localOnly);
    setPlayBarMoreWindow(list);
    if (list != nullptr) ::SetWindowPos(list->GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The row's control name selects the action, so the names here must match those given to the rows.
// An unknown name only hides the list.
void PlayBarPopups::onPopItemClick(TNotifyUI& msg) {
    // Hidden before the action runs, so the list does not stay over a login window or a page the
    // action opens.
    if (HWND more = moreWindow(); more != nullptr && ::IsWindowVisible(more)) ::ShowWindow(more, SW_HIDE);
    if (msg.pSender == nullptr) return;
    const std::wstring name = msg.pSender->GetName().GetData();
    // The prefix is 8 characters long, so "COLLECT_123" yields the collection id "123", and a bare
    // "COLLECT_" yields an empty id.
    if (name.find(L"COLLECT_") != std::wstring::npos) {
        addCurrentSongToCollect(plat::wideToUtf8(name.size() > 8 ? name.substr(8) : std::wstring()));
    } else if (name == L"roamSong") {
        if (CVMusicPlaylistManager* lists = m_context.lists()) lists->requestRoamSongs();
        m_context.report(kMisspeltPage, "songRoamingBtn", {{"status", "open"}});
    } else if (name == L"donwloadSong" || name == L"commentSong") {
        // Downloading and commenting need a logged-in user. The state is read again after
        // showLogin, so a login that was not completed drops the action, while a completed one
        // carries on without a second click.
        LoginManager* login = LoginManager::getInstance();
        if (!login->isLogin()) {
            login->showLogin(nullptr, false);
            if (!login->isLogin()) return;
        }
        if (name == L"donwloadSong")
            downloadCurrentSong();
        else
            m_songInfo.openSongCommentPage();
    }
}

void PlayBarPopups::downloadCurrentSong() {
    const std::string& songId = m_songInfo.currentSongId();
    CVMusicManager::sharedDownloadManager()->addDownloads({songId}, std::string(), false,
                                                          new MusicErrorHandler(songId));
}

void PlayBarPopups::addCurrentSongToCollect(const std::string& collectId) {
    (new UserActionHelper())->collectSongs(collectId, m_songInfo.currentSongId());
}

// The first click makes the window; later clicks hide or show that same object. Until popupEffect
// is installed, the click returns early and nothing is reported.
void PlayBarPopups::toggleEffectWindow(CControlUI* button) {
    const PlayBarWindowOps& ops = windowOps();
    auto& held = playEffectWindowHolder();
    if (!held) {
        if (!ops.popupEffect) return;
        held.hold(ops.popupEffect(button, m_context.mainWindow()));
        m_context.report(kPlayBarPage, "playEqualizerBtn", {{"status", "open"}});
        return;
    }
    HWND window = held.window();
    if (::IsWindowVisible(window)) {
        ::ShowWindow(window, SW_HIDE);
        m_context.report(kPlayBarPage, "playEqualizerBtn", {{"status", "close"}});
    } else {
        // Placed while still hidden: the main window may have moved or been resized since the last
        // showing, and moving the effect window afterwards would be visible.
        if (ops.placeEffectAbove) ops.placeEffectAbove(*held.get(), button, m_context.mainWindow());
        ::ShowWindow(window, SW_SHOW);
        m_context.report(kPlayBarPage, "playEqualizerBtn", {{"status", "open"}});
    }
}

// Follows the same make, hide, show cycle as toggleEffectWindow, but takes its position from the
// main window, not from a button.
void PlayBarPopups::togglePlayListWindow() {
    const PlayBarWindowOps& ops = windowOps();
    auto& held = playListWindowHolder();
    if (!held) {
        if (!ops.createPlayList) return;
        held.hold(ops.createPlayList(m_context.mainWindow()));
        m_context.report(kPlayBarPage, "playlistBtn", {{"status", "open"}});
        return;
    }
    HWND window = held.window();
    if (::IsWindowVisible(window)) {
        ::ShowWindow(window, SW_HIDE);
        m_context.report(kPlayBarPage, "playlistBtn", {{"status", "close"}});
    } else {
        ::ShowWindow(window, SW_SHOW);
        // Runs after ShowWindow, so the operation works on a window already visible when it places
        // and activates it.
        if (ops.reshowPlayList) ops.reshowPlayList(*held.get(), m_context.mainWindow());
        m_context.report(kPlayBarPage, "playlistBtn", {{"status", "open"}});
    }
}

// Lets the pop menu notify a DuiLib INotifyUI while the handling stays in PlayBarPopups. The
// target is a member, so it is valid only as long as its owner.
void PlayBarPopups::MenuTarget::Notify(TNotifyUI& msg) { m_owner.onMenuItemClick(msg); }

// The sender must not be null. anchorName is the key under which the menu is registered as open,
// and markControlByName asks for it with the pressed control's name, so the two must agree.
void PlayBarPopups::showPopMenu(const wchar_t* anchorName, TNotifyUI& msg,
                                const std::vector<PopItem>& entries) {
    // Example: the menu is open and its button is pressed; markControlByName sets the flag, the
    // click arrives here, clears it and opens nothing. The next click finds the flag false and
    // opens the menu.
    if (m_popupClickSwallow) {
        // The press on this anchor has just closed its menu.
        m_popupClickSwallow = false;
        return;
    }
    const POINT anchor = m_context.anchorOf(msg.pSender);
    // The menu belongs to the window the sender is painted in; a control without a paint manager
    // falls back to the main window.
    HWND paint = msg.pSender->GetManager() != nullptr ? msg.pSender->GetManager()->GetPaintWindow()
                                                      : m_context.mainWindow();
    showPopWindow(anchor.x, anchor.y, paint, entries, anchorName, &m_menuTarget, nullptr);
}

void PlayBarPopups::onMenuItemClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    const std::wstring name = msg.pSender->GetName().GetData();
    if (name.find(L"EFFECT_") != std::wstring::npos) {
        // The prefix is 7 characters long, so "EFFECT_12" gives preset 12. A bare "EFFECT_" gives
        // 0, and so does a tail that does not begin with a number.
        const int preset = name.size() > 7 ? static_cast<int>(std::wcstol(name.c_str() + 7, nullptr, 10)) : 0;
        EffectManager::GetInstance()->init();
        EffectManager::GetInstance()->setReverbPreset(static_cast<int16_t>(preset));
    } else if (name.find(L"COLLECT_") != std::wstring::npos) {
        addSongsToCollect(plat::wideToUtf8(name.size() > 8 ? name.substr(8) : std::wstring()),
                          m_songInfo.currentSongId(), new CollectServiceGatuHandler());
    }
}

// With the pointer still on the button the window is left alone, because that button's click
// toggles it: hiding it first would make the click show it again.
void PlayBarPopups::hidePlayListWindowIfCursorOutside() {
    if (m_playListButton == nullptr || !playListWindowHolder()) return;
    if (!m_context.cursorOutside(m_playListButton)) return;
    if (HWND window = heldPlayListWindow()) ::ShowWindow(window, SW_HIDE);
}

// Keeps the rule of hidePlayListWindowIfCursorOutside for the effect button. The window is only
// hidden, so its object survives for the next toggle.
void PlayBarPopups::hideEffectWindowIfCursorOutside() {
    if (m_effectsButton == nullptr || !playEffectWindowHolder()) return;
    if (!m_context.cursorOutside(m_effectsButton)) return;
    if (HWND window = heldEffectWindow()) ::ShowWindow(window, SW_HIDE);
}

// With the pointer on the button nothing is done, since showMoreList destroys the old list itself
// when the click comes.
void PlayBarPopups::hideMoreWindowIfCursorOutside() {
    HWND more = moreWindow();
    if (m_moreButton == nullptr || more == nullptr) return;
    if (!m_context.cursorOutside(m_moreButton)) return;
    // A list is made anew for every click, so the one that lost the focus is closed, not kept.
    ::ShowWindow(more, SW_HIDE);
    ::DestroyWindow(more);
}

// Has to run on the press, while the menu still counts as open; by the time of the click it may be
// gone and the press could not be told from a fresh one.
void PlayBarPopups::markControlByName(const std::wstring& name) {
    if (name.empty()) return;
    if (isPopOpen(name.c_str())) m_popupClickSwallow = true;
}

// The IsWindow test is needed because closeMoreList and hideMoreWindowIfCursorOutside destroy the
// window without clearing the shell's pointer.
HWND PlayBarPopups::moreWindow() const {
    AbstractPopListWindow* more = playBarMoreWindow();
    return more != nullptr && ::IsWindow(more->GetHWND()) ? more->GetHWND() : nullptr;
}

// Needs both a play-queue window and the installed operation; otherwise there is nothing to close.
void PlayBarPopups::closeSubWindows() {
    if (PlayListWindow* window = playListWindowHolder().get();
        window != nullptr && windowOps().closePlayListSubWindows)
        windowOps().closePlayListSubWindows(*window);
}
