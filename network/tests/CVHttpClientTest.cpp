// The HTTP client on URL requests: the Range header, start and cancel returning before any network work,
// a restart heard as cancelled, events dropped (and their bytes freed) when nobody wants them, and a 404
// delivered as progress, data and success on the main thread.
#include <thread>
#include <vector>

#include "CVHttpClient_Cef.h"
#include "HttpFixture.h"

using namespace http_test;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

// Only the fields that belong to the kind are filled: data for Data; status, current and total for
// Progress. The others keep their defaults, so a zero status on a Success entry says nothing about
// the reply.
struct Heard {
    enum Kind { Success, Failure, Data, Cancelled, Progress } kind = Success;
    int32_t status = 0;
    int64_t current = 0;
    int64_t total = 0;
    std::string data;
    bool onMainThread = false;
};

// Callbacks are appended to one vector in the order they arrive, so tests can check sequence as
// well as counts. The vector has no lock: callbacks and the test body must run on the same thread.
class RecordingDelegate : public CVHttpClientDelegate {
public:
    void onHttpSuccess() override { add(of(Heard::Success)); }
    void onHttpFailure() override { add(of(Heard::Failure)); }
    void onHttpCancelled() override { add(of(Heard::Cancelled)); }
    void onHttpData(const char* data, int32_t length) override {
        Heard h = of(Heard::Data);
        // Copied by length, so zero bytes in a block are kept and the record doesn't depend on the
        // caller's buffer after the callback returns.
        h.data.assign(data, static_cast<size_t>(length));
        add(h);
    }
    void onHttpProgress(int32_t status, int64_t current, int64_t total) override {
        Heard h = of(Heard::Progress);
        h.status = status;
        h.current = current;
        h.total = total;
        add(h);
    }
    size_t count(Heard::Kind kind) const {
        return std::count_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.kind == kind; });
    }
    // Progress and Data don't count as an end. One ending event is enough, so a test that expects
    // two endings has to wait on a count instead.
    bool ended() const { return count(Heard::Success) + count(Heard::Failure) + count(Heard::Cancelled) > 0; }

    std::vector<Heard> heard;

private:
    static Heard of(Heard::Kind kind) {
        Heard h;
        h.kind = kind;
        return h;
    }
    void add(Heard h) {
        h.onMainThread = std::this_thread::get_id() == main_;
        heard.push_back(std::move(h));
    }
    // Taken when the delegate is constructed, so it must be created on the main thread for
    // onMainThread to mean what it says.
    std::thread::id main_ = std::this_thread::get_id();
};

class HttpClient : public HttpTest {
protected:
    // A client whose events go to the delegate (kept alive by the getter itself).
    CefRefPtr<CVHttpClient_Cef> clientFor(std::shared_ptr<RecordingDelegate> delegate) {
        CefRefPtr<CVHttpClient_Cef> client = new CVHttpClient_Cef;
        client->setDelegateGetter([delegate]() -> CVHttpClientDelegate* { return delegate.get(); });
        return client;
    }
};

TEST_F(HttpClient, AsksForARangeOnlyFromAPositiveOffset) {
    routes.add("/song", "0123456789");
    // Offset 1 is the smallest that sends the header; 0 and -1 both ask for the whole file. The
    // range has no end: 4096 gives "bytes=4096-", from that byte to the last.
    const struct {
        int32_t offset;
        std::string range;  // empty: no Range header
    } cases[] = {{-1, ""}, {0, ""}, {1, "bytes=1-"}, {4096, "bytes=4096-"}};
    for (const auto& c : cases) {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto client = clientFor(delegate);
        // The server's record grows from pass to pass. Exactly one new request must be added, or
        // back() below might not belong to this offset.
        const size_t before = server.requestCount();
        client->start(server.url("/song"), c.offset);
        ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); })) << c.offset;
        ASSERT_EQ(server.requestCount(), before + 1);
        const RecordedRequest sent = server.requests().back();
        EXPECT_EQ(sent.method, "GET");
        // Presence is checked apart from the value, since an empty value alone would not tell a
        // missing header from a blank one.
        EXPECT_EQ(sent.hasHeader("Range"), !c.range.empty()) << c.offset;
        EXPECT_EQ(sent.header("Range"), c.range) << c.offset;
    }
}

TEST_F(HttpClient, StartAndCancelReturnBeforeAnyNetworkWork) {
    routes.add("/song", "bytes");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto client = clientFor(delegate);
    // Held before start(), otherwise the request could reach the server before the checks below
    // and the zero count would depend on timing.
    plat::cef::holdIoQueue();
    client->start(server.url("/song"), 0);
    client->cancel();
    // Both only queued their work for the IO thread.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(delegate->heard.empty());
    plat::cef::releaseIoQueue();
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    // ended() turns true at the first ending event; settling before the counts lets a late
    // duplicate or stray data show up.
    settle();
    EXPECT_EQ(delegate->count(Heard::Cancelled), 1u);
    EXPECT_EQ(delegate->count(Heard::Success), 0u);
    EXPECT_EQ(delegate->count(Heard::Data), 0u);
}

