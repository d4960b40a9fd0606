// A common drop-down row's text, check mark and hover look.
#include "CommonPopItem.h"

#include <cwchar>

using namespace DuiLib;

namespace {

// Recolours a drop-down row as the pointer enters and leaves. findParts looks up the text and the
// check mark by name, with byName as the test, and keeps both pointers; until both are found,
// DoEvent only passes events on.
CControlUI* byName(CControlUI* control, LPVOID name) {
    return control->GetName() == static_cast<const wchar_t*>(name) ? control : nullptr;
}

}  // namespace

LPCTSTR CommonPopItem::GetClass() const { return L"CommonPopItem"; }

LPVOID CommonPopItem::GetInterface(LPCTSTR name) {
    if (wcscmp(name, L"CommonPopItem") == 0) return this;
    return CListContainerElementUI::GetInterface(name);
}

void CommonPopItem::findParts() {
    m_itemText = static_cast<CLabelUI*>(FindControl(byName, const_cast<wchar_t*>(L"itemText"), UIFIND_ALL));
    // UIFIND_ALL does not filter by visibility, so a check mark that is still hidden is found too.
    m_tailLogo = FindControl(byName, const_cast<wchar_t*>(L"tailLogo"), UIFIND_ALL);
}

void CommonPopItem::DoEvent(TEventUI& event) {
    if (m_itemText != nullptr && m_tailLogo != nullptr) {
        if (event.Type == UIEVENT_MOUSELEAVE) {
            m_itemText->SetTextColor(0xFF4A4A4A);
            // The image holds two marks side by side, 14 wide each: the left one for the normal
            // row, the right one for the hovered row.
            if (m_tailLogo->IsVisible())
                m_tailLogo->SetBkImage(L"file='image\\chosen.png' source = '0,0,14,14'");
        } else if (event.Type == UIEVENT_MOUSEENTER) {
            m_itemText->SetTextColor(0xFFFFFFFF);
            if (m_tailLogo->IsVisible())
                m_tailLogo->SetBkImage(L"file='image\\chosen.png' source = '14,0,28,14'");
        }
    }
    CListContainerElementUI::DoEvent(event);
}
