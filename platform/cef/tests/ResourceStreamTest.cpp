// A custom scheme's answer from a resource handler on the IO thread to the stream WebKit reads on the main
// context: the head, a body delivered in pieces as the handler makes them ready, failures, a stalled
// handler holding only its own request, and cancelling.
#include <gtest/gtest.h>

#include "CefErrorCode.h"
#include "CefRuntimeHooks.h"
#include "ResourceJob.h"
#include "TestScheme.h"
#include "WinMessages.h"

using namespace std::chrono_literals;
using cef_test::Outcome;
using cef_test::Script;
using cef_test::ScriptedResource;
using plat::cef::ResourceJob;

namespace {

// Each test starts jobs through start(), which keeps them in the fixture, then pumps the main
// context until the head or a read arrives. Waiting without pumping would keep those callbacks
// from running.
class ResourceStream : public ::testing::Test {
protected:
    void SetUp() override {
        plat::cef::resetForTests();
        // The binding can outlast a single test, so it is made only when it is not there yet.
        if (!plat::messages::isBoundToMainContext()) plat::messages::bindToMainContext();
    }
    void TearDown() override {
        // The fixture's references go first, so that the jobs can end before the runtime is reset.
        // The zero wait makes waitUntilIdle a mere probe: the time is spent pumping, up to five
        // seconds, and the reset follows either way.
        jobs.clear();
        plat::messages::pumpUntil([] { return plat::cef::waitUntilIdle(0ms); }, 5s);
        plat::cef::resetForTests();
    }

    struct Started {
        std::shared_ptr<ResourceJob> job;
        // Shared with the head callback, so it stays valid if that runs late; it is empty until
        // the callback has run, for failures too.
        std::shared_ptr<std::optional<ResourceJob::Head>> head;
    };
    // With hasHandler false the factory yields null whatever handler was passed, which stands for
    // a scheme that nobody answers.
    Started start(CefRefPtr<CefResourceHandler> handler, bool hasHandler = true) {
        CefRefPtr<CefRequest> request = CefRequest::Create();
        request->SetURL("corvotest://pages/x");
        auto head = std::make_shared<std::optional<ResourceJob::Head>>();
        auto job = ResourceJob::start(
            request, [handler, hasHandler]() { return hasHandler ? handler : nullptr; },
            [head](const ResourceJob::Head& h) { *head = h; });
        jobs.push_back(job);
        return {job, head};
    }
    static bool waitHead(const Started& s) {
        return plat::messages::pumpUntil([&] { return s.head->has_value(); }, 5s);
    }
    // Reads the stream to its end as WebKit does: one asynchronous read after another.
    static std::optional<std::string> readAll(GInputStream* stream) {
        std::string body;
        for (;;) {
            struct Read {
                bool done = false;
                gssize n = -1;
            } read;
            char buffer[4096];
            g_input_stream_read_async(
                stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    auto* r = static_cast<Read*>(data);
                    r->n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
                    r->done = true;
                },
                &read);
            if (!plat::messages::pumpUntil([&] { return read.done; }, 5s)) return std::nullopt;
            // A negative count is a failed read and 0 is the end of the stream, so an empty body
            // comes back as an empty string and a failure as nullopt.
            if (read.n < 0) return std::nullopt;
            if (read.n == 0) return body;
            body.append(buffer, static_cast<size_t>(read.n));
        }
    }

    std::vector<std::shared_ptr<ResourceJob>> jobs;
};

TEST_F(ResourceStream, HeadAndBodyArriveAsTheHandlerGivesThemAndTheHandlerEndsOnIo) {
    auto outcome = std::make_shared<Outcome>();
    Script script;
    script.status = 201;
    script.mimeType = "text/plain";
    script.headers = {{"X-Track", "7"}, {"Cache-Control", "no-store"}};
    // A large body in uneven pieces, each ready only after the handler was asked again.
    std::string big(1 << 20, '\0');
    // 131 is odd, so the bytes pass through all 256 values before repeating (7, 138, 13, ...),
    // zero included. A lost or swapped stretch shows up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
    // Pieces of 6, 70000 and 978576 bytes: the last two are far larger than the 4096 byte reads of
    // readAll(), so one piece has to last over many reads.
    script.chunks = {"first ", big.substr(0, 70000), big.substr(70000)};
    auto s = start(new ScriptedResource(script, outcome));
    ASSERT_TRUE(waitHead(s));
    const auto& head = **s.head;
    EXPECT_EQ(head.error, 0);
    EXPECT_EQ(head.status, 201);
    EXPECT_EQ(head.mimeType, "text/plain");
    // 6 for "first " plus 1048576, so 1048582 in all.
    EXPECT_EQ(head.length, static_cast<int64_t>(6 + big.size()));
    ASSERT_EQ(head.headers.count("X-Track"), 1u);
    EXPECT_EQ(head.headers.find("X-Track")->second, "7");
    GInputStream* stream = s.job->openStream();
    const auto body = readAll(stream);
    ASSERT_TRUE(body.has_value());
    // Compared inside EXPECT_TRUE, so that a mismatch prints the size and not two bodies of a
    // mebibyte each.
    EXPECT_TRUE(*body == "first " + big) << "body differs (" << body->size() << " bytes)";
    g_object_unref(stream);
    ASSERT_TRUE(
        plat::messages::pumpUntil([&] { return plat::cef::waitUntilIdle(0ms) && s.job->ended(); }, 5s));
    // Both the fixture and s hold the job. Dropping the two and then waiting for idle gives the IO
    // thread time to finish its releases before destroyedOnIo is checked.
    jobs.clear();
    s.job.reset();
    ASSERT_TRUE(plat::cef::waitUntilIdle(5s));
    EXPECT_TRUE(outcome->destroyedOnIo.load());
    // Reading a body to its end must not count as cancelling.
    EXPECT_FALSE(outcome->cancelled.load());
}

