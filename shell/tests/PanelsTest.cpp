// The main window's title bar, side menu and pages, headless: the menu after start-up, opening pages by
// name, the rows that need a signed-in user, the menu following the page shown, the search box and its
// suggestions, the user area, the collect sections and the count badge.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AccountWindows.h"
#include "CVImageCacheManager.h"
#include "CVSettingsCache.h"
#include "CVThreadPool.h"
#include "CVTracker.h"
#include "CorvoHome.h"
#include "FakeSignInHost.h"
#include "FakeUserSession.h"
#include "IniStore.h"
#include "MenuItemData.h"
#include "MenuListItemAdapter.h"
#include "MenuListItemLCE.h"
#include "MenuListSelection.h"
#include "ScaledSizes.h"
#include "ShellScale.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TextUtils.h"
#include "TitlePanelHelper.h"
#include "UrlManager.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinShellIcons.h"
#include "WindowMessages.h"
#include "testing/DuiTesting.h"

using namespace DuiLib;
namespace dt = dui::testing;

namespace {

// A page that records what it is given.
class RecordingPage : public CVViewController {
public:
    explicit RecordingPage(std::wstring name) : name(std::move(name)) {}
    void setParams(Params p) override {
        params.push_back(std::move(p));
        if (whileOpening) whileOpening();
    }
    void reload() override { ++reloads; }
    std::wstring getUrl() override { return params.empty() ? std::wstring() : params.back()[L"url"]; }
    std::wstring name;
    std::vector<Params> params;
    int reloads = 0;
    // What happens while the page opens (a browser that starts runs the message loop meanwhile).
    std::function<void()> whileOpening;
};

class RecordingWindows : public AccountWindows {
public:
    bool hasSearchWindow() override { return searchMade; }
    void createSearchWindow(HWND, const std::wstring& title, DWORD style, DWORD exStyle) override {
        searchMade = true;
        calls.push_back("createSearch " + std::to_string(title == L"SearchWnd") + " " +
                        std::to_string(style) + " " + std::to_string(exStyle));
    }
    void showSearchWindow(bool show, bool focus) override {
        searchVisible = show;
        calls.push_back(show ? (focus ? "showSearch focused" : "showSearch") : "hideSearch");
    }
    bool isSearchWindowVisible() override { return searchVisible; }
    void showHistoryOrSuggestions(bool history) override {
        calls.push_back(history ? "history" : "suggestions");
    }
    void placeSearchWindow(int x, int y) override { placed = {x, y}; }
    void closeSearchWindow() override { calls.push_back("closeSearch"); }
    void openUserInfoWindow(HWND, const std::wstring& title, DWORD, DWORD, int x, int y) override {
        ++userWindows;
        calls.push_back("userInfo " + std::to_string(title == L"UserInfoWindow"));
        userAt = {x, y};
    }
    void addHistory(const std::wstring& keyword) override { history.push_back(keyword); }
    std::wstring firstHotWord() override { return hotWord; }
    void notifyWindow() override { calls.push_back("notifyWindow"); }
    void requestHotWords() override { calls.push_back("hotWords"); }
    void requestSuggestions(const std::string& text) override { suggestions.push_back(text); }
    CVViewController* newSettingViewController() override { return new RecordingPage(L"setting"); }

