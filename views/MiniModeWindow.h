// The mini player: the small always-on-top window that stands in for the main window in mini mode. It
// shows the current song's cover, title and singers, and the playback controls while the pointer is over
// it; everything but its buttons drags it, and its place survives restarts. Made on first use and then
// only shown and hidden; a window ended from outside (the window manager's close, its X window gone)
// deletes the object, and the next show makes a new one.
#pragma once

#include <memory>
#include <string>

#include "CVSettingsCache.h"
#include "DuiLib.h"
#include "ImageLoadHandler.h"
#include "UserCenterDelegate.h"
#include "audio/AbsAudioPlayerListener.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"

class CVImage;

class MiniModeWindow : public DuiLib::WindowImplBase,
                       public CVMusicPlaylistManagerDelegate,
                       public ImageLoadHandler,
                       public UserCenterDelegate,
                       public AbsAudioPlayerListener,
                       public AbsListSettingListener {
public:
    static constexpr UINT_PTR kHoverTimer = 2038;
    static constexpr DWORD kStyle = 0x96C80000;
    static constexpr DWORD kExStyle = 648;
    static constexpr const wchar_t* kProductName = L"鸣鹊音乐";
    static constexpr const wchar_t* kDefaultCover = L"image\\player\\songPic.png";
    static constexpr const wchar_t* kNothingToPlay = L"没有可以播放的歌曲";
    static constexpr const char* kPage = "Page_Cvplayer";

    // The mini player, made, placed and registered on the first call after none lives.
    static MiniModeWindow* getInstance();
    // The mini player while its window lives, without making it.
    static MiniModeWindow* existing();
    // Tests: destroys the window and forgets the object.
    static void resetForTests();

    void refreshDesktopLyricButton();
    void refreshSongInfo();
    void refreshFavoriteButton();
    void showPlayControls();
    void showSongInfo();
    virtual void savePosition();

    // CVMusicPlaylistManagerDelegate
    void onPlaylistChanged(std::vector<CVMusic*> musics, int currentIndex, int flag,
                           const std::wstring& listName) override;
    // ImageLoadHandler
    void onImageLoaded(const std::wstring& path, int32_t tag) override;
    // A cover that is no picture shows the default one.
    void onImageUnreadable(const std::wstring&, int32_t tag) override { onImageLoaded(std::wstring(), tag); }
    // UserCenterDelegate
    void onSongFavoriteChanged(int change, std::string songId) override;
    // AbsAudioPlayerListener
    void onAudioEvent(int code) override;
    // AbsListSettingListener
    void onCacheChanged(int32_t eventId, const CVSettingsRecord& record) override;

    // WindowImplBase
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    // State, for tests.
    int quitModel() const { return m_quitModel; }
    const std::wstring& coverPath() const { return m_coverPath; }
    const std::string& lastCoverUrl() const { return m_lastCoverUrl; }
    DuiLib::CButtonUI* favoriteButton() const { return m_fav; }

protected:
    const wchar_t* GetWindowClassName() const override { return L"MiniModeWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\mini_mode_window.xml"; }

private:
    MiniModeWindow() = default;
    ~MiniModeWindow() override;

    void placeFromSettings();
    void applyCover();
    void setFavoriteButton(bool favorite);
    void setLyricButton(bool shown);
    void syncPlayButtons();
    void closeMiniMode();
    void backToMainWindow();
    void playOrToast();
    void hoverCheck();
    bool pointInWindow(POINT screenPoint) const;

    DuiLib::CButtonUI* m_fav = nullptr;
    DuiLib::CButtonUI* m_close = nullptr;
    DuiLib::CButtonUI* m_exit = nullptr;
    DuiLib::CButtonUI* m_previous = nullptr;
    DuiLib::CButtonUI* m_play = nullptr;
    DuiLib::CButtonUI* m_next = nullptr;
    DuiLib::CButtonUI* m_pause = nullptr;
    DuiLib::CButtonUI* m_deskLyric = nullptr;
    DuiLib::CControlUI* m_songLabel = nullptr;
    DuiLib::CControlUI* m_artistLabel = nullptr;
    DuiLib::CControlUI* m_cover = nullptr;
    DuiLib::CControlUI* m_global = nullptr;
    DuiLib::CControlUI* m_songInfo = nullptr;
    DuiLib::CControlUI* m_playControls = nullptr;
    int m_savedLeft = 0;
    int m_savedTop = 0;
    DuiLib::CWndShadow* m_shadow = nullptr;
    std::unique_ptr<CVImage> m_imageLoader;
    std::wstring m_coverPath;
    int m_quitModel = 0;
    std::string m_lastCoverUrl;
    bool m_listening = false;
    bool m_placed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A stored mini-player position "left,top": exactly two decimal integers within the int range; false
// for anything else.
bool parseMiniModePosition(const std::string& text, int& left, int& top);
