/*
 * Drives the play bar: shows the current song, mode, volume and favourite mark, and turns clicks
 * into playback, list, window and reporting calls. Player, playlist and notification events are
 * posted to the main thread and run there only while the bar's lifeline exists. Most clicks don't
 * repaint the bar themselves: they go to the playback commands or the list, whose callbacks then
 * update the buttons. The playlist and effect windows sit in process-wide holders and are reached
 * through a replaceable set of ops, while the full-play and lyric windows are tracked by pointers
 * in the bar. The constructor restores saved state before it subscribes, and the destructor undoes
 * the subscriptions before the lifeline ends.
 */
#include "PlayPanelHelper.h"

#include <algorithm>
#include <cwchar>
#include <optional>

#include "AbstractPopListWindow.h"
#include "CMyPlaySliderUI.h"
#include "CVImage.h"
#include "CVListenFile.h"
#include "CVMusic.h"
#include "CVMusicManager.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "CollectServiceGatuHandler.h"
#include "DesktopLyricWindow.h"
#include "FileLogger.h"
#include "FullPlayWindow.h"
#include "GatuCalls.h"
#include "HotKeyText.h"
#include "IniStore.h"
#include "LoginManager.h"
#include "MainWindowControl.h"
#include "MiniModeWindow.h"
#include "MoreOperateWindow.h"
#include "MusicErrorHandler.h"
#include "PageNavigator.h"
#include "PopRegistry.h"
#include "PopWindow.h"
#include "SongQualityWindow.h"
#include "ToastPresenter.h"
#include "UrlCodec.h"
#include "UrlManager.h"
#include "UserActionHelper.h"
#include "UserSession.h"
#include "WinDebug.h"
#include "WinUtf.h"
#include "audio/AudioPlayer.h"
#include "download/CVMusicDownloadManager.h"
#include "effect/EffectManager.h"
#include "playlist/CVMusicPlaylistManager.h"

using namespace DuiLib;

namespace {

const char kSongInfoChanged[] = "cv_music_play_curInfoChange";
const char kPlayModeKey[] = "PLAY_MODE";  // "1" single, "2" cycle, "3" random
const char kVolumeKey[] = "USER_VOLUME_VALUE";
const char kMutedKey[] = "USER_NOVOLUME";
const char kSettingSection[] = "Setting";
const char kCorvoSection[] = "corvo";
const int kDefaultVolume = 19660;

const char kPlayBarPage[] = "playbar";
const char kPlayerPage[] = "Page_Cvplayer";
const char kMisspeltPage[] = "palyBar";  // the page name the roam and song-change reports carry

// The saved volume reaches the player once per process, before its first song can start.
bool g_firstPreparedSeen = false;

// The quality list opened last and its window, which the list outlives only while the window lives.
AbstractPopListWindow* g_qualityList = nullptr;
// Kept apart from the list pointer so that heldQualityList can test the window without touching
// the list object.
HWND g_qualityWindow = nullptr;

// A function-local static, so the set exists from its first use, whatever the order in which
// globals are built. An op that was never set tests false, and the callers here check for that
// before they call it.
PlayBarWindowOps& windowOps() {
    static PlayBarWindowOps ops;
    return ops;
}

// GetInterface gives null for a control that is no button, so a missing control and one of another
// kind are both skipped without effect.
void setImages(CControlUI* control, const std::wstring& normal, const std::wstring& hot,
               const std::wstring& pushed) {
    auto* button = control != nullptr ? static_cast<CButtonUI*>(control->GetInterface(L"Button")) : nullptr;
    if (button == nullptr) return;
    button->SetNormalImage(normal.c_str());
    button->SetHotImage(hot.c_str());
    button->SetPushedImage(pushed.c_str());
}

// Builds a DuiLib image string that cuts one cell, 24 high, out of a strip of button states.
// cell(L"collect.png", 48, 72) selects source='48,0,72,24', the third 24-wide cell. The right
// value is an edge, not a width.
std::wstring cell(const wchar_t* file, int left, int right) {
    return L"file='image\\player\\playpanel\\" + std::wstring(file) + L"' source='" + std::to_wstring(left) +
           L",0," + std::to_wstring(right) + L",24'";
}

// Accepts null because a control that find() did not locate in the layout stays null for the life
// of the bar.
void show(CControlUI* control, bool visible) {
    if (control != nullptr) control->SetVisible(visible);
}

bool named(const TNotifyUI& msg, const wchar_t* name) {
    return msg.pSender != nullptr && msg.pSender->GetName() == name;
}

// The label's width for its text alone, as the layout would estimate it.
int estimatedWidth(CControlUI* control) {
    // fitTitleWidth leaves the label pinned to the width of the song before. The fixed width is
    // therefore cleared and automatic width turned on for the measurement, and both settings are
    // put back afterwards. The huge available size keeps the estimate from being limited by the
    // space on offer.
    auto* label = control != nullptr ? static_cast<CLabelUI*>(control->GetInterface(L"Label")) : nullptr;
    if (label == nullptr) return 0;
    const int fixed = label->GetFixedWidth();
    const bool autoCalc = label->GetAutoCalcWidth();
    label->SetFixedWidth(0);
    label->SetAutoCalcWidth(true);
    const int width = label->EstimateSize(SIZE{100000, 100000}).cx;
    label->SetAutoCalcWidth(autoCalc);
    label->SetFixedWidth(fixed);
    return width;
}

// Runs on the main thread and owns arg: it is deleted here whether or not the bar still exists.
// The owner pointer may be used only after the alive check, as it dangles once the bar is gone.
void applyPostedChange(PostedTextArg* arg) {
    if (!arg->alive.expired()) arg->owner->applyPlaylistChange(std::wstring(arg->text));
    delete arg;
}

// Same ownership as applyPostedChange: the argument is freed on both paths, the owner touched on
// one.
void applyPostedSwitch(PostedTextArg* arg) {
    if (!arg->alive.expired()) arg->owner->applyPlaylistSwitch(std::wstring(arg->text));
    delete arg;
}

}  // namespace

// ---- holders ----

void setPlayBarWindowOps(PlayBarWindowOps ops) { windowOps() = std::move(ops); }
const PlayBarWindowOps& playBarWindowOps() { return windowOps(); }

// Returns the holder itself, not a copy, so callers can fill or reset it. The window outlasts a
// single toggle and is freed by releasePlayBarWindows.
std::shared_ptr<PlayListWindow>& playListWindowHolder() {
    static std::shared_ptr<PlayListWindow> holder;
    return holder;
}

std::shared_ptr<PlayEffectWindow>& playEffectWindowHolder() {
    static std::shared_ptr<PlayEffectWindow> holder;
    return holder;
}

// Null covers three cases: nothing held, no op to ask for the handle, or a handle whose window has
// been destroyed. A non-null result therefore also proves that the holder is filled, which
// closeSubWindows relies on when it dereferences it.
HWND heldPlayListWindow() {
    auto& held = playListWindowHolder();
    if (!held || !windowOps().playListHandle) return nullptr;
    HWND window = windowOps().playListHandle(*held);
    return window != nullptr && ::IsWindow(window) ? window : nullptr;
}

HWND heldEffectWindow() {
    auto& held = playEffectWindowHolder();
    if (!held || !windowOps().effectHandle) return nullptr;
    HWND window = windowOps().effectHandle(*held);
    return window != nullptr && ::IsWindow(window) ? window : nullptr;
}

// Leaves both holders empty, so the next toggle builds a new window instead of finding the old
// object.
void releasePlayBarWindows() {
    // The window goes first, so that nothing of it reaches an object already freed.
    if (HWND window = heldPlayListWindow()) ::DestroyWindow(window);
    playListWindowHolder().reset();
    if (HWND window = heldEffectWindow()) ::DestroyWindow(window);
    playEffectWindowHolder().reset();
}

// Asks Windows about the remembered handle rather than calling GetHWND on the list, since the list
// object may be gone together with its window.
AbstractPopListWindow* heldQualityList() {
    return g_qualityWindow != nullptr && ::IsWindow(g_qualityWindow) ? g_qualityList : nullptr;
}

const std::vector<PopItem>& playModeMenuEntries() {
    static const std::vector<PopItem> entries = {
        {L"RANDOM_MODE", L"随机播放", false},
        {L"ORDER_MODE", L"顺序播放", false},
        {L"ONESONG_MODE", L"单曲循环", false},
        {L"LIST_MODE", L"列表循环", false},
    };
    return entries;
}

// ---- construction ----

