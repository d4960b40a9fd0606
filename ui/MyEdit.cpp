// The edit box that reports losing the focus and can pass the mouse to its parent.
#include "MyEdit.h"

#include <cwchar>

using namespace DuiLib;

LPVOID MyEdit::GetInterface(LPCTSTR name) {
    if (std::wcscmp(name, L"MyEdit") == 0) return this;
    return CEditUI::GetInterface(name);
}

void MyEdit::DoEvent(TEventUI& event) {
    const bool mouseEvent = event.Type > UIEVENT__MOUSEBEGIN && event.Type < UIEVENT__MOUSEEND;
    if (!IsMouseEnabled() && mouseEvent) {
        if (GetParent() != nullptr) GetParent()->DoEvent(event);
        return;
    }
    if (event.Type == UIEVENT_KILLFOCUS && IsEnabled() && GetManager() != nullptr)
        GetManager()->SendNotify(this, L"editkillfocus");
    CEditUI::DoEvent(event);
}
