// The right-click menus of the side menu's collect rows: the row last right-clicked (its id and type),
// one drop-down per row type (created collects "播放", "编辑歌单", "删除"; favourited collects "播放",
// "取消收藏"), made on first use and then hidden and shown again (made anew once its window ended:
// Escape in it, the window manager), and the choice that comes back from the menu on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "CommonPopWindow.h"
#include "HeldWindow.h"
#include "WinBase.h"

class SideMenuContextMenus {
public:
    static constexpr int kCreatedCollect = 4;
    static constexpr int kFavoriteCollect = 6;

    // What a choice does with the collect id; by default the user's collect actions and the list-edit
    // page. Tests record.
    struct Actions {
        std::function<void(const std::string& id)> play;
        std::function<void(const std::string& id)> edit;
        std::function<void(const std::string& id)> remove;
        std::function<void(const std::string& id)> unFavorite;
    };
    static Actions defaultActions();

    explicit SideMenuContextMenus(HWND mainWindow) : m_mainWindow(mainWindow), m_actions(defaultActions()) {}
    ~SideMenuContextMenus();
    void setActions(Actions actions) { m_actions = std::move(actions); }

    // A row of the side menu was right-clicked: remembers it and, for the two collect types, opens its
    // menu at the pointer (a second click on a shown menu hides it).
    void onRightClick(const std::string& id, int type);
    // The entry text a menu sent back.
    void onChoice(const std::wstring& text);

    const std::string& rightClickId() const { return m_rightClickId; }
    int rightClickType() const { return m_rightClickType; }
    // The menus while their windows live.
    CommonPopWindow* createdCollectMenu() const { return m_createdCollectMenu.get(); }
    CommonPopWindow* favoriteCollectMenu() const { return m_favoriteCollectMenu.get(); }

private:
    HWND m_mainWindow;
    Actions m_actions;
    std::string m_rightClickId;
    int m_rightClickType = -1;
    HeldWindow<CommonPopWindow> m_createdCollectMenu;
    HeldWindow<CommonPopWindow> m_favoriteCollectMenu;
};
