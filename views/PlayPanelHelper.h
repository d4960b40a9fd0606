// The play bar at the foot of the main window: the current song's picture, title and singers, the
// transport buttons, the progress and volume sliders, favourite, play mode, quality, sound effects,
// play queue, desktop lyric and more operations. It owns no window: its controls stand in the main
// window's "playpanel" container, and the main window forwards clicks and some messages to it. It owns
// one small part per role (PlayBar*.h) and is what the player, the lists, the settings and the session
// tell of their changes; it passes each to the part it concerns. Every call is on the main thread,
// except the named notification and the list changes, which may come from any.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CVNotificationCenterTool.h"
#include "CVNotificationDelegate.h"
#include "CVSettingsCache.h"
#include "ClickHandler.h"
#include "DuiLib.h"
#include "PlayBarContext.h"
#include "PlayBarLink.h"
#include "PlayBarModes.h"
#include "PlayBarPlayerWindows.h"
#include "PlayBarPopups.h"
#include "PlayBarSongInfo.h"
#include "PlayBarTransport.h"
#include "PlayBarVolume.h"
#include "PlaybackCommands.h"
#include "PlayerViews.h"
#include "UserCenterDelegate.h"
#include "audio/AbsAudioPlayerListener.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"

class AudioPlayer;
class CVMusicPlaylistManager;

