// The plain pop list's rows and the factory of pop lists by class name.
#include "PopListWithSubMenuWindow.h"

#include <cwchar>

#include "MoreOperateWindow.h"
#include "PopListItem.h"
#include "SongQualityWindow.h"

using namespace DuiLib;

namespace {
// Prepares the plain list after the skin is loaded, makes its rows by class name, and makes whole
// pop windows by name for callers that hold only the text. A skin without the list leaves m_list
// null.
constexpr DWORD kAccent = 0xFFFF410F;
}

void PopListWithSubMenuWindow::InitWindow() {
    AbstractPopListWindow::InitWindow();
    m_list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list"));
    if (m_list == nullptr) return;
    m_list->SetDelayedDestroy(false);
    m_list->SetHotItemBkColor(kAccent);
}

void PopListWithSubMenuWindow::OnClick(TNotifyUI&) {}

CControlUI* PopListWithSubMenuWindow::CreateControl(const wchar_t* className) {
    if (wcscasecmp(className, L"PopListItem") == 0) return new PopListItem;
    return nullptr;
}

// Window names must match in letter case, unlike the row class above; null and unknown names both
// give null.
AbstractPopListWindow* createPopListWindow(const wchar_t* className) {
    if (className == nullptr) return nullptr;
    const std::wstring name = className;
    if (name == L"PopListWithSubMenuWindow") return new PopListWithSubMenuWindow;
    if (name == L"MoreOperateWindow") return new MoreOperateWindow;
    if (name == L"SongQualityWindow") return new SongQualityWindow;
    return nullptr;
}