    bool searchMade = false;
    bool searchVisible = false;
    std::vector<std::string> calls;
    std::vector<std::wstring> history;
    std::vector<std::string> suggestions;
    std::wstring hotWord;
    POINT placed{};
    POINT userAt{};
    int userWindows = 0;
};

// The user, with collect logos of the test's choosing.
class PanelAccount : public fakes::FakeUserSession {
public:
    std::string getCollectLogo(const std::string& id) override {
        const auto it = logos.find(id);
        return it != logos.end() ? it->second : std::string();
    }
    std::map<std::string, std::string> logos;
};

class Panels : public ::testing::Test {
protected:
    void SetUp() override {
        plat::folders::setOverride(CSIDL_APPDATA, data.path().wstring());
        CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dt::reset();
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        plat::tray::resetForTests();
        CorvoHome::resetForTests();
        CVSettingsCache::resetForTests();
        UrlManager::GetInstance()->clear();
        UrlManager::GetInstance()->load(corvo::testpaths::sourcePathW("config/url.json"));
        UrlManager::GetInstance()->setCurrentHost("product");
        setAccountWindows(&windows);
        setUserSession(&account);
        setSignInHost(&signIn);
        CorvoHome::setPageFactory([this](const std::wstring& name) {
            auto* page = new RecordingPage(name);
            made.push_back(page);
            return page;
        });
    }
    void TearDown() override {
        CorvoHome::resetForTests();
        // The avatar's image question may still be on the cache's worker: its answer is posted here, not
        // after the last pump (a posted answer nobody runs would be lost at exit).
        CVImageCacheManager::resetForTests();
        dt::pump();
        setAccountWindows(nullptr);
        setSignInHost(nullptr);
        setUserSession(nullptr);
        UrlManager::GetInstance()->clear();
        plat::messages::setClock(nullptr);
        plat::folders::reset();
        plat::tray::resetForTests();
    }
    CorvoHome* open() {
        home = CorvoHome::instance();
        home->Create(nullptr, L"鸣鹊音乐", 0x10CF0000, 0x100, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                     CW_USEDEFAULT);
        home->CenterWindow();
        home->ShowWindow(true, true);
        dt::pump();
        return home;
    }
    static std::string url(const char* key) { return UrlManager::GetInstance()->getUrl(key, true); }
    RecordingPage* current() {
        return static_cast<RecordingPage*>(home->navigationController()->currentViewController());
    }
    MenuListItemLCE* row(int index) { return home->menuAdapter()->rowAt(index); }
    MenuListItemLCE* row(const wchar_t* name) {
        for (int i = 0; i < home->menuAdapter()->rowCount(); ++i)
            if (row(i)->GetName() == name) return row(i);
        return nullptr;
    }
    std::vector<std::wstring> rowNames() {
        std::vector<std::wstring> names;
        for (int i = 0; i < home->menuAdapter()->rowCount(); ++i)
            names.push_back(row(i)->GetName().GetData());
        return names;
    }
    void click(const wchar_t* name) {
        TNotifyUI msg;
        msg.sType = L"click";
        msg.pSender = home->GetPaintManager().FindControl(name);
        ASSERT_NE(msg.pSender, nullptr) << "no control named " << std::string(name, name + wcslen(name));
        home->Notify(msg);
    }
    void clickRow(MenuListItemLCE* r) {
        TNotifyUI msg;
        msg.sType = L"itemclick";
        msg.pSender = r;
        home->Notify(msg);
    }
    CEditUI* searchBox() { return static_cast<CEditUI*>(home->GetPaintManager().FindControl(L"search")); }
    void collects(int created, int favorite) {
        account.createdCollects.clear();
        account.collectedCollects.clear();
        for (int i = 0; i < created; ++i)
            account.createdCollects.push_back({"c" + std::to_string(i), "我的歌单 " + std::to_string(i)});
        for (int i = 0; i < favorite; ++i)
            account.collectedCollects.push_back({"f" + std::to_string(i), "Fav " + std::to_string(i)});
        home->onCreatedCollectsChanged(0, "");
        home->onCollectFavoriteChanged(0, "");
    }

    testsupport::TempDir data;
    RecordingWindows windows;
    PanelAccount account;
    fakes::FakeSignInHost signIn;
    std::vector<RecordingPage*> made;
    CorvoHome* home = nullptr;
};

const std::vector<std::wstring> kFixedRows = {L"", L"DiscoverMusic", L"SongList",   L"Rank",      L"",
                                              L"", L"LocalSong",     L"RecentPlay", L"MyCollect", L"BuyMusic",
                                              L""};

}  // namespace

TEST_F(Panels, StartUpShowsTheFixedMenuWithDiscoverSelectedAndItsPageOpen) {
    open();
    EXPECT_EQ(rowNames(), kFixedRows);
    EXPECT_EQ(home->menuSelection()->index(), 1);
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->name, L"DiscoverMusic");
    EXPECT_EQ(wstringToUtf8(current()->getUrl()), url("DISCOVER_MUSIC"));
    EXPECT_EQ(current()->params.back().count(L"reset"), 0u);
    EXPECT_EQ(row(0)->type(), MenuItemData::kSectionTitle);
    EXPECT_FALSE(row(0)->IsMouseEnabled());
    EXPECT_EQ(row(4)->GetFixedHeight(), 12);
    EXPECT_FALSE(searchBox()->IsFocused()) << "the search box shows its hint until the user goes there";
    ::MoveWindow(home->GetHWND(), 20, 20, 944, 672, TRUE);
    ::SendMessageW(home->GetHWND(), WM_SETFOCUS, 0, 0);
    ::SendMessageW(home->GetHWND(), WM_ACTIVATE, 1, 0);
    dt::pump();
    EXPECT_FALSE(searchBox()->IsFocused()) << "moving the window leaves the search box alone";

    // The selected row: white text on the accent colour.
    const dt::Image image = dt::render(home->GetHWND());
    const RECT selected = row(1)->GetPos();
    EXPECT_EQ(image.rgb(selected.right - 4, (selected.top + selected.bottom) / 2), 0xFF410Fu);
    auto* text = static_cast<CLabelUI*>(row(1)->part(L"itemText"));
    EXPECT_EQ(text->GetTextColor(), 0xFFFFFFFFu);
    const RECT other = row(2)->GetPos();
    EXPECT_EQ(image.rgb(other.right - 4, (other.top + other.bottom) / 2), 0xF7F7F7u);
    image.savePng(corvo::testpaths::binaryPath("main_window_menu.png"));
}

