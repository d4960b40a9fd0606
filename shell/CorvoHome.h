// The main window: built from main.xml, the hub that other windows and threads reach by posting its
// custom messages, owner of the toasts and the tray icon, and the one place that quits the program.
// Lower layers reach it only through the small interfaces it implements (hot-key actions, program paths,
// main-window control, toasts, page navigation), registered while it exists. It is made once at start-up and
// deleted by start-up after the message loop ended.
#pragma once

#include <rapidjson/fwd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "AbstractPopListWindow.h"
#include "AnimationWindow.h"
#include "CVSettingsCache.h"
#include "ClickHandler.h"
#include "CorvoHomeDelegate.h"
#include "DuiLib.h"
#include "HeldWindow.h"
#include "MainWindowControl.h"
#include "PageNavigator.h"
#include "PlayerViews.h"
#include "ProgramPaths.h"
#include "ToastPresenter.h"
#include "UserSession.h"
#include "download/CVMusicDownloadDelegate.h"
#include "views/CVNavigationController.h"

class CVMusic;
class CVToastManager;
class CVViewController;
class DayChangeWatcher;
class MenuListItemAdapter;
class MenuListItemLCE;
class MenuListSelection;
class TitlePanelHelper;
class MiniTrayMenuHandler;
class SliderWindow;
class SideMenuContextMenus;

// What quitting does besides closing the window; start-up fills it, tests record it.
struct QuitSteps {
    std::function<void()> trackerEnd;      // the three tracker calls
    std::function<void()> updaterCleanup;  // win_sparkle_cleanup
};

// What the taskbar's thumbnail buttons read of the play queue and the player (their commands go to the
// player's commands). Empty members stand for the process-wide playlist manager and player.
struct ThumbBarTargets {
    std::function<CVMusic*()> currentMusic;
    std::function<bool()> isPlaying;
};

