// The login manager against the test gateway and a recording user centre: automatic sign-in and its
// follow-up requests, sign-out, the login window's guards and owners, the answer of postShowLogin, and
// the routing of the replies (handlers free themselves: LeakSanitizer holds them to it).
#include <map>

#include "CVNotificationCenter.h"
#include "CVNotificationDelegate.h"
#include "FakeSignInHost.h"
#include "FakeUserSession.h"
#include "LoginFavoritesCallBack.h"
#include "LoginManager.h"
#include "LoginManagerGatuHandler.h"
#include "MainWindowControl.h"
#include "NetworkFixture.h"
#include "Registered.h"
#include "WinInternet.h"

namespace network_test {
namespace {

// The favourites service as the music library would install it: keeps each waiter for the test.
struct FavoritesSyncRecorder {
    // The pointers are held without ownership: a waiter frees itself when its sync is answered, so
    // an entry is usable until that one answer.
    std::vector<std::pair<std::string, CVBatchFavoriteCallBack*>> waiters;
    // The returned function captures this recorder by address, so it has to be uninstalled before
    // the recorder is destroyed; the fixture's TearDown does that.
    LoginManager::FavoritesSync hook() {
        return [this](const std::string& userId, CVBatchFavoriteCallBack* waiter) {
            waiters.emplace_back(userId, waiter);
        };
    }
    // Answers every waiter once, as the service does when its sync ends.
    void finish(const std::vector<std::string>& ids) {
        // After this loop the stored pointers dangle, because each waiter has deleted itself.
        // Clearing the list keeps a second finish, such as the one in TearDown, from calling them
        // again. The loop also relies on no waiter starting a new sync, since that would grow the
        // vector under iteration.
        for (auto& [user, waiter] : waiters) waiter->onSyncFinished(1, nullptr, ids);
        waiters.clear();
    }
};

// Puts the login manager between a recording user centre, a scripted host and a favourites hook,
// on top of the shared gateway fixture. A test acts through manager(), pumps the main thread until
// the replies arrive, then reads what the fakes recorded.
class LoginTest : public NetworkTest {
protected:
    // The base set-up goes first because it resets the hub and the account record that sign-in
    // works with. Connectivity is then forced on, so results do not depend on the machine's
    // network.
    void SetUp() override {
        NetworkTest::SetUp();
        plat::internet::setConnectedForTests(true);
        LoginManager::setFavoritesSync(favorites.hook());
    }
    // Leftover waiters are answered first, while the fake user centre still exists to take their
    // empty list, so a test that ignores them leaks nothing. The hook goes next because it points
    // into this fixture. The user id is cleared here because the base fixture resets just the
    // token.
    void TearDown() override {
        favorites.finish({});
        LoginManager::setFavoritesSync({});
        plat::internet::setConnectedForTests(std::nullopt);
        CVAccountRecord::GetInstance().setUserId("");
        NetworkTest::TearDown();
    }

    LoginManager* manager() { return LoginManager::getInstance(); }