PlayPanelHelper::PlayPanelHelper(HWND mainWindow, CControlUI* playPanel, AudioPlayer* player,
                                 CVMusicPlaylistManager* playlists)
    : m_mainWindow(mainWindow),
      m_playPanel(playPanel),
      m_player(player != nullptr ? player : AudioPlayer::GetInstance()),
      m_manager(playlists),
      m_notificationTool(std::make_unique<CVNotificationCenterTool>()) {
    // Controls are looked up by name once and kept as pointers. This matters for the favourite
    // button, which setFavoriteButton later renames: a new lookup under the first name would miss
    // it while the song is marked. A name absent from the layout leaves null, which the users of
    // these members test for.
    m_playButton = find(L"PlayPanel_PlaySong");
    m_pauseButton = find(L"PlayPanel_PauseSong");
    m_picture = find(L"PlayPanel_SongPicture");
    m_pictureShadow = find(L"PlayPanel_SongPicture_Shadow");
    m_title = find(L"PlayPanel_Title");
    m_singers = find(L"PlayPanel_SubTitle");
    m_quality = find(L"PlayPanel_SongQuality");
    if (CControlUI* slider = find(L"myslider11"))
        m_progress = static_cast<CMyPlaySliderUI*>(slider->GetInterface(L"MyPlaySlider"));
    m_voice = find(L"PlayPanel_Voice");
    m_noVoice = find(L"PlayPanel_NoVoice");
    m_voicePanel = find(L"voice_panel");
    m_noVoicePanel = find(L"novoice_panel");
    if (CControlUI* slider = find(L"voiceSlide"))
        m_volumeSlider = static_cast<CSliderUI*>(slider->GetInterface(L"Slider"));
    m_body = find(L"PlayPanel_Body");
    m_titleLayout = find(L"title_layout");
    m_favorite = find(L"PlayPanel_FavSong");
    m_playListButton = find(L"PlayPanel_PlayList");
    m_lyricButton = find(L"PlayPanel_Lyric");
    m_wanderDislike = find(L"wander_dislike");
    m_wanderCancel = find(L"wander_cancel");
    m_modeCycle = find(L"PlayPanel_PlayMode_Cycle");
    m_modeSingle = find(L"PlayPanel_PlayMode_Single");
    m_modeRandom = find(L"PlayPanel_PlayMode_Random");
    m_effectsButton = find(L"PlayPanel_PlayEffects");
    m_moreButton = find(L"PlayPanel_More");
    m_barLine = find(L"playbar_line");

    // The start mode depends on the list that is current, because the roam list cannot use random.
    // Without a manager an empty name is passed.
    CVMusicPlaylistManager* lists = manager();
    applyStartPlayMode(lists != nullptr ? lists->getCurrentListName() : std::wstring());
    CVSettingsCache::addListener(this);

    // The muted flag is stored apart from the volume, so a muted start shows 0 while the saved
    // volume remains available for unmuting.
    const bool muted = IniStore::getInfoInt(kSettingSection, kMutedKey, 0) != 0;
    if (m_volumeSlider != nullptr) {
        m_volumeSlider->SetCanSendMove(true);
        m_volumeSlider->OnNotify += MakeDelegate(this, &PlayPanelHelper::onVolumeSliderNotify);
    }
    // The stored value is on the player's scale and the slider counts in percent, hence the
    // conversion. A saved volume that converts to 0 percent is treated like mute: setVoiceState
    // then also stores the muted flag, and applySavedVolumeOnce below reads that flag.
    const int percent =
        muted ? 0 : volumeToPercent(IniStore::getInfoInt(kSettingSection, kVolumeKey, kDefaultVolume));
    setVolumeSlider(percent);
    if (percent == 0) setVoiceState(false, 0);
    // Given to the engine now rather than at the first "prepared": that event reaches the main thread
    // after the engine has already started, with the first blocks at full volume in the device.
    applySavedVolumeOnce();

    // Subscriptions come after the controls are found and the saved state is shown, so an event
    // that arrives at once meets a bar that is ready. The destructor has a matching removal for
    // each of them; a new one added here needs its counterpart there.
    if (m_player != nullptr) m_player->addListener(this);
    if (lists != nullptr) lists->addDelegate(this);
    addPlaybackListener(this);
    userSession().addDelegate(this);
    m_notificationTool->addObserver(kSongInfoChanged, this);
    player_views::setLivePlayBar(this);
    // The desktop lyric left open at the last exit opens again with its window (see showDesktopLyric).
    if (IniStore::getInfoInt(kCorvoSection, "USER_LYRIC_STATUS", 0) == 1) showDesktopLyric(false, false);
}

PlayPanelHelper::~PlayPanelHelper() {
    // The windows are torn down first, while the bar's members and registrations are still in
    // place, because the end of a window can call back into the bar.
    releasePlayBarWindows();
    // A full-play window still open goes with the bar; its end finds the bar still registered.
    if (m_fullPlayWindow != nullptr && ::IsWindow(m_fullPlayWindow->GetHWND()))
        ::DestroyWindow(m_fullPlayWindow->GetHWND());
    m_fullPlayWindow = nullptr;
    if (m_desktopLyric != nullptr) {
        if (::IsWindow(m_desktopLyric->GetHWND()))
            ::DestroyWindow(m_desktopLyric->GetHWND());  // its window's end deletes the object
        m_desktopLyric = nullptr;
    }
    // Compares before clearing, so that a newer bar that has registered itself in the meantime is
    // not unregistered by the old one.
    if (player_views::livePlayBar() == this) player_views::setLivePlayBar(nullptr);
    if (m_player != nullptr) {
        // m_positionListening records whether handleAudioEvent has the slider registered at the
        // moment. The player must not keep a pointer to the slider after the bar ends.
        if (m_progress != nullptr && m_positionListening) m_player->removePositionListener(m_progress);
        m_player->removeListener(this);
    }
    if (CVMusicPlaylistManager* lists = manager()) lists->removeDelegate(this);
    removePlaybackListener(this);
    CVSettingsCache::removeListener(this);
    userSession().removeDelegate(this);
    // Ends the subscription before the lifeline goes, so no notification starts a post after it.
    m_notificationTool.reset();
    // The slider belongs to the panel's layout, not to the bar. A delegate left on it would call
    // into a freed object at the next change of value.
    if (m_volumeSlider != nullptr)
        m_volumeSlider->OnNotify -= MakeDelegate(this, &PlayPanelHelper::onVolumeSliderNotify);
    if (AbstractPopListWindow* more = playBarMoreWindow(); more != nullptr && ::IsWindow(more->GetHWND())) {
        ::DestroyWindow(more->GetHWND());
    }
    // The loader was given this bar as its target, so it is dropped before the lifeline. Once the
    // lifeline is reset, tasks still queued on the main thread find their weak pointer expired and
    // do nothing.
    m_imageLoader.reset();
    m_lifeline.reset();
}

void PlayPanelHelper::resetFirstPreparedForTests() { g_firstPreparedSeen = false; }

// The flag is set only when there is a player to receive the volume, so a call made without one
// does not use up the single chance. Later calls return at once and leave alone a volume the user
// has changed since.
void PlayPanelHelper::applySavedVolumeOnce() {
    if (g_firstPreparedSeen || m_player == nullptr) return;
    g_firstPreparedSeen = true;
    // A muted start sends 0 to the player without touching the saved volume. The value is on the
    // player's own scale, unlike the percent that goes to playbackCommands().setVolume.
    const int volume = IniStore::getInfoInt(kSettingSection, kMutedKey, 0) != 0
                           ? 0
                           : IniStore::getInfoInt(kSettingSection, kVolumeKey, kDefaultVolume);
    m_player->setVolume(volume);
}

CControlUI* PlayPanelHelper::find(const wchar_t* name) const {
    // A panel not yet attached to a paint manager cannot be searched, so lookups give null until
    // then.
    if (m_playPanel == nullptr || m_playPanel->GetManager() == nullptr) return nullptr;
    return m_playPanel->GetManager()->FindSubControlByName(m_playPanel, name);
}

// The shared manager is asked for on each call rather than stored, so the bar needs no injected
// manager at construction. The result can still be null, and callers check it.
CVMusicPlaylistManager* PlayPanelHelper::manager() const {
    return m_manager != nullptr ? m_manager : CVMusicPlaylistManager::shared();
}

CVMusic* PlayPanelHelper::currentMusic() const {
    CVMusicPlaylistManager* lists = manager();
    return lists != nullptr ? lists->getCurrentMusic() : nullptr;
}

bool PlayPanelHelper::musicListEmpty() const { return !playbackCommands().hasSongs(); }

