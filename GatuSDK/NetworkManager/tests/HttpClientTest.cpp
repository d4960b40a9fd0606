// The libcurl client against the loopback service: methods, statuses, redirects, encodings, TLS, failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "GatuTestFixtures.h"
#include "LoopbackServer.h"
#include "TestCertificate.h"
#include "transport/HttpClient.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

// Drives the client through real exchanges with servers on the loopback interface and checks both
// ends: the response the client hands back and the request the server recorded. A test builds a
// request with makeRequest, passes it to run, and reads the owned response; the request lives as
// long as that response. The client comes from getInstance, so limits changed on it outlast the
// exchange, and the tests that change them save the old value and put it back. Servers record on
// their own side, so tests wait for an expected request count before reading the newest record.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The raw pointer is not a leak: execute ties the request to its response, and deleting the
// response deletes the request. Pass each result to run once, and neither delete it nor use it
// after the response is gone.
HttpRequest* makeRequest(HttpMethod method, const std::string& url, const std::string& body = "") {
    auto* request = new HttpRequest();
    request->method = method;
    request->url = url;
    request->body.assign(body.begin(), body.end());
    return request;
}

// The returned pointer owns the response and, through it, the request, so both die at the end of
// the test's scope, or at the end of the expression when the result is not kept.
std::unique_ptr<HttpResponse> run(HttpRequest* request) {
    return std::unique_ptr<HttpResponse>(HttpClient::getInstance()->execute(request));
}

// A port that nothing listens on: bound, then let go.
uint16_t closedPort() {
    // The address starts zeroed and its port is left at zero, so bind lets the kernel pick a free
    // port; getsockname then reads the choice back. Since listen is not called, a connection to
    // this port is refused at once rather than left waiting.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

TEST(HttpClientTest, EachMethodSendsItsRequestLineBodyAndHeaderLinesInOrder) {
    LoopbackServer server([](const RecordedRequest&) { return ScriptedReply::text(200, "answer"); });
    struct Case {
        HttpMethod method;
        const char* wireMethod;
        std::string body;
        const char* contentLength;  // null: no Content-Length line expected
    };
    // The body decides the length line: an empty POST must still announce 0, while GET and DELETE
    // without a body announce nothing. The PUT body is built with an explicit length of 3, because
    // a plain C string would end at its zero byte and leave one byte. The last body is 1536 * 1024
    // = 1572864 bytes, above the 1 MiB tested below.
    const Case cases[] = {
        {HttpMethod::Get, "GET", "", nullptr},
        {HttpMethod::Post, "POST", "data=%7B%7D", "11"},
        {HttpMethod::Post, "POST", "", "0"},
        {HttpMethod::Put, "PUT", std::string("a\0b", 3), "3"},
        {HttpMethod::Delete, "DELETE", "", nullptr},
        {HttpMethod::Post, "POST", std::string(1536 * 1024, 'b'), "1572864"},  // libcurl expects 100 Continue
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wireMethod + std::string(" body of ") + std::to_string(c.body.size()));
        // Above 1 MiB libcurl asks for permission with an Expect line before it sends the body.
        // 1572864 exceeds 1048576, so only the last case is large.
        const bool large = c.body.size() > 1024 * 1024;
        HttpRequest* request = makeRequest(c.method, server.url("/gw/a.b/1.0/?x=1"), c.body);
        // A trailing semicolon is libcurl's notation for a header without a value, and it goes out
        // as "x-empty:". Written with a colon and nothing after it, the line would tell libcurl to
        // leave that header out.
        request->headers = {"x-second:2", "X-First:1", "x-empty;"};
        auto response = run(request);
        ASSERT_TRUE(response->succeeded) << response->errorMessage;
        EXPECT_EQ(response->request, request);
        EXPECT_EQ(response->statusCode, 200);
        EXPECT_EQ(text(response->body), "answer");
        EXPECT_TRUE(response->errorMessage.empty());
        // The count runs over the whole loop because one server serves all the cases. Waiting for
        // the new total ensures that the last record, read next, belongs to this case and not to
        // the one before.
        ASSERT_TRUE(server.waitForRequests(++seen));
        const RecordedRequest got = server.requests().back();
        EXPECT_EQ(got.method, c.wireMethod);
        EXPECT_EQ(got.path, "/gw/a.b/1.0/");
        EXPECT_EQ(got.query, "x=1");
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.hasHeader("Content-Length"), c.contentLength != nullptr);
        if (c.contentLength) {
            EXPECT_EQ(got.header("Content-Length"), c.contentLength);
        }
        EXPECT_EQ(got.header("Accept-Encoding"), "gzip");
        // Our lines keep their spelling and order.
        std::vector<std::string> ours;
        // libcurl adds lines of its own, such as Host and Accept, so only those starting with x in
        // either case are compared. Comparing the whole vector checks order and spelling together.
        for (const auto& line : got.headerLines)
            if (line[0] == 'x' || line[0] == 'X') ours.push_back(line);
        EXPECT_EQ(ours, (std::vector<std::string>{"x-second:2", "X-First:1", "x-empty:"}));
        EXPECT_EQ(got.header("Expect"), large ? "100-continue" : "");
    }
}

