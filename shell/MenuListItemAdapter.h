// The side menu's entries (the fixed pages, the user's created and favourited collects), the rows made
// from them, and the control factory of those rows. The selection keeps which row is chosen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "DuiLib.h"
#include "MenuItemData.h"
#include "UserSession.h"

class MenuListItemLCE;
class MenuListSelection;

class MenuListItemAdapter : public DuiLib::IDialogBuilderCallback {
public:
    // What the side menu needs of its neighbours; the main window fills it, tests record it.
    struct Sources {
        std::function<std::string(const std::string& key, bool remote)> url;
        std::function<std::vector<CreatedCollect>()> createdCollects;
        std::function<std::vector<CreatedCollect>()> favoriteCollects;
        std::function<std::string(const std::string& collectId)> logo;
        std::function<void()> refreshBadge;  // the main window counts the downloads
    };

    MenuListItemAdapter(DuiLib::CPaintManagerUI* manager, DuiLib::CListUI* list, Sources sources = {});
    void setSelection(MenuListSelection* selection) { m_selection = selection; }

    DuiLib::CControlUI* CreateControl(DuiLib::LPCTSTR className) override;

    void buildMenu();
    void initCreateCollectDatas(bool expanded, int change, const std::string& id);
    void initCreateFavCollectDatas(bool expanded, int change, const std::string& id);
    void onLogout();
    void collapseCreatedCollects(DuiLib::TNotifyUI& msg);
    void expandCreatedCollects(DuiLib::TNotifyUI& msg);
    void collapseFavoriteCollects(DuiLib::TNotifyUI& msg);
    void expandFavoriteCollects(DuiLib::TNotifyUI& msg);
    void setCreatedExpanded(bool expanded) { m_createdExpanded = expanded; }
    void setFavoriteExpanded(bool expanded) { m_favoriteExpanded = expanded; }
    int findRowByUrl(const std::string& url) const;
    bool hasPageUrl(const std::string& url) const;
    void onEditKillFocus();

    MenuListItemLCE* rowAt(int index) const;
    int rowCount() const;
    const std::vector<MenuItemData>& fixedEntries() const { return m_fixed; }

private:
    void rebuild(int which);
    void addRows(std::vector<MenuItemData>& entries, bool expanded);
    void rememberSelection(int index);
    void restoreSelection();
    void showSection(int first, int count, bool visible);
    void setSection(DuiLib::TNotifyUI& msg, bool created, bool expanded);
    std::string url(const std::string& key, bool remote) const;
    // One row per song list, after the section's header: its page and its cover.
    void addCollectRows(std::vector<MenuItemData>& section, const std::vector<CreatedCollect>& collects,
                        int32_t type) const;

    DuiLib::CPaintManagerUI* m_manager;
    DuiLib::CListUI* m_list;
    MenuListSelection* m_selection = nullptr;
    bool m_createdExpanded = true;
    bool m_favoriteExpanded = true;
    bool m_createdLoaded = false;
    bool m_favoriteLoaded = false;
    std::vector<MenuItemData> m_fixed;
    std::vector<MenuItemData> m_created;
    std::vector<MenuItemData> m_favorite;
    std::wstring m_rememberedName;
    Sources m_sources;
};