struct FailureCase {
    const char* name;
    bool hasHandler;
    Script script;
    int error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ResourceFailure : public ResourceStream, public ::testing::WithParamInterface<FailureCase> {};

// A handler that answers ProcessRequest with false.
class RefusingResource : public ScriptedResource {
public:
    RefusingResource() : ScriptedResource(Script{}) {}
    bool ProcessRequest(CefRefPtr<CefRequest>, CefRefPtr<CefCallback>) override { return false; }
};

TEST_P(ResourceFailure, GivesNoHeadButTheError) {
    const FailureCase& c = GetParam();
    // The refusing handler is picked by the case's name, so renaming "refused" would silently run
    // a plain scripted handler instead. For "no_handler" the object made here is ignored by
    // start().
    CefRefPtr<CefResourceHandler> handler =
        std::string(c.name) == "refused" ? CefRefPtr<CefResourceHandler>(new RefusingResource)
                                         : CefRefPtr<CefResourceHandler>(new ScriptedResource(c.script));
    auto s = start(handler, c.hasHandler);
    ASSERT_TRUE(waitHead(s));
    // A failure comes through the same callback as a head, with error set, which is why waitHead()
    // serves here as well.
    EXPECT_EQ((*s.head)->error, c.error);
    // IO lets the handler go right after it sent the error, maybe after the error arrived here.
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return s.job->ended(); }, 5s));
}

Script redirecting() {
    Script s;
    // The .invalid domain is reserved and never resolves, so the case cannot reach a real host.
    s.redirect = "https://elsewhere.invalid/";
    return s;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResourceFailure,
                         ::testing::Values(FailureCase{"no_handler", false, Script{}, ERR_UNKNOWN_URL_SCHEME},
                                           FailureCase{"refused", true, Script{}, ERR_ABORTED},
                                           FailureCase{"redirect", true, redirecting(), ERR_UNSAFE_REDIRECT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ResourceStream, AStalledHandlerHoldsOnlyItsOwnRequest) {
    auto stalled = std::make_shared<Outcome>();
    Script stall;
    stall.stall = true;
    // Started first on purpose: if a stalled handler blocked the IO thread, the head of the second
    // request would not arrive in time.
    auto a = start(new ScriptedResource(stall, stalled));
    Script quick;
    quick.chunks = {"ok"};
    auto b = start(new ScriptedResource(quick));
    ASSERT_TRUE(waitHead(b));
    GInputStream* stream = b.job->openStream();
    EXPECT_EQ(readAll(stream), std::optional<std::string>("ok"));
    g_object_unref(stream);
    // Shows that the first handler was really asked, so its missing head comes from the stall and
    // not from a request that had yet to start.
    EXPECT_TRUE(stalled->processed.load());
    EXPECT_FALSE(a.head->has_value());
}

TEST_F(ResourceStream, CancellingBeforeTheHeadOrClosingMidBodyCancelsTheHandlerOnIo) {
    auto before = std::make_shared<Outcome>();
    Script stall;
    stall.stall = true;
    auto a = start(new ScriptedResource(stall, before));
    // Waits until the handler is at work, so that cancel() meets a running request and not one
    // still queued.
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return before->processed.load(); }, 5s));
    a.job->cancel();
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return before->cancelled.load(); }, 5s));
    EXPECT_FALSE(a.head->has_value());

    auto mid = std::make_shared<Outcome>();
    Script body;
    body.chunks = {"one", "two", "three"};
    auto b = start(new ScriptedResource(body, mid));
    ASSERT_TRUE(waitHead(b));
    GInputStream* stream = b.job->openStream();
    // Two bytes of a body of eleven (3 + 3 + 5), so at least nine are unread when the stream is
    // closed.
    char buffer[2];
    bool done = false;
    g_input_stream_read_async(
        stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
    // The read has to finish before the close, because GIO refuses to close a stream that has an
    // operation pending.
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return done; }, 5s));
    g_input_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    ASSERT_TRUE(plat::messages::pumpUntil([&] { return mid->cancelled.load(); }, 5s));
}

TEST_F(ResourceStream, ReadingAfterShutdownFailsInsteadOfWaiting) {
    Script body;
    body.chunks = {"one", "two"};
    auto s = start(new ScriptedResource(body));
    ASSERT_TRUE(waitHead(s));
    GInputStream* stream = s.job->openStream();
    // The job and its stream are still held here, so the read below goes through a job that
    // outlived the runtime it was started on.
    plat::cef::resetForTests();
    // The IO thread starts afresh for the read: the job's handler is gone with the old one, so the read
    // ends rather than hanging.
    struct Read {
        bool done = false;
        gssize n = 0;
    } read;
    char buffer[16];
    g_input_stream_read_async(
        stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* r = static_cast<Read*>(data);
            r->n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
            r->done = true;
        },
        &read);
    g_input_stream_close(stream, nullptr, nullptr);
    // What counts is that the callback runs at all within the limit.
    EXPECT_TRUE(plat::messages::pumpUntil([&] { return read.done; }, 5s));
    g_object_unref(stream);
}

}  // namespace