// The header list is handed to libcurl over the request's own lines: a few, exactly as many as fit in
// the transfer, one more, and far more, one after another on this thread's handle. Each exchange sends
// its lines in order and nothing of the exchange before.
TEST(HttpClientTest, EveryHeaderLineArrivesInOrderWhateverTheirNumber) {
    LoopbackServer server([](const RecordedRequest&) { return ScriptedReply::text(200, "answer"); });
    // With connections kept open, successive exchanges can share one, so lines left over from an
    // earlier exchange would have a chance to show.
    server.setKeepAlive(true);
    // The counts go down as well as up. After 60 lines, the exchange with none must arrive with
    // none, and the later 24 and 1 must not be padded with old ones.
    const size_t counts[] = {3, 24, 25, 60, 0, 24, 1};
    size_t seen = 0;
    for (size_t count : counts) {
        SCOPED_TRACE(std::to_string(count) + " lines");
        HttpRequest* request = makeRequest(HttpMethod::Post, server.url("/lines"), "data=1");
        for (size_t i = 0; i < count; ++i)
            request->headers.push_back("x-line-" + std::to_string(i) + ":" + std::string(i % 7, 'v') + "end");
        // Copied before the exchange, so the comparison rests on what the test asked for and not
        // on what the request holds afterwards.
        const std::vector<std::string> sent = request->headers;
        auto response = run(request);
        ASSERT_TRUE(response->succeeded) << response->errorMessage;
        ASSERT_TRUE(server.waitForRequests(++seen));
        const RecordedRequest last = server.requests().back();
        std::vector<std::string> got;
        for (const std::string& line : last.headerLines)
            if (line.rfind("x-line-", 0) == 0) got.push_back(line);
        EXPECT_EQ(got, sent);
    }
}

// No exchange counts as success here, yet the status stays -1 because no server answered. Callers
// therefore cannot take success alone to mean that a 200 arrived. A null request is a separate
// case: it yields a null response rather than a failed one.
TEST(HttpClientTest, MethodNoneSendsNothingAndSucceeds) {
    LoopbackServer server;
    auto response = run(makeRequest(HttpMethod::None, server.url("/")));
    EXPECT_TRUE(response->succeeded);
    EXPECT_EQ(response->statusCode, -1);
    EXPECT_TRUE(response->body.empty());
    EXPECT_TRUE(response->headerData.empty());
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(HttpClient::getInstance()->execute(nullptr), nullptr);
}

TEST(HttpClientTest, OnlyStatus200SucceedsAndOtherStatusesKeepWhatArrived) {
    const int statuses[] = {200, 201, 204, 304, 404, 500};
    for (int status : statuses) {
        SCOPED_TRACE(status);
        // HTTP allows no body with 204 and 304, so the script sends none and the expected body is
        // empty.
        const bool hasBody = status != 204 && status != 304;
        LoopbackServer server([&](const RecordedRequest&) {
            return ScriptedReply::text(status, hasBody ? "body " + std::to_string(status) : "",
                                       {"x-retcode: CODE"});
        });
        auto response = run(makeRequest(HttpMethod::Post, server.url("/")));
        EXPECT_EQ(response->succeeded, status == 200);
        EXPECT_EQ(response->statusCode, status);
        EXPECT_EQ(text(response->body), hasBody ? "body " + std::to_string(status) : "");
        const std::string head = text(response->headerData);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(status), 0), 0u) << head;
        EXPECT_NE(head.find("x-retcode: CODE\r\n"), std::string::npos);
        // The header bytes are kept as received, including the blank line that closes them.
        EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
        // An unwelcome status is still a completed exchange. The error text is reserved for
        // transfers that broke, which lets a caller tell a 404 from a lost connection.
        EXPECT_TRUE(response->errorMessage.empty());
    }
}

