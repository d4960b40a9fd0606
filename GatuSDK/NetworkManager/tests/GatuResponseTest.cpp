// Gateway replies made from transport responses: result code and message, success, the two expiry
// tests, server time, headers and data; and the response owning its request.
#include <gtest/gtest.h>
#include <json/reader.h>

#include "HttpResponse.h"
#include "request/GatuRequestImpl.h"
#include "request/GatuResponseImpl.h"

namespace {

// Builds gateway replies from hand-made transport responses and checks what a host can then read
// from them. A status, body bytes and a raw header block go into buildResponse(); the result code
// and message come from the body's "ret", while the server time comes from the headers. The body
// can also be read as a JSON tree on request, and the tests hold the quick reading of the result
// to what that tree gives. The last test shows that a response owns its request. No network is
// used.
std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The message that goes with FAIL_SYSTEM_ERROR when the body has no usable "ret". Byte escapes
// keep it the same whatever encoding the source is read in.
const std::string kFallback = "\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8\xE5\xBC\x82\xE5\xB8\xB8";  // UTF-8

// The first "ret" string is split at its first "::", so "FAIL_BIZ_X::a::b" gives the message
// "a::b". A first element without "::" or of another type gives an empty code and message. A body
// that cannot be read, or whose "ret" is missing, empty or no array, gives the fallback. An empty
// body gives the status as the code and the transport's error as the message.
TEST(GatuResponseBuild, ResultTable) {
    // Success needs both the code and the status: SUCCESS with status 500 is still a failure.
    struct Case {
        const char* name;
        int status;
        std::string body, rawHeaders, error;
        std::string code, message;
        bool success, sessionExpired, requestExpired;
        std::string serverTime;
    } cases[] = {
        {"success", 200, R"({"ret":["SUCCESS::ok"],"data":{"data":{}}})", "", "", "SUCCESS", "ok", true,
         false, false, ""},
        {"message keeps later colons", 200, R"({"ret":["FAIL_BIZ_X::a::b","x"]})", "", "", "FAIL_BIZ_X",
         "a::b", false, false, false, ""},
        {"bare SUCCESS is no success", 200, R"({"ret":["SUCCESS"]})", "", "", "", "", false, false, false,
         ""},
        {"status 500 with success body", 500, R"({"ret":["SUCCESS::ok"]})", "", "", "SUCCESS", "ok", false,
         false, false, ""},
        {"empty 404", 404, "", "", "", "404", "", false, false, false, ""},
        {"transfer failed", -1, "", "", "Couldn't connect to server", "-1", "Couldn't connect to server",
         false, false, false, ""},
        {"html page", 502, "<html>bad gateway</html>", "", "", "FAIL_SYSTEM_ERROR", kFallback, false, false,
         false, ""},
        {"root not an object", 200, "[1,2]", "", "", "FAIL_SYSTEM_ERROR", kFallback, false, false, false, ""},
        {"ret empty", 200, R"({"ret":[]})", "", "", "FAIL_SYSTEM_ERROR", kFallback, false, false, false, ""},
        {"ret not an array", 200, R"({"ret":"SUCCESS::ok"})", "", "", "FAIL_SYSTEM_ERROR", kFallback, false,
         false, false, ""},
        {"first ret a number", 200, R"({"ret":[7]})", "", "", "", "", false, false, false, ""},
        {"first ret null", 200, R"({"ret":[null]})", "", "", "", "", false, false, false, ""},
        // The body keeps every byte; the reader stops after the first value.
        {"embedded NUL in body", 200, std::string("{\"ret\":[\"SUCCESS::ok\"]}\0junk", 28), "", "", "SUCCESS",
         "ok", true, false, false, ""},
        {"request expired", 200, R"({"ret":["FAIL_SYS_REQUEST_EXPIRED::late"]})",
         "HTTP/1.1 200 OK\r\nx-retcode: FAIL_SYS_REQUEST_EXPIRED\r\nx-systime: 1500000000\r\n\r\n", "",
         "FAIL_SYS_REQUEST_EXPIRED", "late", false, false, true, "1500000000"},
        {"session expired", 200, R"({"ret":["ERR_SID_INVALID::login"]})",
         "HTTP/1.1 200 OK\r\nx-retcode: FAIL_SYS_SESSION_EXPIRED\r\n\r\n", "", "ERR_SID_INVALID", "login",
         false, true, false, ""},
        // Only a reply that says so is session expired: a success carries no x-retcode.
        {"no x-retcode", 200, R"({"ret":["SUCCESS::ok"]})", "HTTP/1.1 200 OK\r\nServer: t\r\n\r\n", "",
         "SUCCESS", "ok", true, false, false, ""},
        {"spellings are exact", 200, "{}", "HTTP/1.1 200 OK\r\nx-retcode: FAIL_SYS_EXPIRED_REQUEST\r\n\r\n",
         "", "FAIL_SYSTEM_ERROR", kFallback, false, false, false, ""},
        {"capitalised name is not the header", 200, "{}",
         "HTTP/1.1 200 OK\r\nX-Retcode: FAIL_SYS_REQUEST_EXPIRED\r\nX-Systime: 5\r\n\r\n", "",
         "FAIL_SYSTEM_ERROR", kFallback, false, false, false, ""},
        {"no blank after colon", 200, "{}", "HTTP/1.1 200 OK\r\nx-systime:123\r\n\r\n", "",
         "FAIL_SYSTEM_ERROR", kFallback, false, false, false, ""},
        {"last value wins across blocks", 200, "{}",
         "HTTP/1.1 302 Found\r\nx-systime: 1\r\n\r\nHTTP/1.1 200 OK\r\nx-systime: 2\r\n\r\n", "",
         "FAIL_SYSTEM_ERROR", kFallback, false, false, false, "2"},
        {"bytes after the last CR LF are ignored", 200, "{}",
         "HTTP/1.1 200 OK\r\nx-systime: 3\r\nx-retcode: FAIL_SYS_REQUEST_EXPIRED", "", "FAIL_SYSTEM_ERROR",
         kFallback, false, false, false, "3"},
        {"bytes after a NUL are ignored", 200, "{}",
         std::string("HTTP/1.1 200 OK\r\nx-systime: 3\r\n") + '\0' +
             "x-retcode: FAIL_SYS_REQUEST_EXPIRED\r\n",
         "", "FAIL_SYSTEM_ERROR", kFallback, false, false, false, "3"},
        {"message bytes pass through unchanged", 200,
         "{\"ret\":[\"FAIL_X::\xB7\xFE\xCE\xF1\xC6\xF7\xD2\xEC\xB3\xA3\"]}", "", "", "FAIL_X",
         "\xB7\xFE\xCE\xF1\xC6\xF7\xD2\xEC\xB3\xA3", false, false, false, ""},
    };
    for (const Case& c : cases) {
        HttpResponse http(nullptr);
        http.statusCode = c.status;
        http.body = bytes(c.body);
        // Header lines count only up to the last CR LF and before any NUL. Names must match in
        // case, and the colon must be followed by a blank, so "x-systime:123" is no header. Of
        // repeated names the last one wins, here the one after a redirect.
        http.headerData = bytes(c.rawHeaders);
        http.errorMessage = c.error;
        // Not freed here, because the response owns it from the next line on and deletes it at the
        // end of each round.
        GatuRequest* request = GatuRequest::Create("a.b", "1.0");
        std::unique_ptr<GatuResponseImpl> response(GatuResponseImpl::buildResponse(&http, request));
        ASSERT_NE(response, nullptr) << c.name;
        EXPECT_EQ(response->GetStatusCode(), c.status) << c.name;
        // Strings compare by length, so the row with the NUL needs all its 28 bytes back: 23 of
        // JSON, the NUL and the 4 after it.
        EXPECT_EQ(response->GetBody(), c.body) << c.name;
        ASSERT_NE(response->GetRetInfo(), nullptr) << c.name;
        EXPECT_EQ(response->GetRetInfo()->code, c.code) << c.name;
        EXPECT_EQ(response->GetRetInfo()->message, c.message) << c.name;
        EXPECT_EQ(response->IsSuccess(), c.success) << c.name;
        // The rows that expect an expiry carry it in x-retcode. In the session row the body's code
        // is a different one, ERR_SID_INVALID, and is still reported as it stands.
        EXPECT_EQ(response->IsSessionExpired(), c.sessionExpired) << c.name;
        EXPECT_EQ(response->IsRequestExpired(), c.requestExpired) << c.name;
        EXPECT_EQ(response->GetServerTime(), c.serverTime) << c.name;
        EXPECT_EQ(response->GetRequest(), request) << c.name;
        // The whole map, read when asked for, agrees with the single lookups, before and after.
        const auto all = response->GetHeaders();
        EXPECT_EQ(all, GatuResponseImpl::parseHeaders(c.rawHeaders)) << c.name;
        const auto time = all.find("x-systime");
        // A missing header and an empty server time are taken as the same thing.
        EXPECT_EQ(time == all.end() ? std::string() : time->second, c.serverTime) << c.name;
        EXPECT_EQ(response->GetServerTime(), c.serverTime) << c.name;
        EXPECT_EQ(response->IsRequestExpired(), c.requestExpired) << c.name;
    }
}

TEST(GatuResponseBuild, HeadersAndDataAsReceived) {
    HttpResponse http(nullptr);
    http.statusCode = 200;
    http.body = bytes(R"({"ret":["SUCCESS::ok"],"data":{"data":{"n":1}}})");
    http.headerData =
        bytes("HTTP/1.1 200 OK\r\nContent-Type: text/json\r\nx-a:  padded \r\nodd line\r\n\r\n");
    std::unique_ptr<GatuResponseImpl> response(GatuResponseImpl::buildResponse(&http, nullptr));
    // The status line and "odd line" have no colon and are left out. Just one blank after the
    // colon is dropped, so "x-a:  padded " keeps a blank at both ends of its value.
    EXPECT_EQ(response->GetHeaders(),
              (std::map<std::string, std::string>{{"Content-Type", "text/json"}, {"x-a", " padded "}}));
    // The tree is that of the whole body, so the first "data" is the reply's own member and the
    // second lies inside it.
    EXPECT_EQ(response->GetResponseData()["data"]["data"]["n"].asInt(), 1);
}

TEST(GatuResponseBuild, DataOfAnUnreadableBodyIsNull) {
    HttpResponse http(nullptr);
    http.statusCode = 200;
    http.body = bytes("{\"a\":1, broken");
    std::unique_ptr<GatuResponseImpl> response(GatuResponseImpl::buildResponse(&http, nullptr));
    // Nothing is kept of a body that breaks off: "a" was read before the error, yet the tree is
    // null.
    EXPECT_TRUE(response->GetResponseData().isNull());
    EXPECT_EQ(response->GetRetInfo()->code, "FAIL_SYSTEM_ERROR");
}

// The result is read in one pass without a tree, and by the tolerant tree reader only for what the
// strict pass refuses: either way it must be the result the tree of the body gives.
TEST(GatuResponseBuild, ResultIsTheTreesForEveryShapeOfBody) {
    // Only bodies are listed, since the expected result is worked out from each one's tree. They
    // mix valid JSON of odd shapes with text a strict reader refuses, such as comments, a leading
    // zero or words after the end, so that both ways of reading are used.
    const std::string bodies[] = {
        R"({"ret":["SUCCESS::ok"],"data":{"data":{"n":1}}})",
        R"(  {"data":{"ret":["FAIL_INNER::x"]},"ret":["SUCCESS::outer"]})",
        R"({"ret":["FAIL_FIRST::a"],"ret":["SUCCESS::second"]})",  // a repeated member replaces the first
        R"({"ret":["SUCCESS::a"],"ret":"plain"})",
        R"({"ret":["SUCCESS::a"],"ret":[]})",
        R"({"ret":[{"k":"v"},"SUCCESS::after an object"]})",
        R"({"ret":[[],"SUCCESS::after an array"]})",
        R"({"ret":[["SUCCESS::nested"]]})",
        R"({"ret":[true]})",
        R"({"ret":["SUCCESS\u003a\u003aescaped \u00e9\n"]})",
        "{\"ret\":[\"FAIL_X::with\\u0000nul\"]}",
        R"({"ret":["SUCCESS::ok"]} trailing text)",
        R"(/* comment */ {"ret":["SUCCESS::after a comment"]})",
        R"({"ret":["SUCCESS::ok"], // comment
            "n":1})",
        R"({"ret":["SUCCESS::big"],"n":1e400})",
        R"({"ret":["SUCCESS::leading zero"],"n":01})",
        R"({"ret":["SUCCESS::lone surrogate \udc00"]})",
        R"({"ret":["SUCCESS::raw control)"
        "\x01"
        R"("]})",
        R"({"ret":["SUCCESS::unterminated")",
        R"("SUCCESS::not an object")",
        R"([{"ret":["SUCCESS::in an array"]}])",
        "",
        "   ",
        "null",
    };
    for (const std::string& body : bodies) {
        Json::Value tree;
        Json::Reader reader;
        // The last argument only says that comments are not to be stored; the reader still accepts
        // them.
        const bool parsed = reader.parse(body.data(), body.data() + body.size(), tree, false);
        // A body the tree reader cannot read goes in as null, so the fallback result is compared
        // as well and not skipped.
        const RetInfo expected = GatuResponseImpl::retInfoOf(parsed ? &tree : nullptr);
        const RetInfo read = GatuResponseImpl::parseRetInfo(body);
        EXPECT_EQ(read.code, expected.code) << body;
        EXPECT_EQ(read.message, expected.message) << body;
    }
}