class CorvoHome : public DuiLib::WindowImplBase,
                  public CorvoHomeDelegate,
                  public ProgramPaths,
                  public MainWindowControl,
                  public ToastPresenter,
                  public PageNavigator,
                  public AnimationWindow,
                  public ClickHandler,
                  public AbsListSettingListener,
                  public CVNavigationControllerDelegate,
                  public UserCenterDelegate,
                  public CVMusicDownloadDelegate {
public:
    // Makes the page of a name ("setting": the settings page, which may be none); tests record pages.
    using PageFactory = std::function<CVViewController*(const std::wstring& name)>;
    static void setPageFactory(PageFactory factory);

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

    // MainWindowControl (its other operations below)
    HWND GetHWND() override { return m_hWnd; }
    // ProgramPaths
    std::wstring getModuleFileName() override;
    std::string getResourcePath() override;
    // CorvoHomeDelegate
    void toggleFavorite() override;
    bool showDesktopLyric(bool queryOnly) override;
    void toggleMainWindow() override;
    // ToastPresenter
    void postToast(const std::wstring& text) override;
    void showToast(const std::wstring& text) override;
    void quit() override;
    PlayBar* getPlayPanel() { return m_playBar.get(); }
    int getMaximizedState() override { return m_maximized; }
    bool isMainWindowHidden() override { return m_mainWindowHidden; }
    void setMainWindowHidden(bool hidden) override { m_mainWindowHidden = hidden; }
    bool isDebugLogEnabled() const { return m_debugLogEnabled; }
    int quitModel() const { return m_quitModel; }
    bool online() const { return m_online; }
    void updateMaxRestoreButtons(bool maximized) override;
    CVToastManager* toastManager() const { return m_toastManager.get(); }
    void stopDayChangeThread();

    void addTrayIcon();
    void updateTrayTip(const std::wstring& text) override;
    void removeTrayIcon();
    LRESULT onTrayNotify(LPARAM mouseMessage);
    // The tray's right-click menu while it exists (null otherwise).
    HWND trayMenuWindow() const;

    // A side-menu row was right-clicked ("rightclick"): its collect menu opens at the pointer.
    void onSideMenuRightClick(const std::string& id, int type);
    SideMenuContextMenus* sideMenuMenus() const { return m_sideMenuMenus.get(); }
    // The taskbar's thumbnail buttons (previous, play or pause, next); nothing while no taskbar list
    // exists. offerPlay: button 1 offers play ("播放", icon 133), else pause ("暂停", icon 134).
    void addThumbBarButtons(HWND window);
    void updateThumbBarButtons(bool offerPlay) override;
    void onThumbBarButton(int id);

    // ClickHandler: the tray menu's "tray_exit".
    void onMenuItemClick(DuiLib::TNotifyUI& msg) override;
    // AbsListSettingListener
    void onCacheChanged(int32_t eventId, const CVSettingsRecord& record) override;
    // UserCenterDelegate
    void onUserChanged(int, std::string) override {}
    void onSongFavoriteChanged(int, std::string) override {}
    void onCollectFavoriteChanged(int change, std::string id) override;
    void onCreatedCollectsChanged(int change, std::string id) override;
    void onAlbumFavoriteChanged(int, std::string) override {}
    void onUserIdChanged(int, std::string) override;

    // AnimationWindow
    void onAnimationEnd(int kind) override;
    HWND getWindowHandle() override { return m_hWnd; }
    // CVNavigationControllerDelegate
    void onNavigationChanged(CVViewController* page, std::string action) override;
    // CVMusicDownloadDelegate
    void onDownloadingListChanged() override;

    // Pages.
    void initViewController();
    void openWebPage(const std::wstring& name, const std::string& url, const std::string& localUrl);
    // PageNavigator: the same, asked for from below with the page's name in UTF-8.
    void openWebPage(const std::string& name, const std::string& url, const std::string& localUrl) override;
    void openAlbumPage(const std::string& albumId);
    void openArtistPage(const std::string& artistId);
    void openListEditPage(const std::string& collectId);
    void openSearchPage(const std::wstring& keyword);
    void openCommonJump(const std::string& url) override;
    void goBack() override;
    void goForward();
    void refreshCurrentPage(bool report) override;
    // Any ordinary address a page goes to; true when the side menu has a row for it.
    bool onPageUrlChanged(const std::string& url) override;
    CVViewController* getSettingViewController();
    void onSearchTextChanged();
    void onMenuRowClick(MenuListItemLCE* row);
    MenuListItemLCE* findLocalMusicRow();
    // Online: asks for the hot search words; offline: the default search hint.
    void checkConnection();
    // The side-menu row whose right-click menu may open; the pop lists show the menu itself.
    void onMenuRowRightClick(DuiLib::TNotifyUI& msg);
    const std::string& rightClickedRowId() const { return m_rightClickedRowId; }
    int rightClickedRowType() const { return m_rightClickedRowType; }

    TitlePanelHelper* titlePanel() const { return m_titlePanelHelper.get(); }
    MenuListItemAdapter* menuAdapter() const { return m_menuAdapter.get(); }
    MenuListSelection* menuSelection() const { return m_menuSelection.get(); }
    CVNavigationController* navigationController() const { return m_navigationController.get(); }
    CVViewController* page(const std::wstring& name) const;
    HWND sliderTipWindow() const;

    // WindowImplBase
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    // A song-list section's arrow (created or favourite lists): shows or hides the section's rows and
    // keeps the choice.
    void setCollectSection(DuiLib::TNotifyUI& msg, bool created, bool expand);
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
    // The play bar's position slider, made here so that it exists before the play bar.
    DuiLib::CControlUI* findPlaySlider();

protected:
    const wchar_t* GetWindowClassName() const override { return L"CorvoHome"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return L"xml\\main.xml"; }

private:
    // The size of the work area of the screen the window is on.
    SIZE workAreaSize() const;
    CorvoHome() = default;
    ~CorvoHome() override;
    void closeRule();
    bool handleCustom(UINT uMsg, LPARAM lParam);
    void hidePopupsOnOutsideClick() override;
    void initPanels();
    void createSliderTip();
    void layoutPanels(const RECT& client);
    void finishPanels();
    bool handleSuggestionTimer(UINT_PTR id);
    RECT pageRect(const RECT& client) const;
    void syncMenuWith(CVViewController* page);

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

    // Title bar, side menu and pages.
    bool m_createdCollectsExpanded = true;
    bool m_favoriteCollectsExpanded = true;
    DuiLib::CControlUI* m_titlePanel = nullptr;
    std::unique_ptr<TitlePanelHelper> m_titlePanelHelper;
    HeldWindow<SliderWindow> m_sliderTip;
    std::string m_rightClickedRowId;
    int m_rightClickedRowType = -1;
    std::unique_ptr<MenuListItemAdapter> m_menuAdapter;
    std::unique_ptr<MenuListSelection> m_menuSelection;
    std::unique_ptr<CVNavigationController> m_navigationController;
    std::map<std::wstring, std::unique_ptr<CVViewController>> m_pageMap;
    // Pending suggestion checks: timer id -> the text of the edit that started it.
    std::map<UINT_PTR, std::wstring> m_suggestionChecks;
    UINT_PTR m_nextSuggestionTimer = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<MiniTrayMenuHandler> m_trayMenuHandler;
    HeldWindow<AbstractPopListWindow> m_trayMenu;
    std::unique_ptr<SideMenuContextMenus> m_sideMenuMenus;
};
