// The exported transport front with its two real pools against the loopback service: saturation, withdrawal,
// cancel of downloads, refusals and the manager's teardown.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "NetworkManager.h"
#include "TempDir.h"
#include "transport/HttpClient.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Collects what the callbacks of the asynchronous sends and downloads delivered.
class Inbox {
public:
    // Runs on the thread that delivers the response, with the Inbox passed through the request's
    // userData. The lock covers the whole body because several workers may call back at once.
    static void onResponse(HttpResponse* response, void* self) {
        auto* inbox = static_cast<Inbox*>(self);
        std::lock_guard<std::mutex> lock(inbox->mutex_);
        // Keyed by request id, so two responses with the same id fill one entry. The id and the
        // status must be read before the response is deleted below.
        inbox->responses_[response->request->requestId] = response->statusCode;
        inbox->threads_.insert(std::this_thread::get_id());
        delete response;  // the callback owns it, and the request with it
        inbox->changed_.notify_all();
    }
    static void onStatus(const char* key, DownloadStatus status, const char* message, void* self) {
        auto* inbox = static_cast<Inbox*>(self);
        std::lock_guard<std::mutex> lock(inbox->mutex_);
        // The key and the message are copied into strings, so the record doesn't depend on the
        // caller's pointers. A null message becomes "<null>", which keeps it distinct from an
        // empty one.
        inbox->downloads_.push_back({key, status, message ? message : "<null>"});
        inbox->changed_.notify_all();
    }
    static void onProgress(const char* key, int64_t received, int64_t, void* self) {
        auto* inbox = static_cast<Inbox*>(self);
        std::lock_guard<std::mutex> lock(inbox->mutex_);
        // Keeps the latest count reported for the key, not a sum of the reports.
        inbox->received_[key] = received;
        inbox->changed_.notify_all();
    }
    // Waits until some bytes of this download have been reported, or returns false at the bound.
    // Looking up an unknown key inserts a zero, which is why even this read needs the lock.
    bool waitReceived(const std::string& key, std::chrono::milliseconds bound = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return received_[key] > 0; });
    }
    // Counts distinct request ids since the Inbox was made, not since the last call: after five
    // busy requests a test waits for 6 to see one more.
    bool waitResponses(size_t n, std::chrono::milliseconds bound = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return responses_.size() >= n; });
    }
    // Counts status reports, not keys. Asking for one more than expected with a short bound is how
    // the tests show that no further report comes.
    bool waitDownloads(size_t n, std::chrono::milliseconds bound = 5s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return downloads_.size() >= n; });
    }
    // Returns a copy, so a test can look through it without the lock while callbacks go on adding
    // entries.
    std::map<std::string, int> responses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return responses_;
    }
    std::set<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    struct Download {
        std::string key;
        DownloadStatus status;
        std::string message;
    };
    std::vector<Download> downloads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return downloads_;
    }

private:
    // Guards all the containers below; the callbacks fill them while the test thread waits on the
    // condition.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> responses_;
    std::set<std::thread::id> threads_;
    std::vector<Download> downloads_;
    std::map<std::string, int64_t> received_;
};

// Builds a request on the heap that reports to the given inbox. Once it has run, onResponse frees
// it together with its response; if it is refused or withdrawn first, the test must delete it. The
// inbox is passed as a bare pointer and has to outlive the callback.
HttpRequest* asyncRequest(const std::string& url, const std::string& id, Inbox& inbox) {
    auto* request = new HttpRequest();
    request->method = HttpMethod::Get;
    request->url = url;
    request->requestId = id;
    request->callback = &Inbox::onResponse;
    request->userData = &inbox;
    return request;
}

class NetworkManagerTest : public ::testing::Test {
protected:
    NetworkManagerTest() {
        // The gate is made before the handler is installed, because the handler copies it into
        // each held reply.
        hold = server.makeGate();
        // Requests for /held wait until the test opens the gate; others are answered at once.
        server.setHandler([this](const RecordedRequest& r) {
            ScriptedReply reply = ScriptedReply::text(200, "reply to " + r.path);
            if (r.path == "/held") reply.hold = hold;
            return reply;
        });
        // The manager is one shared instance, so a test that destroys it must fetch it again
        // before using this pointer.
        manager = NetworkManager::GetInstance();
    }
    ~NetworkManagerTest() override {
        // Opened first, so that transfers still held are let go even when a failed assertion ended
        // the test early. Many tests have opened the gate already, and opening it again is
        // expected to do nothing.
        hold->open();
        NetworkManager::DestroyInstance();
    }

