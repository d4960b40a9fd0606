// The search drop-down in the real main window: the title panel makes it under the search strip, the
// hint follows the hot words, choosing a row opens the main window's page and moves the focus to the
// title bar, and the drop-down goes with the main window. The other account windows' asks pass on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CVJson.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CorvoHome.h"
#include "FakeSignInHost.h"
#include "FakeUserSession.h"
#include "SearchAccountWindows.h"
#include "SearchData.h"
#include "SearchWindow.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TextUtils.h"
#include "TitlePanelHelper.h"
#include "UrlManager.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WindowMessages.h"
#include "testing/DuiTesting.h"
#include "views/CVViewController.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

class SearchRecordingPage : public CVViewController {
public:
    void setParams(Params p) override { params.push_back(std::move(p)); }
    void reload() override {}
    std::wstring getUrl() override { return params.empty() ? std::wstring() : params.back()[L"url"]; }
    std::vector<Params> params;
};

// What answers the asks that are not the search's.
class NextWindows : public AccountWindows {
public:
    void openUserInfoWindow(HWND, const std::wstring& title, DWORD, DWORD, int, int) override {
        calls.push_back("userInfo:" + wstringToUtf8(title));
    }
    CVViewController* newSettingViewController() override {
        calls.push_back("setting");
        return nullptr;
    }
    std::vector<std::string> calls;
};

class SearchShell : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dt::reset();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        CorvoHome::resetForTests();
        CVSettingsCache::resetForTests();
        UrlManager::GetInstance()->clear();
        UrlManager::GetInstance()->load(corvo::testpaths::sourcePathW("config/url.json"));
        UrlManager::GetInstance()->setCurrentHost("product");
        SearchData::sharedInstance().resetForTests();
        setAccountWindows(&windows);
        setSearchHost(&host);
        setUserSession(&account);
        setSignInHost(&signIn);
        CorvoHome::setPageFactory([](const std::wstring&) { return new SearchRecordingPage; });
        home = CorvoHome::instance();
        home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT);
        home->CenterWindow();
        home->ShowWindow(true, true);
        dt::pump();
    }
    void TearDown() override {
        CorvoHome::resetForTests();
        dt::pump();
        windows.closeSearchWindow();
        setSearchHost(nullptr);
        setAccountWindows(nullptr);
        setSignInHost(nullptr);
        setUserSession(nullptr);
        SearchData::sharedInstance().resetForTests();
        UrlManager::GetInstance()->clear();
        plat::folders::reset();
    }
    CEditUI* searchBox() { return static_cast<CEditUI*>(home->GetPaintManager().FindControl(L"search")); }

    testsupport::TempDir data;
    NextWindows next;
    SearchAccountWindows windows{&next};
    ShellSearchHost host;
    fakes::FakeUserSession account;
    fakes::FakeSignInHost signIn;
    CorvoHome* home = nullptr;
};

TEST_F(SearchShell, TheTitlePanelsDropDownSearchesThroughTheMainWindow) {
    SearchData& model = SearchData::sharedInstance();
    model.parseHotWords(parseJson(R"({"hotWords":[{"word":"rain"},{"word":"夜曲"}]})"));
    ::SendMessageW(home->GetHWND(), kMsgHotSearchWords, 0, 0);
    EXPECT_EQ(std::wstring(searchBox()->GetTipValue().GetData()), L"rain")
        << "the first hot word is the hint";

    searchBox()->SetFocus();
    dt::pump();
    SearchWindow* dropDown = windows.searchWindow();
    ASSERT_NE(dropDown, nullptr);
    const HWND hwnd = dropDown->GetHWND();
    EXPECT_EQ(dt::findWindow(L"SearchWindow", L"SearchWnd"), hwnd);
    EXPECT_TRUE(windows.isSearchWindowVisible());
    const RECT strip = home->GetPaintManager().FindControl(L"search_horizon")->GetPos();
    POINT corner{strip.left, strip.bottom};
    ::ClientToScreen(home->GetHWND(), &corner);
    RECT placed{};
    ::GetWindowRect(hwnd, &placed);
    EXPECT_EQ(placed.left, corner.x);
    EXPECT_EQ(placed.top, corner.y + 10);
    ASSERT_EQ(dropDown->rowCount(), 3) << "the hot words under their header";

    // A hot word equal to the box's text: the search page for it, the word first in the history, the
    // focus on the title bar.
    searchBox()->SetText(L"rain");
    windows.setKeyword(L"rain");
    dt::render(hwnd);
    dt::click(hwnd, dt::centerOf(dropDown->rowAt(1)));
    dt::pump();
    auto* page = static_cast<SearchRecordingPage*>(home->navigationController()->currentViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(wstringToUtf8(page->getUrl()), UrlManager::GetInstance()->getUrl("SEARCH", true) + "rain");
    ASSERT_EQ(model.historyTexts().size(), 1u);
    EXPECT_EQ(model.historyTexts()[0], L"rain");
    EXPECT_FALSE(searchBox()->IsFocused());
    EXPECT_EQ(home->titlePanel()->getSearchText(), L"rain");

    // Another word: the box takes it through the title panel.
    dt::click(hwnd, dt::centerOf(dropDown->rowAt(2)));
    dt::pump();
    EXPECT_EQ(home->titlePanel()->getSearchText(), L"夜曲");
    EXPECT_EQ(model.keyword(), L"夜曲");

    // The other asks go on; the drop-down ends with the main window.
    windows.openUserInfoWindow(home->GetHWND(), L"UserInfoWindow", 0, 0, 0, 0);
    EXPECT_EQ(windows.newSettingViewController(), nullptr);
    EXPECT_EQ(next.calls, (std::vector<std::string>{"userInfo:UserInfoWindow", "setting"}));
    CorvoHome::resetForTests();
    dt::pump();
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_FALSE(windows.hasSearchWindow());
}

}  // namespace