    // Sorted, because the follow-up requests are independent and their order of arrival at the
    // gateway is not part of what is tested.
    std::vector<std::string> apis() {
        std::vector<std::string> out;
        for (const auto& call : gateway.calls()) out.push_back(call.api);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Waits until the user centre heard the three replies and the sign-in handler its one.
    void awaitFollowUps() {
        // The sizes are compared for equality, so a reply delivered twice before the others arrive
        // makes the wait time out instead of passing.
        ASSERT_TRUE(pumpUntil([&] {
            return account.userInfos.size() == 1 && account.collected.size() == 1 &&
                   account.created.size() == 1 && host.signInAnswerCount() == 1;
        })) << "a follow-up reply is missing";
        drainMainThread();
    }

    // Windows the account hands out, scripted per test.
    void windows(fakes::FakeLoginWindow::Modal modal, bool success, std::function<void()> duringModal = {}) {
        // The script is captured by value and so outlives this call, and every window asked for
        // gets the same one. Ownership goes to the caller; lastWindow is a plain observer and is
        // valid only until the manager deletes that window.
        host.makeWindow = [this, modal, success, duringModal] {
            auto window = std::make_unique<fakes::FakeLoginWindow>(log, modal, success, duringModal);
            lastWindow = window.get();
            return window;
        };
    }

    fakes::FakeUserSession account;
    fakes::FakeSignInHost host;
    // Declared after the fakes they point to, so these two are destroyed before them.
    fakes::Registered<UserSession> accountScope{setUserSession, &account};
    fakes::Registered<SignInHost> hostScope{setSignInHost, &host};
    FavoritesSyncRecorder favorites;
    fakes::WindowLog log;
    fakes::FakeLoginWindow* lastWindow = nullptr;
};

TEST_F(LoginTest, AutoLoginNeedsTheNetworkAndBothSavedValues) {
    const struct {
        const char* name;
        bool online;
        std::string token, userId;
    } cases[] = {
        {"offline", false, "tok", "880001"},
        {"no token", true, "", "880001"},
        {"no user id", true, "tok", ""},
        {"neither", true, "", ""},
    };
    for (const auto& c : cases) {
        plat::internet::setConnectedForTests(c.online);
        IniStore::setInfoString(USER_AUTH_TOKEN, c.token);
        IniStore::setInfoString(USER_ID, c.userId);
        EXPECT_FALSE(manager()->autoLogin()) << c.name;
    }
    // Requests leave from the background, so the hub's queue has to run empty first; otherwise the
    // check for no calls could pass merely by being early.
    EXPECT_TRUE(CVNetWork::getInstance()->awaitQueuedCellsForTests(15s));
    EXPECT_TRUE(gateway.calls().empty()) << "nothing is sent";
    EXPECT_TRUE(favorites.waiters.empty());
    EXPECT_EQ(CVAccountRecord::GetInstance().getUserId(), "");
}

TEST_F(LoginTest, AutoLoginRestoresTheAccountAndRunsEveryFollowUpOnce) {
    IniStore::setInfoString(USER_AUTH_TOKEN, "tok-1");
    IniStore::setInfoString(USER_ID, "880001");
    ASSERT_TRUE(manager()->autoLogin());
    // Nothing has been pumped yet, so these checks also show that the account record, the dump
    // prefix and the log line are in place before autoLogin returns.
    EXPECT_EQ(CVAccountRecord::GetInstance().getAuthToken(), "tok-1");
    EXPECT_EQ(CVAccountRecord::GetInstance().getUserId(), "880001");
    EXPECT_EQ(host.dumpPrefixes, std::vector<std::string>{"880001"});
    EXPECT_TRUE(plat::debug::capturedContains("LoginManager::LoginSuccessed:;userid=880001"));

    awaitFollowUps();
    EXPECT_EQ(apis(), (std::vector<std::string>{GatuApi::corvoSignIn, GatuApi::getUserInfoByUserId,
                                                GatuApi::getFavorites, GatuApi::getCollectByUser}))
        << "sorted";
    for (const auto& call : gateway.calls()) {
        if (call.api == GatuApi::corvoSignIn) continue;
        EXPECT_EQ(call.modelText("userId"), "880001")
            << call.api << ": the sign-in's own id, though the user centre has none yet";
        if (call.api == GatuApi::getFavorites) {
            EXPECT_EQ(call.modelText("type"), "5");
        }
    }
    EXPECT_EQ(host.signInHandlersMade, 1);
    EXPECT_EQ(host.signInOwner, mainWindowControl().GetHWND());
    EXPECT_EQ(host.signInLabel, L"");
    EXPECT_NE(account.userInfos[0].find("\"nickName\":\"tester\""), std::string::npos);
    EXPECT_NE(account.collected[0].find("\"collectId\":\"7001\""), std::string::npos);
    EXPECT_NE(account.created[0].find("\"collectId\":\"9002\""), std::string::npos);
    EXPECT_TRUE(plat::debug::capturedContains("success!"));

    ASSERT_EQ(favorites.waiters.size(), 1u);
    EXPECT_EQ(favorites.waiters[0].first, "880001");
    // Answering the waiter by hand shows the last leg: the ids go from the favourites service
    // through the waiter to the user centre as one list.
    favorites.finish({"11", "12"});
    EXPECT_EQ(account.favoriteSongs, (std::vector<std::vector<std::string>>{{"11", "12"}}));
    expectNoGatewayProblems();
}

TEST_F(LoginTest, ASignInWithoutAUserIdLeavesTheCrashReporterAlone) {
    manager()->LoginSuccessed("");
    awaitFollowUps();
    EXPECT_TRUE(host.dumpPrefixes.empty());
    EXPECT_EQ(gateway.calls().size(), 4u) << "the follow-up requests still go out";
}

TEST_F(LoginTest, FetchFavoritesAsksWithTheUserCentresId) {
    // The account record's id is still empty here, so the 42 seen at the gateway can only have
    // come from the user centre.
    account.setUserId("42");
    manager()->fetchFavorites();
    ASSERT_TRUE(pumpUntil([&] { return account.collected.size() == 1; }));
    ASSERT_EQ(gateway.calls().size(), 1u);
    EXPECT_EQ(gateway.calls()[0].modelText("userId"), "42");
}

// Being signed in is judged by the user centre's id, not by the saved values: with both values
// saved but no id there, logout leaves them untouched.
TEST_F(LoginTest, LogoutForgetsTheSavedValuesOnlyWhenSignedIn) {
    IniStore::setInfoString(USER_AUTH_TOKEN, "tok-1");
    IniStore::setInfoString(USER_ID, "880001");
    manager()->logout();
    EXPECT_EQ(account.clears, 0) << "signed out: nothing happens";
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, ""), "tok-1");

