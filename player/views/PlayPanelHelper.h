// The play bar at the foot of the main window: the current song's picture, title and singers, the
// transport buttons, the progress and volume sliders, favourite, play mode, quality, sound effects,
// play queue, desktop lyric and more operations. It owns no window: its controls stand in the main
// window's "playpanel" container, and the main window forwards clicks and some messages to it. Its
// transport, volume and mode controls give the player's commands, and it shows the mode and volume those
// commands set, whoever gave them. Every call is on the main thread, except the named notification, which may
// come from any.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CVNotificationCenterTool.h"
#include "CVNotificationDelegate.h"
#include "CVSettingsCache.h"
#include "ClickHandler.h"
#include "DuiLib.h"
#include "ImageLoadHandler.h"
#include "PlayBarLink.h"
#include "PlaybackCommands.h"
#include "PlayerViews.h"
#include "PopItem.h"
#include "UserCenterDelegate.h"
#include "audio/AbsAudioPlayerListener.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"

class AbstractPopListWindow;
class AudioPlayer;
class CMyPlaySliderUI;
class CVImage;
class CVMusic;
class CVMusicPlaylistManager;
class FullPlayWindow;
class DesktopLyricWindow;
class PlayListWindow;
class PlayEffectWindow;
class PlayPanelHelper;

// A text carried to the main thread for its play bar: allocated with new, posted with its function,
// and freed by that function, which hands a copy of the text to the owner while the owner lives.
struct PostedTextArg {
    PlayPanelHelper* owner = nullptr;
    std::wstring text;
    std::weak_ptr<int> alive;  // the owner's lifeline: expired once the owner is gone
};

// What the bar needs of the play-queue and sound-effect windows, which live in their own files and
// install these operations at start-up. Until then their buttons open nothing.
struct PlayBarWindowOps {
    // A new play-queue window beside the main window, shown and active, its first-refresh timer started.
    std::function<std::shared_ptr<PlayListWindow>(HWND mainWindow)> createPlayList;
    // Shows the hidden window again beside the main window on the current page, active, timer started.
    std::function<void(PlayListWindow&, HWND mainWindow)> reshowPlayList;
    std::function<HWND(PlayListWindow&)> playListHandle;
    std::function<void(PlayListWindow&)> closePlayListSubWindows;
    // A new effect window centred above the button, shown.
    std::function<std::shared_ptr<PlayEffectWindow>(DuiLib::CControlUI* button, HWND mainWindow)> popupEffect;
    std::function<void(PlayEffectWindow&, DuiLib::CControlUI* button, HWND mainWindow)> placeEffectAbove;
    std::function<HWND(PlayEffectWindow&)> effectHandle;
};
void setPlayBarWindowOps(PlayBarWindowOps ops);
const PlayBarWindowOps& playBarWindowOps();

// The process-wide holders of the bar's pop windows (main thread). The play-queue window is also read
// by its own code and by the main window; the more-operations list is the shell's (playBarMoreWindow).
std::shared_ptr<PlayListWindow>& playListWindowHolder();
std::shared_ptr<PlayEffectWindow>& playEffectWindowHolder();
// The window of a held play-queue or effect window; null when the holder is empty or the window is gone.
HWND heldPlayListWindow();
HWND heldEffectWindow();
// Empties both holders; each window is destroyed before its object goes.
void releasePlayBarWindows();
// The quality list the bar opened last; null once its window is gone.
AbstractPopListWindow* heldQualityList();
// The play-mode menu's four entries, in order.
const std::vector<PopItem>& playModeMenuEntries();