TEST_F(Panels, PagesAreMadeOnceAndTheSharedPageIsResetEachTime) {
    open();
    home->openCommonJump("https://a.example/1");
    RecordingPage* jump = current();
    home->openAlbumPage("42");
    EXPECT_EQ(current(), jump) << "the shared page is reused";
    EXPECT_EQ(jump->params.size(), 2u);
    for (auto& p : jump->params) EXPECT_EQ(p[L"reset"], L"1");
    EXPECT_EQ(wstringToUtf8(jump->getUrl()), url("ALBUM") + "42");

    struct Case {
        void (CorvoHome::*open)(const std::string&);
        const char* key;
    };
    for (const Case& c :
         {Case{&CorvoHome::openArtistPage, "ARTIST"}, Case{&CorvoHome::openListEditPage, "LISTEDIT"}}) {
        (home->*c.open)("7");
        EXPECT_EQ(wstringToUtf8(current()->getUrl()), url(c.key) + "7");
    }
    home->openSearchPage(L"R&B #1 歌");
    EXPECT_EQ(wstringToUtf8(current()->getUrl()), url("SEARCH") + "R%26B+%231+%E6%AD%8C");

    const size_t before = made.size();
    home->openWebPage(L"Rank", url("RANK"), "local");
    home->openWebPage(L"Rank", url("RANK"), "");
    EXPECT_EQ(made.size(), before + 1);
    RecordingPage* rank = current();
    EXPECT_EQ(rank->name, L"Rank");
    EXPECT_EQ(rank->params.front().count(L"reset"), 0u);
    EXPECT_EQ(rank->params.front()[L"local_url"], L"local");
    EXPECT_EQ(rank->params.back().count(L"local_url"), 0u);
}

// The windows and pages below the shell ask for a page by name through the page navigator: it opens as
// the main window's own call opens it.
TEST_F(Panels, APageAskedForFromBelowOpensInTheMainWindow) {
    open();
    pageNavigator().openWebPage("CommonJump", "https://a.example/list/7", "");
    RecordingPage* jump = current();
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->name, L"CommonJump");
    EXPECT_EQ(jump->params.back()[L"reset"], L"1");
    EXPECT_EQ(wstringToUtf8(jump->getUrl()), "https://a.example/list/7");

    pageNavigator().openWebPage("Rank", url("RANK"), "local");
    EXPECT_EQ(current()->name, L"Rank");
    EXPECT_EQ(current()->params.back()[L"local_url"], L"local");
}

TEST_F(Panels, RowsForASignedInUserAskForTheSignInFirst) {
    open();
    struct Case {
        const char* label;
        bool signsIn;
        bool opens;
    };
    fakes::WindowLog log;
    for (const Case& c : {Case{"cancel", false, false}, Case{"sign in", true, true}}) {
        account.setUserId("");
        signIn.makeWindow = [&, c]() -> std::unique_ptr<LoginWindow> {
            return std::make_unique<fakes::FakeLoginWindow>(log, fakes::FakeLoginWindow::Modal::EndAtOnce,
                                                            c.signsIn, [&, c] {
                                                                if (c.signsIn) account.setUserId("u1");
                                                            });
        };
        const int windowsBefore = log.made;
        const size_t pagesBefore = made.size();
        clickRow(row(L"MyCollect"));
        EXPECT_EQ(log.made, windowsBefore + 1) << c.label;
        EXPECT_EQ(made.size(), pagesBefore + (c.opens ? 1 : 0)) << c.label;
        if (c.opens) {
            EXPECT_EQ(current()->name, L"MyCollect");
        }
    }
    // Signed in: no window, the page opens.
    const int windowsBefore = log.made;
    clickRow(row(L"BuyMusic"));
    EXPECT_EQ(log.made, windowsBefore);
    EXPECT_EQ(current()->name, L"BuyMusic");
    // Other rows never ask.
    account.setUserId("");
    clickRow(row(L"Rank"));
    EXPECT_EQ(log.made, windowsBefore);
    EXPECT_EQ(current()->name, L"Rank");
}

