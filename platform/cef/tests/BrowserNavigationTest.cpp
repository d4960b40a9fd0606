// Navigation, loading and the test scheme: which frame a navigation comes from, cancelling, redirects,
// load errors by kind, LoadString under a failed URL, and resource handlers seen from a page.
#include <gdk/gdkkeysyms.h>

#include "BrowserFixture.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"

using namespace cef_test;
namespace t = cef::testing;

namespace {

// Adds one wait to BrowserTest: the tests below start a navigation, then ask browseOf for the
// record the client kept of it in client->browses.
class Navigation : public BrowserTest {
protected:
    // The OnBeforeBrowse record for the URL, waiting for it.
    std::optional<t::Browse> browseOf(const std::string& url) {
        // Stays empty when pumpUntil gives up, so callers assert on the result before reading it.
        // The scan has no break: if the URL was browsed twice by the time of the check, the later
        // record wins.
        std::optional<t::Browse> found;
        t::pumpUntil([&] {
            for (const auto& b : client->browses)
                if (b.url == url) found = b;
            return found.has_value();
        });
        return found;
    }
};

// One row of NavigationKinds. The name becomes the end of the test's name, so it has to be unique
// and made of letters, digits and underscores.
struct NavigationCase {
    const char* name;
    // Starts the navigation to two.html; empty: LoadURL.
    const char* pageScript;
    // The expected value of both frameMain and frameValid in the record.
    bool mainFrame;
};

// googletest finds this by the argument's type and uses it in failure messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.name; }

class NavigationKinds : public Navigation, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationKinds, OnlyTheRuntimesOwnNavigationsComeAsTheMainFrame) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    // Drops what opening index.html recorded, leaving the records of the navigation under test.
    client->browses.clear();
    const std::string target = pageUrl("two.html");
    // Looks at the first character, so an empty string picks LoadURL; the pointer itself must not
    // be null. The scripts end in "; 0" so that their value is a plain number and not, say, the
    // element appendChild returns.
    if (*GetParam().pageScript)
        script(browser, GetParam().pageScript);
    else
        browser->GetMainFrame()->LoadURL(target);
    auto browse = browseOf(target);
    ASSERT_TRUE(browse);
    // Both flags are held against the same column: load_url expects true twice, while link,
    // location and iframe_src expect false twice, although the link and the location change do
    // navigate the page itself.
    EXPECT_EQ(browse->frameMain, GetParam().mainFrame);
    EXPECT_EQ(browse->frameValid, GetParam().mainFrame);
    EXPECT_FALSE(browse->redirect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NavigationKinds,
    ::testing::Values(NavigationCase{"load_url", "", true},
                      NavigationCase{"link", "document.getElementById('link').click(); 0", false},
                      NavigationCase{"location", "location.href = 'two.html'; 0", false},
                      NavigationCase{"iframe_src",
                                     "var f = document.createElement('iframe'); f.src = 'two.html'; "
                                     "document.body.appendChild(f); 0",
                                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, ACancelledNavigationLoadsNothingAndReportsAborted) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    // Set after index.html is open; from here a URL containing "two.html" is turned down and
    // others pass.
    client->cancelNavigation = [](const std::string& url) {
        return url.find("two.html") != std::string::npos;
    };
    client->resourceRequests();
    // Counted once index.html is in. The same count after the abort shows that two.html was never
    // asked of the resource handler.
    const size_t requestsBefore = client->resourceRequests().size();
    browser->GetMainFrame()->LoadURL(pageUrl("two.html"));
    ASSERT_TRUE(t::pumpUntil([&] { return !client->errors.empty(); }));
    EXPECT_EQ(client->errors[0].code, ERR_ABORTED);
    EXPECT_TRUE(client->errors[0].frameMain);
    EXPECT_EQ(client->resourceRequests().size(), requestsBefore);
    // script() answers in JSON, so a string comes back with its quotes: the title index is
    // compared as "index" with the quotes included.
    EXPECT_EQ(script(browser, "document.title"), "\"index\"");
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), pageUrl("index.html"));
}