class PlayPanelHelper : public PlayBar,
                        public AbsAudioPlayerListener,
                        public ImageLoadHandler,
                        public ClickHandler,
                        public CVMusicPlaylistManagerDelegate,
                        public ItemClickCallback,
                        public CVNotificationDelegate,
                        public UserCenterDelegate,
                        public AbsListSettingListener,
                        public PlayBarLink,
                        public PlaybackListener {
public:
    static constexpr const wchar_t* kDefaultTitle = L"鸣鹊音乐";
    static constexpr const wchar_t* kDefaultSingers = L"鸣小鹊";
    static constexpr const wchar_t* kDefaultPicture = L"image\\player\\songPic.png";
    static constexpr const wchar_t* kNothingToPlay = L"没有可以播放的歌曲";
    static constexpr const wchar_t* kNoQualityForLocal = L"本地歌曲不支持音质切换";
    static constexpr const wchar_t* kNoMoreForLocal = L"本地歌曲暂不支持更多功能";
    static constexpr int kMaxTitleWidth = 185;

    // player and manager: null takes the process-wide player and the hub's playlist manager.
    PlayPanelHelper(HWND mainWindow, DuiLib::CControlUI* playPanel, AudioPlayer* player = nullptr,
                    CVMusicPlaylistManager* manager = nullptr);
    ~PlayPanelHelper() override;
    PlayPanelHelper(const PlayPanelHelper&) = delete;
    PlayPanelHelper& operator=(const PlayPanelHelper&) = delete;

    // What the main window calls (PlayBar).
    void onNotify(DuiLib::TNotifyUI& msg) override;
    void toggleFavorite() override;
    void toggleMainWindow() override;
    bool showDesktopLyric(bool report, bool queryOnly) override;
    void refreshFavoriteState() override;
    void resetFavoriteButton() override;
    void toggleFullPlayWindow(bool closeOnly) override;
    // The main window's side of the full-play window's slide.
    void setAnimationOwner(AnimationWindow* owner) override { m_animationOwner = owner; }
    HWND getFullPlayWindowHandle() override;
    void setFullPlayBusy(bool busy) override { m_fullPlayBusy = busy; }
    bool isFullPlayBusy() const { return m_fullPlayBusy; }
    void setFullPlayWindowVisible(bool visible) override;
    void showPictureOverlay(bool show) override;
    void setBackgroundColor(DWORD argb) override;
    void markControlByName(const std::wstring& name) override;
    void hidePlayListWindowIfCursorOutside() override;
    void hideMoreWindowIfCursorOutside() override;
    void hideEffectWindowIfCursorOutside() override;
    HWND moreWindow() override;
    HWND playListWindow() override;
    void closeSubWindows() override;

    // Observers.
    void onAudioEvent(int event) override;
    void onImageLoaded(const std::wstring& path, int32_t tag) override;
    void onMenuItemClick(DuiLib::TNotifyUI& msg) override;
    void onPlaylistChanged(std::vector<CVMusic*> musics, int currentIndex, int flag,
                           const std::wstring& listName) override;
    void onPlaylistSwitched(std::vector<CVMusic*> musics, int currentIndex,
                            const std::wstring& listName) override;
    void onPopItemClick(DuiLib::TNotifyUI& msg) override;
    void onNotification(const std::string& name, intptr_t argument) override;
    void onSongFavoriteChanged(int change, std::string songId) override;
    void onCacheChanged(int32_t eventId, const CVSettingsRecord& record) override;
    void onPlayModeChanged(PlayMode mode) override;
    void onVolumeChanged(int volume, bool muted) override;

    // Also called by the full-play window and the desktop lyric window (PlayBarLink).
    void openSongCommentPage() override;
    void openArtistPage() override;
    void setLyricButtonOpen(bool open) override;
    CMyPlaySliderUI* positionSlider() override { return m_progress; }
    // The full-play window is going: the bar holds none from now on, shown, open nor busy.
    void onFullPlayWindowGone() override;
    // Places the desktop lyric from USER_DESKTOP.
    void placeDesktopLyricWindow();
    void placeDesktopLyricWindow(const std::string& saved);
    FullPlayWindow* fullPlayWindow() const { return m_fullPlayWindow; }
    bool isFullPlayShown() const { return m_fullPlayShown; }
    bool isFullPlayOpen() const { return m_fullPlayOpen; }
    DesktopLyricWindow* desktopLyricWindow() const { return m_desktopLyric; }

    // Internal steps, public for the windows that share them.
    void handleAudioEvent(int event);
    void applyPlaylistChange(const std::wstring& name);
    void applyPlaylistSwitch(const std::wstring& name);
    void refreshPlayState();
    void postSongInfoRefresh();
    void refreshSongInfo();
    void refreshModeButtons();
    void savePlayMode(PlayMode mode);
    void refreshQualityBadge();
    void setQualityBadge(const std::string& code);
    void setFavoriteButton(bool favorite);
    void setSongPicture(const std::string& url);
    void fitTitleWidth();
    void resetSongInfo();
    void showPauseButton();
    void setVoiceState(bool on, int volume);
    void favoriteCurrentSong();
    void downloadCurrentSong();
    void addCurrentSongToCollect(const std::string& collectId);
    static PlayMode nextPlayMode(PlayMode mode, const std::wstring& listName);
    static std::string playModeName(PlayMode mode);
    // v = p * 65535 / 100, and back to the nearest percentage.
    static int percentToVolume(int percent);
    static int volumeToPercent(int volume);
    HWND getMainWindowHandle() const { return m_mainWindow; }

    // State tests and the windows read.
    const std::wstring& listName() const { return m_listName; }
    const std::string& currentSongId() const { return m_currentSongId; }
    const std::wstring& picturePath() const { return m_picturePath; }
    const std::string& pictureUrl() const { return m_pictureUrl; }
    int lastVolume() const { return m_lastVolume; }
    bool currentIsLocal() const { return m_currentIsLocal; }
    bool popupClickSwallow() const { return m_popupClickSwallow; }
    // Tests: the saved volume reaches the player again from the next bar made.
    static void resetFirstPreparedForTests();

private:
    // Once per process: the saved volume (0 while muted) to the player, by the first bar made or, failing
    // that, at the first prepared event.
    void applySavedVolumeOnce();
    // Forwards a pop menu's notifications to onMenuItemClick.
    class MenuTarget : public DuiLib::INotifyUI {
    public:
        explicit MenuTarget(PlayPanelHelper& owner) : m_owner(owner) {}
        void Notify(DuiLib::TNotifyUI& msg) override;

    private:
        PlayPanelHelper& m_owner;
    };

    DuiLib::CControlUI* find(const wchar_t* name) const;
    CVMusicPlaylistManager* manager() const;
    CVMusic* currentMusic() const;
    bool musicListEmpty() const;
    POINT anchorOf(DuiLib::CControlUI* control) const;
    bool cursorOutside(DuiLib::CControlUI* control) const;
    void report(const std::string& page, const std::string& control,
                std::map<std::string, std::string> props);
    void postText(void (*apply)(PostedTextArg*), const std::wstring& text);
    bool onVolumeSliderNotify(void* param);
    void applyStartPlayMode(const std::wstring& currentList);
    void stepPlayMode(PlayMode from);
    void playClicked();
    // Keeps the current song as the one a song-change report names as left.
    void rememberSongBefore();
    void previousClicked();
    void nextClicked();
    void muteClicked();
    void unmuteClicked();
    // Shows the volume buttons and the slider for the volume; the settings are not touched.
    void showVoiceState(bool on, int volume);
    void showQualityList(DuiLib::CControlUI* button);
    void showMoreList(DuiLib::CControlUI* button);
    void toggleEffectWindow(DuiLib::CControlUI* button);
    void togglePlayListWindow();
    void showPopMenu(const wchar_t* anchorName, DuiLib::TNotifyUI& msg, const std::vector<PopItem>& entries);
    void setTooltips(int32_t eventId);
    void setVolumeSlider(int percent);

    HWND m_mainWindow = nullptr;
    DuiLib::CControlUI* m_playPanel = nullptr;
    AudioPlayer* m_player = nullptr;
    CVMusicPlaylistManager* m_manager = nullptr;  // null: the hub's, asked at each use

    DuiLib::CControlUI* m_playButton = nullptr;
    DuiLib::CControlUI* m_pauseButton = nullptr;
    DuiLib::CControlUI* m_picture = nullptr;
    DuiLib::CControlUI* m_pictureShadow = nullptr;
    DuiLib::CControlUI* m_title = nullptr;
    DuiLib::CControlUI* m_singers = nullptr;
    DuiLib::CControlUI* m_quality = nullptr;
    CMyPlaySliderUI* m_progress = nullptr;
    DuiLib::CControlUI* m_voice = nullptr;
    DuiLib::CControlUI* m_noVoice = nullptr;
    DuiLib::CControlUI* m_voicePanel = nullptr;
    DuiLib::CControlUI* m_noVoicePanel = nullptr;
    DuiLib::CSliderUI* m_volumeSlider = nullptr;
    DuiLib::CControlUI* m_body = nullptr;
    DuiLib::CControlUI* m_titleLayout = nullptr;
    DuiLib::CControlUI* m_favorite = nullptr;
    DuiLib::CControlUI* m_playListButton = nullptr;
    DuiLib::CControlUI* m_lyricButton = nullptr;
    DuiLib::CControlUI* m_wanderDislike = nullptr;
    DuiLib::CControlUI* m_wanderCancel = nullptr;
    DuiLib::CControlUI* m_modeCycle = nullptr;
    DuiLib::CControlUI* m_modeSingle = nullptr;
    DuiLib::CControlUI* m_modeRandom = nullptr;
    DuiLib::CControlUI* m_effectsButton = nullptr;
    DuiLib::CControlUI* m_moreButton = nullptr;
    DuiLib::CControlUI* m_barLine = nullptr;

    FullPlayWindow* m_fullPlayWindow = nullptr;
    bool m_fullPlayShown = false;
    bool m_fullPlayBusy = false;
    bool m_fullPlayOpen = false;
    DesktopLyricWindow* m_desktopLyric = nullptr;
    AnimationWindow* m_animationOwner = nullptr;

    int m_lastVolume = -1;
    bool m_previousPressed = false;
    bool m_nextPressed = false;
    bool m_songBeforeKnown = false;
    std::string m_songBeforeId;
    std::string m_songBeforeName;
    bool m_currentIsLocal = false;
    std::unique_ptr<CVImage> m_imageLoader;
    std::string m_pictureUrl;
    std::wstring m_picturePath = kDefaultPicture;
    bool m_popupClickSwallow = false;
    std::string m_currentSongId;
    std::wstring m_listName;
    std::unique_ptr<CVNotificationCenterTool> m_notificationTool;
    MenuTarget m_menuTarget{*this};
    bool m_positionListening = false;

    // Work posted to the main thread holds a weak reference and does nothing once the bar is gone.
    std::shared_ptr<int> m_lifeline = std::make_shared<int>(0);
};