// With no service URL file (or one of another shape) no row has an address: each row of a page still
// opens its page, which then shows the error page of a page that cannot be loaded, from the first page on;
// the titles and dividers open nothing.
TEST_F(Panels, RowsOfPagesWithoutAnAddressStillOpenTheirPages) {
    UrlManager::GetInstance()->clear();
    account.setUserId("u1");
    open();
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->name, L"DiscoverMusic");
    EXPECT_EQ(current()->getUrl(), L"");
    for (const wchar_t* name :
         {L"SongList", L"Rank", L"LocalSong", L"RecentPlay", L"MyCollect", L"BuyMusic"}) {
        clickRow(row(name));
        ASSERT_NE(current(), nullptr);
        EXPECT_EQ(current()->name, name);
        EXPECT_EQ(current()->getUrl(), L"");
    }
    collects(1, 1);
    for (const wchar_t* name : {L"COLLECT_ITEM_c0", L"COLLECT_ITEM_f0"}) {
        ASSERT_NE(row(name), nullptr);
        clickRow(row(name));
        EXPECT_EQ(current()->name, name);
    }
    const size_t pages = made.size();
    RecordingPage* shown = current();
    for (const int index : {0, 4, 5, 10}) clickRow(row(index));
    EXPECT_EQ(made.size(), pages);
    EXPECT_EQ(current(), shown);
}

TEST_F(Panels, TheMenuFollowsThePageShown) {
    open();
    // A page address the menu knows selects its row on the main thread; another one is only reported.
    EXPECT_TRUE(home->onPageUrlChanged(url("SONG_LIST")));
    EXPECT_EQ(home->menuSelection()->index(), 1) << "posted, not yet run";
    dt::pump();
    EXPECT_EQ(home->menuSelection()->index(), 2);
    EXPECT_FALSE(home->onPageUrlChanged("https://elsewhere.example/x"));
    dt::pump();
    EXPECT_EQ(home->menuSelection()->index(), 2);

    // The shared page showing a menu address selects that row; an unknown address clears the selection.
    home->openCommonJump(url("RANK"));
    dt::pump();
    EXPECT_EQ(home->menuSelection()->index(), 3);
    home->openCommonJump("https://elsewhere.example/y");
    dt::pump();
    EXPECT_EQ(home->menuSelection()->index(), -1);
    EXPECT_EQ(home->menuSelection()->currentUrl(), "");

    // The settings page clears the selection.
    home->openWebPage(L"SongList", url("SONG_LIST"), "");
    dt::pump();
    ASSERT_EQ(home->menuSelection()->index(), 2);
    click(L"settings");
    EXPECT_EQ(home->menuSelection()->index(), -1);
    ASSERT_NE(home->getSettingViewController(), nullptr);
    EXPECT_EQ(home->navigationController()->currentViewController(), home->getSettingViewController());

    // Back and refresh act on the stack.
    home->goBack();
    dt::pump();
    EXPECT_EQ(current()->name, L"SongList");
    EXPECT_EQ(home->menuSelection()->index(), 2);
    home->refreshCurrentPage(true);
    EXPECT_EQ(current()->reloads, 1);
}

TEST_F(Panels, OnlyTheLastOfQuickEditsAsksForSuggestions) {
    // The clock outlives the test body: the window's end still reads it.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    plat::messages::setClock([now] { return *now; });
    open();
    CEditUI* box = searchBox();
    for (const wchar_t* text : {L"a", L"ab", L"abc"}) {
        box->SetText(text);
        home->onSearchTextChanged();
        *now += std::chrono::milliseconds(100);
        dt::pump();
    }
    EXPECT_TRUE(windows.suggestions.empty());
    *now += std::chrono::milliseconds(500);
    dt::pump();
    EXPECT_EQ(windows.suggestions, std::vector<std::string>{"abc"});
    EXPECT_EQ(windows.keyword(), L"abc");
    EXPECT_TRUE(home->GetPaintManager().FindControl(L"clearSearch")->IsVisible());

    box->SetText(L"");
    home->onSearchTextChanged();
    EXPECT_FALSE(home->GetPaintManager().FindControl(L"clearSearch")->IsVisible());
    EXPECT_EQ(windows.calls.back(), "notifyWindow");
}

