// Pages and the program: a page's navigation to a bridge URL reaches OnBeforeBrowse exactly as written and
// is cancelled on request; scripts from the program run in the page and their replies reach it; hostile
// text passes through both ways byte for byte without running.
#include "BrowserFixture.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"

using namespace cef_test;
namespace t = cef::testing;

namespace {

// rfind with position 0 tests for a prefix: the scheme must stand at the very start, so a web
// address that merely contains "raraduri:" further on does not match.
bool isBridge(const std::string& url) {
    return url.rfind("raraduri:", 0) == 0 || url.rfind("zmcommand:", 0) == 0;
}

class PageBridge : public BrowserTest {
protected:
    // The base runs first, since the client is used right after it. From then on bridge URLs are
    // cancelled while ordinary pages still load.
    void SetUp() override {
        BrowserTest::SetUp();
        client->cancelNavigation = isBridge;
    }
    // The page navigates to the URL; answers the OnBeforeBrowse record of it.
    std::optional<t::Browse> call(CefRefPtr<CefBrowser> browser, const std::string& url) {
        // The search starts at the records added after this point, so an earlier bridge call is
        // not taken for this one. The first new bridge record is returned whatever its exact URL,
        // and comparing it is left to the caller; a timeout gives nullopt.
        const size_t before = client->browses.size();
        script(browser, "location.href = " + jsonString(url) + "; 0");
        if (!t::pumpUntil([&] {
                for (size_t i = before; i < client->browses.size(); ++i)
                    if (isBridge(client->browses[i].url)) return true;
                return false;
            }))
            return std::nullopt;
        for (size_t i = before; i < client->browses.size(); ++i)
            if (isBridge(client->browses[i].url)) return client->browses[i];
        return std::nullopt;
    }
    static std::string jsonString(const std::string& text) {
        std::string out = "\"";
        // The bytes are taken as unsigned: where char is signed, the bytes of a UTF-8 character
        // would be negative and fall under the test for control characters.
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }
};

TEST_F(PageBridge, ABridgeCallReachesOnBeforeBrowseAsWrittenAndAScriptReplyReachesThePage) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    // Holds spellings that a decoding or tidying step would change: %2C for a comma, a bare plus,
    // %41 for a plain A, and percent-encoded UTF-8. Equality with the record shows that none was
    // touched.
    const std::string url = "raraduri://localMusic/getCount?ticket=7&q=a%2Cb+c&x%41=%E6%AD%8C";
    auto browse = call(browser, url);
    ASSERT_TRUE(browse);
    EXPECT_EQ(browse->url, url);
    // A page's own navigation never passes as the main frame; the page's origin is what the runtime vouches
    // for.
    EXPECT_FALSE(browse->frameMain);
    EXPECT_FALSE(browse->frameValid);
    EXPECT_EQ(browse->mainUrl, pageUrl("index.html"));
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), pageUrl("index.html"));
    // Cancelled: the frame reports ERR_ABORTED and the page stays.
    ASSERT_TRUE(t::pumpUntil([&] { return !client->errors.empty(); }));
    EXPECT_EQ(client->errors.back().code, ERR_ABORTED);
    EXPECT_EQ(client->errors.back().text, "net::ERR_ABORTED");
    EXPECT_EQ(client->errors.back().url, url);
    EXPECT_EQ(script(browser, "document.title"), "\"index\"");

    browser->GetMainFrame()->ExecuteJavaScript(
        "window.RaRaduri._handleSuccessMessageFromNative({\"ticket\":7,\"code\":200},{\"count\":3});",
        browser->GetMainFrame()->GetURL(), 0);
    ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "window.replies.length") == "1"; }));
    // Both sides go through JSON.stringify and script(), so they are quoted alike. The order of
    // the keys counts: head before body, ticket before code.
    EXPECT_EQ(script(browser, "JSON.stringify(window.replies[0])"),
              script(browser, "JSON.stringify({head:{ticket:7,code:200},body:{count:3}})"));
}

