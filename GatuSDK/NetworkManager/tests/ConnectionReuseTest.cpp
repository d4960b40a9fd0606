// Connections kept across exchanges: a thread's exchanges share one connection (also over TLS), the
// pool's workers keep one each, settings of one exchange never carry over to the next on a kept handle,
// and a kept connection the server closed is tried once more on a new one, never twice.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "NetworkManager.h"
#include "TestCertificate.h"
#include "transport/HttpClient.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

HttpRequest* makeRequest(HttpMethod method, const std::string& url, const std::string& body = "") {
    auto* request = new HttpRequest();
    request->method = method;
    request->url = url;
    request->body.assign(body.begin(), body.end());
    return request;
}

std::unique_ptr<HttpResponse> run(HttpRequest* request) {
    return std::unique_ptr<HttpResponse>(HttpClient::getInstance()->execute(request));
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TEST(ConnectionReuseTest, AThreadsExchangesShareOneConnectionOverTls) {
    testsupport::TestCertificate cert;
    std::atomic<int> served{0};
    LoopbackServer server(
        [&](const RecordedRequest& r) {
            return ScriptedReply::text(200, r.method + std::to_string(++served));
        },
        &cert);
    server.setKeepAlive(true);
    const HttpMethod methods[] = {HttpMethod::Get, HttpMethod::Post, HttpMethod::Put, HttpMethod::Delete,
                                  HttpMethod::Post};
    const char* names[] = {"GET", "POST", "PUT", "DELETE", "POST"};
    for (int i = 0; i < 5; ++i) {
        HttpRequest* request = makeRequest(methods[i], server.url("/call"), i % 2 ? "body" : "");
        request->caFile = cert.caFile();
        auto response = run(request);
        ASSERT_TRUE(response->succeeded) << response->errorMessage;
        EXPECT_EQ(text(response->body), names[i] + std::to_string(i + 1));
    }
    EXPECT_EQ(server.requestCount(), 5u);
    EXPECT_EQ(server.connectionCount(), 1u);

    // Another thread has a handle, and so a connection, of its own.
    std::thread other([&] {
        HttpRequest* request = makeRequest(HttpMethod::Get, server.url("/other"));
        request->caFile = cert.caFile();
        EXPECT_TRUE(run(request)->succeeded);
    });
    other.join();
    EXPECT_EQ(server.connectionCount(), 2u);

    // A kept connection was verified against its CA file: a request without it is verified afresh and
    // refused, never carried by the connection made with it.
    auto unverified = run(makeRequest(HttpMethod::Get, server.url("/no-ca")));
    EXPECT_FALSE(unverified->succeeded);
    EXPECT_EQ(server.requestCount(), 6u);
}

// Settings of one exchange stay with it: the next on the same kept handle gets its own.
TEST(ConnectionReuseTest, NothingOfOneExchangeCarriesOverToTheNext) {
    LoopbackServer server([](const RecordedRequest&) { return ScriptedReply::text(200, "ok"); });
    server.setKeepAlive(true);
    LoopbackServer proxy([](const RecordedRequest&) { return ScriptedReply::text(200, "via proxy"); });

    HttpRequest* proxied = makeRequest(HttpMethod::Post, server.url("/a"), "first");
    proxied->proxy = proxy.url("");
    proxied->headers = {"x-first: 1"};
    EXPECT_EQ(text(run(proxied)->body), "via proxy");

    auto direct = run(makeRequest(HttpMethod::Get, server.url("/b")));
    EXPECT_EQ(text(direct->body), "ok");
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest second = server.requests()[0];
    EXPECT_EQ(second.method, "GET");
    EXPECT_TRUE(second.body.empty());
    EXPECT_FALSE(second.hasHeader("x-first"));
}

// Exchanges of one kind in a row keep the handle's settings: each still sends its own URL, header lines
// and body and nothing of the one before, a failed one leaves nothing behind for the next, and all of
// them ride the one connection.
TEST(ConnectionReuseTest, ExchangesOfOneKindInARowSendOnlyTheirOwnRequest) {
    LoopbackServer server(
        [](const RecordedRequest& r) { return ScriptedReply::text(200, r.method + " " + r.path); });
    server.setKeepAlive(true);
    auto stopped = std::make_unique<LoopbackServer>(
        [](const RecordedRequest&) { return ScriptedReply::text(200, "never"); });
    const std::string nobodyThere = stopped->url("/gone");
    stopped.reset();
    const struct {
        HttpMethod method;
        const char* wireMethod;
        std::string path;  // empty: sent where nothing listens
        std::string body;
        std::vector<std::string> headers;
    } steps[] = {
        {HttpMethod::Post, "POST", "/a", "first", {"x-first:1", "x-both:a"}},
        {HttpMethod::Post, "POST", "/b", "", {}},
        {HttpMethod::Post, "POST", "", "lost", {"x-lost:1"}},
        {HttpMethod::Post, "POST", "/c", "third", {"x-both:c"}},
        {HttpMethod::Get, "GET", "/d", "", {"x-get:1"}},
        {HttpMethod::Get, "GET", "/e", "", {}},
        {HttpMethod::Put, "PUT", "/f", "put", {}},
        {HttpMethod::Put, "PUT", "/g", "", {"x-put:1"}},
        {HttpMethod::Delete, "DELETE", "/h", "", {}},
        {HttpMethod::Delete, "DELETE", "/i", "", {"x-delete:1"}},
        {HttpMethod::Post, "POST", "/j", "last", {}},
    };
    size_t seen = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.wireMethod) + " " + step.path);
        HttpRequest* request =
            makeRequest(step.method, step.path.empty() ? nobodyThere : server.url(step.path), step.body);
        request->headers = step.headers;
        auto response = run(request);
        if (step.path.empty()) {
            EXPECT_FALSE(response->succeeded);
            EXPECT_EQ(response->statusCode, -1);
            EXPECT_FALSE(response->errorMessage.empty());
            continue;
        }
        ASSERT_TRUE(response->succeeded) << response->errorMessage;
        EXPECT_TRUE(response->errorMessage.empty());
        EXPECT_EQ(text(response->body), step.wireMethod + (" " + step.path));
        ASSERT_TRUE(server.waitForRequests(++seen));
        const RecordedRequest got = server.requests().back();
        EXPECT_EQ(got.method, step.wireMethod);
        EXPECT_EQ(got.path, step.path);
        EXPECT_EQ(got.body, step.body);
        std::vector<std::string> ours;
        for (const std::string& line : got.headerLines)
            if (line.rfind("x-", 0) == 0) ours.push_back(line);
        EXPECT_EQ(ours, step.headers);
    }
    EXPECT_EQ(server.connectionCount(), 1u);
}

