// URL requests on the loopback service: the event contract (progress with the final status before data,
// one completion), the error numbers, cancellation, what goes out on the wire, and the creator's thread.
#include <gtest/gtest.h>

#include <random>

#include "CefRuntimeHooks.h"
#include "CookieStore.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "RecordingClient.h"
#include "TestCertificate.h"

using namespace std::chrono_literals;
using cef_test::Event;
using cef_test::getRequest;
using cef_test::RecordingClient;
using cef_test::startOn;
using testsupport::FileRoutes;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

// The fixed seed makes the same bytes on every run, so a failure can be repeated. Each byte is the
// low eight bits of one draw, so zeros and values above 127 occur and the body cannot pass for
// text.
std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// SetUp hands the server its handler before a test adds a route, so the handler has to find routes
// when a request comes in. Runtime state such as the stall limit or the added certificate file is
// global, hence the reset on both sides of each test.
class UrlRequests : public ::testing::Test {
protected:
    void SetUp() override {
        plat::cef::resetForTests();
        server_.setHandler(routes_.handler());
    }
    void TearDown() override {
        server_.stop();
        plat::cef::resetForTests();
    }

    // Runs a GET to the URL on the IO thread until it completes.
    CefRefPtr<RecordingClient> fetch(const std::string& url) {
        CefRefPtr<RecordingClient> client = new RecordingClient;
        // Kept in the fixture rather than in a local, so that a test can still ask the finished
        // request for its response after fetch() has returned.
        request_ = startOn(TID_IO, getRequest(url), client);
        // EXPECT, not ASSERT: GoogleTest's fatal checks return without a value and do not compile
        // in a function that returns one. A failed start therefore goes on to the wait below.
        EXPECT_TRUE(request_);
        EXPECT_TRUE(client->waitComplete());
        return client;
    }

    // Declared before the server whose handler uses them: members are destroyed in reverse order,
    // so the routes outlive the server.
    FileRoutes routes_;
    LoopbackServer server_;
    CefRefPtr<CefURLRequest> request_;
};

// One answer and the total its progress must announce. The total is -1 where the length is
// unknown, so the content's own length needs another marker, -2. An empty shape leaves the route
// as the test builds it.
struct ContractCase {
    std::string name;
    int status;
    std::string content;
    std::function<void(ScriptedReply&)> shape;
    int64_t total;  // -2: the content's length
};

// GoogleTest finds this by overload when it names a parameter. Without it the object's raw bytes
// would be printed.
void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because UrlRequests already derives from Test;
// TestWithParam would bring in a second Test base.
class EventContract : public UrlRequests, public ::testing::WithParamInterface<ContractCase> {};

TEST_P(EventContract, HeadFirstThenDataWithProgressThenOneCompletion) {
    const ContractCase& c = GetParam();
    FileRoutes::Route route;
    route.content = c.content;
    route.shape.status = c.status;
    route.shape.headers = {"X-Spelled-So: yes"};
    // Applied after the status and header are set, so that a case can override them. Calling an
    // empty std::function throws, hence the check.
    if (c.shape) c.shape(route.shape);
    routes_.add("/file", route);
    // Added in every case but asked for only by "redirected". The expected status and total are
    // then those of "/file": 200 and 13 bytes for "after the hop", with no event for the hop
    // itself.
    routes_.add("/moved", {"", ScriptedReply::redirect("/file"), false});
    const std::string path = c.name == "redirected" ? "/moved" : "/file";

    CefRefPtr<RecordingClient> client = fetch(server_.url(path));

    const int64_t total = c.total == -2 ? static_cast<int64_t>(c.content.size()) : c.total;
    const auto events = client->events();
    // Even an empty body gives a Progress and a Complete. The check is fatal because front() and
    // back() need a filled vector.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, Event::Progress);
    EXPECT_EQ(events.front().current, 0);
    EXPECT_EQ(events.front().total, total);
    EXPECT_EQ(events.front().status, c.status);
    int64_t received = 0;
    // Each Data must be followed at once by a Progress carrying the running sum. If the 12 bytes
    // of "no such song" come in one Data, the next event has current 12 and total 12; split in 5
    // and 7, the two would say 5 and 12.
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_TRUE(events[i].onCreatorThread);
        if (events[i].kind != Event::Data) continue;
        received += static_cast<int64_t>(events[i].data.size());
        // Fatal, since the next lines read the following event; a Data in last place would run
        // past the end.
        ASSERT_LT(i + 1, events.size());
        EXPECT_EQ(events[i + 1].kind, Event::Progress);
        EXPECT_EQ(events[i + 1].current, received);
        EXPECT_EQ(events[i + 1].total, total);
    }
    EXPECT_EQ(events.back().kind, Event::Complete);
    EXPECT_EQ(events.back().error, ERR_NONE);
    // Together with the check on the last event, a count of one means that nothing follows the
    // completion.
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Complete; }),
        1);
    EXPECT_EQ(client->body(), c.content);
    CefResponse::HeaderMap headers;
    request_->GetResponse()->GetHeaderMap(headers);
    EXPECT_EQ(headers.count("X-Spelled-So"), 1u);
    // The header was sent as "X-Spelled-So": the map keeps that spelling, while the lookup by name
    // also finds it in lower case.
    EXPECT_EQ(request_->GetResponse()->GetHeaderByName("x-spelled-so"), CefString("yes"));
}