    // Five held requests keep every HTTP worker busy.
    void saturate(Inbox& inbox) {
        // The ids are busy0 to busy4, one for each worker. A failed assertion here leaves only
        // this function, not the test that called it.
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(manager->SendAsyncHttpRequest(
                          asyncRequest(server.url("/held"), "busy" + std::to_string(i), inbox)),
                      0);
        // Acceptance only means that the requests are queued. Once the server has seen all five,
        // each worker is inside a transfer and later sends must wait. The server counts from its
        // start, so this has to come before any other request of the test.
        ASSERT_TRUE(server.waitForRequests(5));
    }

    // Declared first and therefore destroyed last among these members.
    LoopbackServer server;
    std::shared_ptr<testsupport::Gate> hold;
    NetworkManager* manager = nullptr;
};

}  // namespace

TEST_F(NetworkManagerTest, FiveRequestsRunAtOnceAndTheSixthWhenOneEnds) {
    Inbox inbox;
    saturate(inbox);
    ASSERT_EQ(manager->SendAsyncHttpRequest(asyncRequest(server.url("/sixth"), "sixth", inbox)), 0);
    // A wait that is meant to time out: a sixth request within 300 ms would show that more than
    // five transfers can run at once.
    EXPECT_FALSE(server.waitForRequests(6, 300ms));  // no sixth transfer while five run
    hold->open();
    ASSERT_TRUE(inbox.waitResponses(6));
    EXPECT_EQ(server.requestCount(), 6u);
    EXPECT_EQ(inbox.responses().at("sixth"), 200);
    // Checks that no callback ran on the thread that made the sends.
    EXPECT_EQ(inbox.threads().count(std::this_thread::get_id()), 0u);  // always on pool threads
}

TEST_F(NetworkManagerTest, CancelWithdrawsQueuedRequestsOnlyAndTheFirstOfEqualIds) {
    Inbox inbox;
    saturate(inbox);
    HttpRequest* byPointer = asyncRequest(server.url("/p"), "p", inbox);
    HttpRequest* firstDup = asyncRequest(server.url("/dup1"), "dup", inbox);
    HttpRequest* secondDup = asyncRequest(server.url("/dup2"), "dup", inbox);
    HttpRequest* byText = asyncRequest(server.url("/t"), "t", inbox);
    // All workers are busy, so these four stay queued, in this order, until the gate opens. That
    // is what makes them open to withdrawal.
    for (HttpRequest* r : {byPointer, firstDup, secondDup, byText}) manager->SendAsyncHttpRequest(r);

    manager->CancelHttpRequest(byPointer);
    // Takes out only the earlier of the two requests named "dup", so /dup2 still runs.
    manager->CancelHttpRequest("dup");
    manager->CancelHttpRequest("t");
    manager->CancelHttpRequest("busy0");  // running: it completes and calls back
    // The cast chooses the overload that takes text, since a bare nullptr would fit the pointer
    // overload as well. The null id must leave the queue as it is.
    manager->CancelHttpRequest(static_cast<const char*>(nullptr));
    hold->open();
    // Five busy requests and the second "dup" make six. The wait for a seventh below shows that
    // none of the withdrawn ones slipped through.
    ASSERT_TRUE(inbox.waitResponses(6));
    ASSERT_TRUE(server.waitForRequests(6));
    EXPECT_FALSE(server.waitForRequests(7, 300ms));
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/dup2"), 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/dup1"), 0);
    EXPECT_EQ(inbox.responses().count("busy0"), 1u);
    EXPECT_EQ(inbox.responses().count("p"), 0u);
    // Withdrawn requests stay with their canceller.
    delete byPointer;
    // The second "dup" is missing from these deletes on purpose: it ran, so onResponse has already
    // freed it.
    delete firstDup;
    delete byText;
}