TEST_F(Panels, TheSearchBoxSubmitsClearsAndHints) {
    open();
    TitlePanelHelper* title = home->titlePanel();
    const size_t pages = made.size();
    title->submitSearch();
    EXPECT_EQ(made.size(), pages) << "an empty box does nothing";
    EXPECT_TRUE(windows.history.empty());

    // The first focus makes the drop-down; later ones show it again and say what it lists. It never
    // takes the focus from the box (a tool window that is never activated).
    windows.calls.clear();
    searchBox()->SetFocus();
    ASSERT_GE(windows.calls.size(), 2u);
    EXPECT_EQ(windows.calls[0], "createSearch 1 2529689600 " + std::to_string(0x80 | WS_EX_NOACTIVATE));
    EXPECT_EQ(windows.calls[1], "showSearch");
    EXPECT_TRUE(searchBox()->IsFocused());
    searchBox()->SetText(L"周杰伦");
    TNotifyUI enter;
    enter.sType = L"return";
    enter.pSender = searchBox();
    enter.wParam = 13;
    searchBox()->OnNotify(&enter);
    EXPECT_EQ(wstringToUtf8(current()->getUrl()), url("SEARCH") + "%E5%91%A8%E6%9D%B0%E4%BC%A6");
    EXPECT_EQ(windows.history, std::vector<std::wstring>{L"周杰伦"});
    EXPECT_FALSE(searchBox()->IsFocused());

    click(L"clearSearch");
    EXPECT_EQ(title->getSearchText(), L"");
    EXPECT_FALSE(home->GetPaintManager().FindControl(L"clearSearch")->IsVisible());
    EXPECT_TRUE(searchBox()->IsFocused());

    // Shown again, never made again, once it lists what the box now asks for; placed 10 pixels under the
    // search strip.
    TNotifyUI focus;
    focus.sType = L"setfocus";
    focus.pSender = searchBox();
    windows.calls.clear();
    home->Notify(focus);
    searchBox()->SetText(L"x");
    home->Notify(focus);
    EXPECT_EQ(windows.calls,
              (std::vector<std::string>{"history", "showSearch", "suggestions", "showSearch"}));
    const RECT strip = home->GetPaintManager().FindControl(L"search_horizon")->GetPos();
    POINT corner{strip.left, strip.bottom};
    ::ClientToScreen(home->GetHWND(), &corner);
    EXPECT_EQ(windows.placed.x, corner.x);
    EXPECT_EQ(windows.placed.y, corner.y + 10);

    // The hint: the default offline, the first hot word after 1147.
    title->showHotSearchHint(false);
    EXPECT_EQ(std::wstring(searchBox()->GetTipValue().GetData()), TitlePanelHelper::kDefaultHint);
    windows.hotWord = L"热词";
    ::SendMessageW(home->GetHWND(), kMsgHotSearchWords, 0, 0);
    EXPECT_EQ(std::wstring(searchBox()->GetTipValue().GetData()), L"热词");
}