TEST_F(HttpClient, AStartWhileRequestingEndsTheFirstAsCancelled) {
    auto gate = server.makeGate();
    server.setHandler([gate](const RecordedRequest& r) {
        ScriptedReply reply = ScriptedReply::text(200, r.path == "/first" ? "first" : "second");
        if (r.path == "/first") reply.hold = gate;
        return reply;
    });
    auto delegate = std::make_shared<RecordingDelegate>();
    auto client = clientFor(delegate);
    client->start(server.url("/first"), 0);
    // The first request must have reached the server before the second start, so that the restart
    // really interrupts a request in progress.
    ASSERT_TRUE(server.waitForRequests(1));
    client->start(server.url("/second"), 0);
    // Waits for the success and not for ended(), which the first request's cancellation already
    // makes true.
    ASSERT_TRUE(pumpUntil([&] { return delegate->count(Heard::Success) == 1; }));
    // Opened only now, so the first reply is released after its request was replaced. A body of
    // exactly "second" then shows that none of its bytes were delivered.
    gate->open();
    settle();
    ASSERT_GE(delegate->heard.size(), 2u);
    EXPECT_EQ(delegate->heard.front().kind, Heard::Cancelled);
    EXPECT_EQ(delegate->count(Heard::Cancelled), 1u);
    std::string body;
    for (const Heard& h : delegate->heard)
        if (h.kind == Heard::Data) body += h.data;
    EXPECT_EQ(body, "second");
}

TEST_F(HttpClient, EventsNobodyWantsAreDroppedAndTheirBytesFreed) {
    routes.add("/song", randomBytes(300000, 1));
    auto asked = std::make_shared<int>(0);
    CefRefPtr<CVHttpClient_Cef> declined = new CVHttpClient_Cef;
    declined->setDelegateGetter([asked]() -> CVHttpClientDelegate* {
        ++*asked;
        return nullptr;
    });
    declined->start(server.url("/song"), 0);
    // A client without a getter posts nothing at all.
    CefRefPtr<CVHttpClient_Cef> unheard = new CVHttpClient_Cef;
    unheard->start(server.url("/song"), 0);
    // Neither client has a delegate to report an end, so the wait is on the server: one finished
    // request for each client.
    ASSERT_TRUE(server.waitForFinished(2));
    settle();
    // Progress, data blocks and the completion were all offered and declined (the leak check of the
    // sanitizer build sees the copied blocks freed).
    EXPECT_GE(*asked, 4);
}

TEST_F(HttpClient, ANotFoundIsProgressDataAndSuccessOnTheMainThread) {
    routes.add("/missing", {"no such song", ScriptedReply::text(404, ""), false});
    auto delegate = std::make_shared<RecordingDelegate>();
    auto client = clientFor(delegate);
    client->start(server.url("/missing"), 0);
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    settle();
    const auto& heard = delegate->heard;
    // One progress, one data and one success event are the minimum. The body may come in several
    // blocks, so only the first and last events have fixed places and the data is joined before
    // comparing.
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard.front().kind, Heard::Progress);
    EXPECT_EQ(heard.front().status, 404);
    // The length of "no such song": 2 + 1 + 4 + 1 + 4 = 12 bytes.
    EXPECT_EQ(heard.front().total, 12);
    // Success means that the exchange completed, not that the file exists; a delegate learns of
    // the 404 only from the progress status.
    EXPECT_EQ(heard.back().kind, Heard::Success);
    EXPECT_EQ(delegate->count(Heard::Success), 1u);
    std::string body;
    for (const Heard& h : heard) {
        EXPECT_TRUE(h.onMainThread);
        if (h.kind == Heard::Data) body += h.data;
        if (h.kind == Heard::Progress) {
            EXPECT_EQ(h.status, 404);
        }
    }
    EXPECT_EQ(body, "no such song");
}

TEST_F(HttpClient, AFailedConnectionIsAFailure) {
    const std::string url = refusedUrl("/song");
    auto delegate = std::make_shared<RecordingDelegate>();
    auto client = clientFor(delegate);
    client->start(url, 0);
    ASSERT_TRUE(pumpUntil([&] { return delegate->ended(); }));
    settle();
    // The failure is the only event: no progress or data comes before it, unlike the 404, where a
    // server did answer.
    ASSERT_EQ(delegate->heard.size(), 1u);
    EXPECT_EQ(delegate->heard[0].kind, Heard::Failure);
}

}  // namespace