TEST_F(PageBridge, AForeignFramesCallNeverComesAsTheMainFrameAndThePageKeepsItsOwnAddress) {
    testsupport::FileRoutes routes;
    testsupport::FileRoutes::Route frame;
    // Runs as soon as the frame has loaded, so the bridge call comes from a document served from
    // another origin than the page's.
    frame.content = "<script>location.href = 'raraduri://account/logout?ticket=9';</script>";
    frame.shape.headers = {"Content-Type: text/html"};
    routes.add("/frame.html", frame);
    testsupport::LoopbackServer server(routes.handler());
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    client->browses.clear();
    script(browser, "var f = document.createElement('iframe'); f.src = '" + server.url("/frame.html") +
                        "'; document.body.appendChild(f); 0");
    ASSERT_TRUE(t::pumpUntil([&] {
        for (const auto& b : client->browses)
            if (isBridge(b.url)) return true;
        return false;
    }));
    // Covers the frame's own load of /frame.html as well as its bridge call; neither may pass as
    // the main frame.
    for (const auto& b : client->browses) {
        SCOPED_TRACE(b.url);
        EXPECT_FALSE(b.frameMain);
        EXPECT_FALSE(b.frameValid);
        // What the runtime vouches for is the page's own origin, not the frame's.
        EXPECT_EQ(b.mainUrl, pageUrl("index.html"));
    }
    // The frame's document is the one thing fetched; the cancelled bridge call sends nothing to
    // the server.
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), pageUrl("index.html"));
    EXPECT_EQ(script(browser, "document.title"), "\"index\"");
}

TEST_F(PageBridge, HostileTextTravelsByteExactAndNeverRuns) {
    CefRefPtr<CefBrowser> browser = open("index.html");
    ASSERT_TRUE(browser);
    // Each text aims at another way of going wrong: ending the string literal, ending the script
    // element, characters once treated as line ends in script, characters that take two units in a
    // script string, and plain size. The last one is 1048576 letters and a three-byte character.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"quotes", "a\"b'c\\d"},
        {"script_end", "</script><script>window.sentinel=1</script>"},
        {"breakout", "'); window.sentinel=1;//"},
        {"line_separator", "x\xE2\x80\xA8y\xE2\x80\xA9z"},
        {"astral", "\xF0\x9F\x8E\xB5\xF0\x9D\x84\x9E"},
        {"megabyte", std::string(1 << 20, 'm') + "\xE6\xAD\x8C"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The page percent-encodes the text into a bridge URL.
        const size_t before = client->browses.size();
        const auto sent = t::runScript(browser,
                                       "location.href = 'zmcommand://song/echo?ticket=1&text=' + "
                                       "encodeURIComponent(" +
                                           jsonString(text) + "); 0");
        ASSERT_TRUE(sent);
        ASSERT_TRUE(t::pumpUntil([&] { return client->browses.size() > before; }));
        const std::string url = client->browses.back().url;
        const std::string prefix = "zmcommand://song/echo?ticket=1&text=";
        ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0);
        // GLib allocates the result, which g_free releases below once the reply has been built
        // from it; it is null when an escape is malformed.
        gchar* decoded = g_uri_unescape_string(url.substr(prefix.size()).c_str(), nullptr);
        ASSERT_NE(decoded, nullptr);
        // Compared inside EXPECT_TRUE, so a mismatch does not print a megabyte of text.
        EXPECT_TRUE(std::string(decoded) == text) << "the URL did not carry the text whole";
        // The program answers with the text as a JSON string: escaped, it is data, never code.
        const std::string reply =
            "window.RaRaduri._handleSuccessMessageFromNative({\"ticket\":1,\"code\":200}," +
            jsonString(decoded) + ");";
        g_free(decoded);
        const std::string count = std::to_string(client->browses.size());
        browser->GetMainFrame()->ExecuteJavaScript(reply, browser->GetMainFrame()->GetURL(), 0);
        ASSERT_TRUE(t::pumpUntil([&] { return script(browser, "window.replies.length") != "0"; }));
        // The comparison runs in the page, so it is the string as script sees it that has to
        // match.
        EXPECT_EQ(script(browser, "window.replies[0].body === " + jsonString(text)), "true");
        EXPECT_EQ(script(browser, "window.sentinel"), "0");
        // The next case waits for a list that is not empty; a reply left here would end that wait
        // too early.
        script(browser, "window.replies = []; 0");
    }
}

}  // namespace
