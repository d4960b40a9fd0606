// The modules from the bridge's real test page on the test web host: a gateway call that reaches the
// test gateway signed and verified and whose result and page event reach the page, and the local-music
// count and the download list as the page receives them.
#include "CVMusicManager.h"
#include "CVNetWork.h"
#include "FakeUserSession.h"
#include "LibraryNetworkHooks.h"
#include "TestGateway.h"
#include "TestGatewayConfig.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinUtf.h"
#include "web/tests/WebHarness.h"

namespace web_test {
namespace {

// Joins the web host of WebViewTest to a test gateway and a music library in a temp folder. Set-up
// redirects the user's folders before the library opens its database, and tear-down takes things
// apart from the page inwards.
class ModulePages : public WebViewTest {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((temp / "appdata").string()));
        plat::folders::setOverride(CSIDL_MYMUSIC, plat::utf8ToWide((temp / "music").string()));
        CVNetWork::getInstance();
        config = std::make_unique<testsupport::TestGatewayConfig>(gateway);
        installLibraryNetworkHooks();
        setUserSession(&users);
        const std::filesystem::path schema = corvo::testpaths::sourceDir() / "res" / "db_music.json";
        CVMusicManager::GetInstance()->init(plat::utf8ToWide((temp / "Corvo.db").string()),
                                            plat::utf8ToWide(schema.string()));
    }
    void TearDown() override {
        // The streamed text is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(gateway.problems().empty()) << gateway.problems().front();
        // Pages go first, so that they start no new calls; then queued network work gets up to 15
        // seconds to finish while the gateway still answers. Only after that are the gateway, the
        // network object and the library taken down.
        cef::testing::closeAllBrowsers();
        plat::messages::pumpPending();
        CVNetWork::getInstance()->awaitQueuedCellsForTests(std::chrono::seconds(15));
        gateway.stop();
        CVNetWork::resetForTests();
        plat::messages::pumpPending();
        config.reset();
        CVMusicManager::resetForTests();
        setUserSession(nullptr);
        plat::folders::reset();
        WebViewTest::TearDown();
    }

    testsupport::TempDir temp;
    testsupport::TestGateway gateway;
    std::unique_ptr<testsupport::TestGatewayConfig> config;
    // The user centre: favourited collects are told to its delegates, as the real one does.
    fakes::FakeUserSession users;
};

TEST_F(ModulePages, AFavouritedCollectReachesThePageAsResultAndEvent) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser, "bridgeCall('event', 'subscribe', {eventName: 'CollectFavoriteChangedEvent'})");
    // The subscription shows as a delegate of the user session. Sending before it is there could
    // let the change pass with no one to forward it to the page.
    ASSERT_TRUE(cef::testing::pumpUntil([&] { return users.delegateCount() == 1; }));
    script(browser,
           "bridgeCall('gatu', 'send', {api: 'gatu.ruvarira.fav.collectfavoriteservice.favoritecollect', "
           "param: JSON.stringify({collectId: '42'})})");
    // The expected text is encoded twice: JSON.stringify makes a string in the page, and the
    // harness returns that string as JSON, hence the outer quotes and the escaped inner ones.
    EXPECT_TRUE(waitForScript(browser,
                              "JSON.stringify(RaRaduri.successes.map(function (s) { return s.data; }))",
                              R"("[{\"status\":true}]")"));
    // Read without another wait, so the event must have reached the page by the time the result
    // has. The id was sent as the text '42' and comes back as the number 42.
    EXPECT_EQ(
        script(browser, "JSON.stringify(RaRaduri.events)"),
        R"("[{\"name\":\"CollectFavoriteChangedEvent\",\"data\":{\"event\":\"CollectFavoriteChangedEvent\",)"
        R"(\"id\":42,\"type\":\"collect\",\"favorite\":true}}]")");
    const auto calls = gateway.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].api, "gatu.ruvarira.fav.collectfavoriteservice.favoritecollect");
    EXPECT_TRUE(calls[0].overTls);
    EXPECT_TRUE(calls[0].problems.empty());
    // The gateway gets the page's param text unchanged, with collectId still a string.
    EXPECT_EQ(calls[0].model, R"({"collectId":"42"})");
}

TEST_F(ModulePages, TheCountAndTheDownloadListAsThePageReceivesThem) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser, "bridgeCall('localMusic', 'getCount', {})");
    // Replies arrive later than the call, so the test waits on their number. The page keeps
    // earlier replies, which is why the second call waits for 2 and reads index 1.
    EXPECT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "1"));
    EXPECT_EQ(script(browser, "JSON.stringify(RaRaduri.successes[0].data)"),
              R"("{\"itunes\":0,\"localSong\":0,\"downloading\":0}")");
    script(browser, "bridgeCall('download', 'getDownloadingItems', {})");
    EXPECT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "2"));
    EXPECT_EQ(script(browser, "JSON.stringify(RaRaduri.successes[1].data)"), R"("[]")");
    // Both calls have been answered, so the bridge must hold no ticket.
    EXPECT_EQ(control->bridge()->pendingCount(), 0u);
}

}  // namespace
}  // namespace web_test
