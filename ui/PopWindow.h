// A small pop-up menu of rows (PopupListItemLCE); a row may open a second PopWindow beside it as its
// sub-menu. Row choices reach the notify target unchanged (the sender is the row, named by the item's
// id). The window deletes itself when destroyed; the links between a menu and its sub-menu are cleared
// by whichever of the two goes first.
#pragma once

#include <vector>

#include "BaseWindow.h"
#include "PopItem.h"

class PopupListItemLCE;

class PopWindow : public BaseWindow {
public:
    explicit PopWindow(DuiLib::INotifyUI* notifyTarget = nullptr);
    ~PopWindow() override;

    void setOwnerRow(PopupListItemLCE* row) { m_ownerRow = row; }
    PopupListItemLCE* ownerRow() const { return m_ownerRow; }
    void setChildPop(PopWindow* pop) { m_childPop = pop; }
    PopWindow* childPop() const { return m_childPop; }
    void setParentPop(PopWindow* pop);
    PopWindow* parentPop() const { return m_parentPop; }
    void appendItems(const std::vector<PopItem>& items);
    DuiLib::INotifyUI* notifyTarget() const { return m_notifyTarget; }
    DuiLib::CListUI* list() const { return m_list; }

    void Notify(DuiLib::TNotifyUI& msg) override;

protected:
    const wchar_t* GetWindowClassName() const override;
    void OnFinalMessage(HWND window) override;
    void AdjustPosition() override;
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
    PopWindow* m_parentPop = nullptr;
    PopWindow* m_childPop = nullptr;
    PopupListItemLCE* m_ownerRow = nullptr;
    HWND m_parentWindow = nullptr;
};

// Opens a menu of `items` whose bottom edge stands centred on (x, y) (a sub-menu of `parentPop` opens
// beside its parent instead). `key` tracks the menu in the open-pop registry when the registry holds
// it. The window owns itself.
PopWindow* showPopWindow(int x, int y, HWND ownerWindow, const std::vector<PopItem>& items,
                         const wchar_t* key, DuiLib::INotifyUI* notifyTarget, PopWindow* parentPop);
