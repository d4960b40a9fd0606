// The user pop-up over a test owner, headless: what it shows for each membership tier, badge and level
// (pixel probes of the tier icon), its links, logout against the test gateway, and closing on focus loss.
#include "AccountPages.h"
#include "DuiLib.h"
#include "LoginManager.h"
#include "LoginPages.h"
#include "NetworkFixture.h"
#include "TestPaths.h"
#include "UserCenter.h"
#include "UserInfoWindow.h"
#include "WinInternet.h"
#include "WinShellExecute.h"
#include "testing/DuiTesting.h"

namespace {

using namespace std::chrono_literals;

// A function-local static, because the owner's window procedure is a plain function with no access
// to the fixture. The list outlives each test, so SetUp empties it.
std::vector<UINT>& ownerMessages() {
    static std::vector<UINT> messages;
    return messages;
}

// Records only 1139 to 1144, both ends included, so ordinary window traffic never reaches the
// exact comparison in the logout test. Recorded messages still go on to the default procedure.
LRESULT ownerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= 1139 && message <= 1144) ownerMessages().push_back(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

class UserInfoWindowTest : public network_test::NetworkTest {
protected:
    // The session, the centre and the notifier are put in a known state before the owner window
    // exists. The class is registered again for each test and is not unregistered in this fixture,
    // so the result of the registration is not checked.
    void SetUp() override {
        NetworkTest::SetUp();
        DuiLib::CPaintManagerUI::SetResourcePath(corvo::testpaths::binaryPathW(CORVO_RES_REL).c_str());
        dui::testing::reset();
        loginpages::setHostsForTests("https://legal.test", "https://account.test");
        plat::shell::resetForTests();
        plat::shell::setLaunchDisabled(true);
        UserCenter::sharedInstance().resetForTests();
        WindowNotifier::sharedInstance().resetForTests();
        setUserSession(&account);
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = ownerProc;
        wc.lpszClassName = L"UserInfoTestOwner";
        RegisterClassExW(&wc);
        owner = CreateWindowExW(0, L"UserInfoTestOwner", L"owner", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
        ownerMessages().clear();
    }
    // The pop-up goes before its owner, and the queue is drained while the session is still set.
    // The session pointer must be cleared here because it points at a member of this fixture,
    // which dies with the test.
    void TearDown() override {
        closeUserInfoPopup();
        DestroyWindow(owner);
        drainMainThread();
        setUserSession(nullptr);
        // The tier test installs a clock that refers to one of its own locals, so it must be
        // replaced before another test can run.
        UserCenter::setClock({});
        UserCenter::sharedInstance().resetForTests();
        WindowNotifier::sharedInstance().resetForTests();
        loginpages::resetHostsForTests();
        plat::shell::resetForTests();
        NetworkTest::TearDown();
    }

    // Fills only the user record. The id and the token are set separately, as the logout test
    // does.
    void signIn(const std::string& json) { UserCenter::sharedInstance().setUserInfo(parseJson(json)); }

    // Opening again replaces the pop-up already shown, which lets the table tests call this once
    // per row without closing. A failed assertion leaves only this helper, not the calling test.
    void open() {
        window = openUserInfoPopup(owner, L"UserInfoWindow", WS_POPUP, WS_EX_TOOLWINDOW, 100, 60);
        ASSERT_NE(window, nullptr);
        hwnd = window->GetHWND();
        settle();
    }
    // The first pump delivers what is already queued, the rendering refreshes the picture that the
    // pixel probes read, and the second pump delivers what painting queued. After a click that
    // closed the window, the last picture is kept.
    void settle() {
        plat::messages::pumpPending();
        if (::IsWindow(hwnd)) image = dui::testing::render(hwnd);
        plat::messages::pumpPending();
    }
    DuiLib::CControlUI* find(const wchar_t* name) { return dui::testing::findControl(hwnd, name); }
    std::wstring textOf(const wchar_t* name) {
        DuiLib::CControlUI* c = find(name);
        return c ? std::wstring(c->GetText().GetData()) : L"<missing>";
    }
    // A control that is not found also counts as hidden, so a false result does not show that the
    // name exists.
    bool visible(const wchar_t* name) {
        DuiLib::CControlUI* c = find(name);
        return c != nullptr && c->IsVisible();
    }
    void click(const wchar_t* name) {
        DuiLib::CControlUI* c = find(name);
        ASSERT_NE(c, nullptr);
        dui::testing::click(hwnd, dui::testing::centerOf(c));
        settle();
    }
    // The colour in the middle of the tier icon as painted.
    uint32_t iconColour() {
        // Reads the picture of the last settle, and looks the icon up without a null check, so
        // call it only where the icon is expected.
        const POINT centre = dui::testing::centerOf(find(L"vip"));
        return image.rgb(centre.x, centre.y);
    }

    UserCenterSession account;
    HWND owner = nullptr;
    // Not owned, and not cleared when the pop-up closes. Tests ask IsWindow about the handle
    // instead of using this pointer.
    UserInfoWindow* window = nullptr;
    HWND hwnd = nullptr;
    dui::testing::Image image;
};

TEST_F(UserInfoWindowTest, EachTierShowsItsIconTextAndButton) {
    const int64_t now = 1'800'000'000;
    UserCenter::setClock([&] { return now; });
    // The clock is in seconds and the expiry in milliseconds: 1800000000 + 129600 seconds gives
    // 1800129600000. The 36 hours are a day and a half, which the texts below show as 2 days, so a
    // started day counts as whole.
    const std::string expire = std::to_string((now + 36 * 3600) * 1000);
    // Rows with two bits pin the precedence: 0x200 wins over 0x1, and 0x400 over 0x100. The last
    // row has the same expiry but no tier bit, so the bits and not the date decide that text.
    const struct {
        const char* name;
        int visits;
        bool icon;
        uint32_t colour;
        int width, height, paddingTop;
        std::wstring info, button;
        int buttonWidth;
    } cases[] = {
        {"bundle over svip", 0x201, true, 0x6C3CE0, 48, 24, 1, L"SVIP还有2天到期", L"续费", 48},
        {"svip", 0x1, true, 0xE8A33D, 16, 16, 4, L"SVIP还有2天到期", L"续费", 48},
        {"listening", 0x400 | 0x100, true, 0x2ABA72, 16, 16, 4, L"畅听会员还有2天到期", L"成为付费会员", 75},
        {"vip", 0x100, true, 0xFF410F, 16, 16, 4, L"VIP还有2天到期", L"续费", 48},
        {"none", 0x2, false, 0, 0, 0, 0, L"尚未开通付费会员", L"开通", 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(R"({"userId":"42","visits":)" + std::to_string(c.visits) + R"(,"vipExpire":)" + expire + "}");
        open();
        EXPECT_EQ(visible(L"vip"), c.icon);
        if (c.icon) {
            DuiLib::CControlUI* icon = find(L"vip");
            EXPECT_EQ(icon->GetFixedWidth(), c.width);
            EXPECT_EQ(icon->GetFixedHeight(), c.height);
            EXPECT_EQ(icon->GetPadding().top, c.paddingTop);
            EXPECT_EQ(icon->GetWidth(), c.width) << "laid out at its size";
            EXPECT_EQ(iconColour(), c.colour);
        }
        EXPECT_EQ(textOf(L"vipInfo"), c.info);
        EXPECT_EQ(textOf(L"vipOperate"), c.button);
        EXPECT_EQ(find(L"vipOperate")->GetFixedWidth(), c.buttonWidth);
    }
}

TEST_F(UserInfoWindowTest, OneBadgeByPrecedenceAndTheLevelPicture) {
    // Each row drops the bit that won the row before, giving the order 0x20, 0x80, 0x2, 0x40,
    // which is not numeric. Levels 9 and 10 sit on either side of the change in picture width from
    // 24 to 32.
    const struct {
        int visits, level;
        const wchar_t* badge;
        int levelWidth;
    } cases[] = {
        {0x20 | 0x80 | 0x2 | 0x40, 9, L"official", 24},
        {0x80 | 0x2 | 0x40, 10, L"star", 32},
        {0x2 | 0x40, 1, L"musician", 24},
        {0x40, 20, L"talent", 32},
        {0, 3, nullptr, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.visits);
        signIn(R"({"userId":"42","visits":)" + std::to_string(c.visits) + R"(,"userLevel":)" +
               std::to_string(c.level) + "}");
        open();
        // All four badges are checked, so a second one showing beside the winner fails too. The
        // names are compared as strings, since comparing the pointers would compare addresses.
        for (const wchar_t* badge : {L"official", L"star", L"musician", L"talent"})
            EXPECT_EQ(visible(badge), c.badge != nullptr && std::wstring(badge) == c.badge)
                << plat::wideToUtf8(badge);
        DuiLib::CControlUI* level = find(L"level");
        EXPECT_EQ(level->GetFixedWidth(), c.levelWidth);
        EXPECT_EQ(std::wstring(level->GetBkImage()),
                  L"image\\user\\userLevel_" + std::to_wstring(c.level) + L".png");
        const POINT centre = dui::testing::centerOf(level);
        // Probes one pixel inside the left edge: for a width of 24 that is 11 pixels left of the
        // centre, for 32 it is 15.
        EXPECT_EQ(image.alpha(centre.x - c.levelWidth / 2 + 1, centre.y), 0xFF) << "the picture is painted";
    }
}

TEST_F(UserInfoWindowTest, SignedOutShowsTheCentresEmptyAnswers) {
    // Nobody is signed in, as SetUp has reset the centre; the level picture then falls back to
    // level 1.
    open();
    EXPECT_EQ(textOf(L"userName"), L"");
    EXPECT_FALSE(visible(L"vip"));
    EXPECT_EQ(textOf(L"vipInfo"), L"尚未开通付费会员");
    EXPECT_EQ(textOf(L"vipOperate"), L"开通");
    EXPECT_EQ(std::wstring(find(L"level")->GetBkImage()), L"image\\user\\userLevel_1.png");
}

TEST_F(UserInfoWindowTest, LinksOpenTheMembershipAndHomePages) {
    // The id holds a slash and a question mark on purpose: unescaped, they would split the path
    // and start a query.
    signIn(R"({"userId":"4/2?x","nickName":"昵称"})");
    open();
    EXPECT_EQ(textOf(L"userName"), L"昵称");
    // The click order fixes the indexes checked below.
    for (const wchar_t* name : {L"vipOperate", L"vipBtn", L"userHome"}) click(name);
    const auto shown = plat::shell::executions();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].file, L"https://account.test/vip");
    EXPECT_EQ(shown[1].file, L"https://account.test/vip") << "both membership buttons open one page";
    EXPECT_EQ(shown[2].file, L"https://account.test/u/4%2F2%3Fx") << "the id stays one path segment";
    for (const auto& e : shown) {
        EXPECT_EQ(e.verb, L"open");
        EXPECT_EQ(e.showCommand, SW_SHOWNORMAL);
        EXPECT_TRUE(e.accepted);
    }
    EXPECT_TRUE(::IsWindow(hwnd)) << "links leave the pop-up open";
}

TEST_F(UserInfoWindowTest, LogoutSignsOutHereAndOnTheService) {
    // The owner has to be registered to receive the notification that is compared at the end.
    WindowNotifier::sharedInstance().addWindow(owner);
    UserCenter::sharedInstance().setUserId("880001");
    CVAccountRecord::GetInstance().setAuthToken("tok");
    signIn(R"({"userId":"880001","nickName":"tester"})");
    open();
    // Drops whatever signing in and opening sent, so that only messages caused by the logout are
    // compared.
    ownerMessages().clear();
    click(L"logout");
    EXPECT_TRUE(pumpUntil([&] { return !::IsWindow(hwnd); }, 5s)) << "the pop-up closes";
    EXPECT_EQ(UserCenter::sharedInstance().getUserIdOrEmpty(), "");
    EXPECT_EQ(UserCenter::sharedInstance().getNickName(), "");
    EXPECT_EQ(CVAccountRecord::GetInstance().getAuthToken(), "");
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& call : gateway.calls())
            if (call.api == GatuApi::logout) return true;
        return false;
    })) << "the service's logout call";
    // Lets late notifications arrive before the comparison, which requires exactly one 1144: a
    // repeat or another recorded message fails.
    drainMainThread();
    EXPECT_EQ(ownerMessages(), std::vector<UINT>{1144});
}

