// The base of every pop list: a borderless tool window with a drop shadow and one list of rows built
// from PopListItemInfo records. It sizes and places itself at a point, hands every row click to the one
// process-wide click handler, and closes when the focus leaves it with the pointer outside.
//
// Process-wide slots (main thread): the current pop list (the one open sub-menu), the window of the
// last top-level list, and the play bar's more-operations list. Pop lists delete themselves when their
// window goes; the slots follow the lists' windows (HeldWindow), so no slot ever names a dead list.
#pragma once

#include <vector>

#include "ClickHandler.h"
#include "DuiLib.h"
#include "PopListItemInfo.h"

class AbsPopListItem;

class AbstractPopListWindow : public DuiLib::WindowImplBase {
public:
    AbstractPopListWindow();
    ~AbstractPopListWindow() override;

    // Written by the code that shows the list.
    void setOptions(HWND companionWindow, bool passive, bool closeOnClick);
    void setOwnerWindow(HWND owner) { m_ownerWindow = owner; }
    void setSubMenu(bool subMenu) { m_isSubMenu = subMenu; }
    // Builds a row per record (rows that cannot be built are skipped), then sizes the window to them and
    // places it at (x, y) by the anchor: 0 centre of the bottom edge, 1 centre of the top edge, 3 top-left,
    // 4 bottom-left, others unmoved. Kind 3 shows the list topmost at once; kind -1 marks sub-menu rows.
    void showItems(const std::vector<PopListItemInfo*>& items, int x, int y, int anchor, int kind);

    bool isActive() const { return m_active; }
    bool isSubMenu() const { return m_isSubMenu; }
    bool isPassive() const { return m_passive; }
    bool closesOnClick() const { return m_closeOnClick; }
    HWND ownerWindow() const { return m_ownerWindow; }
    HWND companionWindow() const { return m_companionWindow; }
    DuiLib::CListUI* list() const { return m_list; }

    // Closes the open sub-menu, if any, and empties the slot. The play bar calls it.
    static void closeCurrent();
    static AbstractPopListWindow* current();
    static void setCurrent(AbstractPopListWindow* list);
    static HWND lastTopLevelList();

    void Notify(DuiLib::TNotifyUI& msg) override;
    void InitWindow() override;
    void OnFinalMessage(HWND window) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT OnKillFocus(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    virtual void OnItemClick(DuiLib::TNotifyUI& msg);
    virtual void OnItemMarked(int index);
    virtual const wchar_t* GetWindowSkinFile() = 0;
    virtual const wchar_t* GetItemSkinFile() = 0;

protected:
    const wchar_t* GetWindowClassName() const override { return L"PopListWindow"; }
    DuiLib::CDuiString GetSkinFolder() override { return L""; }
    DuiLib::CDuiString GetSkinFile() override { return GetWindowSkinFile(); }

    // The builder callback for rows: forwards to the class's CreateControl.
    class RowBuilder : public DuiLib::IDialogBuilderCallback {
    public:
        explicit RowBuilder(AbstractPopListWindow* owner) : m_owner(owner) {}
        DuiLib::CControlUI* CreateControl(const wchar_t* className) override;

    private:
        AbstractPopListWindow* m_owner;
    };

    bool m_active = true;
    bool m_isSubMenu = false;
    bool m_closeOnClick = false;
    bool m_passive = false;
    HWND m_ownerWindow = nullptr;
    DuiLib::CListUI* m_list = nullptr;
    HWND m_companionWindow = nullptr;
    DuiLib::CWndShadow* m_shadow = nullptr;
    RowBuilder m_rowBuilder{this};
};

// The one receiver of every pop list's row clicks; null: nobody is told.
void setPopListClickHandler(ItemClickCallback* handler);
ItemClickCallback* popListClickHandler();

// The play bar's open more-operations list (null when none): the play bar sets it; a close-on-click
// list hides it after a row click. Cleared when that list's window goes.
void setPlayBarMoreWindow(AbstractPopListWindow* list);
AbstractPopListWindow* playBarMoreWindow();

// Pop lists by class name: "PopListWithSubMenuWindow", "MoreOperateWindow", "SongQualityWindow"
// (compared exactly); null for any other name.
AbstractPopListWindow* createPopListWindow(const wchar_t* className);
// Creates the window owned by parentWindow, shows and focuses it, and fills and places it (see
// showItems). A list built from no records is closed at once and null answered. Null window: null.
AbstractPopListWindow* createAndShowPopList(AbstractPopListWindow* window,
                                            const std::vector<PopListItemInfo*>& items, int x, int y,
                                            int anchor, HWND parentWindow, bool isSubMenu, int kind);
AbstractPopListWindow* showPopList(const wchar_t* className, const std::vector<PopListItemInfo*>& items,
                                   int x, int y, int anchor, HWND parentWindow, bool isSubMenu, int kind);
