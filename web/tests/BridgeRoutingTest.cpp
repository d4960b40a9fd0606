// Which navigations become page calls: the URL's parts, the calling page's origin (service host, local
// pages, anything else), the ticket rule, unknown modules, addresses handed to the main window, and the
// single-page filter.
#include <filesystem>
#include <fstream>

#include "BridgeHarness.h"
#include "TempDir.h"
#include "WinUtf.h"
#include "bridge/CVMusicWebControl.h"

namespace web_test {
namespace {

// Navigations are given to a control as a browser would give them, and its return value is
// compared with what the module and the main window then received. The fixture builds a resource
// folder on disk, with a page outside it and a link leading out, so that local page addresses can
// be resolved for real. Routing runs a table of calls, each with a fresh control and page;
// dispatches are posted, so each row pumps before it judges. The single-page tests use another
// controller, which lets a page's resources load and posts other pages to the main window.
constexpr const char* kService = "http://Service.Test:8123";

struct RouteCase {
    const char* name;
    std::string url;
    std::string page;  // "$RES" stands for the resource folder
    // The expected return of onBeforeBrowse. It is true for refused calls as well, so only the
    // method field tells whether the module should run.
    bool cancelled;
    // Empty: nothing may reach the module.
    std::string method{};
    JsArguments arguments{};
    // Whether the main window is shown the address, which is separate from cancelling: the window
    // may look at an address and let it go on.
    bool handedOver = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure; without
// it the struct would be shown as raw bytes.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class RoutingTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        useServiceHost(kService);
        // The resource folder is "res", one level below the temporary folder, which leaves room
        // for a file that exists but lies outside it.
        std::filesystem::create_directories(resources.path() / "res" / "pages");
        std::ofstream(resources / "outside.html") << "x";
        // The link points back to the parent, so "res/link/outside.html" starts with the resource
        // path as text and yet names a file outside; only resolving the link shows that.
        std::filesystem::create_directory_symlink(resources.path(), resources.path() / "res" / "link");
        home.resourcePath = (resources.path() / "res").string() + "/";
    }
    std::string expand(std::string text) const {
        const std::string token = "$RES";
        const size_t at = text.find(token);
        if (at != std::string::npos) text.replace(at, token.size(), (resources.path() / "res").string());
        return text;
    }

