// The side menu's right-click menus for collect rows and the choice sent back to the main window.
#include "SideMenuContextMenus.h"

#include <vector>

#include "CommonPopWindow.h"
#include "PageNavigator.h"
#include "UrlManager.h"
#include "UserActionHelper.h"

namespace {

// Opens a menu for the right-clicked collect row and turns the entry text that comes back into an
// action on that row. onRightClick remembers the row before it shows anything, and onChoice reads
// what was remembered, so a choice applies to the row clicked last. The labels below serve both as
// the entries shown and as the keys onChoice compares, so each must stay the same in both places.
constexpr int kMenuWidth = 65;
constexpr const wchar_t* kPlay = L"播放";
constexpr const wchar_t* kEdit = L"编辑歌单";
constexpr const wchar_t* kDelete = L"删除";
constexpr const wchar_t* kUnFavorite = L"取消收藏";

}  // namespace

SideMenuContextMenus::Actions SideMenuContextMenus::defaultActions() {
    Actions actions;
    // Each helper ends its own life when its request completes.
    actions.play = [](const std::string& id) { (new UserActionHelper)->getCollectDetail(id); };
    actions.remove = [](const std::string& id) { (new UserActionHelper)->deleteCollect(id); };
    actions.unFavorite = [](const std::string& id) { (new UserActionHelper)->unFavoriteCollect(id); };
    actions.edit = [](const std::string& id) {
        // The id is appended to the very end of the address, so the configured LISTEDIT address
        // has to end where the id belongs.
        pageNavigator().openWebPage("CommonJump", UrlManager::GetInstance()->getUrl("LISTEDIT", true) + id,
                                    std::string());
    };
    return actions;
}

SideMenuContextMenus::~SideMenuContextMenus() {
    // Each menu's window goes before its object.
    m_createdCollectMenu.reset();
    m_favoriteCollectMenu.reset();
}

void SideMenuContextMenus::onRightClick(const std::string& id, int type) {
    // Stored before the type is looked at, so a row of a type without a menu also replaces the
    // remembered one.
    m_rightClickId = id;
    m_rightClickType = type;
    HeldWindow<CommonPopWindow>* menu = nullptr;
    std::vector<std::wstring> entries;
    if (type == kCreatedCollect) {
        menu = &m_createdCollectMenu;
        entries = {kPlay, kEdit, kDelete};
    } else if (type == kFavoriteCollect) {
        menu = &m_favoriteCollectMenu;
        entries = {kPlay, kUnFavorite};
    } else {
        return;
    }
    POINT cursor{};
    ::GetCursorPos(&cursor);
    // True on first use and again after the window has ended; only then are the entries needed,
    // since a living window keeps its own.
    if (!*menu) {
        // The handler captures this object, so the menus must not outlive it; the destructor
        // resets both.
        menu->hold(
            CommonPopWindow::create(m_mainWindow, [this](const std::wstring& text) { onChoice(text); }));
        if (!*menu) return;
        (*menu)->setItems(entries, -1, std::wstring(), kMenuWidth);
        (*menu)->popupAt(cursor, m_mainWindow, kMenuWidth);
    } else if (menu->shown()) {
        ::ShowWindow(menu->window(), SW_HIDE);
    } else {
        ::ShowWindow(menu->window(), SW_SHOW);
        (*menu)->popupAt(cursor, m_mainWindow, kMenuWidth);
    }
}

void SideMenuContextMenus::onChoice(const std::wstring& text) {
    if (text == kPlay) {
        // Play is the one entry both menus share, so either type is accepted.
        if ((m_rightClickType == kCreatedCollect || m_rightClickType == kFavoriteCollect) && m_actions.play)
            m_actions.play(m_rightClickId);
    } else if (text == kEdit) {
        // With an empty id the address would name no collect, so the page is not opened.
        if (!m_rightClickId.empty() && m_actions.edit) m_actions.edit(m_rightClickId);
    } else if (text == kDelete) {
        if (m_actions.remove) m_actions.remove(m_rightClickId);
    } else if (text == kUnFavorite) {
        if (m_actions.unFavorite) m_actions.unFavorite(m_rightClickId);
    }
}