TEST(HttpClientTest, GetAndDeleteFollowRedirectsButPostAndPutReturnThem) {
    LoopbackServer server;
    // The handler is set after construction because it needs the server's own address to build the
    // redirect target.
    server.setHandler([&](const RecordedRequest& r) {
        if (r.path == "/old") return ScriptedReply::redirect(server.url("/new"));
        return ScriptedReply::text(200, "new place");
    });
    struct Case {
        HttpMethod method;
        bool follows;
    };
    const Case cases[] = {{HttpMethod::Get, true},
                          {HttpMethod::Delete, true},
                          {HttpMethod::Post, false},
                          {HttpMethod::Put, false}};
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        auto response = run(makeRequest(c.method, server.url("/old"), "b"));
        // A followed redirect costs two requests, /old and then /new, so the running total goes 2,
        // 4, 5, 6. The exact count below also catches a POST or PUT that was quietly sent on.
        seen += c.follows ? 2 : 1;
        ASSERT_TRUE(server.waitForRequests(seen));
        EXPECT_EQ(server.requestCount(), seen);
        const std::string head = text(response->headerData);
        EXPECT_EQ(head.rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
        if (c.follows) {
            EXPECT_TRUE(response->succeeded);
            EXPECT_EQ(response->statusCode, 200);
            // The header bytes of both hops are kept one after the other, so code that parses them
            // must expect more than one status line. The body is different: only the final reply's
            // text is left, without the redirect's own "moved".
            EXPECT_NE(head.find("\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos) << head;
            EXPECT_EQ(text(response->body), "new place");
        } else {
            EXPECT_FALSE(response->succeeded);
            EXPECT_EQ(response->statusCode, 302);
            EXPECT_EQ(text(response->body), "moved");
            EXPECT_TRUE(response->errorMessage.empty());
        }
    }
}

TEST(HttpClientTest, RedirectLoopsEndAfterTheLimit) {
    LoopbackServer server;
    server.setHandler([&](const RecordedRequest&) { return ScriptedReply::redirect(server.url("/again")); });
    auto response = run(makeRequest(HttpMethod::Get, server.url("/again")));
    EXPECT_FALSE(response->succeeded);
    EXPECT_EQ(response->statusCode, -1);
    EXPECT_FALSE(response->errorMessage.empty());
    // The first request is not a redirect, so the limit allows kMaxRedirects further ones, and the
    // redirect after that ends the transfer. Although each reply was a 302, the status is -1,
    // since the transfer itself failed.
    EXPECT_EQ(server.requestCount(), static_cast<size_t>(HttpClient::kMaxRedirects + 1));
}

TEST(HttpClientTest, HttpsNeverFollowsARedirectToPlainHttp) {
    testsupport::TestCertificate cert;
    LoopbackServer plain([](const RecordedRequest&) { return ScriptedReply::text(200, "plain"); });
    LoopbackServer secure([&](const RecordedRequest&) { return ScriptedReply::redirect(plain.url("/leak")); },
                          &cert);
    HttpRequest* request = makeRequest(HttpMethod::Get, secure.url("/start"));
    // Trusting the certificate lets the first hop succeed, so the failure must come from the
    // redirect and not from the handshake. The count of 1 on the secure server confirms it.
    request->caFile = cert.caFile();
    request->headers = {"x-sid:secret"};
    auto response = run(request);
    EXPECT_FALSE(response->succeeded);
    EXPECT_FALSE(response->errorMessage.empty());
    EXPECT_EQ(secure.requestCount(), 1u);
    // The plain server would answer 200 if asked, so a zero here shows that the session line did
    // not leave the encrypted connection.
    EXPECT_EQ(plain.requestCount(), 0u);
}

TEST(HttpClientTest, GzipAndChunkedBodiesArriveDecoded) {
    const std::string payload(5000, 'z');
    struct Case {
        bool gzip;
        bool chunked;
    };
    const Case cases[] = {{true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.gzip) + std::to_string(c.chunked));
        LoopbackServer server([&](const RecordedRequest&) {
            // The distinct ending after the run of equal letters reveals a body that lost its
            // tail. The whole is 5000 + 23 = 5023 bytes, so at 700 a chunk the uncompressed reply
            // needs several chunks.
            ScriptedReply reply = ScriptedReply::text(200, payload + "{\"ret\":[\"SUCCESS::ok\"]}");
            reply.gzip = c.gzip;
            reply.chunked = c.chunked;
            reply.chunkSize = 700;
            return reply;
        });
        auto response = run(makeRequest(HttpMethod::Get, server.url("/")));
        ASSERT_TRUE(response->succeeded) << response->errorMessage;
        EXPECT_EQ(text(response->body), payload + "{\"ret\":[\"SUCCESS::ok\"]}");
    }
}

TEST(HttpClientTest, AReplyBodyLongerThanTheCapFailsPlainOrCompressed) {
    HttpClient* client = HttpClient::getInstance();
    // The cap belongs to the shared client and is restored on the last line of the test. The
    // checks in between are EXPECT rather than ASSERT: an early return would leave later tests
    // with a cap of 4096.
    const int64_t saved = client->maxReplySize;
    client->maxReplySize = 4096;
    struct Case {
        const char* name;
        size_t size;
        bool gzip, chunked, noLength;
        bool fits;
    };
    // The cap is inclusive and counts decoded bytes: 4096 passes, 4097 fails, and a gzip reply
    // fails by its inflated size however small it was on the wire. The chunked case and the one
    // without a length announce no total, so the excess can only be noticed as the bytes arrive.
    const Case cases[] = {
        {"plain at the cap", 4096, false, false, false, true},
        {"plain one byte over", 4097, false, false, false, false},
        {"plain without a length", 4097, false, false, true, false},
        {"chunked", 4097, false, true, false, false},
        {"gzip at the cap", 4096, true, false, false, true},
        {"gzip inflating one byte over", 4097, true, false, false, false},  // about 30 bytes on the wire
        {"gzip inflating far over", 1 << 20, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const RecordedRequest&) {
            ScriptedReply reply = ScriptedReply::text(200, std::string(c.size, 'z'));
            reply.gzip = c.gzip;
            reply.chunked = c.chunked;
            reply.omitContentLength = c.noLength;
            return reply;
        });
        auto response = run(makeRequest(HttpMethod::Get, server.url("/")));
        if (c.fits) {
            EXPECT_TRUE(response->succeeded) << response->errorMessage;
            EXPECT_EQ(response->body.size(), c.size);
        } else {
            EXPECT_FALSE(response->succeeded);
            EXPECT_EQ(response->statusCode, -1);
            // The part received before the failure may remain in the body, but it must not exceed
            // the cap.
            EXPECT_LE(response->body.size(), 4096u);
            EXPECT_NE(response->errorMessage.find("larger than 4096 bytes"), std::string::npos)
                << response->errorMessage;
        }
    }
    client->maxReplySize = saved;
}

