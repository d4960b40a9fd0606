// A pop-up menu row: images, text, size, and opening its sub-menu.
#include "PopupListItemLCE.h"

#include <cwchar>

#include "PopWindow.h"
#include "TextUtils.h"
#include "UserSession.h"

using namespace DuiLib;

namespace {
// Fills and colours one menu row and runs its link to the sub-menu it opens. setup finds the
// skin's parts and, for the id ADD_TO_SONGLIST, loads the user's lists as sub-items, which DoEvent
// opens on entering or pressing. From then on row and sub-menu know each other: openSubMenu
// watches the window and names this row as its owner. subMenuClosed undoes the link when the
// window ends first, the destructor when the row does.
constexpr DWORD kAccent = 0xFFFF410F;
constexpr DWORD kNormalText = 0xFF4A4A4A;
constexpr DWORD kWhite = 0xFFFFFFFF;

CControlUI* byName(CControlUI* control, LPVOID name) {
    return control->GetName() == static_cast<const wchar_t*>(name) ? control : nullptr;
}

CControlUI* findPart(CControlUI* row, const wchar_t* name) {
    return row->FindControl(byName, const_cast<wchar_t*>(name), UIFIND_ALL);
}
}  // namespace

PopupListItemLCE::~PopupListItemLCE() {
    if (PopWindow* subMenu = m_openSubMenu.get()) subMenu->setOwnerRow(nullptr);
}

LPCTSTR PopupListItemLCE::GetClass() const { return L"PopupListItemLCE"; }

LPVOID PopupListItemLCE::GetInterface(LPCTSTR name) {
    if (wcscmp(name, L"PopupListItemLCE") == 0) return this;
    return CListContainerElementUI::GetInterface(name);
}

// Meant to run once per row: sub-items are appended, so a second call would list them twice. An
// empty id keeps the name given by the skin.
void PopupListItemLCE::setup(const std::wstring& id, const std::wstring& text, bool highlighted,
                             const wchar_t* beforeImage, const wchar_t* afterImage) {
    m_beforeImg = findPart(this, L"beforeImg");
    m_itemText = static_cast<CLabelUI*>(findPart(this, L"itemText"));
    m_afterImg = findPart(this, L"afterImg");
    if (m_itemText != nullptr) m_itemText->SetText(text.c_str());
    if (highlighted) {
        m_highlighted = 1;
        if (m_itemText != nullptr) m_itemText->SetTextColor(kAccent);
    }
    if (!id.empty()) SetName(id.c_str());
    if (beforeImage != nullptr && m_beforeImg != nullptr) m_beforeImg->SetBkImage(beforeImage);
    if (afterImage != nullptr && m_afterImg != nullptr) m_afterImg->SetBkImage(afterImage);
    if (id == L"ADD_TO_SONGLIST") {
        for (const CreatedCollect& collect : userSession().getCreatedCollects())
            m_subItems.push_back(
                {L"COLLECT_" + ansiToWString(collect.id), utf8ToWString(collect.name), false});
    }
}

void PopupListItemLCE::DoEvent(TEventUI& event) {
    switch (event.Type) {
        case UIEVENT_MOUSELEAVE:
            CListContainerElementUI::DoEvent(event);
            // The base has handled the event by now. A chosen row stays white, which keeps it
            // marked while the pointer is in its sub-menu.
            if (m_itemText != nullptr)
                m_itemText->SetTextColor(IsSelected() ? kWhite : (m_highlighted ? kAccent : kNormalText));
            return;
        case UIEVENT_MOUSEENTER:
            CListContainerElementUI::DoEvent(event);
            // Coming back to a row whose sub-menu is open changes nothing more.
            if (m_openSubMenu) return;
            if (m_itemText != nullptr) m_itemText->SetTextColor(kWhite);
            if (!m_subItems.empty()) {
                Select(true, true);
                openSubMenu();
            } else if (m_ownerPop != nullptr) {
                // Taking the focus back closes a sibling's sub-menu.
                ::SetFocus(m_ownerPop->GetHWND());
            }
            return;
        case UIEVENT_BUTTONDOWN:
            if (!IsEnabled()) return;
            CListContainerElementUI::DoEvent(event);
            // Serves a press that finds the sub-menu closed, for instance after it was dismissed
            // with the pointer still on the row.
            if (!m_subItems.empty() && !m_openSubMenu) openSubMenu();
            return;
        default:
            CListContainerElementUI::DoEvent(event);
    }
}

// The width comes from the text and the height from the row's fixed height if it has one: a text
// of 80 x 18 in a row fixed at 25 gives 80 x 25. PopWindow adds these up to size a sub-menu.
SIZE PopupListItemLCE::EstimateSize(SIZE available) {
    SIZE size = m_itemText != nullptr ? m_itemText->EstimateSize(available) : SIZE{0, 0};
    if (GetFixedHeight() > 0) size.cy = GetFixedHeight();
    return size;
}

void PopupListItemLCE::openSubMenu() {
    if (m_openSubMenu || GetManager() == nullptr) return;
    // The position (0, 0) is unused when there is an owner menu, since a sub-menu places itself
    // beside its parent.
    m_openSubMenu.watch(showPopWindow(0, 0, GetManager()->GetPaintWindow(), m_subItems, nullptr,
                                      m_ownerPop != nullptr ? m_ownerPop->notifyTarget() : nullptr,
                                      m_ownerPop));
    if (PopWindow* subMenu = m_openSubMenu.get()) subMenu->setOwnerRow(this);
}

void PopupListItemLCE::subMenuClosed() {
    // Forgotten first, so that the next entry or press can open a new sub-menu.
    m_openSubMenu.forget();
    Select(false, true);
    if (m_itemText != nullptr) m_itemText->SetTextColor(kNormalText);
    // The press that opened the sub-menu may have left this bit set, and the row would go on
    // looking pressed.
    m_uButtonState &= ~UISTATE_PUSHED;
    Invalidate();
}

CControlUI* createPopupListItem(IDialogBuilderCallback* callback, CPaintManagerUI* manager) {
    CDialogBuilder builder;
    return builder.Create(L"xml\\popup_list_item.xml", nullptr, callback, manager);
}