TEST_F(NetworkManagerTest, CancelAllHttpRequestDropsEveryQueuedRequest) {
    Inbox inbox;
    saturate(inbox);
    std::vector<HttpRequest*> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(asyncRequest(server.url("/q"), "q" + std::to_string(i), inbox));
        manager->SendAsyncHttpRequest(queued.back());
    }
    // Only the three waiting requests are dropped. The five running ones still finish, so exactly
    // five responses are expected and no sixth request reaches the server.
    manager->CancelAllRequest();
    hold->open();
    ASSERT_TRUE(inbox.waitResponses(5));
    EXPECT_FALSE(server.waitForRequests(6, 300ms));
    // None of these was sent or called back, so they still belong to the test.
    for (HttpRequest* r : queued) delete r;
}

TEST_F(NetworkManagerTest, RefusedCallsTakeNothing) {
    // A refusal is reported as -6 by the asynchronous calls, while the synchronous send, which
    // returns a response, gives null.
    EXPECT_EQ(manager->SendAsyncHttpRequest(nullptr), -6);
    EXPECT_EQ(manager->SendSyncHttpRequest(nullptr), nullptr);
    auto* noCallback = new HttpRequest();
    noCallback->method = HttpMethod::Get;
    noCallback->url = server.url("/never");
    EXPECT_EQ(manager->SendAsyncHttpRequest(noCallback), -6);
    delete noCallback;  // still the caller's

    Inbox inbox;
    const char* t = "text";
    struct Case {
        const char *key, *path, *url, *ca;
        DownloadStatusCallback status;
    };
    // Each case leaves out a single argument and fills in the others, so a refusal can only come
    // from the one that is null.
    const Case cases[] = {{nullptr, t, t, t, &Inbox::onStatus},
                          {t, nullptr, t, t, &Inbox::onStatus},
                          {t, t, nullptr, t, &Inbox::onStatus},
                          {t, t, t, nullptr, &Inbox::onStatus},
                          {t, t, t, t, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(manager->SendDownloadRequest(c.key, c.path, c.url, c.ca, c.status, &inbox, nullptr, nullptr,
                                               DownloadType::Resume),
                  -6);
    manager->CancelDownloadRequest(nullptr);
    // A refused call must leave no trace at all: no request at the server within 300 ms, and no
    // status report either.
    EXPECT_FALSE(server.waitForRequests(1, 300ms));
    EXPECT_TRUE(inbox.downloads().empty());
}

TEST_F(NetworkManagerTest, SynchronousSendRunsOnTheCallersThread) {
    // No callback is set, as the result comes back as the return value. The request isn't deleted
    // here, since the response takes it along when it is freed.
    auto* request = new HttpRequest();
    request->method = HttpMethod::Post;
    request->url = server.url("/sync");
    std::unique_ptr<HttpResponse> response(manager->SendSyncHttpRequest(request));
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->succeeded);
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "reply to /sync");
}

TEST_F(NetworkManagerTest, SettersStoreTheirValues) {
    manager->SetHttpTimeout(10);
    // SetHttpTimeout changes the limit for connecting only; the limit for the whole transfer stays
    // at 60.
    EXPECT_EQ(HttpClient::getInstance()->connectTimeout.load(), 10);
    EXPECT_EQ(HttpClient::getInstance()->timeout.load(), 60);
    // Puts back 30, the value that the test of refused limits expects to find.
    manager->SetHttpTimeout(30);
    manager->SetHttpMaxConcurrentCount(2);  // stored only: the running pool keeps its five workers
    Inbox inbox;
    // Needs five transfers at the same time, so it would fail if the limit of 2 had shrunk the
    // running pool.
    saturate(inbox);
    hold->open();
    EXPECT_TRUE(inbox.waitResponses(5));
}

TEST_F(NetworkManagerTest, OutOfRangeLimitsAreRefusedAndLaterTransfersStillRun) {
    HttpClient* client = HttpClient::getInstance();
    // Each of these values is out of range and must leave the earlier setting in place, not be
    // stored or replaced by a nearby legal one.
    manager->SetHttpTimeout(-5);
    manager->SetHttpMaxReplySize(0);
    manager->SetHttpMaxReplySize(-1);
    manager->SetDownloadStallTimeout(-1);
    EXPECT_EQ(client->connectTimeout.load(), 30);
    EXPECT_EQ(client->maxReplySize.load(), HttpClient::kDefaultMaxReplySize);
    auto* request = new HttpRequest();
    request->method = HttpMethod::Get;
    request->url = server.url("/after");
    // A real transfer shows that none of the refused values reached the transport, including the
    // stall limit, which isn't read back here.
    std::unique_ptr<HttpResponse> response(manager->SendSyncHttpRequest(request));
    EXPECT_TRUE(response->succeeded) << response->errorMessage;
}