    account.setUserId("880001");
    EXPECT_TRUE(manager()->isLogin());
    manager()->logout();
    EXPECT_EQ(account.clears, 1);
    // The fallback "x" differs from the expected empty text, so the check cannot pass just because
    // the fallback was handed back.
    EXPECT_EQ(IniStore::getInfoString(USER_AUTH_TOKEN, "x"), "");
    EXPECT_EQ(IniStore::getInfoString(USER_ID, "x"), "");
    EXPECT_FALSE(manager()->isLogin());
}

// Its address is all that matters: the test compares it with the context the window was given.
class Context : public LoginCallerContext {
public:
    void onLoginFinished(bool) override {}
};

TEST_F(LoginTest, ShowLoginRunsOneModalWindowUnderItsOwner) {
    windows(fakes::FakeLoginWindow::Modal::EndAtOnce, true);
    Context context;
    const struct {
        bool fromMini;
        HWND owner;
    } cases[] = {{false, mainWindowControl().GetHWND()}, {true, host.miniWindow}};
    for (const auto& c : cases) {
        // The window maker writes into this same member, so assigning a new log resets the counts
        // for the round, and deleted is 1 both times.
        log = fakes::WindowLog{};
        manager()->showLogin(&context, c.fromMini);
        // The context is set before the window is created, so it is already there during creation,
        // and showLogin returns after the modal loop has ended.
        EXPECT_EQ(log.events, (std::vector<std::string>{"context", "create", "center", "modal"}));
        EXPECT_EQ(log.context, &context);
        EXPECT_EQ(log.owner, c.owner) << c.fromMini;
        EXPECT_EQ(log.title, L"鸣鹊音乐");
        EXPECT_EQ(log.style, 0x96C80000u);
        EXPECT_EQ(log.exStyle, 0x100u);
        EXPECT_EQ(log.deleted, 1) << "deleted once its loop ended";
        EXPECT_EQ(manager()->loginWindow.get(), nullptr);
    }
}

TEST_F(LoginTest, ShowLoginDoesNothingWhileSignedInOrWhileAWindowIsShown) {
    account.setUserId("1");
    windows(fakes::FakeLoginWindow::Modal::EndAtOnce, true);
    manager()->showLogin(nullptr, false);
    EXPECT_EQ(log.made, 0) << "signed in";

    account.setUserId("");
    // Starts at -1 so that a modal script that did not run cannot be mistaken for a count of
    // windows.
    int nestedMade = -1;
    // This script runs inside the modal loop, while the outer showLogin is still on the stack,
    // which makes the calls below truly nested.
    windows(fakes::FakeLoginWindow::Modal::UntilClosed, false, [&] {
        manager()->showLogin(nullptr, false);  // shown: nothing
        lastWindow->hide();
        manager()->showLogin(nullptr, true);  // hidden, but its loop runs: still the same window
        nestedMade = log.made;
        manager()->closeLoginWindow();  // hidden: nothing to close
        EXPECT_EQ(log.events.back(), "modal");
        // Closes through the window itself because the manager refuses to close a hidden one;
        // without this the loop would have nothing to end it.
        lastWindow->closeWindow(7);
    });
    manager()->showLogin(nullptr, false);
    EXPECT_EQ(nestedMade, 1);
    EXPECT_EQ(log.deleted, 1);

    windows(fakes::FakeLoginWindow::Modal::UntilClosed, false, [&] { manager()->closeLoginWindow(); });
    log = fakes::WindowLog{};
    manager()->showLogin(nullptr, false);
    EXPECT_EQ(log.events.back(), "close:1") << "the title bar closes a shown window with 1";
}

// Receives the answer of postShowLogin.
class AnswerReceiver : public CVNotificationDelegate {
public:
    void onCallback(int, intptr_t argument) override {
        // The argument is the address of a map, and nothing checks the cast, so the sender has to
        // post exactly this type. The copy keeps the answer readable after the callback returns.
        answers.push_back(*reinterpret_cast<std::map<std::string, bool>*>(argument));
    }
    std::vector<std::map<std::string, bool>> answers;
};

TEST_F(LoginTest, PostShowLoginAnswersTheWindowsSuccessOnTheMainThread) {
    AnswerReceiver receiver;
    const int id = CVNotificationCenter::GetInstance()->nextCallbackId();
    CVNotificationCenter::GetInstance()->registerCallback(id, &receiver);
    const struct {
        const char* name;
        bool hasWindow, success;
    } cases[] = {{"the user signed in", true, true},
                 {"closed without signing in", true, false},
                 {"no window to show", false, false}};
    for (const auto& c : cases) {
        receiver.answers.clear();
        if (c.hasWindow)
            windows(fakes::FakeLoginWindow::Modal::EndAtOnce, c.success);
        else
            host.makeWindow = nullptr;
        // Posts from another thread and joins it. The main thread has not pumped meanwhile, so an
        // answer already present would mean the callback ran on the wrong thread.
        std::thread([&] { manager()->postShowLogin(id); }).join();
        EXPECT_TRUE(receiver.answers.empty()) << "answered later, on the main thread";
        ASSERT_TRUE(pumpUntil([&] { return !receiver.answers.empty(); })) << c.name;
        EXPECT_EQ(receiver.answers[0], (std::map<std::string, bool>{{"success", c.success}})) << c.name;
    }

    account.setUserId("1");
    receiver.answers.clear();
    // Earlier cases share this log and have made windows, so the count is compared with its value
    // here and not with zero.
    const int windowsBefore = log.made;
    manager()->postShowLogin(id);
    // Silence proves something only once the queue is empty; an answer still waiting there would
    // go unnoticed.
    drainMainThread();
    EXPECT_TRUE(receiver.answers.empty()) << "signed in: the callback hears nothing";
    EXPECT_EQ(log.made, windowsBefore);
    // The receiver lives on this test's stack, so its registration has to end before it does.
    CVNotificationCenter::GetInstance()->unregisterCallback(id);
}

// A finished cell as the gateway cell hands it to its delegate.
std::shared_ptr<CVGatuCell> cellFor(const std::string& api) {
    auto cell = std::make_shared<CVGatuCell>();
    cell->apiName = api;
    return cell;
}

TEST_F(LoginTest, RepliesReachTheUserCentreByTheirApi) {
    // The three numbers are how many entries each list of the user centre must hold afterwards. An
    // empty "collects" array still counts as one delivery (0, 0, 1), while a missing or wrongly
    // typed one delivers nothing.
    const struct {
        const char* name;
        std::string api;
        const char* data;  // nullptr: a failure
        size_t userInfos, collected, created;
        std::string logLine;
    } cases[] = {
        {"favourite collects", GatuApi::getFavorites, R"({"collects":[{"collectId":"1"}]})", 0, 1, 0,
         "success!"},
        {"created collects", GatuApi::getCollectByUser, R"({"collects":[]})", 0, 0, 1, "success!"},
        {"collects missing", GatuApi::getFavorites, R"({"other":1})", 0, 0, 0, ""},
        {"collects not an array", GatuApi::getCollectByUser, R"({"collects":{"a":1}})", 0, 0, 0, ""},
        {"no data", GatuApi::getFavorites, "null", 0, 0, 0, ""},
        {"user information", GatuApi::getUserInfoByUserId, R"({"userId":"7"})", 1, 0, 0, ""},
        {"user information not an object", GatuApi::getUserInfoByUserId, "[]", 0, 0, 0, ""},
        {"logout", GatuApi::logout, "{}", 0, 0, 0, "accountservice.logout success!"},
        {"logout failed", GatuApi::logout, nullptr, 0, 0, 0, "accountservice.logout error:FAIL_BIZ_X"},
        {"favourites failed", GatuApi::getFavorites, nullptr, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // A new user centre per case keeps the expected counts absolute. It dies at the end of the
        // round, so the shared one is registered again before that.
        fakes::FakeUserSession fresh;
        setUserSession(&fresh);
        // Restarting the capture keeps one case's log lines from satisfying the next, and the
        // cases that expect no output depend on it.
        plat::debug::stopCapture();
        plat::debug::startCapture();
        auto cell = cellFor(c.api);
        // One reply ends the handler's life, so it is made anew for each case and not touched
        // after the call.
        auto* handler = new LoginManagerGatuHandler;  // deletes itself
        // A null pointer selects the failure path, whereas the text "null" is a successful reply
        // whose data is JSON null.
        if (c.data) {
            rapidjson::Document data;
            data.Parse(c.data);
            handler->onGatuSuccess(1, cell.get(), &data);
        } else {
            handler->onGatuFailure(1, cell.get(), "FAIL_BIZ_X", "no");
        }
        EXPECT_EQ(fresh.userInfos.size(), c.userInfos) << c.name;
        EXPECT_EQ(fresh.collected.size(), c.collected) << c.name;
        EXPECT_EQ(fresh.created.size(), c.created) << c.name;
        if (c.logLine.empty()) {
            EXPECT_TRUE(plat::debug::captured().empty()) << c.name;
        } else {
            EXPECT_TRUE(plat::debug::capturedContains(c.logLine)) << c.name;
        }
        setUserSession(&account);
    }
}

TEST_F(LoginTest, TheFavouritesWaiterHandsTheIdsOverAndFreesItself) {
    auto* waiter = new LoginFavoritesCallBack;
    // The first argument is 3 here and 1 in the recorder's finish, and the ids are handed over in
    // both cases. The waiter must not be used after this call.
    waiter->onSyncFinished(3, nullptr, {"a", "b"});
    EXPECT_EQ(account.favoriteSongs, (std::vector<std::vector<std::string>>{{"a", "b"}}));
}

}  // namespace
}  // namespace network_test