TEST_F(UserInfoWindowTest, LosingTheFocusClosesIt) {
    open();
    EXPECT_EQ(::GetFocus(), hwnd) << "shown with the keyboard focus";
    ::SetFocus(owner);
    EXPECT_TRUE(pumpUntil([&] { return !::IsWindow(hwnd); }, 5s));
    // The next one replaces it.
    // (Window handles are never reused; the object's address may be, once the first is freed.)
    open();
    // The next open overwrites the handle, so the first is kept for the comparison.
    const HWND first = hwnd;
    open();
    EXPECT_NE(hwnd, first);
    EXPECT_FALSE(::IsWindow(first));
    EXPECT_EQ(currentUserInfoPopup(), window);
}

// After an automatic sign-in against the test gateway the pop-up shows what the user record implies:
// the fixture's "visits" 5 is SVIP with no badge, at level 3.
TEST_F(UserInfoWindowTest, AfterAnAutomaticSignIn) {
    plat::internet::setConnectedForTests(true);
    // The stored token and id must be in place before autoLogin is called.
    IniStore::setInfoString(USER_AUTH_TOKEN, "tok-1");
    IniStore::setInfoString(USER_ID, "880001");
    ASSERT_TRUE(LoginManager::getInstance()->autoLogin());
    // The sign-in finishes in the background, so the test waits for the user record and both
    // collection lists before opening.
    ASSERT_TRUE(pumpUntil([] {
        UserCenter& c = UserCenter::sharedInstance();
        return !c.getUserInfoJson().empty() && c.getCollectedCollects().size() == 1 &&
               c.getCreatedCollects().size() == 2;
    }));
    open();
    EXPECT_EQ(textOf(L"userName"), L"tester");
    EXPECT_EQ(iconColour(), 0xE8A33Du);
    // Tests for the prefix only, because no test clock is set here and the rest of the text may
    // depend on the current time.
    EXPECT_EQ(textOf(L"vipInfo").rfind(L"SVIP", 0), 0u);
    for (const wchar_t* badge : {L"official", L"star", L"musician", L"talent"}) EXPECT_FALSE(visible(badge));
    EXPECT_EQ(std::wstring(find(L"level")->GetBkImage()), L"image\\user\\userLevel_3.png");
    closeUserInfoPopup();
    drainMainThread();
    plat::internet::setConnectedForTests(std::nullopt);
    // The sign-in leaves its id and token in the account record, and this fixture's own TearDown
    // steps do not clear them.
    CVAccountRecord::GetInstance().setUserId("");
    CVAccountRecord::GetInstance().setAuthToken("");
}

}  // namespace
