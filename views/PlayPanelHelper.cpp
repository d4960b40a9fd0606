// The play bar's hub: makes its parts, registers it where changes are told, and passes each click and
// change to the part it concerns.
#include "PlayPanelHelper.h"

#include "FullPlayWindow.h"
#include "IniStore.h"
#include "UserSession.h"
#include "audio/AudioPlayer.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;
using play_bar::named;

namespace {

// Used both to subscribe in the constructor and to filter in onNotification, so the two stay in
// step when the name changes.
const char kSongInfoChanged[] = "cv_music_play_curInfoChange";

}  // namespace

// The initializers build all the parts before the body registers the bar anywhere, so a callback
// that arrives during registration finds every part made. The body hands out plain this pointers;
// a registration added here needs its removal in the destructor.
PlayPanelHelper::PlayPanelHelper(HWND mainWindow, CControlUI* playPanel, AudioPlayer* player,
                                 CVMusicPlaylistManager* manager)
    : m_context(mainWindow, playPanel, player, manager),
      m_windows(m_context, *this),
      m_songInfo(m_context, m_windows),
      m_transport(m_context, m_songInfo),
      m_volume(m_context),
      m_modes(m_context, m_transport),
      m_popups(m_context, m_songInfo),
      m_notificationTool(std::make_unique<CVNotificationCenterTool>()) {
    m_modes.applyStartPlayMode();
    CVSettingsCache::addListener(this);
    m_volume.start();

    if (AudioPlayer* audio = m_context.player()) audio->addListener(this);
    if (CVMusicPlaylistManager* lists = m_context.lists()) lists->addDelegate(this);
    addPlaybackListener(this);
    userSession().addDelegate(this);
    m_notificationTool->addObserver(kSongInfoChanged, this);
    player_views::setLivePlayBar(this);
    // The desktop lyric left open at the last exit opens again with its window (see showDesktopLyric).
    if (IniStore::getInfoInt("corvo", "USER_LYRIC_STATUS", 0) == 1) showDesktopLyric(false, false);
}

// Closes the windows and withdraws each registration while all the parts still exist, since
// members are destroyed only after this body ends.
PlayPanelHelper::~PlayPanelHelper() {
    m_popups.releaseWindows();
    m_windows.close();
    // Cleared only while it still points here: if bar B was registered after bar A, destroying A
    // leaves B in place.
    if (player_views::livePlayBar() == this) player_views::setLivePlayBar(nullptr);
    m_transport.close();
    if (AudioPlayer* audio = m_context.player()) audio->removeListener(this);
    if (CVMusicPlaylistManager* lists = m_context.lists()) lists->removeDelegate(this);
    removePlaybackListener(this);
    CVSettingsCache::removeListener(this);
    userSession().removeDelegate(this);
    // Ends the subscription before the lifeline goes, so no notification starts a post after it.
    m_notificationTool.reset();
    m_volume.close();
    m_popups.closeMoreList();
    m_context.endLifeline();
}

// The leading :: picks the free function; without it the method would call itself without end.
HWND PlayPanelHelper::getFullPlayWindowHandle() { return ::getFullPlayWindowHandle(); }

void PlayPanelHelper::onAudioEvent(int event) {
    // The event is captured by value because the lambda outlives this call. Event 5 goes to the
    // volume part alone and the transport never sees it; event 4, for example, goes to the
    // transport.
    m_context.post([this, event] {
        if (event == 5)
            m_volume.onPrepared();
        else
            m_transport.onAudioEvent(event);
    });
}

// Only the list's name is passed on; the songs and indexes given here are dropped, so nothing
// later relies on that snapshot.
void PlayPanelHelper::onPlaylistChanged(std::vector<CVMusic*>, int, int, const std::wstring& listName) {
    m_modes.postListChange(listName);
}

void PlayPanelHelper::onPlaylistSwitched(std::vector<CVMusic*>, int, const std::wstring& listName) {
    m_modes.postListSwitch(listName);
}

void PlayPanelHelper::onNotification(const std::string& name, intptr_t) {
    // A std::string comparison, so the text is matched and not the pointer; other names are
    // ignored.
    if (name == kSongInfoChanged) m_songInfo.postRefresh();
}

// Tests the names in turn and the first match takes the click. Notifications without a sender or
// of another type end before the chain, so the branches can pass pSender on unchecked.
void PlayPanelHelper::onNotify(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    if (msg.sType != DUI_MSGTYPE_CLICK) return;
    if (named(msg, L"PlayPanel_More")) {
        m_popups.showMoreList(msg.pSender);
    } else if (named(msg, L"PlayPanel_PlayMode_Cycle")) {
        m_modes.stepPlayMode(PlayMode::Cycle);
    } else if (named(msg, L"PlayPanel_PlayMode_Random")) {
        m_modes.stepPlayMode(PlayMode::Random);
    } else if (named(msg, L"PlayPanel_PlayMode_Single")) {
        m_modes.stepPlayMode(PlayMode::Single);
    } else if (named(msg, L"PlayPanel_PlayMode")) {
        m_popups.showPopMenu(L"PlayPanel_PlayMode", msg, playModeMenuEntries());
    } else if (named(msg, L"PlayPanel_PlayEffects")) {
        m_popups.toggleEffectWindow(msg.pSender);
    } else if (named(msg, L"PlayPanel_FavSong")) {
        m_songInfo.favoriteClicked();
    } else if (named(msg, L"PlayPanel_UnFavSong")) {
        m_songInfo.unfavoriteClicked();
    } else if (named(msg, L"PlayPanel_NoVoice")) {
        m_volume.unmuteClicked();
    } else if (named(msg, L"PlayPanel_Voice")) {
        m_volume.muteClicked();
    } else if (named(msg, L"PlayPanel_SongQuality")) {
        m_popups.showQualityList(msg.pSender);
    } else if (named(msg, L"PlayPanel_PlayList")) {
        m_popups.togglePlayListWindow();
    } else if (named(msg, L"PlayPanel_PlaySong")) {
        m_transport.playClicked();
    } else if (named(msg, L"PlayPanel_PauseSong")) {
        m_transport.pauseClicked();
    } else if (named(msg, L"PlayPanel_PreSong")) {
        m_transport.previousClicked();
    } else if (named(msg, L"PlayPanel_NextSong")) {
        m_transport.nextClicked();
    } else if (named(msg, L"PlayPanel_SongPicture") || named(msg, L"PlayPanel_SongPicture_Shadow")) {
        // The false is closeOnly: a click on the picture may open the window as well as close it.
        m_windows.toggleFullPlayWindow(false);
    } else if (named(msg, L"PlayPanel_Lyric")) {
        // Here report is true, unlike the constructor's reopening, which passes false for both
        // arguments.
        m_windows.showDesktopLyric(true, false);
    } else if (named(msg, L"wander_dislike")) {
        m_modes.dislikeClicked();
    } else if (named(msg, L"wander_cancel_btn")) {
        m_modes.leaveRoamClicked();
    } else {
        // Receives every click no branch above claimed, so a new button needs its own branch
        // before this one.
        m_songInfo.onLinkClick(msg.pSender);
    }
}