void PlayPanelHelper::applyStartPlayMode(const std::wstring& currentList) {
    // With no stored mode the default "1" is parsed. Text that fromStoredMode does not recognise
    // gives an empty optional, and then neither the buttons nor the list's order are changed.
    std::optional<PlayMode> mode = fromStoredMode(IniStore::getInfoString(kPlayModeKey, "1"));
    if (!mode) return;
    // The roam list has no random mode, and no button that could show it.
    if (*mode == PlayMode::Random && currentList == CVMusicPlaylistManager::kRoamList) mode = PlayMode::Cycle;
    show(m_modeCycle, *mode == PlayMode::Cycle);
    show(m_modeSingle, *mode == PlayMode::Single);
    show(m_modeRandom, *mode == PlayMode::Random);
    // Restoring what was stored, not a user's command: the stored mode stays as it is (random stays
    // stored while the roam list plays in order).
    if (CVMusicPlaylistManager* lists = manager()) lists->setPlayMode(toListOrder(*mode));
}

// ---- volume ----

int PlayPanelHelper::percentToVolume(int percent) { return volumeFromPercent(percent); }

int PlayPanelHelper::volumeToPercent(int volume) { return percentFromVolume(volume); }

void PlayPanelHelper::setVolumeSlider(int percent) {
    if (m_volumeSlider == nullptr) return;
    // Sets the position and the hint together; the tooltip repeats the number, so 40 gives "40%".
    m_volumeSlider->SetValue(percent);
    m_volumeSlider->SetToolTip((std::to_wstring(percent) + L"%").c_str());
}

// Only paints the state and stores nothing. When sound is off the volume argument is ignored and
// the slider drops to 0, so callers may pass whatever value they have.
void PlayPanelHelper::showVoiceState(bool on, int volume) {
    show(m_voice, on);
    show(m_voicePanel, on);
    show(m_noVoice, !on);
    show(m_noVoicePanel, !on);
    setVolumeSlider(on ? volumeToPercent(volume) : 0);
}

// Paints like showVoiceState and also records the muted flag. It is for a change that starts in
// the bar; one reported by the playback side goes through onVolumeChanged, which must not write
// settings again.
void PlayPanelHelper::setVoiceState(bool on, int volume) {
    showVoiceState(on, volume);
    IniStore::setInfoInt(kSettingSection, kMutedKey, on ? 0 : 1);
}

void PlayPanelHelper::onVolumeChanged(int volume, bool muted) { showVoiceState(!muted, volume); }

bool PlayPanelHelper::onVolumeSliderNotify(void* param) {
    auto* msg = static_cast<TNotifyUI*>(param);
    // Returning true lets DuiLib go on to the other delegates on the slider; false would end the
    // chain. That is why the ignored notifications return true as well.
    if (msg == nullptr || msg->sType != DUI_MSGTYPE_VALUECHANGED || m_volumeSlider == nullptr) return true;
    const int percent = m_volumeSlider->GetValue();
    const int volume = percentToVolume(percent);
    // A drag can report the same position repeatedly. The last volume sent is remembered, and an
    // equal one is dropped before it reaches the playback commands. The comparison uses the
    // converted volume, while the command receives the percent.
    if (volume == m_lastVolume) return true;
    m_lastVolume = volume;
    playbackCommands().setVolume(percent);
    return true;
}

// The buttons are not switched here: the command leads back to onVolumeChanged, which shows the
// new state.
void PlayPanelHelper::muteClicked() { playbackCommands().setMuted(true); }

void PlayPanelHelper::unmuteClicked() { playbackCommands().setMuted(false); }

// ---- player and list events ----

void PlayPanelHelper::onAudioEvent(int event) {
    // The event may be raised on another thread, but controls may only be touched on the main one.
    // The lambda carries a weak pointer because the bar can be destroyed between the post and its
    // run. Checking it and then using the bar is sound only as long as the bar is destroyed on the
    // main thread too.
    runOnThread(mainThreadId(), [this, event, alive = std::weak_ptr<int>(m_lifeline)] {
        if (!alive.expired()) handleAudioEvent(event);
    });
}

// Event 1 shows the bar as playing, 2 and 4 show it as stopped, and 5 hands over the saved volume
// if that has not been done yet. Other numbers are ignored.
void PlayPanelHelper::handleAudioEvent(int event) {
    switch (event) {
        case 1:
            if (m_player != nullptr && m_progress != nullptr) {
                // The slider follows the position only while playing. The flag must change
                // together with the registration, since the destructor uses it to decide whether
                // there is something to remove.
                m_player->addPositionListener(m_progress);
                m_positionListening = true;
            }
            showPauseButton();
            mainWindowControl().updateThumbBarButtons(false);
            break;
        case 2:
        case 4:
            if (m_player != nullptr && m_progress != nullptr) {
                m_player->removePositionListener(m_progress);
                m_positionListening = false;
            }
            show(m_playButton, true);
            show(m_pauseButton, false);
            mainWindowControl().updateThumbBarButtons(true);
            // Only event 4 sends the slider back to the start; after event 2 it stays where it
            // was, so that playing can go on from there.
            if (event == 4 && m_progress != nullptr) m_progress->onPositionChanged(0, 0);
            break;
        case 5:
            applySavedVolumeOnce();
            break;
        default:
            break;
    }
}

void PlayPanelHelper::showPauseButton() {
    // Without a current song the two buttons stay as they are, so the bar does not offer a pause
    // for nothing.
    if (currentMusic() == nullptr) return;
    show(m_playButton, false);
    show(m_pauseButton, true);
}

// Copies the text into a heap argument, because the caller's string may be gone when the task
// runs. Ownership passes to apply, which must delete the argument exactly once, on the path where
// the bar has died as well.
void PlayPanelHelper::postText(void (*apply)(PostedTextArg*), const std::wstring& text) {
    auto* arg = new PostedTextArg{this, text, m_lifeline};
    runOnThread(mainThreadId(), [apply, arg] { apply(arg); });
}

// Only the list's name is carried to the main thread. The song pointers are left behind on
// purpose: the handler asks the manager for the current song when it runs, so it never works with
// a pointer that went stale while queued.
void PlayPanelHelper::onPlaylistChanged(std::vector<CVMusic*>, int, int, const std::wstring& listName) {
    postText(&applyPostedChange, listName);
}

void PlayPanelHelper::onPlaylistSwitched(std::vector<CVMusic*>, int, const std::wstring& listName) {
    postText(&applyPostedSwitch, listName);
}

void PlayPanelHelper::applyPlaylistChange(const std::wstring& name) {
    refreshPlayState();
    // The name has to be stored before the mode buttons are refreshed, because refreshModeButtons
    // chooses what to show by m_listName.
    m_listName = name;
    refreshModeButtons();
}

void PlayPanelHelper::applyPlaylistSwitch(const std::wstring& name) {
    m_listName = name;
    refreshModeButtons();
    // The roam list has no playlist to open, so its dislike and cancel controls take the place of
    // the playlist button. Going back to the main list also reloads the song and moves the slider
    // at once, without waiting for the next position event, which would not come while paused.
    if (name == CVMusicPlaylistManager::kRoamList) {
        show(m_playListButton, false);
        show(m_wanderDislike, true);
        show(m_wanderCancel, true);
    } else if (name == CVMusicPlaylistManager::kMainList) {
        show(m_playListButton, true);
        show(m_wanderDislike, false);
        show(m_wanderCancel, false);
        refreshPlayState();
        if (m_progress != nullptr && m_player != nullptr)
            m_progress->onPositionChanged(m_player->getCurrentPosition(), m_player->getDuration());
    }
}

void PlayPanelHelper::onNotification(const std::string& name, intptr_t) {
    if (name == kSongInfoChanged) postSongInfoRefresh();
}

void PlayPanelHelper::postSongInfoRefresh() {
    // Serves notifications as well as refreshPlayState, and uses the same lifeline check as the
    // audio events. The refresh reads the current song when it runs, so several queued refreshes
    // all end with the latest song.
    runOnThread(mainThreadId(), [this, alive = std::weak_ptr<int>(m_lifeline)] {
        if (!alive.expired()) refreshSongInfo();
    });
}

// The arguments are ignored and the state of the song on the bar is looked up afresh, so a change
// to some other song does no harm.
void PlayPanelHelper::onSongFavoriteChanged(int, std::string) { refreshFavoriteState(); }

void PlayPanelHelper::onCacheChanged(int32_t eventId, const CVSettingsRecord&) { setTooltips(eventId); }

