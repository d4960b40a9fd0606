// The request client: parameters in the query, progress thresholds, success only for a whole 2xx body,
// bodies over the limit (plain, gzip, announced), cookies of either spelling passed to the hook, release
// once, and log lines without secrets.
#include <condition_variable>
#include <future>
#include <mutex>

#include "CefTask.h"
#include "CorvoRequestClient.h"
#include "HttpFixture.h"
#include "ReplyLimits.h"

using namespace http_test;
using testsupport::FileRoutes;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

// Keeps the last result and counts results and releases, so that a doubled or a missing one shows.
class RecordingCallback : public CorvoRequestCallback {
public:
    void onSuccess(const std::string& data) override { add("success", 0, data); }
    void onFailure(int32_t code, const std::string& data) override { add("failure", code, data); }
    // The thread is not checked here, because the progress test calls the client from its own
    // thread.
    void onProgress(int64_t current, int64_t total) override {
        std::lock_guard<std::mutex> hold(mutex_);
        progress.emplace_back(current, total);
    }
    // Only counts. The object lives on the test's stack, so it must not delete itself. Waiters are
    // woken here and not by a result, as release is the last thing a request is expected to do.
    void release() override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++releases;
        changed_.notify_all();
    }
    bool waitReleased() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, 10s, [&] { return releases > 0; });
    }

    std::string outcome;
    int32_t code = 0;
    std::string data;
    std::vector<std::pair<int64_t, int64_t>> progress;
    int releases = 0;
    int results = 0;
    bool onIoThread = true;

private:
    // Success is stored with code 0. A second result would overwrite the first, which is why
    // results is counted too.
    void add(const char* what, int32_t c, const std::string& body) {
        std::lock_guard<std::mutex> hold(mutex_);
        onIoThread = onIoThread && CefCurrentlyOn(TID_IO);
        outcome = what;
        code = c;
        data = body;
        ++results;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
};

class RequestClient : public HttpTest {
protected:
    // Runs one GET to its end and checks what holds for each request: one result, one release, and
    // the result on the I/O thread.
    void get(const std::string& url, RecordingCallback& callback, CefRequest::HeaderMap headers = {},
             std::map<std::string, std::string> params = {}) {
        CefRefPtr<CorvoRequestClient> client = new CorvoRequestClient(&callback);
        client->request(url, &headers, &params);
        client = nullptr;  // the runtime keeps it alive
        ASSERT_TRUE(callback.waitReleased());
        // A second result or release could still follow the first one; once the runtime is idle,
        // the counts are final.
        ASSERT_TRUE(plat::cef::waitUntilIdle(10s));
        EXPECT_EQ(callback.results, 1);
        EXPECT_EQ(callback.releases, 1);
        EXPECT_TRUE(callback.onIoThread);
    }
};

