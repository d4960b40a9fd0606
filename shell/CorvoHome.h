// The main window: built from main.xml, the hub that other windows and threads reach by posting its
// custom messages, owner of the toasts and the tray icon, and the one place that quits the program.
// Lower layers reach it only through CorvoHomeDelegate. It is made once at start-up and deleted by
// start-up after the message loop ended.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "AccountDelegate.h"
#include "CVSettingsCache.h"
#include "ClickHandler.h"
#include "CorvoHomeDelegate.h"
#include "DuiLib.h"
#include "PlayerViews.h"

class CVMusic;
class CVToastManager;
class DayChangeWatcher;

// What quitting does besides closing the window; start-up fills it, tests record it.
struct QuitSteps {
    std::function<void()> trackerEnd;      // the three tracker calls
    std::function<void()> updaterCleanup;  // win_sparkle_cleanup
};

// What the taskbar's thumbnail buttons drive: the play queue and the player. Empty members stand for the
// process-wide playlist manager and player; tests record.
struct ThumbBarTargets {
    std::function<CVMusic*()> currentMusic;
    std::function<bool()> isPlaying;
    std::function<void()> play;
    std::function<void()> pause;
    std::function<void()> playPrevious;
    std::function<void()> playNext;
};

class CorvoHome : public DuiLib::WindowImplBase,
                  public CorvoHomeDelegate,
                  public ClickHandler,
                  public AbsListSettingListener,
                  public UserCenterDelegate {
public:
    static constexpr int kRememberedWidth = 944;
    static constexpr int kRememberedHeight = 672;

    // The window object, made on the first call (on the main thread) and registered as the delegate.
    static CorvoHome* instance();
    // Null before instance() and after destroyInstance().
    static CorvoHome* existing();
    // After the window is gone: unregisters and deletes the object; instance() never makes it again.
    static void destroyInstance();
    // Tests: instance() may make a new window object again, and destroying it leaves the loop running.
    static void resetForTests();
    // Start-up's client size, which OnSize keeps current.
    static SIZE clientSize();
    static void setQuitSteps(QuitSteps steps);
    static void setThumbBarTargets(ThumbBarTargets targets);
    // The three tracker calls quitting makes.
    static std::function<void()> defaultTrackerEnd();
    static void setDayChangeHooks(std::function<std::tm()> today, std::function<void()> onNewDay,
                                  std::chrono::milliseconds interval);

    // CorvoHomeDelegate
    HWND GetHWND() override { return m_hWnd; }
    std::wstring getModuleFileName() override;
    std::string getResourcePath() override;
    void playOrPause() override;
    void playNext() override;
    void playPrevious() override;
    void volumeUp() override;
    void volumeDown() override;
    void toggleFavorite() override;
    bool showDesktopLyric(bool queryOnly) override;
    void toggleMainWindow() override;
    void postToast(const std::wstring& text) override;

    void showToast(const std::wstring& text);
    void quit();
    PlayBar* getPlayPanel() { return m_playBar.get(); }
    int getMaximizedState() const { return m_maximized; }
    bool isMainWindowHidden() const { return m_mainWindowHidden; }
    void setMainWindowHidden(bool hidden) { m_mainWindowHidden = hidden; }
    bool isDebugLogEnabled() const { return m_debugLogEnabled; }
    int quitModel() const { return m_quitModel; }
    bool online() const { return m_online; }
    void updateMaxRestoreButtons(bool maximized);
    CVToastManager* toastManager() const { return m_toastManager.get(); }
    void stopDayChangeThread();

    void addTrayIcon();
    void updateTrayTip(const std::wstring& text);
    void removeTrayIcon();
    LRESULT onTrayNotify(LPARAM mouseMessage);
    // The taskbar's thumbnail buttons (previous, play or pause, next); nothing while no taskbar list
    // exists. offerPlay: button 1 offers play ("播放", icon 133), else pause ("暂停", icon 134).
    void addThumbBarButtons(HWND window);
    void updateThumbBarButtons(bool offerPlay);
    void onThumbBarButton(int id);

    // ClickHandler: the tray menu's "tray_exit".
    void onMenuItemClick(DuiLib::TNotifyUI& msg) override;
    // AbsListSettingListener
    void onCacheChanged(int32_t eventId, const CVSettingsRecord& record) override;
    // UserCenterDelegate
    void onUserChanged(int, std::string) override {}
    void onSongFavoriteChanged(int, std::string) override {}
    void onCollectFavoriteChanged(int, std::string) override {}
    void onCreatedCollectsChanged(int, std::string) override {}
    void onAlbumFavoriteChanged(int, std::string) override {}
    void onUserIdChanged(int, std::string) override {}

    // WindowImplBase
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSysCommand(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnSetFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnLButtonDown(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnMouseMove(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    UINT GetClassStyle() const override { return 0; }

protected:
    const wchar_t* GetWindowClassName() const override { return L"CorvoHome"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\main.xml"; }

private:
    CorvoHome() = default;
    ~CorvoHome() override;
    void closeRule();
    bool handleCustom(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void hidePopupsOnOutsideClick();
    static void freePayload(UINT message, WPARAM wParam, LPARAM lParam);

    DuiLib::CWndShadow* m_shadow = nullptr;
    bool m_online = false;
    int m_rememberedWidth = kRememberedWidth;
    int m_rememberedHeight = kRememberedHeight;
    bool m_debugLogEnabled = false;
    int m_maximized = 0;
    std::shared_ptr<CVToastManager> m_toastManager;
    DuiLib::CControlUI* m_mainBody = nullptr;
    DuiLib::CControlUI* m_menuList = nullptr;
    DuiLib::CControlUI* m_playPanel = nullptr;
    bool m_mainWindowHidden = false;
    std::unique_ptr<PlayBar> m_playBar;
    int m_quitModel = 0;
    UINT m_taskbarCreatedMessage = 0;
    HICON m_bigIcon = nullptr;
    std::unique_ptr<DayChangeWatcher> m_dayChange;
    bool m_quitting = false;
};