class PlayPanelHelper : public PlayBar,
                        public AbsAudioPlayerListener,
                        public ClickHandler,
                        public CVMusicPlaylistManagerDelegate,
                        public ItemClickCallback,
                        public CVNotificationDelegate,
                        public UserCenterDelegate,
                        public AbsListSettingListener,
                        public PlayBarLink,
                        public PlaybackListener {
public:
    static constexpr const wchar_t* kDefaultPicture = PlayBarSongInfo::kDefaultPicture;

    // player and manager: null takes the process-wide player and the hub's playlist manager.
    PlayPanelHelper(HWND mainWindow, DuiLib::CControlUI* playPanel, AudioPlayer* player = nullptr,
                    CVMusicPlaylistManager* manager = nullptr);
    ~PlayPanelHelper() override;
    PlayPanelHelper(const PlayPanelHelper&) = delete;
    PlayPanelHelper& operator=(const PlayPanelHelper&) = delete;

    // What the main window calls (PlayBar).
    void onNotify(DuiLib::TNotifyUI& msg) override;
    void toggleFavorite() override { m_songInfo.toggleFavorite(); }
    void toggleMainWindow() override { m_windows.toggleMainWindow(); }
    bool showDesktopLyric(bool report, bool queryOnly) override {
        return m_windows.showDesktopLyric(report, queryOnly);
    }
    void refreshFavoriteState() override { m_songInfo.refreshFavoriteState(); }
    void resetFavoriteButton() override { m_songInfo.resetFavoriteButton(); }
    void toggleFullPlayWindow(bool closeOnly) override { m_windows.toggleFullPlayWindow(closeOnly); }
    // The main window's side of the full-play window's slide.
    void setAnimationOwner(AnimationWindow* owner) override { m_windows.setAnimationOwner(owner); }
    HWND getFullPlayWindowHandle() override;
    void setFullPlayBusy(bool busy) override { m_windows.setFullPlayBusy(busy); }
    bool isFullPlayBusy() const { return m_windows.isFullPlayBusy(); }
    void setFullPlayWindowVisible(bool visible) override { m_windows.setFullPlayWindowVisible(visible); }
    void showPictureOverlay(bool show) override { m_windows.showPictureOverlay(show); }
    void setBackgroundColor(DWORD argb) override { m_songInfo.setBackgroundColor(argb); }
    void markControlByName(const std::wstring& name) override { m_popups.markControlByName(name); }
    void hidePlayListWindowIfCursorOutside() override { m_popups.hidePlayListWindowIfCursorOutside(); }
    void hideMoreWindowIfCursorOutside() override { m_popups.hideMoreWindowIfCursorOutside(); }
    void hideEffectWindowIfCursorOutside() override { m_popups.hideEffectWindowIfCursorOutside(); }
    HWND moreWindow() override { return m_popups.moreWindow(); }
    HWND playListWindow() override { return heldPlayListWindow(); }
    void closeSubWindows() override { m_popups.closeSubWindows(); }

    // Observers.
    void onAudioEvent(int event) override;
    void onMenuItemClick(DuiLib::TNotifyUI& msg) override { m_popups.onMenuItemClick(msg); }
    void onPlaylistChanged(std::vector<CVMusic*> musics, int currentIndex, int flag,
                           const std::wstring& listName) override;
    void onPlaylistSwitched(std::vector<CVMusic*> musics, int currentIndex,
                            const std::wstring& listName) override;
    void onPopItemClick(DuiLib::TNotifyUI& msg) override { m_popups.onPopItemClick(msg); }
    void onNotification(const std::string& name, intptr_t argument) override;
    void onSongFavoriteChanged(int, std::string) override { m_songInfo.refreshFavoriteState(); }
    void onCacheChanged(int32_t eventId, const CVSettingsRecord&) override {
        m_transport.setTooltips(eventId);
    }
    void onPlayModeChanged(PlayMode mode) override { m_modes.onPlayModeChanged(mode); }
    void onVolumeChanged(int volume, bool muted) override { m_volume.onVolumeChanged(volume, muted); }

    // Also called by the full-play window and the desktop lyric window (PlayBarLink).
    void openSongCommentPage() override { m_songInfo.openSongCommentPage(); }
    void openArtistPage() override { m_songInfo.openArtistPage(); }
    void setLyricButtonOpen(bool open) override { m_windows.setLyricButtonOpen(open); }
    CMyPlaySliderUI* positionSlider() override { return m_transport.positionSlider(); }
    // The full-play window is going: the bar holds none from now on, shown, open nor busy.
    void onFullPlayWindowGone() override { m_windows.onFullPlayWindowGone(); }
    // Places the desktop lyric from USER_DESKTOP.
    void placeDesktopLyricWindow() { m_windows.placeDesktopLyricWindow(); }
    FullPlayWindow* fullPlayWindow() const { return m_windows.fullPlayWindow(); }
    bool isFullPlayShown() const { return m_windows.isFullPlayShown(); }
    bool isFullPlayOpen() const { return m_windows.isFullPlayOpen(); }
    DesktopLyricWindow* desktopLyricWindow() const { return m_windows.desktopLyricWindow(); }

    // Steps the tests drive directly.
    void postSongInfoRefresh() { m_songInfo.postRefresh(); }
    void setQualityBadge(const std::string& code) { m_songInfo.setQualityBadge(code); }
    void setFavoriteButton(bool favorite) { m_songInfo.setFavoriteButton(favorite); }

    // State tests and the windows read.
    const std::wstring& listName() const { return m_modes.listName(); }
    const std::string& currentSongId() const { return m_songInfo.currentSongId(); }
    const std::wstring& picturePath() const { return m_songInfo.picturePath(); }
    const std::string& pictureUrl() const { return m_songInfo.pictureUrl(); }
    int lastVolume() const { return m_volume.lastVolume(); }
    bool currentIsLocal() const { return m_songInfo.currentIsLocal(); }
    bool popupClickSwallow() const { return m_popups.popupClickSwallow(); }
    // Tests: the saved volume reaches the player again from the next bar made.
    static void resetFirstPreparedForTests() { PlayBarVolume::resetFirstPreparedForTests(); }

private:
    // The parts, in the order they are made (each may use the ones before it).
    PlayBarContext m_context;
    PlayBarPlayerWindows m_windows;
    PlayBarSongInfo m_songInfo;
    PlayBarTransport m_transport;
    PlayBarVolume m_volume;
    PlayBarModes m_modes;
    PlayBarPopups m_popups;
    std::unique_ptr<CVNotificationCenterTool> m_notificationTool;
};