void PlayPanelHelper::setTooltips(int32_t eventId) {
    CControlUI* next = find(L"PlayPanel_NextSong");
    CControlUI* previous = find(L"PlayPanel_PreSong");
    // The lambdas read the cache at the moment of use, so the text shows the key as it is after
    // the change being reported.
    auto playPause = [] {
        HotKeyInfo key;
        CVSettingsCache::getPlayPauseHotKey(key);
        return hotKeyToText(key);
    };
    auto nextKey = [] {
        HotKeyInfo key;
        CVSettingsCache::getPlayNextHotKey(key);
        return hotKeyToText(key);
    };
    auto previousKey = [] {
        HotKeyInfo key;
        CVSettingsCache::getPlayPreHotKey(key);
        return hotKeyToText(key);
    };
    const bool transport = m_playButton != nullptr && m_pauseButton != nullptr;
    switch (eventId) {
        case CVSettingsCache::kAllHotKeys:
            // When all keys change, the four tooltips are set only if all four buttons exist. The
            // single-key cases below need just the buttons they touch.
            if (transport && next != nullptr && previous != nullptr) {
                m_playButton->SetToolTip((L"播放 " + playPause()).c_str());
                m_pauseButton->SetToolTip((L"暂停 " + playPause()).c_str());
                next->SetToolTip((L"下一首 " + nextKey()).c_str());
                previous->SetToolTip((L"上一首 " + previousKey()).c_str());
            }
            break;
        case CVSettingsCache::kPlayPauseHotKey:
            if (transport) {
                m_playButton->SetToolTip((L"播放 " + playPause()).c_str());
                m_pauseButton->SetToolTip((L"暂停 " + playPause()).c_str());
            }
            break;
        case CVSettingsCache::kPlayNextHotKey:
            if (next != nullptr) next->SetToolTip((L"下一首 " + nextKey()).c_str());
            break;
        case CVSettingsCache::kPlayPreHotKey:
            if (previous != nullptr) previous->SetToolTip((L"上一首 " + previousKey()).c_str());
            break;
        default:
            break;
    }
}

// ---- the song on the bar ----

void PlayPanelHelper::refreshPlayState() {
    CVMusic* music = currentMusic();
    // With no song the window keeps its last title and the stored name is left alone; only the
    // buttons below are updated.
    if (music != nullptr) {
        ::SetWindowTextW(m_mainWindow, plat::utf8ToWide(music->songName).c_str());
        IniStore::setInfoString("USER_WND", music->songName);
    }
    const bool playing = m_player != nullptr && m_player->isPlaying();
    show(m_playButton, !playing);
    show(m_pauseButton, playing);
    // A click on "previous" is reported here and not in previousClicked, because only now is the
    // new song known. Coming from song 12 to song 15 gives fromSongId "12" and toSongId "15"; a
    // song without an id is reported as "0". Clearing the flag keeps later refreshes from sending
    // the same step again.
    if (m_previousPressed && m_songBeforeKnown && music != nullptr) {
        m_previousPressed = false;
        report(kMisspeltPage, "previousMusicBtn",
               {{"fromSongId", m_songBeforeId.empty() ? "0" : m_songBeforeId},
                {"fromSongName", m_songBeforeName},
                {"toSongId", music->songId.empty() ? "0" : music->songId},
                {"toSongName", music->songName}});
    } else if (m_nextPressed && m_songBeforeKnown && music != nullptr) {
        m_nextPressed = false;
    }
    postSongInfoRefresh();
}

void PlayPanelHelper::refreshSongInfo() {
    CVMusic* music = currentMusic();
    // The tray tip falls back to the default title both when there is no song and when the song
    // has an empty name.
    mainWindowControl().updateTrayTip(music != nullptr && !music->songName.empty()
                                          ? plat::utf8ToWide(music->songName)
                                          : std::wstring(kDefaultTitle));
    if (music == nullptr) {
        // An empty id marks "no song" for the favourite actions, which return early on it.
        m_currentSongId.clear();
        setFavoriteButton(false);
        resetSongInfo();
        fitTitleWidth();
        return;
    }
    // Set before refreshFavoriteState, which looks up the mark by this id and not by the music
    // object.
    m_currentSongId = music->songId;
    refreshFavoriteState();
    refreshQualityBadge();
    const std::wstring name = plat::utf8ToWide(music->songName);
    const std::wstring singers = plat::utf8ToWide(music->getSingers());
    if (m_title != nullptr) {
        m_title->SetText(name.c_str());
        m_title->SetToolTip(name.c_str());
    }
    if (m_singers != nullptr) {
        m_singers->SetText(singers.c_str());
        m_singers->SetToolTip(singers.c_str());
    }
    const std::string url = music->getAlbumLogoS();
    if (!m_imageLoader) m_imageLoader = std::make_unique<CVImage>();
    // The default picture stands in until the loader answers, so the cover of the song before does
    // not stay beside the new title. The path must be set before setSongPicture, which paints from
    // m_picturePath; the address passed along goes only to an open full-play window.
    m_picturePath = kDefaultPicture;
    setSongPicture(url);
    m_pictureUrl = url;
    // The loader may answer at once (a cached picture): its handler then frees it.
    m_imageLoader->load(this, url, 48, 48);
    fitTitleWidth();
    DesktopLyricWindow* lyric = DesktopLyricWindow::existing();
    if (lyric != nullptr && lyric->isShown()) {
        // A hidden lyric window is skipped. For a song without lyrics the qualified call clears
        // the text through the LyricSetCallback version itself, as a qualified name bypasses
        // virtual dispatch.
        if (music->lyricInfo)
            lyric->loadLyric(music->lyricInfo->lyricFile, music->lyricInfo->lyricType);
        else
            lyric->LyricSetCallback::setLyric(nullptr);
    }
}

void PlayPanelHelper::onImageLoaded(const std::wstring& path, int32_t) {
    // An empty address is passed on so that only the bar's button is repainted: the full-play
    // window already received the cover's address in refreshSongInfo.
    m_picturePath = path;
    setSongPicture(std::string());
    // The loader calls this as its last step, so it may go here; the next refresh makes a new one.
    m_imageLoader.reset();
}

// An empty address means "leave the full-play cover alone", not "clear it". To clear it,
// resetSongInfo calls setCoverUrl itself.
void PlayPanelHelper::setSongPicture(const std::string& url) {
    if (auto* button =
            m_picture != nullptr ? static_cast<CButtonUI*>(m_picture->GetInterface(L"Button")) : nullptr)
        button->SetNormalImage(m_picturePath.c_str());
    if (m_fullPlayWindow != nullptr && m_fullPlayOpen && !url.empty()) m_fullPlayWindow->setCoverUrl(url);
}

void PlayPanelHelper::resetSongInfo() {
    if (m_title != nullptr) {
        m_title->SetText(kDefaultTitle);
        m_title->SetToolTip(kDefaultTitle);
    }
    if (m_singers != nullptr) {
        m_singers->SetText(kDefaultSingers);
        m_singers->SetToolTip(kDefaultSingers);
    }
    m_picturePath = kDefaultPicture;
    setSongPicture(std::string());
    if (m_fullPlayWindow != nullptr && m_fullPlayOpen) m_fullPlayWindow->setCoverUrl(std::string());
    if (DesktopLyricWindow* lyric = DesktopLyricWindow::existing())
        lyric->LyricSetCallback::setLyric(nullptr);
}

void PlayPanelHelper::fitTitleWidth() {
    // Both labels are measured by their own text, and the layout takes the wider one up to
    // kMaxTitleWidth. With a title of 90 and singers of 140, the layout becomes 140, or
    // kMaxTitleWidth if that is smaller. The labels keep their full width even when the layout is
    // capped. Must run after the texts are set, or it fits the song before.
    const int title = estimatedWidth(m_title);
    const int singers = estimatedWidth(m_singers);
    if (m_title != nullptr) m_title->SetFixedWidth(title);
    if (m_singers != nullptr) m_singers->SetFixedWidth(singers);
    if (m_titleLayout != nullptr)
        m_titleLayout->SetFixedWidth(std::min(std::max(title, singers), kMaxTitleWidth));
}

