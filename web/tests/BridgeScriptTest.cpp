// The scripts a page receives: exact texts of replies and events, JSON made safe for a script, the
// tickets a page may give, and the escaped error page.
#include <gtest/gtest.h>

#include "bridge/BridgeScripts.h"
#include "browser/CVResourceHandler.h"
#include "browser/CorvoHandler.h"

namespace {

// Script and page texts are built by free functions from strings to strings, so most tests here
// are tables of input and exact output, with no fixture and no state carried between rows. A reply
// test feeds one ticket and one JSON text to both the success and the error builder. The last two
// tests use CEF objects instead: the single process handler, and a resource handler taken through
// request, headers and reading in the order a browser would use.
struct ScriptCase {
    const char* name;
    std::string ticket;
    std::string json;
    std::string success;
    std::string error;
};

// GoogleTest looks for this in the namespace of ScriptCase, so the two must stay together for a
// failing row to show its name.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ReplyScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ReplyScripts, AreExactTexts) {
    const ScriptCase& c = GetParam();
    // Success writes the ticket as a bare number and error writes it as quoted text. An empty
    // ticket therefore has to drop the whole member from the success script, where "ticket":
    // without a value would not parse, while '' is fine in the error script.
    EXPECT_EQ(successScript(c.ticket, c.json), c.success);
    EXPECT_EQ(errorScript(c.ticket, c.json), c.error);
}

