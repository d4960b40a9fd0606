// Shared pieces of the pop-list tests: a recording click handler, row and window helpers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AbstractPopListWindow.h"
#include "DuiLib.h"
#include "FakeUserSession.h"
#include "testing/DuiTesting.h"

namespace pop_test {

class RecordingClicks : public ItemClickCallback {
public:
    void onPopItemClick(DuiLib::TNotifyUI& msg) override {
        names.push_back(msg.pSender->GetName().GetData());
    }
    std::vector<std::wstring> names;
};

inline RECT rectOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

inline bool alive(HWND window) { return ::IsWindow(window) != FALSE; }

// The names of the list's rows, top to bottom.
inline std::vector<std::wstring> rowNames(DuiLib::CListUI* list) {
    std::vector<std::wstring> names;
    for (int i = 0; i < list->GetCount(); ++i) names.push_back(list->GetItemAt(i)->GetName().GetData());
    return names;
}

// A screen point at the centre of a row.
inline POINT screenCenterOf(HWND window, DuiLib::CControlUI* control) {
    POINT p = dui::testing::centerOf(control);
    ::ClientToScreen(window, &p);
    return p;
}

}  // namespace pop_test