INSTANTIATE_TEST_SUITE_P(
    Responses, EventContract,
    ::testing::Values(ContractCase{"known_length_in_pieces", 200, randomBytes(200000, 1),
                                   [](ScriptedReply& r) {
                                       // 200000 bytes make six pieces of 30000 and one of 20000.
                                       // The pauses spread the body out, so the running sum is
                                       // tested over more than one arrival.
                                       r.pieceSize = 30000;
                                       r.pieceDelay = 2ms;
                                   },
                                   -2},
                      ContractCase{"no_length", 200, randomBytes(50000, 2),
                                   [](ScriptedReply& r) { r.omitContentLength = true; }, -1},
                      ContractCase{"chunked", 200, randomBytes(50000, 3),
                                   [](ScriptedReply& r) {
                                       // Seven chunks of 7000 and one of 1000. Chunked coding
                                       // announces no overall length, so the total stays -1 to the
                                       // end.
                                       r.chunked = true;
                                       r.chunkSize = 7000;
                                   },
                                   -1},
                      // The decoded length is unknown, so no length is announced.
                      ContractCase{"gzip", 200, std::string(100000, 'z'),
                                   [](ScriptedReply& r) { r.gzip = true; }, -1},
                      ContractCase{"empty", 200, "", nullptr, 0},
                      ContractCase{"not_found_with_body", 404, "no such song", nullptr, -2},
                      ContractCase{"redirected", 200, "after the hop", nullptr, -2}),
    [](const auto& info) { return info.param.name; });