TEST_F(Panels, TheUserAreaFollowsSignInAndKeepsTheRememberedName) {
    open();
    auto visible = [&](const wchar_t* name) {
        return home->GetPaintManager().FindControl(name)->IsVisible();
    };
    EXPECT_TRUE(visible(L"loginBtn"));
    account.nickName = "Alice";
    account.setUserId("u1");
    ::SendMessageW(home->GetHWND(), kMsgUserSet, 0, 0);
    EXPECT_TRUE(visible(L"userName"));
    EXPECT_TRUE(visible(L"avatar"));
    EXPECT_FALSE(visible(L"loginBtn"));
    auto* name = static_cast<CLabelUI*>(home->GetPaintManager().FindControl(L"userName"));
    EXPECT_EQ(std::wstring(name->GetText().GetData()), L"Alice");
    EXPECT_GT(name->GetFixedWidth(), 0);
    EXPECT_EQ(IniStore::getInfoString("USER_NICK_NAME", ""), "Alice");

    account.nickName = "";
    ::SendMessageW(home->GetHWND(), kMsgUserSet, 0, 0);
    EXPECT_EQ(std::wstring(name->GetText().GetData()), L"Alice") << "the remembered name stays";

    click(L"avatar");
    click(L"userName");
    EXPECT_EQ(windows.userWindows, 2) << "each click replaces the pop-up";

    // A name longer than the title bar's room for it, at the main window's smallest size: it gives way,
    // ending in an ellipsis, and the window's buttons keep their whole size inside the bar.
    account.nickName = "一个很长很长很长很长很长很长很长很长的用户昵称";
    ::SendMessageW(home->GetHWND(), kMsgUserSet, 0, 0);
    ::SetWindowPos(home->GetHWND(), nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    dt::render(home->GetHWND());
    EXPECT_LE(name->GetFixedWidth(), name->GetMaxWidth());
    EXPECT_EQ(name->GetPos().right - name->GetPos().left, name->GetFixedWidth());
    const RECT bar = home->GetPaintManager().FindControl(L"titlePanel")->GetPos();
    const RECT close = home->GetPaintManager().FindControl(L"closebtn")->GetPos();
    EXPECT_LE(close.right, bar.right - 12) << "the close button inside the bar's margin";
    EXPECT_GE(close.left, name->GetPos().right);

    ::SendMessageW(home->GetHWND(), kMsgUserCleared, 0, 0);
    EXPECT_TRUE(visible(L"loginBtn"));
    EXPECT_FALSE(visible(L"userName"));
}

// Signed out, the user area offers signing in and nothing that needs an account: a user report without
// a user (an information reply that names nobody) leaves it so, and a click on the avatar or the name
// (still shown from an earlier session, or by the skin) opens the sign-in, not the user pop-up.
TEST_F(Panels, SignedOutTheUserAreaOnlyOffersSigningIn) {
    int loginWindows = 0;
    signIn.makeWindow = [&] {
        ++loginWindows;
        return std::unique_ptr<LoginWindow>();
    };
    open();
    account.avatarUrl = "";
    ::SendMessageW(home->GetHWND(), kMsgUserSet, 0, 0);
    auto visible = [&](const wchar_t* name) {
        return home->GetPaintManager().FindControl(name)->IsVisible();
    };
    EXPECT_TRUE(visible(L"loginBtn"));
    EXPECT_FALSE(visible(L"avatar"));
    EXPECT_FALSE(visible(L"userName"));
    for (const wchar_t* name : {L"avatar", L"userName", L"avatar_hold"}) {
        home->GetPaintManager().FindControl(name)->SetVisible(true);
        click(name);
    }
    EXPECT_EQ(windows.userWindows, 0);
    EXPECT_EQ(loginWindows, 3);
    signIn.makeWindow = nullptr;
}

TEST_F(Panels, BackAndForwardTakeTheirImagesVerbatim) {
    open();
    TitlePanelHelper* title = home->titlePanel();
    auto* back = static_cast<CButtonUI*>(home->GetPaintManager().FindControl(L"goBack"));
    auto* forward = static_cast<CButtonUI*>(home->GetPaintManager().FindControl(L"goForward"));
    title->setNavigationEnabled(true, true);
    EXPECT_STREQ(back->GetNormalImage(), L"file = 'image\\headline\\left_back.png' source = '0,0,24,24'");
    EXPECT_STREQ(forward->GetHotImage(), L"file='image\\headline\\right_go.png' source='24,0,48,24'");
    EXPECT_STREQ(forward->GetPushedImage(), L"file = 'image\\headline\\right_go.png' source = '48,0,72,24'");
    const dt::Image enabled = dt::render(home->GetHWND());
    title->setNavigationEnabled(false, true);
    EXPECT_FALSE(back->IsEnabled());
    EXPECT_STREQ(back->GetNormalImage(), L"file = 'image\\headline\\left_back.png' source = '72,0,96,24'");
    EXPECT_STREQ(back->GetHotImage(), L"file = 'image\\headline\\left_back.png' source = '24,0,48,24'")
        << "a disabled button keeps its hot image";
    // The disabled cell is the faint one: less white ink over the title bar.
    const dt::Image disabled = dt::render(home->GetHWND());
    const RECT r = back->GetPos();
    auto whiteness = [&](const dt::Image& image) {
        int sum = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) sum += (image.rgb(x, y) >> 8) & 0xFF;
        return sum;
    };
    EXPECT_LT(whiteness(disabled), whiteness(enabled));
    EXPECT_GT(whiteness(disabled), whiteness(dt::render(home->GetHWND())) - 1);
}

// The collect sections' headers keep their title and buttons inside the menu: the collapse arrow (and the
// create button) end left of the menu's right edge, and left of its scrollbar once the sections make the
// menu scroll; the title ends before the buttons begin.
TEST_F(Panels, TheSectionHeadersFitInsideTheMenuWithAndWithoutItsScrollbar) {
    open();
    auto* list = static_cast<CListUI*>(home->GetPaintManager().FindControl(L"menu_list"));
    ASSERT_NE(list, nullptr);
    for (int created : {0, 120}) {
        SCOPED_TRACE(std::to_string(created) + " created collects");
        collects(created, 1);
        dt::render(home->GetHWND());
        const RECT menu = list->GetPos();
        int right = menu.right;
        CScrollBarUI* bar = list->GetVerticalScrollBar();
        const bool scrolls = bar != nullptr && bar->IsVisible();
        if (created > 0) {
            EXPECT_TRUE(scrolls) << "enough rows to scroll";
        }
        if (scrolls) right = std::min<int>(right, bar->GetPos().left);
        struct Header {
            const wchar_t* row;
            std::vector<const wchar_t*> buttons;
        };
        for (const Header& header : {Header{L"myCreatedSongList", {L"addSongList", L"createdCollectHide"}},
                                     Header{L"myCollectedSongList", {L"favCollectHide"}}}) {
            MenuListItemLCE* r = row(header.row);
            ASSERT_NE(r, nullptr);
            // Scrolled into view, so that the row has its place.
            list->EnsureVisible(list->GetItemIndex(r));
            dt::render(home->GetHWND());
            const RECT text = r->part(L"itemText")->GetPos();
            int buttonsLeft = right;
            for (const wchar_t* name : header.buttons) {
                CControlUI* button = r->part(name);
                ASSERT_NE(button, nullptr);
                ASSERT_TRUE(button->IsVisible());
                const RECT pos = button->GetPos();
                EXPECT_LE(pos.right, right) << std::string(name, name + wcslen(name)) << " ends at "
                                            << pos.right << "; the menu shows up to " << right;
                EXPECT_GT(pos.right - pos.left, 0);
                buttonsLeft = std::min<int>(buttonsLeft, pos.left);
            }
            EXPECT_LE(text.right, buttonsLeft) << "the title runs under the buttons";
        }
    }
}

