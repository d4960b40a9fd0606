// Small GET requests through NetworkManager (synchronous, and a batch through its HTTP pool) against the same
// requests through bare libcurl easy handles, all on the loopback service. Both sides run in every
// iteration, in alternating order, so a change in the machine's load meets both alike; the raw batch
// runs on a pool of the same shape as the manager's (five persistent workers over one queue), so the
// ratio measures the library rather than thread start-up. Every request must succeed.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>
#include <string>

#include "GatewayBenchKit.h"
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
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &gatu_bench::collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &gatu_bench::collect);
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

void onResponse(HttpResponse* response, void* wait) {
    const bool ok = response != nullptr && response->succeeded;
    delete response;
    static_cast<gatu_bench::BatchWait*>(wait)->answered(ok);
}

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
    static gatu_bench::RawPool pool;
    gatu_bench::BatchWait wait;
    int failures = 0;
    auto ours = [&] {
        wait.expect(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            HttpRequest* request = makeGet(url);
            request->requestId = std::to_string(i);
            request->callback = &onResponse;
            request->userData = &wait;
            if (manager->SendAsyncHttpRequest(request) != 0) wait.answered(false);
        }
        failures += wait.wait();
    };
    auto raw = [&] { failures += pool.batch(kBatch, [&] { return rawGet(url); }); };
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
