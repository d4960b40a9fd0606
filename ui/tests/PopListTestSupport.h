// Shared pieces of the pop-list tests: a recording click handler, a signed-in user with lists, row and
// window helpers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AbstractPopListWindow.h"
#include "AccountDelegate.h"
#include "DuiLib.h"
#include "testing/DuiTesting.h"

namespace pop_test {

class RecordingClicks : public ItemClickCallback {
public:
    void onPopItemClick(DuiLib::TNotifyUI& msg) override {
        names.push_back(msg.pSender->GetName().GetData());
    }
    std::vector<std::wstring> names;
};

// A user who is signed in (or not) and created the given lists.
class ListsAccount : public AccountDelegate {
public:
    std::string userId = "1";
    std::vector<CreatedCollect> collects;
    std::string getUserIdOrEmpty() override { return userId; }
    void clear() override {}
    void setUserInfo(const rapidjson::Value&) override {}
    void setCollectedCollects(const rapidjson::Value&) override {}
    void setCreatedCollects(const rapidjson::Value&) override {}
    void setFavoriteSongs(std::shared_ptr<std::vector<std::string>>) override {}
    CVGatuCallBack* newDailySignInHandler(HWND, const std::wstring&) override { return nullptr; }
    void updateDumpDirPrefix(const std::string&) override {}
    HWND miniModeWindow() override { return nullptr; }
    std::unique_ptr<LoginWindow> newLoginWindow() override { return nullptr; }
    std::vector<CreatedCollect> getCreatedCollects() override { return collects; }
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
