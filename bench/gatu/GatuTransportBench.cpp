// Small GET requests through NetworkManager (synchronous, and a batch through its HTTP pool) against the same
// requests through bare libcurl easy handles, all on the loopback service. Both sides run in every
// iteration, in alternating order, so a change in the machine's load meets both alike; the raw batch
// runs on a pool of the same shape as the manager's (five persistent workers over one queue), so the
// ratio measures the library rather than thread start-up. Every request must succeed.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "NetworkManager.h"
#include "RatioReporter.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

constexpr int kBatch = 50;

LoopbackServer& server() {
    static LoopbackServer instance([](const RecordedRequest&) {
        return ScriptedReply::text(200, "{\"ret\":[\"SUCCESS::ok\"],\"data\":{\"data\":{\"n\":1}}}",
                                   {"x-retcode: SUCCESS"});
    });
    return instance;
}

size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// What the gateway client asks of libcurl for one GET, done by hand with a fresh handle per request.
bool rawGet(const std::string& url) {
    CURL* h = curl_easy_init();
    std::string body, head;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_slist* headers = curl_slist_append(nullptr, "x-appkey:bench");
    headers = curl_slist_append(headers, "x-t:1500000000");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    long status = 0;
    const bool ok = curl_easy_perform(h) == CURLE_OK &&
                    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    return ok;
}

HttpRequest* makeGet(const std::string& url) {
    auto* request = new HttpRequest();
    request->method = HttpMethod::Get;
    request->url = url;
    request->headers = {"x-appkey:bench", "x-t:1500000000"};
    return request;
}

// Five persistent workers over one queue of URLs, as the manager's HTTP pool is: a batch is queued and
// waited for.
class RawPool {
public:
    RawPool() {
        for (int t = 0; t < 5; ++t) workers_.emplace_back([this] { work(); });
    }
    ~RawPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }
    // Runs `count` GETs of `url` on the workers; the number that failed.
    int batch(const std::string& url, int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (int i = 0; i < count; ++i) queue_.push_back(url);
        pending_ = count;
        failed_ = 0;
        wake_.notify_all();
        done_.wait(lock, [&] { return pending_ == 0; });
        return failed_;
    }

private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            const std::string url = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const bool ok = rawGet(url);
            lock.lock();
            if (!ok) ++failed_;
            if (--pending_ == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::string> queue_;
    int pending_ = 0;
    int failed_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

struct BatchWait {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
    int failed = 0;
    static void onResponse(HttpResponse* response, void* self) {
        auto* wait = static_cast<BatchWait*>(self);
        const bool ok = response != nullptr && response->succeeded;
        delete response;
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (!ok) ++wait->failed;
        if (--wait->pending == 0) wait->done.notify_all();
    }
};

void BM_SyncGet(benchmark::State& state) {
    const std::string url = server().url("/gw/bench/1.0/?data=%7B%7D");
    NetworkManager* manager = NetworkManager::GetInstance();
    int failures = 0;
    auto ours = [&] {
        std::unique_ptr<HttpResponse> response(manager->SendSyncHttpRequest(makeGet(url)));
        if (!response || !response->succeeded) ++failures;
    };
    auto raw = [&] {
        if (!rawGet(url)) ++failures;
    };
    corvo_bench::timeSideBySide(
        state, ours, raw, [&] { return failures == 0 ? std::string() : std::string("a request failed"); });
}

void BM_AsyncBatch(benchmark::State& state) {
    const std::string url = server().url("/gw/bench/1.0/?data=%7B%7D");
    NetworkManager* manager = NetworkManager::GetInstance();
    static RawPool pool;
    BatchWait wait;
    int failures = 0;
    auto ours = [&] {
        {
            std::lock_guard<std::mutex> lock(wait.mutex);
            wait.pending = kBatch;
            wait.failed = 0;
        }
        for (int i = 0; i < kBatch; ++i) {
            HttpRequest* request = makeGet(url);
            request->requestId = std::to_string(i);
            request->callback = &BatchWait::onResponse;
            request->userData = &wait;
            manager->SendAsyncHttpRequest(request);
        }
        std::unique_lock<std::mutex> lock(wait.mutex);
        wait.done.wait(lock, [&] { return wait.pending == 0; });
        failures += wait.failed;
    };
    auto raw = [&] { failures += pool.batch(url, kBatch); };
    corvo_bench::timeSideBySide(
        state, ours, raw, [&] { return failures == 0 ? std::string() : std::string("a request failed"); });
    state.SetItemsProcessed(state.iterations() * kBatch);
}

BENCHMARK(BM_SyncGet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_AsyncBatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_ALL);
    const int status = corvo_bench::runBenchmarks(
        argc, argv,
        {{"sync GET: NetworkManager / raw libcurl", "BM_SyncGet/iterations:2000/manual_time", "",
          corvo_bench::Clock::real, 1.2},
         {"async batch: NetworkManager / raw libcurl on the same pool shape",
          "BM_AsyncBatch/iterations:200/manual_time", "", corvo_bench::Clock::real, 1.2}});
    NetworkManager::DestroyInstance();
    server().stop();
    return status;
}