TEST(RequestClientQuery, AppendsEncodedParametersInKeyOrder) {
    // A "?" is added when the address has none, otherwise an "&" unless the address already ends
    // in "?" or "&". Keys and values are both encoded: "v w&x=y" becomes v+w%26x%3Dy, so its own
    // signs do not split the query.
    const struct {
        std::string url;
        std::map<std::string, std::string> params;
        std::string expected;
    } cases[] = {
        {"http://h/lrc", {}, "http://h/lrc"},
        {"http://h/lrc", {{"b", "2"}, {"a", "1"}}, "http://h/lrc?a=1&b=2"},
        {"http://h/lrc", {{"q", "v w&x=y"}, {"k&=", "1"}}, "http://h/lrc?k%26%3D=1&q=v+w%26x%3Dy"},
        {"http://h/lrc?id=7", {{"a", "1"}}, "http://h/lrc?id=7&a=1"},
        {"http://h/lrc?", {{"a", "1"}}, "http://h/lrc?a=1"},
        {"http://h/lrc?id=7&", {{"a", "1"}}, "http://h/lrc?id=7&a=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CorvoRequestClient::withQuery(c.url, c.params), c.expected) << c.url;
}

TEST_F(RequestClient, SendsTheParametersAndHeadersAndHandsOverTheBody) {
    routes.add("/lyric.lrc", "[00:01.00]line");
    RecordingCallback callback;
    get(server.url("/lyric.lrc"), callback, {{"X-Trace", "t1"}}, {{"id", "42"}, {"name", "a b"}});
    EXPECT_EQ(callback.outcome, "success");
    EXPECT_EQ(callback.data, "[00:01.00]line");
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest sent = server.requests()[0];
    EXPECT_EQ(sent.query, "id=42&name=a+b");
    EXPECT_EQ(sent.header("X-Trace"), "t1");
    EXPECT_FALSE(sent.hasHeader("Cookie"));
    // The newest request stays reachable after the call.
    auto alive = std::make_shared<std::promise<bool>>();
    // The newest request is looked at on the I/O thread, where it is used. The promise is shared,
    // so it still exists if the task runs late.
    CefPostTask(TID_IO, CefCreateClosureTask([alive] { alive->set_value(lastUrlRequest.get() != nullptr); }));
    EXPECT_TRUE(alive->get_future().get());
}

// The body is held in memory: one byte over the plain reply limit, counted after decoding, or a length
// announced over it, fails with ERR_FILE_TOO_BIG and hands over nothing.
TEST_F(RequestClient, BodiesOverTheLimitFailAndHandOverNothing) {
    constexpr int64_t kLimit = 64 * 1024;
    // The limits are global, so they are saved here and put back at the end of the test.
    const ReplyLimits before = replyLimits();
    setReplyLimits({kLimit, 0});
    // The rows approach the limit from each side. 65536 plain bytes fit and 65537 do not. The gzip
    // rows are tiny on the wire, so they fail only because decoded bytes are counted.
    const struct {
        std::string name;
        FileRoutes::Route route;
        bool fits;
    } cases[] = {
        {"plain, exactly the limit", {randomBytes(kLimit, 1), {}, false}, true},
        {"plain, one byte over", {randomBytes(kLimit + 1, 2), {}, false}, false},
        {"no length, one byte over",
         {randomBytes(kLimit + 1, 3),
          [] {
              ScriptedReply r;
              r.omitContentLength = true;
              return r;
          }(),
          false},
         false},
        {"gzip, one byte over",
         {std::string(kLimit + 1, 'z'),
          [] {
              ScriptedReply r;
              r.gzip = true;
              return r;
          }(),
          false},
         false},
        {"gzip, inflating far beyond",
         {std::string(64 << 20, 'z'),
          [] {
              ScriptedReply r;
              r.gzip = true;
              return r;
          }(),
          false},
         false},
        {"announced 1 GiB, sends little",
         {"abc",
          [] {
              // The server's own length is left out so that the header below is the only one. It
              // announces 1073741824 bytes while 3 are sent, so the failure must come from the
              // announcement.
              ScriptedReply r;
              r.omitContentLength = true;
              r.headers = {"Content-Length: 1073741824"};
              return r;
          }(),
          false},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routes.add("/lyric.lrc", c.route);
        RecordingCallback callback;
        get(server.url("/lyric.lrc"), callback);
        if (c.fits) {
            EXPECT_EQ(callback.outcome, "success");
            EXPECT_EQ(callback.data.size(), static_cast<size_t>(kLimit));
        } else {
            EXPECT_EQ(callback.outcome, "failure");
            EXPECT_EQ(callback.code, ERR_FILE_TOO_BIG);
            // Part of the body may have arrived before the limit was passed; none of it is handed
            // over.
            EXPECT_TRUE(callback.data.empty());
        }
    }
    setReplyLimits(before);
}

TEST_F(RequestClient, OnlyAWhole2xxBodyIsASuccess) {
    // The error page is 22 characters long, and it is still passed on with the failure, with the
    // HTTP status as the code.
    routes.add("/missing", {"<html>not found</html>", ScriptedReply::text(404, ""), false});
    FileRoutes::Route cut{randomBytes(5000, 1), {}, false};
    // 5000 bytes are announced and the connection closes after 1000. The shortage is an error, yet
    // the 1000 bytes received are handed over.
    cut.shape.closeAfter = 1000;
    routes.add("/cut", cut);
    const std::string refused = refusedUrl("/x");
    const struct {
        std::string url;
        int32_t code;
        size_t bodySize;
    } cases[] = {
        {server.url("/missing"), 404, 22},
        {server.url("/cut"), ERR_CONTENT_LENGTH_MISMATCH, 1000},
        {refused, ERR_CONNECTION_REFUSED, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingCallback callback;
        get(c.url, callback);
        EXPECT_EQ(callback.outcome, "failure");
        EXPECT_EQ(callback.code, c.code);
        EXPECT_EQ(callback.data.size(), c.bodySize);
    }
}

TEST_F(RequestClient, ACancelledRequestWithDataIsAFailure) {
    // The server sends 1000 of 5000 bytes and then waits at a gate this test never opens, so the
    // request can end only through the cancel.
    FileRoutes::Route held{randomBytes(5000, 2), {}, false};
    held.shape.stallAfter = 1000;
    held.shape.stallGate = server.makeGate();
    held.shape.stallReached = std::make_shared<testsupport::Gate>();
    routes.add("/held", held);
    RecordingCallback callback;
    CefRefPtr<CorvoRequestClient> client = new CorvoRequestClient(&callback);
    std::map<std::string, std::string> none;
    // The headers may be null. The shared helper is not used, since it would wait for an end that
    // has to be caused first.
    client->request(server.url("/held"), nullptr, &none);
    client = nullptr;
    // Without this wait the cancel could come before any data, and the case would not be covered.
    ASSERT_TRUE(held.shape.stallReached->wait(10s));
    // The data that came before the stall is delivered first; then the request is cancelled.
    CefPostTask(TID_IO, CefCreateClosureTask([] {
                    if (lastUrlRequest) lastUrlRequest->Cancel();
                }));
    ASSERT_TRUE(callback.waitReleased());
    EXPECT_EQ(callback.outcome, "failure");
    EXPECT_EQ(callback.code, ERR_ABORTED);
    EXPECT_EQ(callback.releases, 1);
}

TEST_F(RequestClient, ReportsProgressPastTenPointsAndAtTheEnd) {
    // 50 of 1000 is 5 percent and stays silent; 400 is 40 percent, past the ten-point step, and is
    // reported, as is the end. A total of -1 is unknown and reports nothing, while 0 of 0 counts
    // as 100 percent.
    const struct {
        std::vector<std::pair<int64_t, int64_t>> reported;
        std::vector<std::pair<int64_t, int64_t>> heard;
        std::vector<std::string> lines;
    } cases[] = {
        {{{0, 1000}, {50, 1000}, {400, 1000}, {1000, 1000}},
         {{400, 1000}, {1000, 1000}},
         {"Download Progress: 40.000000%; current : 400; total: 1000\n",
          "Download Progress: 100.000000%; current : 1000; total: 1000\n"}},
        {{{0, -1}, {500, -1}}, {}, {}},
        {{{0, 0}}, {{0, 0}}, {"Download Progress: 100.000000%; current : 0; total: 0\n"}},
    };
    for (const auto& c : cases) {
        plat::debug::startCapture();
        RecordingCallback callback;
        CefRefPtr<CorvoRequestClient> client = new CorvoRequestClient(&callback);
        // The client's handler is called directly with a null request, so no server or thread
        // takes part.
        for (const auto& [current, total] : c.reported) client->OnDownloadProgress(nullptr, current, total);
        EXPECT_EQ(callback.progress, c.heard);
        std::vector<std::string> lines;
        for (const std::string& text : plat::debug::captured())
            if (text.find("Download Progress") != std::string::npos) lines.push_back(text);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(RequestClient, PassesCookiesOfEitherSpellingToTheHook) {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> cookies;
    // The hook may be called from another thread, so the list is filled and later read under the
    // same mutex.
    cookiehook::setUpdater([&](const std::string& url, const std::string& value) {
        std::lock_guard<std::mutex> hold(mutex);
        cookies.emplace_back(url, value);
    });
    server.setHandler([](const RecordedRequest&) {
        return ScriptedReply::text(200, "lyric",
                                   {"Set-Cookie: a=1; Path=/", "set-cookie: b=2", "SET-COOKIE: c=3"});
    });
    const std::string url = server.url("/lyric?id=1");
    RecordingCallback callback;
    get(url, callback);
    std::lock_guard<std::mutex> hold(mutex);
    // Sorted by value, so the test does not depend on the order in which the cookies are passed
    // on. The hook gets the full address, query included.
    std::sort(cookies.begin(), cookies.end(),
              [](const auto& x, const auto& y) { return x.second < y.second; });
    EXPECT_EQ(cookies, (std::vector<std::pair<std::string, std::string>>{
                           {url, "a=1; Path=/"}, {url, "b=2"}, {url, "c=3"}}));
}

TEST_F(RequestClient, LogLinesCarryNoSecrets) {
    server.setHandler([](const RecordedRequest&) {
        return ScriptedReply::text(200, "ok", {"Set-Cookie: session=s3cr3t-cookie", "X-Served-By: edge"});
    });
    RecordingCallback callback;
    get(server.url("/lyric?token=s3cr3t-query"), callback,
        {{"Authorization", "Bearer s3cr3t-bearer"}, {"cookie", "sid=s3cr3t-sid"}, {"X-Trace", "t1"}});
    // The address without its query is what both log lines show, so the token in the query never
    // reaches them.
    const std::string base = server.url("/lyric");
    EXPECT_TRUE(
        plat::debug::capturedContains("CorVo Http Request: Url: " + base +
                                      "; Method: GET; Headers: [ Authorization : *** ][ X-Trace : t1 ]"
                                      "[ cookie : *** ]\n"));
    EXPECT_TRUE(plat::debug::capturedContains("CorVo Request Success. URL: " + base + "; Headers: "));
    EXPECT_TRUE(plat::debug::capturedContains("[ Set-Cookie : *** ]"));
    EXPECT_TRUE(plat::debug::capturedContains("[ X-Served-By : edge ]"));
    // All four hidden values contain the same marker, so one search per line covers the query, the
    // bearer text and both cookies. The header names are masked in either case, as the lower-case
    // "cookie" shows.
    for (const std::string& text : plat::debug::captured())
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
}

}  // namespace