// The server closes a kept connection just as a request goes out on it: the request is sent once more on
// a new connection. A second close in a row is not retried again.
TEST(ConnectionReuseTest, AKeptConnectionTheServerClosedIsRetriedOnceOnANewOne) {
    const struct {
        const char* name;
        HttpMethod method;
        std::string body;
        int closes;  // requests after the first that the server drops without a reply
        bool secondSucceeds;
    } cases[] = {
        {"GET, one close", HttpMethod::Get, "", 1, true},
        {"POST, one close", HttpMethod::Post, "payload", 1, true},
        {"POST, two closes", HttpMethod::Post, "payload", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> seen{0};
        LoopbackServer server([&](const RecordedRequest& r) {
            const int n = ++seen;
            if (n > 1 && n <= 1 + c.closes) {
                ScriptedReply dropped;
                dropped.closeWithoutReply = true;
                return dropped;
            }
            return ScriptedReply::text(200, "answer to " + r.body);
        });
        server.setKeepAlive(true);
        auto first = run(makeRequest(c.method, server.url("/"), c.body));
        ASSERT_TRUE(first->succeeded) << first->errorMessage;
        auto second = run(makeRequest(c.method, server.url("/"), c.body));
        EXPECT_EQ(second->succeeded, c.secondSucceeds) << second->errorMessage;
        if (c.secondSucceeds) {
            EXPECT_EQ(text(second->body), "answer to " + c.body);
        }
        EXPECT_EQ(server.requestCount(), 3u);
        EXPECT_EQ(server.connectionCount(), 2u);
        for (const RecordedRequest& r : server.requests()) EXPECT_EQ(r.body, c.body);
    }
}

TEST(ConnectionReuseTest, ThePoolsWorkersKeepAConnectionEach) {
    LoopbackServer server([](const RecordedRequest&) { return ScriptedReply::text(200, "ok"); });
    server.setKeepAlive(true);
    NetworkManager::DestroyInstance();
    NetworkManager* manager = NetworkManager::GetInstance();
    struct Wait {
        std::mutex mutex;
        std::condition_variable done;
        int pending = 0;
        int failed = 0;
    } wait;
    constexpr int kCalls = 60;
    wait.pending = kCalls;
    for (int i = 0; i < kCalls; ++i) {
        HttpRequest* request = makeRequest(HttpMethod::Get, server.url("/" + std::to_string(i)));
        request->requestId = std::to_string(i);
        request->userData = &wait;
        request->callback = [](HttpResponse* response, void* self) {
            auto* w = static_cast<Wait*>(self);
            const bool ok = response && response->succeeded;
            delete response;
            std::lock_guard<std::mutex> lock(w->mutex);
            if (!ok) ++w->failed;
            if (--w->pending == 0) w->done.notify_all();
        };
        ASSERT_EQ(manager->SendAsyncHttpRequest(request), 0);
    }
    {
        std::unique_lock<std::mutex> lock(wait.mutex);
        ASSERT_TRUE(wait.done.wait_for(lock, std::chrono::seconds(30), [&] { return wait.pending == 0; }));
    }
    EXPECT_EQ(wait.failed, 0);
    EXPECT_EQ(server.requestCount(), static_cast<size_t>(kCalls));
    // The pool has five workers: no more connections than that, however many calls.
    EXPECT_GE(server.connectionCount(), 1u);
    EXPECT_LE(server.connectionCount(), 5u);
    NetworkManager::DestroyInstance();
}