TEST_F(Panels, TheCountBadgeGrowsWithItsNumber) {
    open();
    MenuListItemLCE* local = home->findLocalMusicRow();
    ASSERT_NE(local, nullptr);
    auto* badge = static_cast<CLabelUI*>(local->part(L"local_music_num"));
    struct Case {
        int count;
        const wchar_t* text;
        int width;
    };
    for (const Case& c :
         {Case{9, L"9", 16}, Case{99, L"99", 20}, Case{999, L"999", 27}, Case{1000, L"999+", 33}}) {
        local->setCount(c.count);
        EXPECT_TRUE(badge->IsVisible()) << c.count;
        EXPECT_EQ(std::wstring(badge->GetText().GetData()), c.text);
        EXPECT_EQ(badge->GetFixedWidth(), c.width) << c.count;
    }
    const dt::Image image = dt::render(home->GetHWND());
    const RECT pos = badge->GetPos();
    EXPECT_EQ(pos.right - pos.left, 33);
    local->setCount(0);
    EXPECT_FALSE(badge->IsVisible());
    EXPECT_FALSE(local->part(L"local_music_num_control")->IsVisible());
}

TEST_F(Panels, CollectSectionsArriveTogetherCollapseAndSurviveRebuilds) {
    open();
    account.createdCollects = {{"c1", "Mine"}, {"c2", "Also mine"}};
    home->onCreatedCollectsChanged(0, "");
    EXPECT_EQ(home->menuAdapter()->rowCount(), 11) << "the menu waits for both sections";
    account.collectedCollects = {{"f1", "Theirs"}};
    home->onCollectFavoriteChanged(0, "");
    EXPECT_EQ(rowNames().size(), 11u + 3u + 2u);
    EXPECT_EQ(rowNames()[11], L"myCreatedSongList");
    EXPECT_EQ(rowNames()[12], L"COLLECT_ITEM_c1");
    EXPECT_EQ(rowNames()[14], L"myCollectedSongList");
    EXPECT_EQ(row(12)->url(), url("LISTDETAIL") + "c1");
    EXPECT_EQ(row(12)->collectId(), "c1");
    auto* header = static_cast<CLabelUI*>(row(11)->part(L"itemText"));
    EXPECT_EQ(std::wstring(header->GetText().GetData()), L"我的歌单(2)");
    EXPECT_EQ(home->menuSelection()->index(), 1) << "the selection is kept by name";

    // Collapsing hides the collects, not the header; a rebuild keeps them hidden.
    click(L"createdCollectHide");
    EXPECT_TRUE(row(11)->IsVisible());
    EXPECT_FALSE(row(12)->IsVisible());
    EXPECT_NE(home->GetPaintManager().FindControl(L"createdCollectShow"), nullptr);
    home->onCreatedCollectsChanged(0, "");
    EXPECT_FALSE(row(12)->IsVisible());
    EXPECT_FALSE(row(13)->IsVisible());
    EXPECT_TRUE(row(15)->IsVisible());
    click(L"createdCollectShow");
    EXPECT_TRUE(row(12)->IsVisible());

    // A removed favourite leaves no row selected.
    home->openWebPage(L"Rank", url("RANK"), "");
    dt::pump();
    ASSERT_EQ(home->menuSelection()->index(), 3);
    account.collectedCollects.clear();
    home->onCollectFavoriteChanged(2, "f1");
    EXPECT_EQ(home->menuSelection()->index(), -1);

    // Sign-out leaves the fixed part, and the sections come back with the next two notices.
    ::SendMessageW(home->GetHWND(), kMsgUserCleared, 0, 0);
    EXPECT_EQ(rowNames(), kFixedRows);
    home->onCreatedCollectsChanged(0, "");
    EXPECT_EQ(home->menuAdapter()->rowCount(), 11);
    home->onCollectFavoriteChanged(0, "");
    EXPECT_EQ(home->menuAdapter()->rowCount(), 11 + 3 + 1);
}