// The name does more than label the case: the test picks its set-up by it. A name without a branch
// there would fetch an empty URL.
struct ErrorCase {
    std::string name;
    int error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Every case gets a TLS server beside the plain one. The server holds a pointer to the
// certificate, so the certificate has to be declared first and outlive it.
class ErrorNumbers : public UrlRequests, public ::testing::WithParamInterface<ErrorCase> {
protected:
    testsupport::TestCertificate certificate_;
    LoopbackServer secure_{{}, &certificate_};
};

TEST_P(ErrorNumbers, EndWithOneCompletionAndNoData) {
    const ErrorCase& c = GetParam();
    std::string url;
    if (c.name == "refused_port") {
        // A port that was just listened on and then closed is one where a connection is refused.
        // The URL is taken while the server is still up.
        LoopbackServer closed;
        url = closed.url("/x");
        closed.stop();
    } else if (c.name == "closed_mid_body") {
        FileRoutes::Route route{randomBytes(10000, 4), {}, false};
        // The connection closes after none of the 10000 body bytes, so the length falls short and
        // the check below that no data arrived holds too.
        route.shape.closeAfter = 0;
        routes_.add("/cut", route);
        url = server_.url("/cut");
    } else if (c.name == "stalled") {
        // Lowered so that the test need not sit out the usual limit. The gate is never opened
        // here, so only this limit can end the request.
        plat::cef::setStallLimit(300ms);
        FileRoutes::Route route{randomBytes(10000, 5), {}, false};
        route.shape.stallAfter = 0;
        route.shape.stallGate = server_.makeGate();
        routes_.add("/slow", route);
        url = server_.url("/slow");
    } else if (c.name == "untrusted_certificate") {
        // Nothing adds the certificate's file in this branch, so its issuer is unknown and the
        // handshake fails before a request is sent.
        url = secure_.url("/x");
    } else if (c.name == "https_to_http_redirect") {
        // The certificate has to be accepted first; otherwise the request would end with the
        // authority error and never reach the redirect.
        plat::cef::setExtraCaFile(certificate_.caFile());
        routes_.add("/plain", "must not be fetched");
        const std::string target = server_.url("/plain");
        // The target is captured by copy: the handler runs during fetch(), after this block and
        // its local have gone.
        secure_.setHandler([target](const RecordedRequest&) { return ScriptedReply::redirect(target); });
        url = secure_.url("/secure");
    } else if (c.name == "endless_redirects") {
        // The route redirects to itself, so each hop leads to the next until the runtime's limit
        // on redirects ends the request.
        routes_.add("/loop", {"", ScriptedReply::redirect("/loop"), false});
        url = server_.url("/loop");
    } else if (c.name == "file_url") {
        url = "file:///etc/hostname";
    }

    CefRefPtr<RecordingClient> client = fetch(url);

    const auto events = client->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Event::Complete);
    EXPECT_EQ(events.back().error, c.error);
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Complete; }),
        1);
    EXPECT_TRUE(client->body().empty());
    if (c.name == "https_to_http_redirect") {
        // The refusal comes before the hop, not after it: the plain server has seen no request at
        // all.
        EXPECT_EQ(server_.requestCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ErrorNumbers,
                         ::testing::Values(ErrorCase{"refused_port", ERR_CONNECTION_REFUSED},
                                           ErrorCase{"closed_mid_body", ERR_CONTENT_LENGTH_MISMATCH},
                                           ErrorCase{"stalled", ERR_TIMED_OUT},
                                           ErrorCase{"untrusted_certificate", ERR_CERT_AUTHORITY_INVALID},
                                           ErrorCase{"https_to_http_redirect", ERR_UNSAFE_REDIRECT},
                                           ErrorCase{"endless_redirects", ERR_TOO_MANY_REDIRECTS},
                                           ErrorCase{"file_url", ERR_DISALLOWED_URL_SCHEME}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UrlRequests, TrustsTheAddedCertificateFile) {
    testsupport::TestCertificate certificate;
    LoopbackServer secure([](const RecordedRequest&) { return ScriptedReply::text(200, "secret"); },
                          &certificate);
    // The only difference from the "untrusted_certificate" case: with the file added before the
    // fetch, the same kind of certificate is accepted.
    plat::cef::setExtraCaFile(certificate.caFile());
    CefRefPtr<RecordingClient> client = fetch(secure.url("/x"));
    EXPECT_EQ(client->error(), ERR_NONE);
    EXPECT_EQ(client->body(), "secret");
}

// Requests to one host follow each other over one kept connection, TLS handshake included.
TEST_F(UrlRequests, RequestsToOneHostShareOneConnectionOverTls) {
    testsupport::TestCertificate certificate;
    LoopbackServer secure([](const RecordedRequest& r) { return ScriptedReply::text(200, r.path); },
                          &certificate);
    secure.setKeepAlive(true);
    plat::cef::setExtraCaFile(certificate.caFile());
    for (const char* path : {"/one", "/two", "/three"}) {
        // fetch() waits for the completion, so the connection is free again when the next request
        // starts. Overlapping requests could need more than one.
        CefRefPtr<RecordingClient> client = fetch(secure.url(path));
        EXPECT_EQ(client->error(), ERR_NONE) << path;
        // The server answers with the path it was asked for, so a reply matched to the wrong
        // request on the shared connection would show.
        EXPECT_EQ(client->body(), path);
    }
    EXPECT_EQ(secure.requestCount(), 3u);
    EXPECT_EQ(secure.connectionCount(), 1u);
}

TEST_F(UrlRequests, CancelInsideDataStopsTheDataAndCompletesAborted) {
    FileRoutes::Route route{randomBytes(100000, 6), {}, false};
    // The server halts after 1000 of the 100000 bytes and its gate stays shut, so the transfer
    // cannot finish before the cancel takes effect.
    route.shape.stallAfter = 1000;
    route.shape.stallGate = server_.makeGate();
    routes_.add("/song", route);
    CefRefPtr<RecordingClient> client = new RecordingClient;
    // Set before the start, because events arrive on the IO thread as soon as the request runs.
    // The second Cancel() checks that repeating it adds no second completion or other error.
    client->onEvent = [](CefRefPtr<CefURLRequest> request, const Event& event) {
        if (event.kind != Event::Data) return;
        request->Cancel();
        request->Cancel();
    };
    request_ = startOn(TID_IO, getRequest(server_.url("/song")), client);
    ASSERT_TRUE(client->waitComplete());
    // Waits past the completion, so that a Data event delivered late would be recorded before the
    // count.
    ASSERT_TRUE(plat::cef::waitUntilIdle(5s));
    const auto events = client->events();
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Data; }), 1);
    EXPECT_EQ(events.back().kind, Event::Complete);
    EXPECT_EQ(events.back().error, ERR_ABORTED);
    EXPECT_EQ(request_->GetRequestError(), ERR_ABORTED);
    // Once delivered, the request lets its client go.
    EXPECT_FALSE(request_->GetClient());
}

