// The bridge with real pages: calls from iframes and from the main frame reach a module and its replies
// reach the page; many calls in one turn; argument texts that could break a script arrive byte for
// byte; foreign pages and foreign pop-ups drive nothing; an unknown module in the main frame shows the
// escaped error page; events subscribed by the page arrive.
#include <set>

#include "CVMusic.h"
#include "FakeUserSession.h"
#include "WebHarness.h"
#include "WinDebug.h"
#include "events/CVEventTimer.h"
#include "events/CVMusicEventJsHandler.h"
#include "playlist/CVMusicPlaylistManager.h"
#include "playlist/CVPlayListQueen.h"

namespace web_test {
namespace {

using BridgePages = WebViewTest;

// A reply comes back some time after the call, so each check of one polls the page through
// waitForScript. Results are compared as JSON text, so a string result keeps its quotes, and one
// that is itself JSON has its inner quotes escaped.
TEST_F(BridgePages, IframeAndMainFrameCallsAreAnswered) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    // bridgeCall returns the call's ticket at once. The page counts from 1, so the failing call
    // below gets 2.
    EXPECT_EQ(script(browser, "bridgeCall('testModule', 'echo', {a: 'x'})"), "1");
    EXPECT_TRUE(waitForScript(browser, "JSON.stringify(RaRaduri.successes)",
                              R"("[{\"ticket\":1,\"code\":200,\"data\":{\"a\":\"x\",\"ticket\":\"1\"}}]")"));
    script(browser, "bridgeCall('testModule', 'fail', {b: 'y'})");
    // An error reply carries its ticket as a string and has no code, while a success reply has the
    // ticket as a number beside code 200.
    EXPECT_TRUE(waitForScript(browser, "JSON.stringify(RaRaduri.errors)",
                              R"("[{\"ticket\":\"2\",\"data\":{\"b\":\"y\",\"ticket\":\"2\"}}]")"));
    // This address brings its own ticket, 99, instead of one from the page's counter. The reply's
    // data lists c before ticket although the address has them the other way round, so the
    // comparison below also fixes the key order.
    script(browser, "locationCall('raraduri://testModule/echo?ticket=99&c=3')");
    EXPECT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "2"));
    EXPECT_EQ(script(browser, "JSON.stringify(RaRaduri.successes[1].data)"),
              R"("{\"c\":\"3\",\"ticket\":\"99\"}")");
    // The page stayed where it was.
    EXPECT_EQ(script(browser, "location.pathname"), "\"/bridge.html\"");
    // An answered call must leave nothing pending, whether it succeeded, failed or came from the
    // main frame.
    EXPECT_EQ(control->bridge()->pendingCount(), 0u);
}

// A page may call without a ticket; the reply it gets must still be a script it can run.
TEST_F(BridgePages, ACallWithoutATicketGetsAReplyThePageRuns) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser, "locationCall('raraduri://testModule/echo?c=4')");
    EXPECT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "1"));
    // The outer object shows no ticket, since JSON.stringify leaves out a property that is
    // undefined, while data holds the missing ticket as an empty string.
    EXPECT_EQ(script(browser, "JSON.stringify(RaRaduri.successes)"),
              R"("[{\"code\":200,\"data\":{\"c\":\"4\",\"ticket\":\"\"}}]")");
}

TEST_F(BridgePages, TwentyCallsInOneTurnAreAllAnswered) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    // The loop runs in a single script, so all twenty calls are made before the page returns to
    // its event loop. The closing 0 gives the script a plain value in place of the last call's
    // ticket.
    script(browser, "for (var i = 0; i < 20; ++i) bridgeCall('testModule', 'echo', {i: String(i)}); 0");
    EXPECT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "20"));
    EXPECT_EQ(
        script(browser,
               "RaRaduri.successes.map(function (s) { return s.ticket + ':' + s.data.i; }).sort().length"),
        "20");
    // Tickets start at 1 and i at 0, so the call with i = 0 has ticket 1, whatever order the
    // replies come in. The loose == is needed because i arrives as a string and the ticket is a
    // number.
    EXPECT_EQ(script(browser, "RaRaduri.successes.every(function (s) { return s.data.i == s.ticket - 1; })"),
              "true");
}

TEST_F(BridgePages, HostileArgumentTextsArriveByteForByte) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    const std::string texts =
        R"(['"});window.sentinel=1;//', "');window.sentinel=2;//", '</script><b>x</b>', 'a\u2028b\u2029c',)"
        R"( '\\"\\\\', 'ü歌🎵', '%41+&=?#', '\u0001\u001f'])";
    script(browser, "window.texts = " + texts +
                        "; texts.forEach(function (t) { bridgeCall('testModule', 'echo', {t: t}); }); 0");
    EXPECT_TRUE(waitForScript(browser, "RaRaduri.successes.length", "8"));
    // Ticket 1 belongs to texts[0], so each reply is held against the very text that was sent,
    // with strict equality.
    EXPECT_EQ(script(browser,
                     "RaRaduri.successes.every(function (s) { return s.data.t === texts[s.ticket - 1]; })"),
              "true");
    // String() is needed because undefined has no JSON form. Any text that had run as code would
    // leave 1 or 2 here.
    EXPECT_EQ(script(browser, "String(window.sentinel)"), "\"undefined\"");
}

