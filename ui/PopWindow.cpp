// The small pop-up menu: its rows, placement, sub-menu links and notifications.
#include "PopWindow.h"

#include <algorithm>
#include <cwchar>

#include "PopupListItemLCE.h"
#include "ShellScale.h"

using namespace DuiLib;

namespace {
constexpr int kMenuWidth = 120;
constexpr int kRowHeight = 25;
}  // namespace

CControlUI* PopWindow::RowFactory::CreateControl(LPCTSTR className) {
    if (wcscasecmp(className, L"PopupListItemLCE") == 0) return new PopupListItemLCE;
    return nullptr;
}

PopWindow::PopWindow(INotifyUI* notifyTarget) : m_notifyTarget(notifyTarget) {
    setSkinFile(L"xml\\popup_wnd.xml");
}

PopWindow::~PopWindow() = default;

void PopWindow::setParentPop(PopWindow* pop) {
    m_parentPop.watch(pop);
    m_subMenu = pop != nullptr;
}

LRESULT PopWindow::OnCreate() {
    // The parent follows its sub-menu from its window's start: creation gives the sub-menu the focus,
    // and the parent stays open when the focus goes to its own sub-menu.
    if (PopWindow* parent = m_parentPop.get()) parent->m_childPop.watch(this);
    return BaseWindow::OnCreate();
}

void PopWindow::appendItems(const std::vector<PopItem>& items) {
    m_items.insert(m_items.end(), items.begin(), items.end());
}

LPCTSTR PopWindow::GetWindowClassName() const { return L"PopWindow"; }

void PopWindow::InitContent() {
    // A top-level menu keeps room for its shadow; a sub-menu is sized to its rows plus a 2-pixel frame.
    if (auto* frame = dynamic_cast<CContainerUI*>(m_root))
        frame->SetInset(!m_subMenu ? m_shadow : RECT{2, 2, 2, 2});
    m_list = static_cast<CListUI*>(m_pm.FindControl(L"popList"));
    if (m_list == nullptr) return;
    for (const PopItem& item : m_items) {
        auto* row = static_cast<PopupListItemLCE*>(createPopupListItem(&m_factory, &m_pm));
        if (row == nullptr) continue;
        row->setup(item.id, item.text, item.highlighted, nullptr, nullptr);
        row->setOwnerPop(this);
        m_list->Add(row);
    }
}

void PopWindow::AdjustPosition() {
    if (!m_subMenu) {
        const int width = static_cast<int>(kMenuWidth * g_scaleX);
        const int height = static_cast<int>(m_shadow.top + m_shadow.bottom +
                                            static_cast<float>(m_items.size()) * kRowHeight * g_scaleY);
        m_windowRect = {0, 0, width, height};
        // Centred above the anchor, its bottom edge on the anchor's y.
        const int left = m_anchor.x - width / 2;
        const int top = m_anchor.y - height;
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, left, top, width, height, SWP_NOACTIVATE);
        return;
    }
    int width = 0;
    int height = 0;
    if (m_list != nullptr) {
        for (int i = 0; i < m_list->GetCount(); ++i) {
            CControlUI* row = m_list->GetItemAt(i);
            if (row == nullptr || row->GetInterface(L"PopupListItemLCE") == nullptr) continue;
            const SIZE size = row->EstimateSize({300, 40});
            width = std::max<int>(width, size.cx);
            height += size.cy;
        }
    }
    width += 4;
    height += 4;
    RECT parent{};
    ::GetWindowRect(m_parentPop.window(), &parent);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT& work = info.rcWork;
    int left = parent.right;
    int top = parent.top;
    if (top + height > work.bottom) top = parent.top - height;
    if (left + width > work.right) left = parent.left - width;
    if (top < work.top) top = parent.top;
    if (left < work.left) left = parent.right;
    ::MoveWindow(m_hWnd, left, top, width, height, TRUE);
}

void PopWindow::Notify(TNotifyUI& msg) {
    if (m_notifyTarget == nullptr) return;
    if (msg.sType != L"itemclick" && msg.sType != L"click") return;
    m_notifyTarget->Notify(msg);
    if (PopWindow* parent = m_parentPop.get()) parent->Close(1);
    Close(1);
}

LRESULT PopWindow::OnKillFocus(WPARAM wParam, bool& handled) {
    const HWND next = reinterpret_cast<HWND>(wParam);
    if (next == m_hWnd) {
        handled = true;
        return 0;
    }
    if (next != nullptr && next == m_childPop.window()) {
        // The menu stays open while its sub-menu has the focus.
        CWindowWnd::HandleMessage(WM_KILLFOCUS, wParam, 0);
        handled = true;
        return 0;
    }
    if (next != nullptr && next == m_parentPop.window()) {
        Close(1);
        handled = false;
        return 0;
    }
    if (PopWindow* parent = m_parentPop.get()) parent->Close(1);
    Close(1);
    handled = false;
    return 0;
}

void PopWindow::OnFinalMessage(HWND window) {
    // The row looks unchosen again, while its menu is still there to show it.
    if (PopupListItemLCE* row = ownerRow()) row->subMenuClosed();
    BaseWindow::OnFinalMessage(window);
}

PopWindow* showPopWindow(int x, int y, HWND ownerWindow, const std::vector<PopItem>& items,
                         const wchar_t* key, INotifyUI* notifyTarget, PopWindow* parentPop) {
    auto* pop = new PopWindow(notifyTarget);
    if (parentPop != nullptr) pop->setParentPop(parentPop);
    pop->setShadowMargins(14, 14, 12, 14);
    pop->appendItems(items);
    pop->setPopKey(key);
    if (pop->create(ownerWindow, x, y) == nullptr) {
        // No window, no final message: the object is ours to drop.
        delete pop;
        return nullptr;
    }
    return pop;
}
