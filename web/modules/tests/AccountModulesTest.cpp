// "favorites", "account" and "container": the favourite-song ids through one sync of the real
// favourites service for every page that asks (also after a failed sync, and to nobody once the page has
// gone), the login followed by the page's reload, and the main window's back step.
#include "CVFavoriteGetter.h"
#include "ModuleHarness.h"

namespace modules_test {
namespace {

const std::string kSync = CVFavoriteGetter::kSyncApi;

class FavoritesModule : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        users.setUserId("880001");
        // The responder reads syncPage at each call, so serve can change the reply between two
        // syncs of one test.
        gateway.setResponder(kSync, [this](const testsupport::GatewayCall&) {
            std::lock_guard guard(pageMutex);
            return syncPage;
        });
    }
    void serve(const std::string& page) {
        std::lock_guard guard(pageMutex);
        syncPage = page;
    }
    size_t syncCalls() {
        size_t n = 0;
        for (const auto& c : gateway.calls()) n += c.api == kSync;
        return n;
    }

    // Guards syncPage, which the test writes and the gateway's responder reads.
    std::mutex pageMutex;
    std::string syncPage = R"({"list":[],"maxUsn":1,"eof":true})";
};

TEST_F(FavoritesModule, TwoPagesAskingAtOnceHearOneSync) {
    serve(
        R"({"list":[{"op":1,"songId":11},{"op":1,"songId":12},{"op":1,"songId":13}],"maxUsn":5,"eof":true})");
    // Holds the first sync open so that the second page asks while it is still running; otherwise
    // the first ask could be finished before the second is made.
    gateway.inject(kSync, testsupport::GatewayFault::stall());
    CefRefPtr<web_test::PageBrowser> other = new web_test::PageBrowser("http://service.test/other.html");
    CVMusicWebControl otherControl;
    call("favorites", "songs", {}, "1");
    ASSERT_TRUE(otherControl.onBeforeBrowse(other, L"raraduri://favorites/songs?ticket=2"));
    plat::messages::pumpPending();
    // Each page has its own control and counts its own open call, although both wait for the same
    // sync.
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(otherControl.bridge()->pendingCount(), 1u);
    ASSERT_TRUE(gateway.waitForCalls(1));
    gateway.releaseStalls();
    ASSERT_TRUE(pumpUntil([&] { return recorder.count() == 2; }));
    // Gives a surplus reply time to arrive before the scripts are counted.
    settle();
    const auto sent = recorder.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].browser.get(), page.get());
    // In the order the service delivers them (the latest added first).
    EXPECT_EQ(sent[0].script, success(R"({"ids":"13,12,11"})", "1"));
    EXPECT_EQ(sent[1].browser.get(), other.get());
    EXPECT_EQ(sent[1].script, success(R"({"ids":"13,12,11"})", "2"));
    EXPECT_EQ(syncCalls(), 1u);
    const std::vector<std::string> ids{"13", "12", "11"};
    // The list is handed to the user side once per ask, so two asks over one sync record it twice.
    EXPECT_EQ(users.favoriteSongs, (std::vector<std::vector<std::string>>{ids, ids}));
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(otherControl.bridge()->pendingCount(), 0u);
}

TEST_F(FavoritesModule, EveryAskIsAnsweredAlsoAfterAFailedSync) {
    const struct {
        const char* name;
        std::string page;  // empty: the sync fails
        std::string reply;
    } cases[] = {
        {"one id", R"({"list":[{"op":1,"songId":42}],"maxUsn":2,"eof":true})", R"({"ids":"42"})"},
        {"failed sync: the stored list", "", R"({"ids":"42"})"},
        {"the id removed", R"({"list":[{"op":2,"songId":42}],"maxUsn":3,"eof":true})", R"({"ids":""})"},
    };
    // The rows depend on their order: the first leaves 42 in the stored list, the second gets it
    // from there although its sync fails, and the third removes it with op 2, which leaves an
    // empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        if (c.page.empty())
            gateway.inject(kSync, testsupport::GatewayFault::businessFailure("FAIL_BIZ", "down"));
        else
            serve(c.page);
        call("favorites", "songs");
        ASSERT_TRUE(pumpUntil([&] { return recorder.count() == 1; }));
        settle();
        EXPECT_EQ(scripts(), std::vector<std::string>{success(c.reply)});
        EXPECT_EQ(pending(), 0u);
    }
    // A method the module doesn't know adds no reply: the count stays at the 1 left by the last
    // row, as the recorder isn't cleared here.
    call("favorites", "ids");
    settle();
    EXPECT_EQ(recorder.count(), 1u);
    EXPECT_EQ(pending(), 0u);
}

TEST_F(FavoritesModule, AnAnswerAfterThePageWentSendsNothing) {
    serve(R"({"list":[{"op":1,"songId":7}],"maxUsn":2,"eof":true})");
    gateway.inject(kSync, testsupport::GatewayFault::stall());
    call("favorites", "songs");
    ASSERT_TRUE(gateway.waitForCalls(1));
    // The page's control goes away while the sync is stalled, so the answer finds no page to reply
    // to.
    control.reset();
    gateway.releaseStalls();
    // No script will come, so the wait is for the user side, which still receives the list.
    ASSERT_TRUE(pumpUntil([&] { return users.favoriteSongs.size() == 1; }));
    settle();
    EXPECT_EQ(users.favoriteSongs.back(), std::vector<std::string>{"7"});
    EXPECT_EQ(recorder.count(), 0u);
}

using AccountModules = ModuleTest;

// The reload follows whether the user signs in, cancels or was signed in already; just the window
// is left out in the last case. A method other than "login" causes neither.
TEST_F(AccountModules, LoginShowsTheLoginThenReloadsThePage) {
    const struct {
        const char* name;
        std::string userBefore;
        std::string signsInAs;
        std::string method;
        int loginWindows;
        std::vector<bool> reloads;
    } cases[] = {
        {"signs in", "", "u1", "login", 1, {false}},
        {"cancels", "", "", "login", 1, {false}},
        {"already signed in", "u1", "u2", "login", 0, {false}},
        {"another method", "", "u1", "logout", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        users.setUserId(c.userBefore);
        loginWindowsSignIn(c.signsInAs);
        // Resets the window counts, so that each row sees its own login alone.
        signIn.windows = {};
        home.reloads.clear();
        call("account", c.method);
        settle();
        EXPECT_EQ(signIn.windows.made, c.loginWindows);
        EXPECT_EQ(home.reloads, c.reloads);
        EXPECT_TRUE(scripts().empty());
        EXPECT_EQ(pending(), 0u);
    }
}

TEST_F(AccountModules, BackAsksTheMainWindowOnce) {
    // An unknown method goes first, to show that the count of 1 below comes from "back" alone.
    call("container", "forward");
    EXPECT_EQ(home.backs.load(), 0);
    call("container", "back");
    EXPECT_EQ(home.backs.load(), 1);
    EXPECT_TRUE(scripts().empty());
    EXPECT_EQ(pending(), 0u);
}

}  // namespace
}  // namespace modules_test