TEST_F(Panels, ARebuildWhilePicturesLoadUsesNothingFreed) {
    open();
    for (int round = 0; round < 3; ++round) {
        account.createdCollects = {{"c1", "One"}, {"c2", "Two"}};
        account.collectedCollects = {{"f1", "Three"}};
        account.logos = {{"c1", "http://127.0.0.1:9/logo1.jpg"},
                         {"c2", "http://127.0.0.1:9/logo2.jpg"},
                         {"f1", "http://127.0.0.1:9/logo3.jpg"}};
        home->onCreatedCollectsChanged(0, "");
        home->onCollectFavoriteChanged(0, "");
    }
    dt::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(home->menuAdapter()->rowCount(), 11 + 3 + 2);
}

// The first page, opened as the menu selects its row at start-up, lets the account's news rebuild the menu
// while it opens (the message loop runs while a browser starts, and a signed-in start's replies come
// then): its row stays selected, and the row the rebuild freed is not touched.
TEST_F(Panels, AMenuRebuiltWhileTheFirstPageOpensKeepsItsRowSelected) {
    CorvoHome::setPageFactory([this](const std::wstring& name) {
        auto* page = new RecordingPage(name);
        made.push_back(page);
        if (name == L"DiscoverMusic") page->whileOpening = [this] { collects(2, 1); };
        return page;
    });
    open();
    EXPECT_EQ(home->menuAdapter()->rowCount(), 11 + 3 + 2) << "rebuilt while the page opened";
    EXPECT_EQ(home->menuSelection()->index(), 1);
    EXPECT_EQ(home->menuSelection()->currentUrl(), url("DISCOVER_MUSIC"));
}

// Fixed sizes handed to the toolkit are design pixels (it scales them itself); the page rectangle is in
// device pixels.
TEST_F(Panels, TheSliderAndTheMenuAreSizedFromTheFirstShowWithoutAResize) {
    open();
    RECT client{};
    ::GetClientRect(home->GetHWND(), &client);
    ASSERT_GT(client.right, g_sliderTipWidth);
    CControlUI* slider = home->findPlaySlider();
    ASSERT_NE(slider, nullptr);
    // The slider takes its column's width in the play bar: a wider one would be drawn clipped.
    EXPECT_EQ(slider->GetFixedWidth(), 0);
    dt::render(home->GetHWND());
    EXPECT_EQ(slider->GetPos().left, slider->GetParent()->GetPos().left);
    EXPECT_EQ(slider->GetPos().right, slider->GetParent()->GetPos().right);
    EXPECT_EQ(home->GetPaintManager().FindControl(L"menu_list")->GetFixedHeight(),
              client.bottom - 80 - scaledPlayPanelHeight());
}

TEST_F(Panels, AtTwiceTheScaleFixedSizesStayInDesignPixels) {
    struct Case {
        float scale;
        int pageLeft, pageTop;
    };
    for (const Case& c : {Case{1.0f, 176, 80}, Case{2.0f, 352, 160}}) {
        CorvoHome::resetForTests();
        CorvoHome::setPageFactory([](const std::wstring& name) { return new RecordingPage(name); });
        g_scaleX = c.scale;
        g_scaleY = c.scale;
        open();
        EXPECT_EQ(home->GetPaintManager().FindControl(L"menu_list")->GetFixedWidth(), 176) << c.scale;
        ::MoveWindow(home->GetHWND(), 10, 10, 1000, 700, TRUE);
        RECT client{};
        ::GetClientRect(home->GetHWND(), &client);
        dt::render(home->GetHWND());
        EXPECT_LE(home->findPlaySlider()->GetPos().right,
                  home->findPlaySlider()->GetParent()->GetPos().right);
        HWND view = home->navigationController()->getView() != nullptr
                        ? home->navigationController()->getView()->GetHWND()
                        : nullptr;
        if (view != nullptr) {
            RECT r{};
            ::GetWindowRect(view, &r);
            POINT origin{0, 0};
            ::ClientToScreen(home->GetHWND(), &origin);
            EXPECT_EQ(r.left - origin.x, c.pageLeft) << c.scale;
            EXPECT_EQ(r.top - origin.y, c.pageTop) << c.scale;
        }
    }
    g_scaleX = 1.0f;
    g_scaleY = 1.0f;
}
