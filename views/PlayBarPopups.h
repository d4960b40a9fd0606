// The play bar's pop-ups: the quality list, the more-operations list (with its rows' actions), the
// sound-effect and play-queue windows, the play-mode menu, and hiding each when the pointer has left its
// button. The play-queue and effect windows are made by their own code, which installs their operations
// here at start-up; until then their buttons open nothing. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AbstractPopListWindow.h"
#include "ClickHandler.h"
#include "DuiLib.h"
#include "HeldWindow.h"
#include "PlayEffectWindow.h"
#include "PlayListWindow.h"
#include "PopItem.h"

class PlayBarContext;
class PlayBarSongInfo;

// What the bar needs of the play-queue and sound-effect windows.
struct PlayBarWindowOps {
    // A new play-queue window beside the main window, shown and active, its first-refresh timer started.
    std::function<std::shared_ptr<PlayListWindow>(HWND mainWindow)> createPlayList;
    // Shows the hidden window again beside the main window on the current page, active, timer started.
    std::function<void(PlayListWindow&, HWND mainWindow)> reshowPlayList;
    std::function<void(PlayListWindow&)> closePlayListSubWindows;
    // A new effect window centred above the button, shown.
    std::function<std::shared_ptr<PlayEffectWindow>(DuiLib::CControlUI* button, HWND mainWindow)> popupEffect;
    std::function<void(PlayEffectWindow&, DuiLib::CControlUI* button, HWND mainWindow)> placeEffectAbove;
};
void setPlayBarWindowOps(PlayBarWindowOps ops);
const PlayBarWindowOps& playBarWindowOps();

// The process-wide holders of the bar's pop windows (main thread). The play-queue window is also read
// by its own code and by the main window; the more-operations list is the shell's (playBarMoreWindow).
// A held window closed from outside (Escape, the window manager) leaves its holder empty, so the next
// click makes a new one.
HeldWindow<PlayListWindow>& playListWindowHolder();
HeldWindow<PlayEffectWindow>& playEffectWindowHolder();
// The window of a held play-queue or effect window; null when the holder is empty or the window is gone.
HWND heldPlayListWindow();
HWND heldEffectWindow();
// Empties both holders; each window is destroyed before its object goes.
void releasePlayBarWindows();
// The quality list the bar opened last; null once its window is gone.
AbstractPopListWindow* heldQualityList();

class PlayBarPopups : public ItemClickCallback, public ClickHandler {
public:
    static constexpr const wchar_t* kNoQualityForLocal = L"本地歌曲不支持音质切换";
    static constexpr const wchar_t* kNoMoreForLocal = L"本地歌曲暂不支持更多功能";

    PlayBarPopups(PlayBarContext& context, PlayBarSongInfo& songInfo);
    // Releases the held windows and destroys the more-operations list.
    void releaseWindows();
    void closeMoreList();

    void showQualityList(DuiLib::CControlUI* button);
    void showMoreList(DuiLib::CControlUI* button);
    void toggleEffectWindow(DuiLib::CControlUI* button);
    void togglePlayListWindow();
    void showPopMenu(const wchar_t* anchorName, DuiLib::TNotifyUI& msg, const std::vector<PopItem>& entries);

    // A row of the more-operations list (ItemClickCallback) or of a pop menu (ClickHandler).
    void onPopItemClick(DuiLib::TNotifyUI& msg) override;
    void onMenuItemClick(DuiLib::TNotifyUI& msg) override;

    void hidePlayListWindowIfCursorOutside();
    void hideMoreWindowIfCursorOutside();
    void hideEffectWindowIfCursorOutside();
    // A press on the named control: when it anchors an open menu, that press closes the menu and the
    // click that follows opens nothing.
    void markControlByName(const std::wstring& name);
    bool popupClickSwallow() const { return m_popupClickSwallow; }
    HWND moreWindow() const;
    void closeSubWindows();

private:
    // Forwards a pop menu's notifications to onMenuItemClick.
    class MenuTarget : public DuiLib::INotifyUI {
    public:
        explicit MenuTarget(PlayBarPopups& owner) : m_owner(owner) {}
        void Notify(DuiLib::TNotifyUI& msg) override;

    private:
        PlayBarPopups& m_owner;
    };

    void downloadCurrentSong();
    void addCurrentSongToCollect(const std::string& collectId);

    PlayBarContext& m_context;
    PlayBarSongInfo& m_songInfo;
    DuiLib::CControlUI* m_playListButton = nullptr;
    DuiLib::CControlUI* m_effectsButton = nullptr;
    DuiLib::CControlUI* m_moreButton = nullptr;
    bool m_popupClickSwallow = false;
    MenuTarget m_menuTarget{*this};
};