TEST(HttpClientTest, ARequestsOwnConnectTimeoutBoundsThatRequestAlone) {
    gatu_test::UnansweredPort unanswered;
    HttpClient* client = HttpClient::getInstance();
    const int32_t processWide = client->connectTimeout;
    HttpRequest* request = makeRequest(HttpMethod::Get, unanswered.url());
    // One second for this request alone. The bound of ten seconds below leaves room for a slow
    // machine while still showing that some limit ended the wait, as the port itself does not
    // answer.
    request->connectTimeout = 1;
    const auto start = std::chrono::steady_clock::now();
    auto response = run(request);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(response->succeeded);
    EXPECT_NE(response->errorMessage.find("Timeout"), std::string::npos) << response->errorMessage;
    EXPECT_EQ(client->connectTimeout, processWide);
}

TEST(HttpClientTest, TlsVerifiesAgainstTheGivenCaFileAndOtherwiseTheSystemStore) {
    testsupport::TestCertificate cert;
    LoopbackServer server([](const RecordedRequest&) { return ScriptedReply::text(200, "secure"); }, &cert);

    // The same server is tried three ways: with its own CA file, with none, and with a foreign
    // one. The first must work, or the two refusals would prove nothing about verification.
    HttpRequest* trusted = makeRequest(HttpMethod::Post, server.url("/"), "data=1");
    trusted->caFile = cert.caFile();
    auto ok = run(trusted);
    EXPECT_TRUE(ok->succeeded) << ok->errorMessage;
    EXPECT_EQ(text(ok->body), "secure");
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.requests()[0].body, "data=1");

    auto refused = run(makeRequest(HttpMethod::Post, server.url("/"), "data=2"));
    EXPECT_FALSE(refused->succeeded);
    EXPECT_EQ(refused->statusCode, -1);
    EXPECT_NE(refused->errorMessage.find("SSL certificate problem"), std::string::npos)
        << refused->errorMessage;

    testsupport::TestCertificate other;  // a CA that did not sign the server's certificate
    HttpRequest* wrongCa = makeRequest(HttpMethod::Get, server.url("/"));
    wrongCa->caFile = other.caFile();
    EXPECT_FALSE(run(wrongCa)->succeeded);
    // Still the single request from the first attempt: the refused handshakes ended before any
    // request, with its body, was sent.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpClientTest, TransportFailuresGiveStatusMinusOneAndLibcurlsText) {
    auto refused =
        run(makeRequest(HttpMethod::Get, "http://127.0.0.1:" + std::to_string(closedPort()) + "/"));
    EXPECT_FALSE(refused->succeeded);
    EXPECT_EQ(refused->statusCode, -1);
    EXPECT_FALSE(refused->errorMessage.empty());

    // Unlike the refused connection above, this one is accepted and then closed without a reply.
    // Both end the same way for the caller: status -1 and a text.
    LoopbackServer closing([](const RecordedRequest&) {
        ScriptedReply reply;
        reply.closeWithoutReply = true;
        return reply;
    });
    auto dropped = run(makeRequest(HttpMethod::Post, closing.url("/"), "x"));
    EXPECT_FALSE(dropped->succeeded);
    EXPECT_EQ(dropped->statusCode, -1);
    EXPECT_FALSE(dropped->errorMessage.empty());
}