// A body limit is kept as the bytes arrive: one byte past it is handed over, nothing after, and the
// request completes with ERR_FILE_TOO_BIG; a body within it arrives whole.
TEST_F(UrlRequests, ABodyLimitStopsReadingOneBytePastIt) {
    constexpr int64_t kLimit = 100000;
    const struct {
        std::string name;
        std::string body;
        bool gzip;
        int error;
    } cases[] = {
        {"exactly the limit", randomBytes(kLimit, 7), false, ERR_NONE},
        {"far over the limit", randomBytes(4 * kLimit, 8), false, ERR_FILE_TOO_BIG},
        {"gzip inflating far beyond", std::string(32 << 20, 'z'), true, ERR_FILE_TOO_BIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileRoutes::Route route{c.body, {}, false};
        route.shape.gzip = c.gzip;
        // Each case replaces the route at the same path. The gzip body is 33554432 equal bytes,
        // small on the wire, so that case passes only if the limit counts inflated bytes.
        routes_.add("/body", route);
        CefRefPtr<CefRequest> request = getRequest(server_.url("/body"));
        request->SetBodyLimit(kLimit);
        CefRefPtr<RecordingClient> client = new RecordingClient;
        request_ = startOn(TID_IO, request, client);
        ASSERT_TRUE(client->waitComplete());
        std::string received;
        for (const Event& event : client->events())
            if (event.kind == Event::Data) received += event.data;
        // 100000 bytes for the body that just fits, 100001 for the others: the extra byte tells a
        // body that is too long from one that ends exactly at the limit.
        const size_t expected = c.error == ERR_NONE ? c.body.size() : static_cast<size_t>(kLimit + 1);
        EXPECT_EQ(received.size(), expected);
        // Compared inside EXPECT_TRUE so that a failure does not print both bodies.
        EXPECT_TRUE(received == c.body.substr(0, expected));
        EXPECT_EQ(client->events().back().error, c.error);
    }
}

TEST_F(UrlRequests, CancelBeforeAnyResponseCompletesAbortedWithoutProgress) {
    auto hold = server_.makeGate();
    // The handler keeps its own copy of the gate handle; the test opens the same gate further
    // down.
    server_.setHandler([hold](const RecordedRequest&) {
        ScriptedReply reply = ScriptedReply::text(200, "late");
        reply.hold = hold;
        return reply;
    });
    CefRefPtr<RecordingClient> client = new RecordingClient;
    request_ = startOn(TID_IO, getRequest(server_.url("/held")), client);
    // Without this wait the cancel could come before the request went out, and the test would not
    // cover one that is waiting for its answer.
    ASSERT_TRUE(server_.waitForRequests(1));
    // Called from the test's own thread, not the IO thread the request was made on; the completion
    // must still arrive.
    request_->Cancel();
    ASSERT_TRUE(client->waitComplete());
    // Opened only after the completion. The late reply then has its chance to cause an event
    // before the count of one is checked.
    hold->open();
    ASSERT_TRUE(plat::cef::waitUntilIdle(5s));
    const auto events = client->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].error, ERR_ABORTED);
}