// Handles just the roam list and the main list. With another name it returns before the cycle and
// single buttons are touched and before the mode is stored, so an unknown list cannot overwrite
// the saved mode.
void PlayPanelHelper::refreshModeButtons() {
    const PlayMode mode = playbackCommands().mode();
    if (m_listName == CVMusicPlaylistManager::kRoamList) {
        show(m_playListButton, false);
        show(m_wanderDislike, true);
        show(m_wanderCancel, true);
        show(m_modeRandom, false);
    } else if (m_listName == CVMusicPlaylistManager::kMainList) {
        show(m_playListButton, true);
        show(m_wanderDislike, false);
        show(m_wanderCancel, false);
        show(m_modeRandom, mode == PlayMode::Random);
    } else {
        return;
    }
    show(m_modeCycle, mode == PlayMode::Cycle);
    show(m_modeSingle, mode == PlayMode::Single);
    savePlayMode(mode);
}

void PlayPanelHelper::savePlayMode(PlayMode mode) {
    IniStore::setInfoString(kPlayModeKey, toStoredMode(mode));
}

// Shown from the mode given, at once: the list may not have told the bar its name yet.
void PlayPanelHelper::onPlayModeChanged(PlayMode mode) {
    show(m_modeCycle, mode == PlayMode::Cycle);
    show(m_modeSingle, mode == PlayMode::Single);
    // The roam list has no button that could show random.
    show(m_modeRandom, mode == PlayMode::Random && m_listName != CVMusicPlaylistManager::kRoamList);
}

void PlayPanelHelper::refreshQualityBadge() {
    CVMusic* music = currentMusic();
    if (music == nullptr) return;
    // A local file has no quality code to show, so it gets its own badge and the list's current
    // quality is not asked for.
    if (music->isLocal()) {
        m_currentIsLocal = true;
        setImages(m_quality, cell(L"player_quality_local.png", 0, 38),
                  cell(L"player_quality_local.png", 38, 76), cell(L"player_quality_local.png", 76, 114));
        return;
    }
    m_currentIsLocal = false;
    CVMusicPlaylistManager* lists = manager();
    setQualityBadge(lists != nullptr ? lists->getCurrentQuality() : std::string());
}

void PlayPanelHelper::setQualityBadge(const std::string& code) {
    // Codes other than "h" and "s", including the empty one used when there is no manager, fall
    // back to the normal badge. The strips hold three cells 38 wide, for the normal, hot and
    // pushed states.
    const wchar_t* file = code == "h"   ? L"player_quality_hq.png"
                          : code == "s" ? L"player_quality_sq.png"
                                        : L"player_quality_normal.png";
    setImages(m_quality, cell(file, 0, 38), cell(file, 38, 76), cell(file, 76, 114));
}

void PlayPanelHelper::setFavoriteButton(bool favorite) {
    if (m_favorite == nullptr) return;
    // The control's name holds the state: onNotify tells "add" from "remove" by comparing it, so
    // image, name and tooltip have to change together. A marked button uses one cell for all three
    // states and so does not react visibly to the mouse.
    if (favorite) {
        const std::wstring marked = cell(L"collect.png", 48, 72);
        setImages(m_favorite, marked, marked, marked);
        m_favorite->SetName(L"PlayPanel_UnFavSong");
        m_favorite->SetToolTip(L"取消收藏");
    } else {
        setImages(m_favorite, cell(L"collect.png", 0, 24), cell(L"collect.png", 24, 48),
                  cell(L"collect.png", 24, 48));
        m_favorite->SetName(L"PlayPanel_FavSong");
        m_favorite->SetToolTip(L"收藏");
    }
}

void PlayPanelHelper::resetFavoriteButton() {
    if (m_favorite == nullptr) return;
    // The tooltip is copied before setFavoriteButton replaces it, then put back, so only the image
    // and the name return to the unmarked state.
    const CDuiString tooltip = m_favorite->GetToolTip();
    setFavoriteButton(false);
    m_favorite->SetToolTip(tooltip.GetData());
}

void PlayPanelHelper::refreshFavoriteState() {
    // With nobody logged in there is no favourite list to ask, and the button keeps what it shows.
    if (userSession().getUserIdOrEmpty().empty()) return;
    setFavoriteButton(UserActionHelper::isFavoriteSong(m_currentSongId, false));
}

void PlayPanelHelper::setBackgroundColor(DWORD argb) {
    if (m_body != nullptr) m_body->SetBkColor(argb);
}

// ---- clicks ----

void PlayPanelHelper::onNotify(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    if (msg.sType != DUI_MSGTYPE_CLICK) return;
    // Buttons are recognised by name, while the title, the singers and the dislike button are
    // matched by the pointers found at construction. The cancel branch compares the name of the
    // clickable button, "wander_cancel_btn", whereas m_wanderCancel is the "wander_cancel" control
    // that is shown and hidden.
    if (named(msg, L"PlayPanel_More")) {
        showMoreList(msg.pSender);
    } else if (named(msg, L"PlayPanel_PlayMode_Cycle")) {
        stepPlayMode(PlayMode::Cycle);
    } else if (named(msg, L"PlayPanel_PlayMode_Random")) {
        stepPlayMode(PlayMode::Random);
    } else if (named(msg, L"PlayPanel_PlayMode_Single")) {
        stepPlayMode(PlayMode::Single);
    } else if (named(msg, L"PlayPanel_PlayMode")) {
        showPopMenu(L"PlayPanel_PlayMode", msg, playModeMenuEntries());
    } else if (named(msg, L"PlayPanel_PlayEffects")) {
        toggleEffectWindow(msg.pSender);
    } else if (named(msg, L"PlayPanel_FavSong")) {
        favoriteCurrentSong();
        report(kPlayerPage, "Page_Cvplayer_Button-control_togglefav",
               {{"source", "playbar"}, {"action", "fav"}});
    } else if (named(msg, L"PlayPanel_UnFavSong")) {
        (new UserActionHelper())->unFavoriteSong(m_currentSongId);
        report(kPlayerPage, "Page_Cvplayer_Button-control_togglefav",
               {{"source", "playbar"}, {"action", "unfav"}});
    } else if (named(msg, L"PlayPanel_NoVoice")) {
        unmuteClicked();
    } else if (named(msg, L"PlayPanel_Voice")) {
        muteClicked();
    } else if (named(msg, L"PlayPanel_SongQuality")) {
        showQualityList(msg.pSender);
    } else if (named(msg, L"PlayPanel_PlayList")) {
        togglePlayListWindow();
    } else if (named(msg, L"PlayPanel_PlaySong")) {
        playClicked();
    } else if (named(msg, L"PlayPanel_PauseSong")) {
        playbackCommands().pause();
        report(kPlayerPage, "Page_Cvplayer_Button-control_playpause",
               {{"source", "playbar"}, {"action", "pause"}});
    } else if (named(msg, L"PlayPanel_PreSong")) {
        previousClicked();
    } else if (named(msg, L"PlayPanel_NextSong")) {
        nextClicked();
    } else if (named(msg, L"PlayPanel_SongPicture") || named(msg, L"PlayPanel_SongPicture_Shadow")) {
        toggleFullPlayWindow(false);
    } else if (named(msg, L"PlayPanel_Lyric")) {
        showDesktopLyric(true, false);
    } else if (m_wanderDislike != nullptr && msg.pSender == m_wanderDislike) {
        if (CVMusicPlaylistManager* lists = manager()) lists->unlikeCurrentSong();
    } else if (named(msg, L"wander_cancel_btn")) {
        if (CVMusicPlaylistManager* lists = manager()) lists->exitRoam();
        report(kMisspeltPage, "songRoamingBtn", {{"status", "close"}});
    } else if (m_title != nullptr && msg.pSender == m_title) {
        openSongCommentPage();
    } else if (m_singers != nullptr && msg.pSender == m_singers) {
        openArtistPage();
    }
}

void PlayPanelHelper::report(const std::string& page, const std::string& control,
                             std::map<std::string, std::string> props) {
    CVTracker::getInstance()->trackButtonClick(page, control, std::move(props));
}

void PlayPanelHelper::playClicked() {
    OutputDebugStringA("play or pause.\n");
    // The click is reported even when there is nothing to play and only a toast appears;
    // previousClicked and nextClicked do the same.
    if (musicListEmpty())
        toastPresenter().postToast(kNothingToPlay);
    else
        playbackCommands().play();
    report(kPlayerPage, "Page_Cvplayer_Button-control_playpause",
           {{"source", "playbar"}, {"action", "play"}});
}

// Has to run before the command that changes the song, because afterwards the manager already
// names the new one. With no current song the id stays empty, which refreshPlayState reports as
// "0".
void PlayPanelHelper::rememberSongBefore() {
    CVMusic* music = currentMusic();
    m_songBeforeKnown = true;
    m_songBeforeId = music != nullptr ? music->songId : std::string();
    m_songBeforeName = music != nullptr ? music->songName : std::string();
}