TEST_F(Navigation, ARedirectComesAgainMarkedAsOne) {
    // The routes are declared before the server, so they are destroyed after it. They are also
    // filled after the handler was handed over, so the handler has to read the table as it stands
    // at each request.
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server(routes.handler());
    routes.add("/final", {"<title>final</title>", testsupport::ScriptedReply{}, false});
    testsupport::ScriptedReply redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    // The target needs the server's own address, so the server has to exist before this reply can
    // be written.
    redirect.headers = {"Location: " + server.url("/final")};
    routes.add("/moved", {"", redirect, false});
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    browser->GetMainFrame()->LoadURL(server.url("/moved"));
    // Both records stay in client->browses, so waiting for them one after the other misses
    // nothing, even if the second has already come when the first is found.
    auto first = browseOf(server.url("/moved"));
    auto second = browseOf(server.url("/final"));
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->redirect);
    EXPECT_TRUE(second->redirect);
    EXPECT_TRUE(second->frameMain);
    ASSERT_TRUE(
        t::pumpUntil([&] { return browser->GetMainFrame()->GetURL().ToString() == server.url("/final"); }));
}

// One row of LoadErrors: the name selects how the failing URL is made, the code is what the client
// must be told.
struct ErrorCase {
    const char* name;
    int code;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class LoadErrors : public Navigation, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LoadErrors, AreReportedByKindWithoutAnErrorPageAndLoadStringShowsUnderTheFailedUrl) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    std::string url;
    // The name steers the test: "refused" and "unknown_scheme" have branches of their own, and a
    // row with another name falls through to missing.html.
    const std::string name = GetParam().name;
    std::unique_ptr<testsupport::LoopbackServer> closed;
    if (name == "refused") {
        // The server lives just long enough to give out an address. Once it is reset nothing
        // listens there and the connection is refused; the URL has to be taken before that.
        closed = std::make_unique<testsupport::LoopbackServer>();
        url = closed->url("/gone");
        closed.reset();
    } else if (name == "unknown_scheme") {
        url = "nosuchscheme://host/page";
    } else {
        // A page of the test scheme that is not there. Its row, no_handler, expects
        // ERR_UNKNOWN_URL_SCHEME, the same code as for a scheme nobody knows.
        url = pageUrl("missing.html");
    }
    browser->GetMainFrame()->LoadURL(url);
    ASSERT_TRUE(t::pumpUntil([&] { return !client->errors.empty(); }));
    EXPECT_EQ(client->errors[0].code, GetParam().code);
    EXPECT_EQ(client->errors[0].url, url);
    EXPECT_TRUE(client->errors[0].frameMain);
    // Read after the error has been reported, so the next load end counted is the one of
    // LoadString.
    const int loads = client->loadEnds;
    browser->GetMainFrame()->LoadString("<title>failed</title>sorry", url);
    ASSERT_TRUE(t::waitForLoadEnds(client, loads + 1, browser));
    EXPECT_EQ(script(browser, "document.title"), "\"failed\"");
    // The page made from the string has to carry the failed address, so that the address shown is
    // still the one asked for.
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), url);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadErrors,
                         ::testing::Values(ErrorCase{"refused", ERR_CONNECTION_REFUSED},
                                           ErrorCase{"unknown_scheme", ERR_UNKNOWN_URL_SCHEME},
                                           ErrorCase{"no_handler", ERR_UNKNOWN_URL_SCHEME}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Navigation, TitleHistoryAndLoadingAreReported) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    browser->GetMainFrame()->LoadURL(pageUrl("two.html"));
    // The count runs from the browser's start: one load end for index.html and one for two.html.
    ASSERT_TRUE(t::waitForLoadEnds(client, 2, browser));
    // The title is waited for separately, because its report need not come together with the load
    // end.
    ASSERT_TRUE(t::pumpUntil([&] { return !client->titles.empty() && client->titles.back() == "two"; }));
    EXPECT_TRUE(browser->CanGoBack());
    ASSERT_FALSE(client->loadingStates.empty());
    EXPECT_FALSE(client->loadingStates.back().loading);
    EXPECT_TRUE(client->loadingStates.back().back);
    browser->GoBack();
    // The last title was "two" before going back, so the "index" reported at the start cannot
    // satisfy this wait.
    ASSERT_TRUE(t::pumpUntil([&] { return !client->titles.empty() && client->titles.back() == "index"; }));
    // Waits for history and loading together, so that the last loading state read below is the one
    // after the return.
    ASSERT_TRUE(t::pumpUntil([&] { return browser->CanGoForward() && !browser->IsLoading(); }));
    EXPECT_TRUE(client->loadingStates.back().forward);
}