TEST(GatuResponseBuild, DataIsReadByTheTolerantReader) {
    HttpResponse http(nullptr);
    http.statusCode = 200;
    http.body = bytes("/* c */ {\"ret\":[\"SUCCESS::ok\"],\"data\":{\"n\":2}} trailing");
    std::unique_ptr<GatuResponseImpl> response(GatuResponseImpl::buildResponse(&http, nullptr));
    EXPECT_TRUE(response->IsSuccess());
    // Taken as a copy, so the second call below is compared with what the first one gave.
    const Json::Value data = response->GetResponseData();
    EXPECT_EQ(data["data"]["n"].asInt(), 2);
    // Asked again, the same tree.
    EXPECT_EQ(response->GetResponseData(), data);
}

// A reply nested deeper than the tree reader's limit still gives its result, without exhausting the stack.
TEST(GatuResponseBuild, DeeplyNestedReplyStillGivesItsResult) {
    // Far more levels than a reader that calls itself once per level could go down on an ordinary
    // stack.
    constexpr int kDepth = 200000;
    std::string body = "{\"ret\":[\"SUCCESS::deep\"],\"data\":";
    // The opening and closing brackets match, so the body is valid JSON and only its depth is out
    // of the ordinary. "ret" stands before the deep part.
    body.append(kDepth, '[');
    body.append(kDepth, ']');
    body += '}';
    HttpResponse http(nullptr);
    http.statusCode = 200;
    http.body = bytes(body);
    std::unique_ptr<GatuResponseImpl> response(GatuResponseImpl::buildResponse(&http, nullptr));
    EXPECT_TRUE(response->IsSuccess());
    EXPECT_EQ(response->GetRetInfo()->message, "deep");
    // The tree reader gives up on such a body: no tree, and nothing thrown at the receiver.
    EXPECT_TRUE(response->GetResponseData().isNull());
}