    testsupport::TempDir resources;
    RecordingHome home;
    // Declared after home because it holds a pointer to it: members are destroyed in reverse
    // order, so the scope ends while home still exists.
    HomeScope scope{&home};
};

// The parameter interface is added here and not in RoutingTest, so that plain TEST_F tests can use
// that fixture without a parameter.
class Routing : public RoutingTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(Routing, DecidesAndDispatches) {
    const RouteCase& c = GetParam();
    CVMusicWebControl control;
    CefRefPtr<PageBrowser> browser = new PageBrowser(expand(c.page));
    EXPECT_EQ(control.onBeforeBrowse(browser, plat::utf8ToWide(c.url)), c.cancelled);
    if (c.method.empty()) {
        // Anything wrongly posted gets its chance to run first. Without this pump the log would be
        // empty simply because no dispatch had run yet.
        plat::messages::pumpPending();
        std::lock_guard guard(moduleLog().mutex);
        EXPECT_TRUE(moduleLog().methods.empty());
    } else {
        ASSERT_TRUE(pumpUntil([] {
            // Taken anew for each poll, so the log is not locked while the loop runs a dispatch.
            std::lock_guard guard(moduleLog().mutex);
            return !moduleLog().methods.empty();
        }));
        std::lock_guard guard(moduleLog().mutex);
        // Comparing the whole list also proves that the call ran once and not twice.
        EXPECT_EQ(moduleLog().methods, std::vector<std::string>{c.method});
        EXPECT_EQ(moduleLog().arguments.at(0), c.arguments);
    }
    std::lock_guard guard(home.mutex);
    // Only the number of addresses is checked here; the text handed over is checked in
    // TheMainWindowMayTakeAnAddressOver.
    EXPECT_EQ(home.handedOver.size(), c.handedOver ? 1u : 0u);
}

// Refused calls expect true with no method, while unknown modules and namespaces expect false, so
// the navigation goes on. The query "v=a%2Cb+c&x%41=1" gives v the value "a,b c" but keeps the key
// "x%41", and a call without a ticket still gets an empty "ticket" argument. The path "a/b"
// becomes the method "ab". The long ticket has 19 digits, one too many. From "res/pages", the two
// ".." steps in "pages/../../outside.html" lead out of "res" to the file beside it.
INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(
        RouteCase{"BridgeScheme",
                  "raraduri://testModule/echo?ticket=7&a=1",
                  "http://service.test:8123/p.html",
                  true,
                  "echo",
                  {{"ticket", "7"}, {"a", "1"}}},
        RouteCase{"CommandScheme",
                  "zmcommand://testModule/echo?ticket=7",
                  "http://service.test:8123/p.html",
                  true,
                  "echo",
                  {{"ticket", "7"}}},
        RouteCase{"HostCompareIgnoresCase",
                  "raraduri://testModule/x?ticket=2",
                  "HTTP://SERVICE.TEST:8123/",
                  true,
                  "x",
                  {{"ticket", "2"}}},
        RouteCase{"SlashesLeaveTheMethod",
                  "raraduri://testModule/a/b?ticket=1",
                  "http://service.test:8123/",
                  true,
                  "ab",
                  {{"ticket", "1"}}},
        RouteCase{"ValuesDecodedKeysNot",
                  "raraduri://testModule/m?v=a%2Cb+c&x%41=1",
                  "http://service.test:8123/",
                  true,
                  "m",
                  {{"v", "a,b c"}, {"x%41", "1"}, {"ticket", ""}}},
        RouteCase{"NoTicketKept",
                  "raraduri://testModule/m",
                  "http://service.test:8123/",
                  true,
                  "m",
                  {{"ticket", ""}}},
        RouteCase{"HostileTicketRefused", "raraduri://testModule/echo?ticket=0%7D)%3Balert(1)%3B%2F%2F",
                  "http://service.test:8123/", true, ""},
        RouteCase{"LongTicketRefused", "raraduri://testModule/echo?ticket=1234567890123456789",
                  "http://service.test:8123/", true, ""},
        RouteCase{"UnknownModuleNotCancelled", "raraduri://TestModule/echo?ticket=1",
                  "http://service.test:8123/", false, ""},
        RouteCase{"OtherNamespaceNotCancelled", "zmhybrid://testModule/echo?ticket=1",
                  "http://service.test:8123/", false, ""},
        RouteCase{"ForeignPageRefused", "raraduri://testModule/echo?ticket=1",
                  "http://127.0.0.1:9999/evil.html", true, ""},
        RouteCase{"OtherPortRefused", "raraduri://testModule/echo?ticket=1", "http://service.test:8124/",
                  true, ""},
        RouteCase{"OtherSchemeRefused", "raraduri://testModule/echo?ticket=1", "https://service.test:8123/",
                  true, ""},
        RouteCase{"NoPageRefused", "raraduri://testModule/echo?ticket=1", "", true, ""},
        RouteCase{"LocalPage",
                  "raraduri://testModule/echo?ticket=4",
                  "file://$RES/pages/a.html?x#y",
                  true,
                  "echo",
                  {{"ticket", "4"}}},
        RouteCase{"LocalPageClimbingOutRefused", "raraduri://testModule/echo?ticket=4",
                  "file://$RES/pages/../../outside.html", true, ""},
        RouteCase{"LocalPageThroughLinkRefused", "raraduri://testModule/echo?ticket=4",
                  "file://$RES/link/outside.html", true, ""},
        RouteCase{"FileElsewhereRefused", "raraduri://testModule/echo?ticket=4", "file:///etc/hosts", true,
                  ""},
        RouteCase{"OtherAddressHandedOver",
                  "https://elsewhere.test/page.html",
                  "http://service.test:8123/",
                  false,
                  "",
                  {},
                  true},
        RouteCase{"OtherSchemeGoesOn", "ftp://elsewhere.test/x", "http://service.test:8123/", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoutingTest, TheMainWindowMayTakeAnAddressOver) {
    CVMusicWebControl control;
    CefRefPtr<PageBrowser> browser = new PageBrowser("http://service.test:8123/");
    // With this set the main window claims the address, so the navigation is cancelled. In the
    // OtherAddressHandedOver row it stays unset, and the same hand-over lets the navigation go on.
    home.takeOver = true;
    EXPECT_TRUE(control.onBeforeBrowse(browser, L"http://service.test:8123/other.html"));
    std::lock_guard guard(home.mutex);
    // The control takes wide text, but the main window receives it as UTF-8.
    EXPECT_EQ(home.handedOver, std::vector<std::string>{"http://service.test:8123/other.html"});
}

TEST(EndsWith, IsATrueSuffixTest) {
    // The text "png" is one character shorter than ".png", so the lengths must be compared before
    // they are subtracted, or the unsigned difference would wrap. An empty suffix matches nothing,
    // unlike the standard library's ends_with, so an unset suffix does not let every text through.
    const struct {
        std::string text, suffix;
        bool result;
    } cases[] = {
        {"x.cdn.example", ".cdn.example", true},
        {"a.png", ".png", true},
        {"a.PNG", ".png", false},
        {"png", ".png", false},
        {"a.png.html", ".png", false},
        {"anything", "", false},
        {"", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endsWith(c.text, c.suffix), c.result) << c.text << " / " << c.suffix;
}

// In each row the two flags agree: a navigation is cancelled exactly when the main window is to
// open the address instead.
struct FilterCase {
    const char* name;
    std::string url;
    bool cancelled;
    bool opened;
};

class SinglePageFilter : public RoutingTest {};

TEST_F(SinglePageFilter, KeepsThePageAndSendsOtherPagesToTheMainWindow) {
    // The domain is static and so shared by all controllers, which is why the last line of this
    // test sets another value again.
    CVMusicSingleWebController::setCdnDomain("cdn.example");
    // A host passes when it is the CDN domain or ends with a dot and that domain:
    // "img.cdn.example" passes, while "evilcdn.example" ends with the same letters but lacks the
    // dot. File endings are compared with case, so "b.PNG" counts as a page and is opened
    // elsewhere.
    const FilterCase cases[] = {
        {"Script", "https://other.test/app.js", false, false},
        {"Image", "https://other.test/a/b.png", false, false},
        {"UpperCaseImageIsAPage", "https://other.test/a/b.PNG", true, true},
        {"CdnHost", "https://img.cdn.example/page.html", false, false},
        {"CdnDomainItself", "https://cdn.example/page.html", false, false},
        {"LookalikeHost", "https://evilcdn.example/page.html", true, true},
        {"OtherPage", "https://other.test/page.html", true, true},
        {"NotWeb", "about:blank", false, false},
        {"UnknownModuleGoesOn", "raraduri://noSuchModule/x?ticket=1", false, false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(home.mutex);
            // The recording home serves all rows, so an address opened by an earlier row would
            // otherwise be counted in this one.
            home.opened.clear();
        }
        CVMusicSingleWebController control;
        CefRefPtr<PageBrowser> browser = new PageBrowser("http://service.test:8123/");
        EXPECT_EQ(control.onBeforeBrowse(browser, plat::utf8ToWide(c.url)), c.cancelled);
        // The opening is posted: the decision has returned before the main window reshapes anything.
        {
            std::lock_guard guard(home.mutex);
            EXPECT_TRUE(home.opened.empty());
        }
        // Runs the posted opening; the same list that was empty just above must now hold the
        // address if the row expects it.
        plat::messages::pumpPending();
        std::lock_guard guard(home.mutex);
        if (c.opened)
            EXPECT_EQ(home.opened, std::vector<std::string>{"CommonJump " + c.url + " []"});
        else
            EXPECT_TRUE(home.opened.empty());
    }
    // Leaves the shared domain different from the test's own, so that later tests in this process
    // do not treat "cdn.example" as the CDN.
    CVMusicSingleWebController::setCdnDomain("cdn.corvo-music.invalid");
}

}  // namespace
}  // namespace web_test