TEST(HttpClientTest, AStalledTransferEndsAtTheWholeTransferLimit) {
    LoopbackServer server;
    server.setHandler([&](const RecordedRequest&) {
        ScriptedReply reply = ScriptedReply::text(200, std::string(1000, 'a'));
        // The reply stops after 10 of its 1000 bytes. The connection is already made by then, so
        // the connect limit cannot help and only the limit on the whole transfer can end it.
        reply.stallAfter = 10;  // and never released: the client must give up by itself
        return reply;
    });
    HttpClient* client = HttpClient::getInstance();
    const int32_t saved = client->timeout;
    client->timeout = 1;
    const auto start = std::chrono::steady_clock::now();
    auto response = run(makeRequest(HttpMethod::Get, server.url("/")));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Restored before the checks, so that a failing one cannot leave the one-second limit to later
    // tests.
    client->timeout = saved;
    EXPECT_FALSE(response->succeeded);
    EXPECT_EQ(response->statusCode, -1);
    // The first letter is left out so that the text matches whether or not it is capitalised.
    EXPECT_NE(response->errorMessage.find("imed out"), std::string::npos) << response->errorMessage;
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_TRUE(server.waitForFinished(1));  // the server saw the client go
}

TEST(HttpClientTest, ProxyIsUsedWhenGivenAndTheEnvironmentsProxyNever) {
    LoopbackServer proxy([](const RecordedRequest&) { return ScriptedReply::text(200, "via proxy"); });
    LoopbackServer origin([](const RecordedRequest&) { return ScriptedReply::text(200, "direct"); });

    HttpRequest* viaProxy = makeRequest(HttpMethod::Get, origin.url("/through?q=1"));
    viaProxy->proxy = proxy.url("");
    auto proxied = run(viaProxy);
    EXPECT_EQ(text(proxied->body), "via proxy");
    ASSERT_TRUE(proxy.waitForRequests(1));
    // A request for a plain http address sent through a proxy carries the full URL in its request
    // line, which is how the proxy learns the origin. The server still splits the path out of it.
    EXPECT_EQ(proxy.requests()[0].target, origin.url("/through?q=1"));
    EXPECT_EQ(proxy.requests()[0].path, "/through");

    // Nothing listens at this address, so a client that obeyed the environment would fail to
    // connect. Reaching the origin shows that the variables were ignored.
    const std::string dead = "http://127.0.0.1:" + std::to_string(closedPort());
    setenv("http_proxy", dead.c_str(), 1);
    setenv("HTTP_PROXY", dead.c_str(), 1);
    auto direct = run(makeRequest(HttpMethod::Get, origin.url("/")));
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    EXPECT_TRUE(direct->succeeded) << direct->errorMessage;
    EXPECT_EQ(text(direct->body), "direct");
}