void PlayPanelHelper::previousClicked() {
    if (musicListEmpty()) {
        toastPresenter().postToast(kNothingToPlay);
    } else {
        rememberSongBefore();
        m_previousPressed = true;
        playbackCommands().previous();
    }
    report(kPlayerPage, "Page_Cvplayer_Button-control_prev", {{"source", "playbar"}});
}

void PlayPanelHelper::nextClicked() {
    if (musicListEmpty()) {
        toastPresenter().postToast(kNothingToPlay);
    } else {
        rememberSongBefore();
        m_nextPressed = true;
        playbackCommands().next();
    }
    report(kPlayerPage, "Page_Cvplayer_Button-control_next", {{"source", "playbar"}});
}

// On the roam list, cycle and single alternate, and random goes to cycle since it has no place
// there. Elsewhere the round is cycle, single, random and back to cycle.
PlayMode PlayPanelHelper::nextPlayMode(PlayMode mode, const std::wstring& listName) {
    if (listName == CVMusicPlaylistManager::kRoamList)
        return mode == PlayMode::Cycle ? PlayMode::Single : PlayMode::Cycle;
    if (mode == PlayMode::Cycle) return PlayMode::Single;
    if (mode == PlayMode::Single) return PlayMode::Random;
    return PlayMode::Cycle;
}

std::string PlayPanelHelper::playModeName(PlayMode mode) {
    switch (mode) {
        case PlayMode::Cycle:
            return "cycleMode";
        case PlayMode::Single:
            return "singleMode";
        case PlayMode::Random:
            return "randomMode";
    }
    // Reached only by a value outside the enumeration, for instance one cast from a number.
    return std::string();
}

void PlayPanelHelper::stepPlayMode(PlayMode from) {
    // The starting mode is that of the button clicked, which is the one the bar was showing, not
    // the mode read back from the commands.
    const PlayMode to = nextPlayMode(from, m_listName);
    // The commands store the mode and tell the bar, which shows it.
    playbackCommands().setMode(to);
    report(kPlayBarPage, "playModeBtn", {{"from", playModeName(from)}, {"to", playModeName(to)}});
}

void PlayPanelHelper::favoriteCurrentSong() {
    if (m_currentSongId.empty()) return;
    (new UserActionHelper())->favoriteSong(m_currentSongId, false);
}

void PlayPanelHelper::toggleFavorite() {
    if (m_currentSongId.empty()) return;
    // Decides by the stored mark and not by the button's name, so it is right even if the button
    // has not been refreshed yet.
    if (UserActionHelper::isFavoriteSong(m_currentSongId, false))
        (new UserActionHelper())->unFavoriteSong(m_currentSongId);
    else
        favoriteCurrentSong();
}

POINT PlayPanelHelper::anchorOf(CControlUI* control) const {
    // The middle of the control's top edge, where pop windows are attached. A control from 100 to
    // 140 with its top at 500 gives (120, 500) in client coordinates, which are then turned into
    // screen coordinates. The control must not be null.
    const RECT r = control->GetPos();
    POINT point{(r.left + r.right) / 2, r.top};
    ::ClientToScreen(m_mainWindow, &point);
    return point;
}

bool PlayPanelHelper::cursorOutside(CControlUI* control) const {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_mainWindow, &cursor);
    // The cursor has been brought into the main window's client coordinates, the same space the
    // control's rectangle uses. PtInRect counts the left and top edges as inside, the right and
    // bottom ones as outside.
    const RECT r = control->GetPos();
    return ::PtInRect(&r, cursor) == FALSE;
}