class SchemeRequests : public BrowserTest {};

TEST_F(SchemeRequests, ThePageGetsStatusHeadersAndChunksAndTheHandlerSeesThePostBody) {
    // Installed before the page opens, since index.html is asked for through it as well; whatever
    // is not "/api" goes on to servePages.
    client->resourceHandler = [](CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
        const std::string url = request->GetURL().ToString();
        if (url.find("/api") == std::string::npos) return servePages(request);
        Script s;
        // A status other than the usual 200, so that finding it in loadEndStatuses shows it came
        // from this handler.
        s.status = 202;
        s.mimeType = "text/html";
        s.headers = {{"X-Track", "9"}};
        // The paragraph is cut between its two words: the page must join "one" and " two" to "one
        // two".
        s.chunks = {"<title>api</title>", "<p id=p>one", " two</p>"};
        s.knownLength = false;
        return new ScriptedResource(s);
    };
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    const int loads = client->loadEnds;
    // A form posts to the scheme: the handler sees the body, the page what the handler sent in pieces.
    script(browser,
           "var f = document.createElement('form'); f.method = 'post'; f.action = 'api'; "
           "var i = document.createElement('input'); i.name = 'song'; i.value = '1 2'; f.appendChild(i); "
           "document.body.appendChild(f); f.submit(); 0");
    ASSERT_TRUE(t::waitForLoadEnds(client, loads + 1, browser));
    EXPECT_EQ(client->loadEndStatuses.back(), 202);
    EXPECT_EQ(script(browser, "document.getElementById('p').textContent"), "\"one two\"");
    // Guards the loop below: with no "/api" request recorded, its checks would pass without having
    // run.
    bool sawPost = false;
    for (const auto& request : client->resourceRequests()) {
        if (request->GetURL().ToString().find("/api") == std::string::npos) continue;
        EXPECT_EQ(request->GetMethod().ToString(), "POST");
        ASSERT_TRUE(request->GetPostData());
        // Form encoding writes the space in "1 2" as a plus, hence "song=1+2".
        EXPECT_EQ(request->GetPostData()->bytes(), "song=1+2");
        sawPost = true;
    }
    EXPECT_TRUE(sawPost);
}

TEST_F(SchemeRequests, AStalledRequestHoldsNothingElseAndIsCancelledWhenThePageGoes) {
    // Shared by the test, the handler function and the resource it makes, so it stays alive
    // however late the resource is cancelled.
    auto stalled = std::make_shared<Outcome>();
    client->resourceHandler = [stalled](CefRefPtr<CefRequest> request) -> CefRefPtr<CefResourceHandler> {
        if (request->GetURL().ToString().find("/stall/") == std::string::npos) return servePages(request);
        Script s;
        s.stall = true;
        return new ScriptedResource(s, stalled);
    };
    // A page's load does not end while one of its pictures is outstanding, so this test creates
    // the browser directly and waits for the request and the title instead of a load end.
    CefRefPtr<CefBrowser> browser = t::createBrowser(client, pageUrl("stalled.html"));
    ASSERT_TRUE(browser);
    // Until the handler has taken up the request, an unset cancelled flag would say nothing.
    ASSERT_TRUE(t::pumpUntil([&] { return stalled->processed.load(); }));
    // The page itself is there and answers while its picture waits.
    ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "document.title") == "\"stalled\""; }));
    EXPECT_FALSE(stalled->cancelled.load());
    browser->GetMainFrame()->LoadURL(pageUrl("two.html"));
    ASSERT_TRUE(t::pumpUntil([&] { return stalled->cancelled.load(); }));
}