// libcurl refuses a connect limit beyond 2,147,483 s; one asked for must not break the transfers after it.
TEST_F(NetworkManagerTest, ATimeoutBeyondWhatTheTransportTakesIsCutAndLaterTransfersStillRun) {
    HttpClient* client = HttpClient::getInstance();
    // 2147484 is the first whole second too large: in milliseconds it is 2,147,484,000, above the
    // 32-bit maximum of 2,147,483,647, while 2147483 s still fits. INT_MAX covers the far end.
    for (const int seconds : {2147484, INT_MAX}) {
        SCOPED_TRACE(seconds);
        manager->SetHttpTimeout(seconds);
        EXPECT_EQ(client->connectTimeout.load(), 2147483);
        auto* request = new HttpRequest();
        request->method = HttpMethod::Get;
        request->url = server.url("/after");
        std::unique_ptr<HttpResponse> response(manager->SendSyncHttpRequest(request));
        EXPECT_TRUE(response->succeeded) << response->errorMessage;
        // A new inbox for each round, because the id repeats and an old entry would satisfy the
        // wait at once.
        Inbox inbox;
        ASSERT_EQ(manager->SendAsyncHttpRequest(asyncRequest(server.url("/async"), "async", inbox)), 0);
        ASSERT_TRUE(inbox.waitResponses(1));
        EXPECT_EQ(inbox.responses()["async"], 200);
    }
    // The client's settings are shared, so the huge limit is taken back before other tests run.
    manager->SetHttpTimeout(30);
}

TEST_F(NetworkManagerTest, HeaderLinesThatCouldForgeOthersAreRefusedAndNeverSent) {
    // The samples break the line with CR LF, LF alone, CR alone and a NUL. The last needs its
    // length given, 9 + 1 + 15 = 25, because a string built from the bare literal would stop at
    // the NUL.
    const std::string forged[] = {
        "X-Note: a\r\nX-Injected: yes",
        "X-Note: a\nX-Injected: yes",
        "X-Note: a\rX-Injected: yes",
        std::string("X-Note: a\0X-Injected: yes", 25),
    };
    for (const std::string& line : forged) {
        // Printing through gtest escapes the control characters, so a failure shows which sample
        // it was.
        SCOPED_TRACE(::testing::PrintToString(line));
        auto* request = new HttpRequest();
        request->method = HttpMethod::Post;
        request->url = server.url("/sync");
        // The valid line comes first to show that one bad line refuses the whole request; it is
        // not merely left out while the rest is sent.
        request->headers = {"X-Fine: 1", line};
        std::unique_ptr<HttpResponse> response(manager->SendSyncHttpRequest(request));
        ASSERT_TRUE(response);
        EXPECT_FALSE(response->succeeded);
        // No HTTP exchange took place, so the status is -1 and the reason is in the error message.
        EXPECT_EQ(response->statusCode, -1);
        EXPECT_NE(response->errorMessage.find("header line"), std::string::npos) << response->errorMessage;
    }
    Inbox inbox;
    HttpRequest* queued = asyncRequest(server.url("/async"), "forged", inbox);
    queued->headers = {forged[0]};
    // The asynchronous send still returns 0, as the request is accepted into the queue. The
    // refusal arrives later, through the callback, with status -1.
    ASSERT_EQ(manager->SendAsyncHttpRequest(queued), 0);
    ASSERT_TRUE(inbox.waitResponses(1));
    EXPECT_EQ(inbox.responses().at("forged"), -1);
    // Covers the four synchronous attempts and the queued one: not even a request without the bad
    // line was sent.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NetworkManagerTest, GetInstanceGivesOneManagerToEveryThread) {
    std::vector<NetworkManager*> seen(8);
    // The fixture has already made a manager. It is removed first so that the eight threads
    // compete to create a new one.
    NetworkManager::DestroyInstance();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = NetworkManager::GetInstance(); });
    for (auto& t : threads) t.join();
    for (NetworkManager* m : seen) EXPECT_EQ(m, seen[0]);
    // The fixture's old pointer refers to the destroyed manager, so it is replaced by the one the
    // threads got.
    manager = seen[0];
}