// An empty JSON text leaves the comma with nothing after it. Each invalid byte becomes U+FFFD,
// three bytes in UTF-8, so "\xFF\xC3" yields two of them. The separator row splits its literal
// before the "b" because a hex escape takes every hex digit that follows, and "\xA8b" would be
// read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyScripts,
    ::testing::Values(
        ScriptCase{"TicketSevenWithObject", "7", "{\"a\":1}",
                   "window.RaRaduri._handleSuccessMessageFromNative({\"ticket\":7,\"code\":200},{\"a\":1});",
                   "RaRaduri._handleErrorMessageFromNative({cv_ticket:'7'},{\"a\":1});"},
        ScriptCase{"EmptyJsonLeavesNothing", "12", "",
                   "window.RaRaduri._handleSuccessMessageFromNative({\"ticket\":12,\"code\":200},);",
                   "RaRaduri._handleErrorMessageFromNative({cv_ticket:'12'},);"},
        ScriptCase{"LineSeparatorsEscaped", "3",
                   "[\"a\xE2\x80\xA8"
                   "b\xE2\x80\xA9\"]",
                   "window.RaRaduri._handleSuccessMessageFromNative({\"ticket\":3,\"code\":200},["
                   "\"a\\u2028b\\u2029\"]);",
                   "RaRaduri._handleErrorMessageFromNative({cv_ticket:'3'},[\"a\\u2028b\\u2029\"]);"},
        ScriptCase{"InvalidUtf8Replaced", "1", "[\"\xFF\xC3\"]",
                   "window.RaRaduri._handleSuccessMessageFromNative({\"ticket\":1,\"code\":200},["
                   "\"\xEF\xBF\xBD\xEF\xBF\xBD\"]);",
                   "RaRaduri._handleErrorMessageFromNative({cv_ticket:'1'},[\"\xEF\xBF\xBD\xEF\xBF\xBD\"]);"},
        ScriptCase{"NoTicketLeavesTheMemberOut", "", "{}",
                   "window.RaRaduri._handleSuccessMessageFromNative({\"code\":200},{});",
                   "RaRaduri._handleErrorMessageFromNative({cv_ticket:''},{});"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventScripts, CarryTheNameAndTheSafeJson) {
    // The comparison is exact, including the blank before the comma.
    EXPECT_EQ(eventScript("PlayItemChangedEvent", "{\"x\":2}"),
              "RaRaduri.fireEvent('PlayItemChangedEvent' , {\"x\":2});");
    EXPECT_EQ(eventScript("DownloadingListChangedEvent", ""),
              "RaRaduri.fireEvent('DownloadingListChangedEvent' , );");
    // U+2028 and U+2029 may stand unescaped in a JSON string, but older JavaScript treats them as
    // line ends and would break off the string literal.
    EXPECT_EQ(eventScript("E", "\"\xE2\x80\xA8\""), "RaRaduri.fireEvent('E' , \"\\u2028\");");
}

TEST(ScriptSafeJson, KeepsValidUtf8AndReplacesEveryBadByte) {
    // Replacement goes byte by byte, not by sequence: the three bytes of the encoded surrogate
    // give three U+FFFD, and the cut-off "\xE4\xB8" gives two. The row with a NUL passes the
    // length 11, which covers ten characters and the literal's own terminator, so a NUL inside and
    // one at the end must both survive.
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8E\xB5"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong "/"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"a\xE4\xB8", "a\xEF\xBF\xBD\xEF\xBF\xBD"},                // cut short at the end
        {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
        // ASCII runs on both sides of what is mended, each kept whole and in place.
        {"{\"a\":\"x\xE2\x80\xA8y\"}\xFF", "{\"a\":\"x\\u2028y\"}\xEF\xBF\xBD"},
        {"\xC3\xA9tail of ascii", "\xC3\xA9tail of ascii"},
        {std::string("nul\0inside", 11), std::string("nul\0inside", 11)},
    };
    for (const auto& c : cases) EXPECT_EQ(scriptSafeJson(c.in), c.out) << c.in;
}

TEST(Tickets, OnlyShortDecimalTextsPass) {
    // The success script contains the ticket without quotes, so any other text would become part
    // of the script; even "1e3", a valid JavaScript number, is refused. The limit is 18 digits,
    // which fits a signed 64-bit integer whatever the digits are. Empty means that no ticket was
    // given.
    const struct {
        std::string ticket;
        bool accepted;
    } cases[] = {
        {"", true},
        {"7", true},
        {"123456789012345678", true},
        {"1234567890123456789", false},
        {"0});alert(1);//", false},
        {"-1", false},
        {"1e3", false},
        {" 7", false},
        {"7'", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isAcceptableTicket(c.ticket), c.accepted) << c.ticket;
}

TEST(ErrorPage, EscapesTheUrlAndTheErrorText) {
    // The ampersand is escaped without touching the entities written for other characters: "<"
    // ends as "&lt;" and not "&amp;lt;". The error code goes in as a plain number.
    EXPECT_EQ(
        loadErrorPage("http://h/<script>?a=1&b='2'", "bad \"thing\"", -105),
        "<html><body bgcolor=\"white\"><h2>Failed to load URL http://h/&lt;script&gt;?a=1&amp;b=&#39;2&#39; "
        "with error bad &quot;thing&quot; (-105).</h2></body></html>");
}

}  // namespace

namespace {

TEST(ProcessClient, IsMadeWithoutTheRuntimeAndHostsNothing) {
    CefRefPtr<CorvoHandler> first = CorvoHandler::GetInstance();
    ASSERT_TRUE(first);
    // Both calls must return the same object, not merely an equal one.
    EXPECT_EQ(first.get(), CorvoHandler::GetInstance().get());
    EXPECT_FALSE(first->GetBrowser());
    EXPECT_EQ(first->browserCount(), 0u);
}

TEST(LocalResources, AreTakenOverAndNeverAnswered) {
    // The marker counts wherever it stands in the URL, be it path, query or fragment, but it is
    // compared with case.
    const struct {
        std::string url;
        bool handled;
    } cases[] = {
        {"webtest://res/cv_local_resource/a.png", true}, {"webtest://res/a.png?from=cv_local_resource", true},
        {"webtest://res/a.png#cv_local_resource", true}, {"webtest://res/a.png", false},
        {"webtest://res/CV_LOCAL_RESOURCE", false},
    };
    for (const auto& c : cases) EXPECT_EQ(createLocalResourceHandler(c.url) != nullptr, c.handled) << c.url;
    CefRefPtr<CefResourceHandler> handler = createLocalResourceHandler("webtest://x/cv_local_resource");
    ASSERT_TRUE(handler);
    EXPECT_TRUE(handler->ProcessRequest(nullptr, nullptr));
    CefRefPtr<CefResponse> response = CefResponse::Create();
    // An arbitrary value that must come back unchanged, showing that the handler does not set a
    // length.
    int64_t length = 1234;
    CefString redirect;
    handler->GetResponseHeaders(response, length, redirect);
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(response->GetMimeType().ToString(), "text/html");
    EXPECT_EQ(length, 1234);
    char buffer[16];
    // Starts at -1 so that the 0 checked below must have been written by the handler.
    int read = -1;
    // In CEF, true with zero bytes read means that data will come later through the callback. None
    // is passed here, and the response is neither filled nor ended.
    EXPECT_TRUE(handler->ReadResponse(buffer, sizeof buffer, read, nullptr));
    EXPECT_EQ(read, 0);
    EXPECT_TRUE(handler->CanGetCookie("a=1"));
    EXPECT_TRUE(handler->CanSetCookie("a=1"));
}

}  // namespace