TEST(HttpClientTest, DeletingTheResponseDeletesItsRequest) {
    // The destructor overrides a virtual one in HttpRequest, so deleting through the base pointer
    // still reaches the counter. The counter is a reference to the test's variable because it must
    // outlive the request.
    struct CountedRequest : HttpRequest {
        explicit CountedRequest(int& deaths) : deaths_(deaths) {}
        ~CountedRequest() override { ++deaths_; }
        int& deaths_;
    };
    int deaths = 0;
    auto* request = new CountedRequest(deaths);
    HttpResponse* response = HttpClient::getInstance()->execute(request);
    // The request must survive the call itself, since the response still points to it; only
    // deleting the response ends it.
    EXPECT_EQ(deaths, 0);
    delete response;
    EXPECT_EQ(deaths, 1);
}

TEST(HttpClientTest, ARecycledResponseDestroysItsRequestAndTheNextExchangeShowsNothingOfIt) {
    // Exchanges one after another on this thread, each response recycled before the next: every one
    // must read as if it were the first.
    LoopbackServer server([](const RecordedRequest& seen) {
        if (seen.path == "/long") return ScriptedReply::text(200, std::string(5000, 'L'), {"x-first: yes"});
        if (seen.path == "/missing") return ScriptedReply::text(404, "");
        return ScriptedReply::text(200, "short");
    });
    struct Case {
        const char* name;
        std::string url;
        bool succeeded;
        int32_t status;
        std::string body;
        bool failedTransfer;  // an error text and no header bytes
    };
    // The order matters, as each case follows one whose leftovers would show: no body after 5000
    // bytes, a failed transfer after a status and headers, then a success after an error text. The
    // long reply comes back last to show that the failures left no mark on it.
    const Case cases[] = {
        {"a long body and a header of its own", server.url("/long"), true, 200, std::string(5000, 'L'),
         false},
        {"an error status without a body", server.url("/missing"), false, 404, "", false},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(closedPort()) + "/", false, -1, "", true},
        {"a short body", server.url("/short"), true, 200, "short", false},
        {"the long one again", server.url("/long"), true, 200, std::string(5000, 'L'), false},
    };
    struct CountedRequest : HttpRequest {
        explicit CountedRequest(int& deaths) : deaths_(deaths) {}
        ~CountedRequest() override { ++deaths_; }
        int& deaths_;
    };
    int deaths = 0;
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* request = new CountedRequest(deaths);
        ++made;
        request->method = HttpMethod::Get;
        request->url = c.url;
        HttpResponse* response = HttpClient::getInstance()->execute(request);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(response->request, request);
        EXPECT_EQ(response->succeeded, c.succeeded);
        EXPECT_EQ(response->statusCode, c.status);
        EXPECT_EQ(text(response->body), c.body);
        const std::string head = text(response->headerData);
        // Only /long sends x-first, and only its body is 5000 bytes long, so the body size tells
        // whether the header belongs here. A match in another case would be a remnant of an
        // earlier reply.
        EXPECT_EQ(head.find("x-first") != std::string::npos, c.body.size() == 5000) << head;
        EXPECT_EQ(head.empty(), c.failedTransfer);
        EXPECT_EQ(response->errorMessage.empty(), !c.failedTransfer) << response->errorMessage;
        // Recycling takes the place of delete, so the response pointer must not be used after it.
        HttpClient::recycle(response);
        // Comparing after each pass shows that the request is destroyed during the recycling
        // itself, not later when another exchange starts. After the third case, for example, both
        // counts must be 3.
        EXPECT_EQ(deaths, made) << "the request outlived its recycled response";
    }
}