TEST_F(NetworkManagerTest, ADestroyedManagerLetsRunningWorkFinishAndAFreshOneServes) {
    Inbox inbox;
    saturate(inbox);
    auto* queued = asyncRequest(server.url("/queued"), "queued", inbox);
    manager->SendAsyncHttpRequest(queued);
    // Must return while five transfers are still held: this same thread opens the gate only on the
    // next line, so a teardown that waited for them would block on itself.
    NetworkManager::DestroyInstance();
    hold->open();
    ASSERT_TRUE(inbox.waitResponses(5));  // the running transfers still call back
    // The request that was still queued is neither sent nor called back, although workers become
    // free once the gate opens.
    EXPECT_FALSE(server.waitForRequests(6, 300ms));
    EXPECT_EQ(inbox.responses().count("queued"), 0u);
    delete queued;  // dropped unsent, so still the sender's

    manager = NetworkManager::GetInstance();
    ASSERT_EQ(manager->SendAsyncHttpRequest(asyncRequest(server.url("/fresh"), "fresh", inbox)), 0);
    // The inbox still holds the five busy responses, so the fresh one is the sixth.
    ASSERT_TRUE(inbox.waitResponses(6));
    EXPECT_EQ(inbox.responses().at("fresh"), 200);
}

class NetworkManagerDownloadTest : public NetworkManagerTest {
protected:
    // Runs after the base constructor and replaces its handler. The /held route is repeated here
    // because saturate() depends on it.
    NetworkManagerDownloadTest() {
        // Downloads stall after their first kilobyte until the client goes away.
        server.setHandler([this](const RecordedRequest& r) {
            if (r.path.rfind("/file/", 0) != 0) {
                ScriptedReply reply = ScriptedReply::text(200, "reply to " + r.path);
                if (r.path == "/held") reply.hold = hold;
                return reply;
            }
            ScriptedReply reply = ScriptedReply::file(
                r, std::string(100000, 'd'),
                {"Last-Modified: Wed, 21 Oct 2026 07:28:00 GMT", "Accept-Ranges: bytes"}, true);
            // No gate is given for this stall, so no test can release it: a download ends by
            // cancel, by a limit or with its manager.
            reply.stallAfter = 1024;
            return reply;
        });
    }

    void startDownload(const std::string& key, Inbox& inbox) {
        // Each download writes to its key with ".bin" added; the tests look for the property file
        // under the same name with ".d" after it.
        const std::string target = (dir / (key + ".bin")).string();
        const std::string url = server.url("/file/" + key);
        // These pointers lead into strings that end with this function, while the download may
        // start later, so the manager can't rely on them after the call returns.
        ASSERT_EQ(manager->SendDownloadRequest(key.c_str(), target.c_str(), url.c_str(), "", &Inbox::onStatus,
                                               &inbox, &Inbox::onProgress, &inbox, DownloadType::Resume),
                  0);
    }

    testsupport::TempDir dir;
};

TEST_F(NetworkManagerDownloadTest, CancellingARunningDownloadKeepsItsPartialFile) {
    Inbox inbox;
    startDownload("one", inbox);
    ASSERT_TRUE(inbox.waitReceived("one"));  // the head, and with it the property file, has arrived
    manager->CancelDownloadRequest("one");
    // The server is stalled by now, so the cancel has to take effect without any new data
    // arriving.
    ASSERT_TRUE(inbox.waitDownloads(1));  // at the transfer's next progress report
    const auto reports = inbox.downloads();
    EXPECT_EQ(reports[0].key, "one");
    EXPECT_EQ(reports[0].status, DownloadStatus::Cancelled);
    // A cancelled download passes a null message, which the inbox records as this text.
    EXPECT_EQ(reports[0].message, "<null>");
    EXPECT_TRUE(fs::exists(dir / "one.bin"));
    EXPECT_TRUE(fs::exists(dir / "one.bin.d"));
    // Exactly one final report for each download: a second, such as a failure after the cancel,
    // would be an error.
    EXPECT_FALSE(inbox.waitDownloads(2, 300ms));
}

