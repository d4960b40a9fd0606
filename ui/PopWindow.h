// A small pop-up menu of rows (PopupListItemLCE); a row may open a second PopWindow beside it as its
// sub-menu. Row choices reach the notify target unchanged (the sender is the row, named by the item's
// id). The window deletes itself when destroyed; a menu and its sub-menu hold each other through
// HeldWindow, so that neither reaches the other once its window ended, however it ended.
#pragma once

#include <vector>

#include "BaseWindow.h"
#include "HeldWindow.h"
#include "PopItem.h"

class PopupListItemLCE;

class PopWindow : public BaseWindow {
public:
    explicit PopWindow(DuiLib::INotifyUI* notifyTarget = nullptr);
    ~PopWindow() override;

    void setOwnerRow(PopupListItemLCE* row) { m_ownerRow = row; }
    // The row that opened this sub-menu, while its menu's window lives.
    PopupListItemLCE* ownerRow() const { return m_parentPop ? m_ownerRow : nullptr; }
    // The sub-menu while its window lives (set once the sub-menu's window exists).
    PopWindow* childPop() const { return m_childPop.get(); }
    // Before the window is made: this menu is `pop`'s sub-menu, placed beside it.
    void setParentPop(PopWindow* pop);
    PopWindow* parentPop() const { return m_parentPop.get(); }
    void appendItems(const std::vector<PopItem>& items);
    DuiLib::INotifyUI* notifyTarget() const { return m_notifyTarget; }
    DuiLib::CListUI* list() const { return m_list; }

    void Notify(DuiLib::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override;
    void OnFinalMessage(HWND window) override;
    void AdjustPosition() override;
    LRESULT OnCreate() override;
    void InitContent() override;
    LRESULT OnKillFocus(WPARAM wParam, bool& handled) override;

private:
    class RowFactory : public DuiLib::IDialogBuilderCallback {
    public:
        DuiLib::CControlUI* CreateControl(const wchar_t* className) override;
    };

    RowFactory m_factory;
    DuiLib::CListUI* m_list = nullptr;
    std::vector<PopItem> m_items;
    DuiLib::INotifyUI* m_notifyTarget = nullptr;
    HeldWindow<PopWindow> m_parentPop;
    HeldWindow<PopWindow> m_childPop;
    // A control of the parent menu's window: read only while that window lives.
    PopupListItemLCE* m_ownerRow = nullptr;
    bool m_subMenu = false;
};

// Opens a menu of `items` whose bottom edge stands centred on (x, y) (a sub-menu of `parentPop` opens
// beside its parent instead). `key` tracks the menu in the open-pop registry when the registry holds
// it. The window owns itself.
PopWindow* showPopWindow(int x, int y, HWND ownerWindow, const std::vector<PopItem>& items,
                         const wchar_t* key, DuiLib::INotifyUI* notifyTarget, PopWindow* parentPop);