TEST_F(BridgePages, AForeignPageDrivesNothing) {
    auto control = openControl(foreign.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser, "bridgeCall('testModule', 'echo', {a: 'x'})");
    // Waiting until the address has been offered proves that the call was made. Without this the
    // zero counts below could merely mean that it had not happened yet.
    ASSERT_TRUE(waitOffered("raraduri://testModule/echo?ticket=1"));
    plat::messages::pumpPending();
    EXPECT_EQ(methodsSeen(), 0u);
    EXPECT_EQ(control->bridge()->pendingCount(), 0u);
    EXPECT_EQ(script(browser, "RaRaduri.successes.length + RaRaduri.errors.length"), "0");
    EXPECT_TRUE(plat::debug::capturedContains("cv OnBeforeBrowse:raraduri://testModule/echo"));
}

TEST_F(BridgePages, AForeignPopUpDrivesNothing) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    // The pop-up makes the call itself, from its call parameter, where %2F stands for the slash in
    // testModule/echo. The opener is a service page, so only the pop-up's own origin is foreign.
    const std::string popupUrl = foreign.url("/bridge.html?call=testModule%2Fecho");
    script(browser, "window.open('" + popupUrl + "'); 0");
    ASSERT_TRUE(waitOffered("raraduri://testModule/echo?ticket=1&x=1"));
    plat::messages::pumpPending();
    EXPECT_EQ(methodsSeen(), 0u);
    // The pop-up shares the control's client handler, so the count is the control's browser plus
    // the pop-up.
    EXPECT_EQ(control->getClientHandler()->browserCount(), 2u);
}

TEST_F(BridgePages, AnUnknownModuleInTheMainFrameShowsTheEscapedErrorPage) {
    auto control = openControl(service.url("/bridge.html"));
    CefRefPtr<CefBrowser> browser = waitForPage(*control);
    ASSERT_TRUE(browser);
    script(browser, "locationCall('raraduri://noSuchModule/x?ticket=1&v=<b>bold</b>')");
    // The error page replaces the document some time after the navigation, so the text is asked
    // for again until it appears.
    EXPECT_TRUE(cef::testing::pumpUntil([&] {
        return script(browser, "document.body.innerText.indexOf('Failed to load URL') >= 0") == "true";
    }));
    EXPECT_EQ(script(browser, "document.getElementsByTagName('b').length"), "0");
    // The address may be shown as typed or percent-encoded; either will do, as long as it is text
    // and makes no b element.
    EXPECT_EQ(script(browser,
                     "document.body.innerText.indexOf('<b>bold</b>') >= 0 || "
                     "document.body.innerText.indexOf('%3Cb%3Ebold') >= 0"),
              "true");
}

