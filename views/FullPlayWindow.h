// The full-screen player: covers the main window's client area above the play bar, slides up when it
// opens and down when it closes, and shows the current song's cover, title, singers, album and scrolling
// lyric. While it is open the main window follows it: moves, sizes and the window buttons act on it.
//
// The play bar makes it with `new`, creates its window under the main window, and never deletes it: the
// window deletes itself when it ends, whichever way it ends, and tells the live play bar so.
#pragma once

#include <memory>
#include <string>

#include "AnimationWindow.h"
#include "DuiLib.h"
#include "ImageLoadHandler.h"
#include "SlideAnimation.h"
#include "WindowMessages.h"
#include "audio/PlayerPositionListener.h"
#include "lyric/LyricParser.h"
#include "lyric/LyricSetCallback.h"
#include "playlist/CVMusicPlaylistManagerDelegate.h"

class CVImage;
class LyricList;

class FullPlayWindow : public DuiLib::WindowImplBase,
                       public AnimationWindow,
                       public PlayerPositionListener,
                       public LyricSetCallback,
                       public CVMusicPlaylistManagerDelegate,
                       public ImageLoadHandler {
public:
    static constexpr const wchar_t* kTitle = L"沉浸播放";
    static constexpr const wchar_t* kDefaultCover = L"image\\player\\songPic.png";
    static constexpr const wchar_t* kNoLyricText = L"纯音乐，请欣赏";
    static constexpr UINT kCloseButtonMessage = kMsgCloseFromFullPlay;  // the main window's close rule
    static constexpr UINT kCloseFullPlayMessage = kMsgCloseFullPlay;    // the play bar closes this window
    static constexpr int kSlideSteps = 15;

    FullPlayWindow(AnimationWindow* owner, int maximized);
    ~FullPlayWindow() override;

    // The song's picture at that address; the default picture until it comes, and when there is none
    // (an empty address) or it cannot be had.
    void setCoverUrl(const std::string& url);
    // Slides out and closes.
    void startClose();

    // AnimationWindow
    void onAnimationBegin(int kind) override;
    void onAnimationEnd(int kind) override;
    HWND getWindowHandle() override { return m_hWnd; }
    // PlayerPositionListener
    void onPositionChanged(int64_t position, int duration) override;
    // LyricSetCallback
    void afterSetLyric() override;
    // CVMusicPlaylistManagerDelegate
    void onPlaylistChanged(std::vector<CVMusic*> musics, int currentIndex, int flag,
                           const std::wstring& listName) override;
    // ImageLoadHandler
    void onImageLoaded(const std::wstring& path, int32_t tag) override;
    // A cover that is no picture shows the default one.
    void onImageUnreadable(const std::wstring&, int32_t tag) override { onImageLoaded(std::wstring(), tag); }

    // WindowImplBase
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnLButtonUp(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    virtual LRESULT OnMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    // State, for the play bar and tests.
    bool isAnimating() const { return m_animating; }
    bool isSettled() const { return m_settled; }
    bool isLyricPending() const { return m_lyricPending; }
    bool isListening() const { return m_listening; }
    const std::wstring& coverPath() const { return m_coverPath; }
    const std::string& coverUrl() const { return m_coverUrl; }
    LyricList* lyricList() const { return m_lyricList; }
    SlideAnimation& slide() { return m_slide; }

protected:
    const wchar_t* GetWindowClassName() const override { return L"FullPlayWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\full_play_window.xml"; }

private:
    void updateSongInfo();
    void loadLyric(const std::string& url, int lyricType);
    void updateMaxRestoreButtons(bool maximized, bool keepLayout);
    void lowerSliderTip();
    void refreshThumbTip();
    HWND mainWindow() const;
    void applyCover();
    void leavePlayback();

    AnimationWindow* m_owner;
    int m_maximized;
    SlideAnimation m_slide;
    DuiLib::CControlUI* m_body = nullptr;
    LyricList* m_lyricList = nullptr;
    DuiLib::CLabelUI* m_noLyric = nullptr;
    DuiLib::CControlUI* m_noLyricHorizon = nullptr;
    DuiLib::CControlUI* m_musicName = nullptr;
    DuiLib::CControlUI* m_singer = nullptr;
    DuiLib::CControlUI* m_album = nullptr;
    DuiLib::CControlUI* m_cover = nullptr;
    DuiLib::CControlUI* m_bottom = nullptr;
    std::unique_ptr<CVImage> m_coverImage;
    std::string m_coverUrl;
    std::wstring m_coverPath;
    std::shared_ptr<LyricParser> m_lyricParser;
    bool m_lyricPending = false;
    bool m_animating = false;
    bool m_settled = false;
    bool m_listening = false;
    HWND m_keptHandle = nullptr;  // what getFullPlayWindowHandle answers while this window is open
    // Bumped at every song change: a lyric step posted for an earlier song finds it changed and is
    // dropped, so the previous song's lyric is never shown.
    int m_lyricGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The window of the open full-screen player, or null.
HWND getFullPlayWindowHandle();