TEST_F(UrlRequests, PostSendsTheBytesAndHeadersAsGivenAndNoCookies) {
    std::string bytes = randomBytes(3 << 20, 7);
    // Kept for the comparison, because the buffer itself is overwritten below.
    const std::string sent = bytes;
    server_.setHandler([](const RecordedRequest&) {
        return ScriptedReply::text(200, "stored", {"Set-Cookie: session=abc; Path=/"});
    });
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(bytes.size(), bytes.data());
    bytes.assign(bytes.size(), 'x');  // the element keeps its own copy
    CefRefPtr<CefPostData> postData = CefPostData::Create();
    postData->AddElement(element);
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL(server_.url("/upload"));
    request->SetHeaderMap({{"Content-Type", "multipart/form-data;boundary=ABC"}, {"X-Case-Kept", "1"}});
    request->SetPostData(postData);
    // No method was set: the post data alone turns the request into a POST.
    EXPECT_EQ(request->GetMethod(), CefString("POST"));

    CefRefPtr<RecordingClient> client = new RecordingClient;
    request_ = startOn(TID_IO, request, client);
    ASSERT_TRUE(client->waitComplete());

    EXPECT_EQ(client->error(), ERR_NONE);
    ASSERT_EQ(server_.requestCount(), 1u);
    const RecordedRequest got = server_.requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_TRUE(got.body == sent);
    EXPECT_EQ(got.header("Content-Type"), "multipart/form-data;boundary=ABC");
    // Looks at the raw header line, since a lookup by name would not show that the spelling was
    // kept.
    EXPECT_NE(std::find(got.headerLines.begin(), got.headerLines.end(), "X-Case-Kept: 1"),
              got.headerLines.end());
    // An Expect header would have the upload wait for the server's go-ahead before sending the
    // body.
    EXPECT_FALSE(got.hasHeader("Expect"));
    EXPECT_FALSE(got.hasHeader("Cookie"));
    // Upload progress climbs to the whole body.
    int64_t last = 0;
    // Equal values may repeat but none may fall, and each event names the full 3145728 bytes as
    // total. As the sum starts at 0, a request without upload events fails the check after the
    // loop.
    for (const Event& e : client->events()) {
        if (e.kind != Event::Upload) continue;
        EXPECT_GE(e.current, last);
        EXPECT_EQ(e.total, static_cast<int64_t>(sent.size()));
        last = e.current;
    }
    EXPECT_EQ(last, static_cast<int64_t>(sent.size()));
    // The request is read-only once sent; URL requests store no cookies.
    request->SetURL("http://elsewhere.invalid/");
    EXPECT_EQ(request->GetURL(), CefString(server_.url("/upload")));
    EXPECT_TRUE(plat::cef::CookieStore::instance().all().empty());
}

TEST_F(UrlRequests, PostRedirectedBy303ContinuesAsGetWithoutTheBody) {
    server_.setHandler([](const RecordedRequest& r) {
        if (r.path == "/form") return ScriptedReply::redirect("/done", 303);
        // The second hop answers with the method it was called by, so the body the client receives
        // tells how the redirect was followed.
        return ScriptedReply::text(200, r.method);
    });
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(4, "data");
    CefRefPtr<CefPostData> postData = CefPostData::Create();
    postData->AddElement(element);
    CefRefPtr<CefRequest> request = getRequest(server_.url("/form"), {{"Content-Type", "text/plain"}});
    request->SetMethod("POST");
    request->SetPostData(postData);
    CefRefPtr<RecordingClient> client = new RecordingClient;
    request_ = startOn(TID_IO, request, client);
    ASSERT_TRUE(client->waitComplete());
    EXPECT_EQ(client->body(), "GET");
    ASSERT_EQ(server_.requestCount(), 2u);
    // Content-Type described the body, and must be dropped along with it.
    EXPECT_FALSE(server_.requests()[1].hasHeader("Content-Type"));
}

TEST_F(UrlRequests, ARequestMadeOnTheUiThreadIsHeardThere) {
    routes_.add("/file", randomBytes(40000, 8));
    // The client and the start both name the UI thread; the client's creator-thread flag depends
    // on the two agreeing.
    CefRefPtr<RecordingClient> client = new RecordingClient(TID_UI);
    request_ = startOn(TID_UI, getRequest(server_.url("/file")), client);
    ASSERT_TRUE(client->waitComplete());
    for (const Event& e : client->events()) EXPECT_TRUE(e.onCreatorThread);
    EXPECT_EQ(client->error(), ERR_NONE);
    EXPECT_EQ(client->body().size(), 40000u);
}

// The test's own thread is neither the UI nor the IO thread, so creating a request there gives
// null. On the IO thread, a null client is refused in the same way.
TEST_F(UrlRequests, NoRequestOutsideTheRuntimeThreads) {
    CefRefPtr<RecordingClient> client = new RecordingClient;
    EXPECT_FALSE(
        CefURLRequest::Create(getRequest(server_.url("/")), client, CefRequestContext::GetGlobalContext()));
    EXPECT_FALSE(startOn(TID_IO, getRequest(server_.url("/")), nullptr));
}

}  // namespace