TEST_F(BridgePages, EventsSubscribedByThePageArrive) {
    fakes::FakeUserSession users;
    CVEventTimer timer;
    EventSources sources;
    sources.account = &users;
    sources.timer = &timer;
    // The sources are plain pointers to locals, so they are set before the control opens, and the
    // control lives in an inner block that ends before those locals do.
    setEventSources(sources);
    {
        auto control = openControl(service.url("/bridge.html"));
        CefRefPtr<CefBrowser> browser = waitForPage(*control);
        ASSERT_TRUE(browser);
        script(browser, "bridgeCall('event', 'subscribe', {eventName: 'SongFavoriteChangedEvent'})");
        // The subscription arrives asynchronously; firing the event before a delegate has joined
        // would reach nobody.
        ASSERT_TRUE(cef::testing::pumpUntil([&] { return !users.delegates().empty(); }));
        // The page receives the 1 as favorite true and the text "42" as the number 42.
        for (UserCenterDelegate* d : users.delegates()) d->onSongFavoriteChanged(1, "42");
        EXPECT_TRUE(waitForScript(browser, "JSON.stringify(RaRaduri.events)",
                                  R"("[{\"name\":\"SongFavoriteChangedEvent\",\"data\":{\"event\":)"
                                  R"(\"SongFavoriteChangedEvent\",\"id\":42,\"favorite\":true}}]")"));
    }
    // Destroying the control must take its delegate off the session, which outlives it here.
    EXPECT_TRUE(users.delegates().empty());
    setEventSources(EventSources());
}

// With a song current, a service page that subscribes to the current song hears it at once and again
// after the play list changes; the same page from another origin hears nothing and joins nothing.
TEST_F(BridgePages, TheCurrentSongReachesAServicePageAtOnceAndAfterAChange) {
    CVMusicPlaylistManager playlists(nullptr);
    CVMusic first("61"), second("62");
    first.songName = "First";
    second.songName = "Second";
    CVPlayListQueen& list = *playlists.getList(CVMusicPlaylistManager::kMainList);
    // The song is made current before any page subscribes, so the service page has something to
    // hear at once.
    list.setMusicsAndPlay({&first}, 0, false, -1);
    EventSources sources;
    sources.playlists = &playlists;
    setEventSources(sources);
    {
        const std::string subscribe = "bridgeCall('event', 'subscribe', {eventName: 'PlayItemChangedEvent'})";
        auto outsider = openControl(foreign.url("/bridge.html"));
        CefRefPtr<CefBrowser> outsiderPage = waitForPage(*outsider);
        ASSERT_TRUE(outsiderPage);
        script(outsiderPage, subscribe);
        ASSERT_TRUE(waitOffered("raraduri://event/subscribe?ticket=1&eventName=PlayItemChangedEvent"));
        plat::messages::pumpPending();
        // The refused subscription must not even create an event handler. The outsider stays open
        // to the end of the block, so the last check there covers the song change too.
        EXPECT_EQ(outsider->bridge()->eventHandler(), nullptr);

        auto control = openControl(service.url("/bridge.html"));
        CefRefPtr<CefBrowser> browser = waitForPage(*control);
        ASSERT_TRUE(browser);
        script(browser, subscribe);
        const std::string current =
            "RaRaduri.events.map(function (e) { return e.name + ':' + "
            "e.data.currentSong.songId + ':' + e.data.currentSong.songName; }).join()";
        // The events are joined with commas, so this match also proves that exactly one has
        // arrived.
        EXPECT_TRUE(waitForScript(browser, current, "\"PlayItemChangedEvent:61:First\""));
        list.setMusicsAndPlay({&second}, 0, false, -1);
        EXPECT_TRUE(cef::testing::pumpUntil([&] {
            // The last event is read, not a fixed index, so the test does not depend on how many
            // events one change sends. The id comes as a bare number, the name as a quoted string.
            return script(browser, "RaRaduri.events[RaRaduri.events.length - 1].data.currentSong.songId") ==
                   "62";
        }));
        EXPECT_EQ(script(browser, "RaRaduri.events[RaRaduri.events.length - 1].data.currentSong.songName"),
                  "\"Second\"");
        EXPECT_EQ(script(outsiderPage, "RaRaduri.events.length"), "0");
    }
    // Both controls gone: the play list tells nobody.
    list.setMusicsAndPlay({&first}, 0, false, -1);
    // The play list manager is a local about to go, so the pointer to it is cleared first.
    setEventSources(EventSources());
}

}  // namespace
}  // namespace web_test
