// Small GET requests through NetworkManager (synchronous, and a batch through its HTTP pool) against the same
// requests through bare libcurl easy handles, all on the loopback service; prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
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

void BM_RawCurlGet(benchmark::State& state) {
    const std::string url = server().url("/gw/bench/1.0/?data=%7B%7D");
    for (auto _ : state)
        if (!rawGet(url)) state.SkipWithError("raw request failed");
}

void BM_NetworkManagerSyncGet(benchmark::State& state) {
    const std::string url = server().url("/gw/bench/1.0/?data=%7B%7D");
    NetworkManager* manager = NetworkManager::GetInstance();
    for (auto _ : state) {
        std::unique_ptr<HttpResponse> response(manager->SendSyncHttpRequest(makeGet(url)));
        if (!response || !response->succeeded) state.SkipWithError("request failed");
    }
}

// kBatch requests per iteration: one raw transfer after another on five threads started for the batch, as
// a caller without a pool would; the manager's workers live on between batches.
void BM_RawCurlBatchOnFiveThreads(benchmark::State& state) {
    const std::string url = server().url("/gw/bench/1.0/?data=%7B%7D");
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 5; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < kBatch / 5; ++i) rawGet(url);
            });
        for (auto& t : threads) t.join();
    }
}

struct BatchWait {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
    static void onResponse(HttpResponse* response, void* self) {
        delete response;
        auto* wait = static_cast<BatchWait*>(self);
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (--wait->pending == 0) wait->done.notify_all();
    }
};

void BM_NetworkManagerAsyncBatch(benchmark::State& state) {
    const std::string url = server().url("/gw/bench/1.0/?data=%7B%7D");
    NetworkManager* manager = NetworkManager::GetInstance();
    BatchWait wait;
    for (auto _ : state) {
        wait.pending = kBatch;
        for (int i = 0; i < kBatch; ++i) {
            HttpRequest* request = makeGet(url);
            request->requestId = std::to_string(i);
            request->callback = &BatchWait::onResponse;
            request->userData = &wait;
            manager->SendAsyncHttpRequest(request);
        }
        std::unique_lock<std::mutex> lock(wait.mutex);
        wait.done.wait(lock, [&] { return wait.pending == 0; });
    }
}

BENCHMARK(BM_RawCurlGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NetworkManagerSyncGet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawCurlBatchOnFiveThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkManagerAsyncBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    corvo_bench::RatioReporter reporter(
        {{"sync GET: NetworkManager / raw libcurl (goal: at most 1.2)", "BM_NetworkManagerSyncGet",
          "BM_RawCurlGet", corvo_bench::Clock::real},
         {"async batch: NetworkManager / raw libcurl (goal: at most 1.2)",
          "BM_NetworkManagerAsyncBatch/real_time", "BM_RawCurlBatchOnFiveThreads/real_time",
          corvo_bench::Clock::real}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    NetworkManager::DestroyInstance();
    server().stop();
    benchmark::Shutdown();
    return 0;
}