void PlayPanelHelper::showQualityList(CControlUI* button) {
    CVMusic* music = currentMusic();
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
    static const Candidate kCandidates[] = {
        {"l", L"标准音质", L"NORMAL_QUALITY"},
        {"h", L"高品质", L"HIGH_QUALITY"},
        {"s", L"无损品质", L"LOSSLESS_QUALITY"},
    };
    CVMusicPlaylistManager* lists = manager();
    const std::string current = lists != nullptr ? lists->getCurrentQuality() : std::string();
    // Index of the current quality among the candidates; an empty or unknown code leaves it at 0,
    // the standard quality.
    int position = 0;
    for (int i = 0; i < 3; ++i)
        if (current == kCandidates[i].code) position = i;
    std::vector<std::unique_ptr<QualityItemInfo>> rows;
    bool marked = false;
    for (int i = 0; i < 3; ++i) {
        const Candidate& candidate = kCandidates[i];
        for (const CVListenFile& file : music->listenFiles) {
            if (file.quality != candidate.code) continue;
            // The flags come from the first operation of the role stored under this quality's
            // code. A missing role or one without operations means neither VIP nor payment is
            // shown.
            bool vip = false, pay = false;
            if (auto role = music->purviewRoles.find(candidate.code);
                role != music->purviewRoles.end() && !role->second.operations.empty()) {
                vip = role->second.operations.front().needVip;
                pay = role->second.operations.front().needPay;
            }
            // Marks one row at most: if a song carries two files of the same quality, both get a
            // row but only the first is marked. With current "l" and files only for "h" and "s",
            // the first round adds nothing and moves position to 1, so the "h" row is marked in
            // the second round.
            const bool select = !marked && i == position;
            marked = marked || select;
            auto row = std::make_unique<QualityItemInfo>();
            row->set(candidate.text, candidate.id, vip, pay, select);
            rows.push_back(std::move(row));
        }
        // Without a standard file, the high-quality row is the one marked.
        if (i == 0 && !marked && position == 0) position = 1;
    }
    // Lends bare pointers to the window function; rows still owns the items and frees them when
    // this method returns.
    std::vector<QualityItemInfo*> view;
    for (auto& row : rows) view.push_back(row.get());
    const POINT anchor = anchorOf(button);
    AbstractPopListWindow* list = showSongQualityWindow(view, anchor.x, anchor.y, m_mainWindow);
    // List and handle are stored as a pair, and a failed opening clears both, so heldQualityList
    // cannot return the list from an earlier click.
    g_qualityList = list;
    g_qualityWindow = list != nullptr ? list->GetHWND() : nullptr;
    if (list != nullptr) {
        ::SetWindowPos(list->GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

void PlayPanelHelper::openSongCommentPage() {
    CVMusic* music = currentMusic();
    if (music != nullptr) {
        // Names carry '&', '#', '%' and spaces: they go into the address encoded.
        const std::string url =
            !music->songId.empty()
                ? UrlManager::GetInstance()->getUrl("COMMENT", true) + urlEncode(music->songId)
                : UrlManager::GetInstance()->getUrl("SEARCH", true) + urlEncode(music->songName);
        pageNavigator().openCommonJump(url);
    }
    // The argument asks for closing only: an open full-play window starts to close, and a closed
    // one is not opened.
    toggleFullPlayWindow(true);
}

void PlayPanelHelper::openArtistPage() {
    CVMusic* music = currentMusic();
    // Goes to the artist's page by id when there is one, otherwise to a search for the artist's
    // name, encoded in both cases.
    if (music != nullptr) {
        const std::string url =
            !music->artistId.empty()
                ? UrlManager::GetInstance()->getUrl("ARTIST", true) + urlEncode(music->artistId)
                : UrlManager::GetInstance()->getUrl("SEARCH", true) + urlEncode(music->artistName);
        pageNavigator().openCommonJump(url);
    }
    toggleFullPlayWindow(true);
}

// ---- pop windows ----

void PlayPanelHelper::showMoreList(CControlUI* button) {
    CVMusic* music = currentMusic();
    if (music != nullptr && music->isLocal()) {
        toastPresenter().postToast(kNoMoreForLocal);
        return;
    }
    // A new list replaces the one opened before.
    if (AbstractPopListWindow* old = playBarMoreWindow(); old != nullptr && ::IsWindow(old->GetHWND())) {
        ::DestroyWindow(old->GetHWND());
    }
    // The registration is emptied before the new list is made, so moreWindow does not look at the
    // destroyed one in between.
    setPlayBarMoreWindow(nullptr);
    const POINT anchor = anchorOf(button);
    const bool local = music != nullptr && music->isLocal();
    const bool localOnly = local && music->songId.empty();
    AbstractPopListWindow* list =
        showMoreOperateWindow(0, anchor.x, anchor.y, 0, m_mainWindow, this, local, localOnly);
    setPlayBarMoreWindow(list);
    if (list != nullptr) ::SetWindowPos(list->GetHWND(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void PlayPanelHelper::onPopItemClick(TNotifyUI& msg) {
    // The list is hidden before the item is handled, so it does not stay on top of a login window
    // or a page opened below.
    if (HWND more = moreWindow(); more != nullptr && ::IsWindowVisible(more)) ::ShowWindow(more, SW_HIDE);
    if (msg.pSender == nullptr) return;
    const std::wstring name = msg.pSender->GetName().GetData();
    // What follows the eight characters of "COLLECT_" is the collection's id, so "COLLECT_123"
    // gives "123". The bare prefix gives an empty id. The cut assumes that the prefix stands at
    // the start of the name.
    if (name.find(L"COLLECT_") != std::wstring::npos) {
        addCurrentSongToCollect(plat::wideToUtf8(name.size() > 8 ? name.substr(8) : std::wstring()));
    } else if (name == L"roamSong") {
        if (CVMusicPlaylistManager* lists = manager()) lists->requestRoamSongs();
        report(kMisspeltPage, "songRoamingBtn", {{"status", "open"}});
    } else if (name == L"donwloadSong" || name == L"commentSong") {
        LoginManager* login = LoginManager::getInstance();
        // Downloading and commenting need a login. The second check lets the action go on if the
        // user has logged in by the time showLogin returns, and drops it otherwise.
        if (!login->isLogin()) {
            login->showLogin(nullptr, false);
            if (!login->isLogin()) return;
        }
        // The item's unusual spelling is compared twice, in the branch above and here; both must
        // change together, or a download click would open the comment page.
        if (name == L"donwloadSong")
            downloadCurrentSong();
        else
            openSongCommentPage();
    }
}

void PlayPanelHelper::downloadCurrentSong() {
    CVMusicManager::sharedDownloadManager()->addDownloads({m_currentSongId}, std::string(), false,
                                                          new MusicErrorHandler(m_currentSongId));
}

void PlayPanelHelper::addCurrentSongToCollect(const std::string& collectId) {
    (new UserActionHelper())->collectSongs(collectId, m_currentSongId);
}

void PlayPanelHelper::toggleEffectWindow(CControlUI* button) {
    const PlayBarWindowOps& ops = windowOps();
    auto& held = playEffectWindowHolder();
    // The first click builds the window through the op, later ones hide and show the same window.
    // The op receives the button so that it can place the window itself.
    if (!held) {
        if (!ops.popupEffect) return;
        held = ops.popupEffect(button, m_mainWindow);
        report(kPlayBarPage, "playEqualizerBtn", {{"status", "open"}});
        return;
    }
    HWND window = heldEffectWindow();
    if (window == nullptr) return;
    if (::IsWindowVisible(window)) {
        ::ShowWindow(window, SW_HIDE);
        report(kPlayBarPage, "playEqualizerBtn", {{"status", "close"}});
    } else {
        // Placed before it is shown, because the main window may have moved while the effect
        // window was hidden; it would otherwise appear at the old spot first.
        if (ops.placeEffectAbove) ops.placeEffectAbove(*held, button, m_mainWindow);
        ::ShowWindow(window, SW_SHOW);
        report(kPlayBarPage, "playEqualizerBtn", {{"status", "open"}});
    }
}

void PlayPanelHelper::togglePlayListWindow() {
    const PlayBarWindowOps& ops = windowOps();
    auto& held = playListWindowHolder();
    // Follows the pattern of toggleEffectWindow, except that the op for showing it again runs
    // after the window has become visible.
    if (!held) {
        if (!ops.createPlayList) return;
        held = ops.createPlayList(m_mainWindow);
        report(kPlayBarPage, "playlistBtn", {{"status", "open"}});
        return;
    }
    HWND window = heldPlayListWindow();
    if (window == nullptr) return;
    if (::IsWindowVisible(window)) {
        ::ShowWindow(window, SW_HIDE);
        report(kPlayBarPage, "playlistBtn", {{"status", "close"}});
    } else {
        ::ShowWindow(window, SW_SHOW);
        if (ops.reshowPlayList) ops.reshowPlayList(*held, m_mainWindow);
        report(kPlayBarPage, "playlistBtn", {{"status", "open"}});
    }
}

// Lets the bar receive menu clicks separately from those of the "more" list, which arrive in
// onPopItemClick.
void PlayPanelHelper::MenuTarget::Notify(TNotifyUI& msg) { m_owner.onMenuItemClick(msg); }

void PlayPanelHelper::showPopMenu(const wchar_t* anchorName, TNotifyUI& msg,
                                  const std::vector<PopItem>& entries) {
    // The press that leads to this click also closes an open menu. markControlByName has noted
    // that beforehand, so the click uses up the note instead of opening the menu again, and the
    // next click opens it as usual.
    if (m_popupClickSwallow) {
        // The press on this anchor has just closed its menu.
        m_popupClickSwallow = false;
        return;
    }
    const POINT anchor = anchorOf(msg.pSender);
    // The menu is tied to the window the clicked control is painted in, which need not be the main
    // window; that one is used only when the control has no manager.
    HWND paint =
        msg.pSender->GetManager() != nullptr ? msg.pSender->GetManager()->GetPaintWindow() : m_mainWindow;
    showPopWindow(anchor.x, anchor.y, paint, entries, anchorName, &m_menuTarget, nullptr);
}

void PlayPanelHelper::onMenuItemClick(TNotifyUI& msg) {
    if (msg.pSender == nullptr) return;
    const std::wstring name = msg.pSender->GetName().GetData();
    if (name.find(L"EFFECT_") != std::wstring::npos) {
        // Reads the number behind the seven characters of "EFFECT_": "EFFECT_3" gives 3. The bare
        // prefix, or text that does not start with a number, gives 0.
        const int preset = name.size() > 7 ? static_cast<int>(std::wcstol(name.c_str() + 7, nullptr, 10)) : 0;
        // The effect manager is initialised before the preset is handed to it.
        EffectManager::GetInstance()->init();
        EffectManager::GetInstance()->setReverbPreset(static_cast<int16_t>(preset));
    } else if (name.find(L"COLLECT_") != std::wstring::npos) {
        addSongsToCollect(plat::wideToUtf8(name.size() > 8 ? name.substr(8) : std::wstring()),
                          m_currentSongId, new CollectServiceGatuHandler());
    }
}

void PlayPanelHelper::hidePlayListWindowIfCursorOutside() {
    if (m_playListButton == nullptr || !playListWindowHolder()) return;
    // With the cursor on the button the hiding is left to the click. If the window were hidden
    // here too, togglePlayListWindow would find it invisible and show it again, so the button
    // could not close it.
    if (!cursorOutside(m_playListButton)) return;
    if (HWND window = heldPlayListWindow()) ::ShowWindow(window, SW_HIDE);
}

void PlayPanelHelper::hideEffectWindowIfCursorOutside() {
    if (m_effectsButton == nullptr || !playEffectWindowHolder()) return;
    // Same reasoning as for the playlist window: the toggle decides by visibility, so a window
    // hidden under the button's click would come straight back.
    if (!cursorOutside(m_effectsButton)) return;
    if (HWND window = heldEffectWindow()) ::ShowWindow(window, SW_HIDE);
}

void PlayPanelHelper::hideMoreWindowIfCursorOutside() {
    HWND more = moreWindow();
    if (m_moreButton == nullptr || more == nullptr) return;
    if (!cursorOutside(m_moreButton)) return;
    // A list is made anew for every click, so the one that lost the focus is closed, not kept.
    ::ShowWindow(more, SW_HIDE);
    ::DestroyWindow(more);
}

void PlayPanelHelper::markControlByName(const std::wstring& name) {
    if (name.empty()) return;
    // Has to be called on the press, while the menu is still open; at the click it is already
    // closed and could not be recognised. The name must be the one showPopMenu passed when it
    // opened the menu.
    if (isPopOpen(name.c_str())) m_popupClickSwallow = true;
}

HWND PlayPanelHelper::moreWindow() {
    AbstractPopListWindow* more = playBarMoreWindow();
    return more != nullptr && ::IsWindow(more->GetHWND()) ? more->GetHWND() : nullptr;
}

HWND PlayPanelHelper::playListWindow() { return heldPlayListWindow(); }

void PlayPanelHelper::closeSubWindows() {
    if (heldPlayListWindow() != nullptr && windowOps().closePlayListSubWindows)
        windowOps().closePlayListSubWindows(*playListWindowHolder());
}

// ---- the full-play window, the desktop lyric and the mini player ----

void PlayPanelHelper::toggleFullPlayWindow(bool closeOnly) {
    CVMusic* music = currentMusic();
    // While an opening or closing is under way further clicks are ignored. Without a current song
    // the window is neither opened nor closed from here.
    if (music == nullptr || isFullPlayBusy()) return;
    if (m_fullPlayOpen) {
        if (m_fullPlayWindow != nullptr) {
            // Closing takes time, so the pointer is kept and the busy state stays on until
            // onFullPlayWindowGone. m_fullPlayOpen drops at once, which stops cover updates to a
            // window that is leaving.
            m_fullPlayBusy = true;
            m_fullPlayShown = false;
            report(kPlayBarPage, "sleepPlayBtn", {{"status", "close"}});
            m_fullPlayWindow->startClose();
            m_fullPlayOpen = false;
            if (m_barLine != nullptr) m_barLine->SetBkColor(0xFFE6E6E6);
        }
        return;
    }
    if (closeOnly) return;
    report(kPlayBarPage, "sleepPlayBtn", {{"status", "open"}});
    auto* window = new FullPlayWindow(m_animationOwner, mainWindowControl().getMaximizedState() == 1 ? 1 : 0);
    if (m_barLine != nullptr) m_barLine->SetBkColor(0xFFF2F2F2);
    // Pointer and flags are set before Create, because creating a window sends it messages before
    // the call returns, and what it does then may already ask the bar about its state. A failed
    // creation takes them back.
    m_fullPlayWindow = window;
    m_fullPlayBusy = true;
    m_fullPlayShown = true;
    if (window->Create(m_mainWindow, FullPlayWindow::kTitle, WS_POPUP, WS_EX_TOOLWINDOW, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT) == nullptr) {
        m_fullPlayWindow = nullptr;
        m_fullPlayBusy = m_fullPlayShown = false;
        delete window;
        return;
    }
    // Given directly, since setSongPicture passes a cover on only once m_fullPlayOpen is true.
    window->setCoverUrl(music->getAlbumLogoS());
    m_fullPlayOpen = true;
}

// The last step of closing: it drops the pointer and ends the busy state, so the next click can
// open a new window. It also covers a window that ended without toggleFullPlayWindow, so all flags
// are reset, not just the busy one.
void PlayPanelHelper::onFullPlayWindowGone() {
    m_fullPlayWindow = nullptr;
    m_fullPlayShown = false;
    m_fullPlayOpen = false;
    m_fullPlayBusy = false;
    if (m_barLine != nullptr) m_barLine->SetBkColor(0xFFE6E6E6);
}

// The leading :: picks the free function; without it the method would call itself without end.
HWND PlayPanelHelper::getFullPlayWindowHandle() { return ::getFullPlayWindowHandle(); }

void PlayPanelHelper::setFullPlayWindowVisible(bool visible) {
    if (m_fullPlayWindow == nullptr) return;
    HWND window = m_fullPlayWindow->GetHWND();
    if (window == nullptr || !::IsWindow(window)) return;
    // Compares with the actual visibility, so a request for the state the window is already in
    // does nothing.
    const bool shown = ::IsWindowVisible(window) != FALSE;
    if (visible && !shown) ::ShowWindow(window, SW_SHOW);
    if (!visible && shown) ::ShowWindow(window, SW_HIDE);
}

void PlayPanelHelper::showPictureOverlay(bool visible) {
    if (m_pictureShadow == nullptr) return;
    if (visible) {
        // The picture tells what a click would do: it offers closing while the full-play window is
        // open and opening otherwise. It is chosen anew each time the overlay appears.
        if (auto* button = static_cast<CButtonUI*>(m_pictureShadow->GetInterface(L"Button")))
            button->SetNormalImage(m_fullPlayOpen ? L"image\\player\\playpanel\\close_sleep_lyric.png"
                                                  : L"image\\player\\playpanel\\open_sleep_lyric.png");
        m_pictureShadow->SetVisible(true);
    } else {
        m_pictureShadow->SetVisible(false);
    }
}

// Returns whether the lyric is on screen after the call. With queryOnly nothing changes; otherwise
// it toggles. reportIt marks a user's action: only then is the status stored, so the restoring
// call in the constructor leaves the setting as it found it.
bool PlayPanelHelper::showDesktopLyric(bool reportIt, bool queryOnly) {
    if (queryOnly) return m_desktopLyric != nullptr && m_desktopLyric->isShown();
    if (m_desktopLyric == nullptr) {
        DesktopLyricWindow* window = DesktopLyricWindow::getInstance();
        if (window == nullptr) return false;
        // Read before the window exists: making and showing it moves it, which writes its place.
        const std::string saved = IniStore::getInfoString("USER_DESKTOP", "");
        if (window->ensureWindow() == nullptr) return false;
        // The pointer is stored only after the window exists, so a failed attempt leaves it null
        // and the next call tries again from the beginning.
        window->setOwner(this);
        m_desktopLyric = window;
        placeDesktopLyricWindow(saved);
    }
    if (m_desktopLyric->isShown()) {
        m_desktopLyric->hide();
        setLyricButtonOpen(false);
        if (reportIt) {
            report(kPlayBarPage, "lyricBtn", {{"status", "close"}});
            IniStore::setInfoInt(kCorvoSection, "USER_LYRIC_STATUS", 0);
        }
        return false;
    }
    m_desktopLyric->show();
    placeDesktopLyricWindow();
    setLyricButtonOpen(true);
    if (reportIt) {
        report(kPlayBarPage, "lyricBtn", {{"status", "open"}});
        IniStore::setInfoInt(kCorvoSection, "USER_LYRIC_STATUS", 1);
    }
    return true;
}

namespace {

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
        // The bound is one above INT32_MAX, so that the digits of "-2147483648" get through and
        // become INT32_MIN. The same digits without a sign are refused by the check after the
        // loop. Stopping here also keeps the 64-bit number from overflowing on a long row of
        // digits.
        if (number > static_cast<int64_t>(INT32_MAX) + 1) return false;
    }
    number = negative ? -number : number;
    if (number > INT32_MAX || number < INT32_MIN) return false;
    value = static_cast<int>(number);
    return true;
}

}  // namespace

void PlayPanelHelper::placeDesktopLyricWindow() {
    placeDesktopLyricWindow(IniStore::getInfoString("USER_DESKTOP", ""));
}

void PlayPanelHelper::placeDesktopLyricWindow(const std::string& saved) {
    if (m_desktopLyric == nullptr || m_desktopLyric->GetHWND() == nullptr) return;
    HWND window = m_desktopLyric->GetHWND();
    std::vector<int> values;
    bool valid = !saved.empty();
    size_t from = 0;
    // Cuts the text at the commas and stops at the first part that holds no number. A trailing
    // comma leaves an empty last part, which makes the whole text invalid; from can then equal the
    // text's length, which substr still allows.
    while (valid) {
        const size_t comma = saved.find(',', from);
        int value = 0;
        valid = leadingInt(saved.substr(from, comma == std::string::npos ? std::string::npos : comma - from),
                           value);
        values.push_back(value);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    // Two numbers are a corner and keep the window's size. Four are left, top, right and bottom:
    // "100,200,900,320" places it at 100,200 with a size of 800 by 120. A different count, an edge
    // pair in the wrong order, or empty or unreadable text centres the window instead.
    if (valid && values.size() == 2) {
        ::SetWindowPos(window, HWND_TOPMOST, values[0], values[1], 0, 0, SWP_NOSIZE);
    } else if (valid && values.size() == 4 && values[2] > values[0] && values[3] > values[1]) {
        ::SetWindowPos(window, HWND_TOPMOST, values[0], values[1], values[2] - values[0],
                       values[3] - values[1], SWP_NOACTIVATE);
    } else {
        m_desktopLyric->CenterWindow();
    }
}

void PlayPanelHelper::setLyricButtonOpen(bool open) {
    const wchar_t* file = open ? L"lyric_open.png" : L"lyric.png";
    setImages(m_lyricButton, cell(file, 0, 24), cell(file, 24, 48), cell(file, 48, 72));
}

void PlayPanelHelper::toggleMainWindow() {
    MainWindowControl& home = mainWindowControl();
    HWND main = home.GetHWND();
    // The stored flag decides the direction, not the main window's visibility. In both directions
    // the mini player is switched first and its lyric button brought up to date, as the lyric may
    // have been toggled from the other window.
    if (home.isMainWindowHidden()) {
        if (MiniModeWindow* mini = MiniModeWindow::getInstance()) {
            mini->ShowWindow(false, false);
            mini->refreshDesktopLyricButton();
        }
        home.setMainWindowHidden(false);
        // SW_RESTORE would shrink a maximised window to its normal size, so that one is only
        // shown; for the others it also brings back a minimised window.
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