// Without a transport response the result is null and not an empty reply, so callers have to test
// for it.
TEST(GatuResponseBuild, NoTransportResponseGivesNoResponse) {
    EXPECT_EQ(GatuResponseImpl::buildResponse(nullptr, nullptr), nullptr);
}

TEST(GatuResponseBuild, ReplyWithoutExchange) {
    // For a request that never reached the server: the given text becomes the code as it is, and
    // status 0 sets the reply apart from a failed transfer, which has -1 in the table above. The
    // reply owns the request made here.
    std::unique_ptr<GatuResponse> response(
        GatuResponseImpl::withoutExchange(GatuRequest::Create("a", "1"), "-2"));
    EXPECT_EQ(response->GetStatusCode(), 0);
    EXPECT_EQ(response->GetRetInfo()->code, "-2");
    EXPECT_EQ(response->GetRetInfo()->message, "");
    EXPECT_TRUE(response->GetHeaders().empty());
    // With no body there is no tree, so a host reading the data finds null.
    EXPECT_TRUE(response->GetResponseData().isNull());
    EXPECT_FALSE(response->IsSuccess());
    EXPECT_FALSE(response->IsSessionExpired());
}

// Counts through a pointer to the test's own variable, because a count inside the request would be
// gone by the time it is read.
class CountedRequest : public GatuRequestImpl {
public:
    explicit CountedRequest(int* destroyed) : GatuRequestImpl("a.b", "1.0"), destroyed_(destroyed) {}
    ~CountedRequest() override { ++*destroyed_; }

private:
    int* destroyed_;
};

TEST(GatuResponseLifetime, DestroyingTheResponseDestroysItsRequestOnce) {
    int destroyed = 0;
    HttpResponse http(nullptr);
    http.statusCode = 200;
    // Held as a bare pointer to the interface so that the test itself chooses the moment of
    // deletion.
    GatuResponse* response = GatuResponseImpl::buildResponse(&http, new CountedRequest(&destroyed));
    // Building the response takes the request over without destroying it.
    EXPECT_EQ(destroyed, 0);
    delete response;  // through the interface, as the host does
    // Exactly 1: a count of 0 would mean a leaked request, and 2 a request deleted twice. A host
    // must therefore not delete the request itself after deleting its response.
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