// One row of Keys: the GDK key sent, the Windows virtual-key code the client and the page must see
// for it, and whether a press also types. For example, GDK_KEY_a is reported as 'A', the code of
// the key and not of the small letter.
struct KeyCase {
    const char* name;
    unsigned keyval;
    int virtualKey;
    bool typesCharacter;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class Keys : public BrowserTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, ReachOnPreKeyEventFirstAndThePageOnlyWhenNotSwallowed) {
    const KeyCase& c = GetParam();
    // Each pass opens its own browser and closes it at the end, so the page's key list starts
    // afresh.
    for (bool swallow : {false, true}) {
        SCOPED_TRACE(swallow ? "swallowed" : "passed");
        client->swallowKey = [swallow](const CefKeyEvent&) { return swallow; };
        CefRefPtr<CefBrowser> browser = open("index.html");
        ASSERT_TRUE(browser);
        client->keys.clear();
        t::sendKey(browser, c.keyval, true);
        t::sendKey(browser, c.keyval, false);
        ASSERT_FALSE(client->keys.empty());
        EXPECT_EQ(client->keys.front().type, KEYEVENT_RAWKEYDOWN);
        EXPECT_EQ(client->keys.front().windows_key_code, c.virtualKey);
        EXPECT_NE(client->keys.front().native_key_code, 0);
        EXPECT_EQ(client->keys.back().type, KEYEVENT_KEYUP);
        EXPECT_EQ(client->keys.back().windows_key_code, c.virtualKey);
        // A swallowed press ends there; a passed one that types also comes as CHAR.
        const size_t expected = 2 + ((!swallow && c.typesCharacter) ? 1 : 0);
        EXPECT_EQ(client->keys.size(), expected);
        // The page notes keys as "down:32" or "up:32"; the quotes around it are those of
        // script()'s JSON answer.
        const std::string pageKeys = "\"up:" + std::to_string(c.virtualKey) + "\"";
        if (swallow) {
            // Nothing reached the page: a marker key sent after shows the page is listening.
            client->swallowKey = nullptr;
            // This release is sent last, so once the page has noted something, an earlier press
            // that had got through would be in the list too; indexOf then has to answer -1.
            t::sendKey(browser, GDK_KEY_Shift_L, false);
            ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "window.keys.length") != "0"; }));
            EXPECT_EQ(
                script(browser, "window.keys.join(',').indexOf('down:" + std::to_string(c.virtualKey) + "')"),
                "-1");
        } else {
            ASSERT_TRUE(t::pumpUntil(
                [&] { return script(browser, "window.keys[window.keys.length - 1]") == pageKeys; }));
        }
        t::closeAllBrowsers();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Keys,
                         ::testing::Values(KeyCase{"f12", GDK_KEY_F12, 123, false},
                                           KeyCase{"space", GDK_KEY_space, 32, true},
                                           KeyCase{"letter", GDK_KEY_a, 'A', true},
                                           KeyCase{"left_arrow", GDK_KEY_Left, 37, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemeRequests, ContextMenuCarriesAddedItemsBackAndDragsCanBeRefused) {
    // The id given here, 1, is what must come back in menuCommands once the item is chosen.
    client->editMenu = [](CefRefPtr<CefMenuModel> model) { model->AddItem(1, "DevTools"); };
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    t::pressButton(browser, 300, 200, 3);
    ASSERT_TRUE(t::pumpUntil([&] { return !client->menuIds.empty() || t::chooseMenuItem(browser, -12345); },
                             std::chrono::seconds(10)));
    EXPECT_TRUE(t::chooseMenuItem(browser, 1));
    ASSERT_TRUE(t::pumpUntil([&] { return !client->menuCommands.empty(); }));
    EXPECT_EQ(client->menuCommands[0], 1);
    t::dismissMenus();
    client->refuseDrag = true;
    // dragEnter answers true when the client refused the drag. The client is asked both times,
    // refused or not, hence the count of 2.
    EXPECT_TRUE(t::dragEnter(browser, false, true));
    client->refuseDrag = false;
    EXPECT_FALSE(t::dragEnter(browser, true, false));
    EXPECT_EQ(client->dragEnters, 2);
}

}  // namespace