// The largest file set on the manager holds for the downloads started afterwards; a value below 1 is
// refused. The file of 100000 bytes is refused at its head, and nothing of it stays.
TEST_F(NetworkManagerDownloadTest, ADownloadLargerThanTheManagersLimitFailsAndLeavesNothing) {
    manager->SetDownloadMaxFileSize(50000);
    // Zero and -1 must leave the 50000 in force. Had either replaced it, the limit tested below
    // would no longer be the one set first.
    manager->SetDownloadMaxFileSize(0);
    manager->SetDownloadMaxFileSize(-1);
    Inbox inbox;
    startDownload("large", inbox);
    ASSERT_TRUE(inbox.waitDownloads(1, 10s));
    const auto reports = inbox.downloads();
    EXPECT_EQ(reports[0].status, DownloadStatus::Failed);
    EXPECT_EQ(reports[0].message, "the file is larger than the download may write");
    EXPECT_FALSE(fs::exists(dir / "large.bin"));
    EXPECT_FALSE(fs::exists(dir / "large.bin.d"));
}

TEST_F(NetworkManagerDownloadTest, AStalledDownloadFailsAtTheStallLimitAndKeepsItsPartialFile) {
    // One second is far below the ten allowed for the report, so the stall limit ends the transfer
    // and not the test's own bound.
    manager->SetDownloadStallTimeout(1);
    Inbox inbox;
    startDownload("stalled", inbox);
    ASSERT_TRUE(inbox.waitDownloads(1, 10s));  // the server never sends the rest
    const auto reports = inbox.downloads();
    EXPECT_EQ(reports[0].status, DownloadStatus::Failed);
    EXPECT_EQ(reports[0].message, "no data received for 1 s");
    // The server sends 1024 bytes before it stalls, and all of them must be on disk after the
    // failure so that the download can be resumed.
    EXPECT_EQ(fs::file_size(dir / "stalled.bin"), 1024u);
    EXPECT_TRUE(fs::exists(dir / "stalled.bin.d"));
}

TEST_F(NetworkManagerDownloadTest, CancelAllDownloadsStopsRunningOnesDropsQueuedOnesAndLeavesHttpAlone) {
    Inbox inbox;
    saturate(inbox);
    auto* queuedHttp = asyncRequest(server.url("/after"), "after", inbox);
    manager->SendAsyncHttpRequest(queuedHttp);
    // Five of the seven occupy the download workers and two stay queued. They start even though
    // the HTTP workers are all held, as the two pools are separate.
    for (int i = 0; i < 7; ++i) startDownload("d" + std::to_string(i), inbox);
    ASSERT_TRUE(server.waitForRequests(10));  // five held requests and five running downloads
    manager->CancelAllDownloadRequest();
    // Only the running downloads report. The two queued ones are dropped in silence, which is why
    // five reports are expected here and a sixth is ruled out at the end.
    ASSERT_TRUE(inbox.waitDownloads(5));
    for (const auto& report : inbox.downloads()) EXPECT_EQ(report.status, DownloadStatus::Cancelled);
    hold->open();
    ASSERT_TRUE(inbox.waitResponses(6));  // the queued HTTP request still ran
    EXPECT_EQ(inbox.responses().at("after"), 200);
    // Five held requests, five downloads and the queued HTTP request make 11; a queued download
    // that had started would raise the count.
    EXPECT_EQ(server.requestCount(), 11u);  // the two queued downloads never started
    EXPECT_FALSE(inbox.waitDownloads(6, 300ms));
}

TEST_F(NetworkManagerDownloadTest, DestroyingTheManagerCancelsItsRunningDownloads) {
    Inbox inbox;
    startDownload("live", inbox);
    // Makes sure that the download is running before the teardown, since one still in the queue
    // might be dropped without any report.
    ASSERT_TRUE(server.waitForRequests(1));
    NetworkManager::DestroyInstance();
    ASSERT_TRUE(inbox.waitDownloads(1));
    EXPECT_EQ(inbox.downloads()[0].status, DownloadStatus::Cancelled);
    // Gives the fixture a live manager again in place of the destroyed one.
    manager = NetworkManager::GetInstance();
}
