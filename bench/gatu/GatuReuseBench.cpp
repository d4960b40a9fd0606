// Gateway calls over TLS through GatuService, against bare libcurl sending the same request on one easy
// handle it keeps (so one connection and one handshake), both on the same loopback gateway that keeps
// its connections open as a real one does: 200 calls in a row on one thread (Send), and 200 at once from
// the library's worker pool (SendAsync) against the same bare requests on a pool of the same shape (five
// workers, each keeping its handle). Both sides run in every iteration in alternating order; every call
// must succeed. The service's request dump goes to /dev/null; the table to stderr.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GatewayReplies.h"
#include "GatuConfig.h"
#include "GatuRequest.h"
#include "GatuResponse.h"
#include "LoopbackServer.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "UrlSign.h"
#include "service/GatuServiceImpl.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;

namespace {

constexpr int kCalls = 200;
constexpr int kWorkers = 5;  // the library's HTTP pool

testsupport::TestCertificate& certificate() {
    static testsupport::TestCertificate* made = new testsupport::TestCertificate();
    return *made;
}

LoopbackServer& server() {
    static LoopbackServer* instance = [] {
        auto* made = new LoopbackServer(
            [](const RecordedRequest&) { return testsupport::gateway::success("{\"songs\":[1,2,3]}"); },
            &certificate());
        made->setKeepAlive(true);
        return made;
    }();
    return *instance;
}

// The security library's stand-in and a key, in a folder of their own.
struct Sdk {
    Sdk() {
        for (const char* name : {"libZenSafePath.so", "libZenSafeProxy.so"})
            std::filesystem::copy_file(std::filesystem::path(CORVO_VENDOR_DIR) / name, dir.path() / name);
        std::ofstream(dir.path() / "ZenSafe.key", std::ios::binary) << "bench-key";
    }
    testsupport::TempDir dir;
};

GatuServiceImpl& service() {
    static Sdk sdk;
    static GatuServiceImpl* instance = [] {
        GatuConfig* config = GatuConfig::GetInstance();
        config->appKey = "20240517";
        config->environment = 2;
        config->dailyHost = "127.0.0.1:" + std::to_string(server().port());
        config->caFilePath = certificate().caFile();
        config->channelId = "official@corvo_Win_7.2.6";
        config->dvtag = "bench";
        GatuServiceImpl::Parts parts;
        // Signed as the program signs: through the security library's stand-in.
        static UrlSign signer(sdk.dir.path().string());
        signer.init();
        parts.signer = &signer;
        return new GatuServiceImpl(parts);
    }();
    return *instance;
}

GatuRequest* clientRequest() {
    GatuRequest* request = GatuRequest::Create("Gatu.Ruvarira.Music.SongService.GetSongs", "1.0");
    request->AddParam("type", "rawjson");
    request->SetJsonData(
        "{\"requestStr\":\"{\\\"header\\\":{\\\"ver\\\":\\\"7.2.6\\\"},\\\"model\\\":{\\\"q\\\":\\\"a "
        "b\\\"}}\"}");
    return request;
}

size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

// The request exactly as the service put it on the wire once, replayed on a kept handle.
struct Replay {
    std::string url, body;
    std::vector<std::string> headers;
};

const Replay& replay() {
    static const Replay recorded = [] {
        std::unique_ptr<GatuResponse>(service().Send(clientRequest()));
        RecordedRequest last = server().requests().back();
        Replay r;
        r.url = "https://127.0.0.1:" + std::to_string(server().port()) + last.target;
        r.body = last.body;
        for (const std::string& line : last.headerLines) {
            std::string name = line.substr(0, line.find(':'));
            if (name.rfind("x-", 0) == 0 || name == "Content-Type") r.headers.push_back(line);
        }
        return r;
    }();
    return recorded;
}

// The calling thread's kept handle, with its connection.
CURL* threadHandle() {
    struct Kept {
        ~Kept() { curl_easy_cleanup(handle); }
        CURL* handle = curl_easy_init();
    };
    thread_local Kept kept;
    return kept.handle;
}

bool rawPost(const Replay& r) {
    CURL* h = threadHandle();
    curl_easy_reset(h);
    std::string body, head;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const std::string& line : r.headers) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, certificate().caFile().c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    long status = 0;
    const bool ok = curl_easy_perform(h) == CURLE_OK &&
                    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_reset(h);
    curl_slist_free_all(headers);
    return ok;
}

// Five persistent workers over one queue, as the library's HTTP pool is; each keeps its handle.
class RawPool {
public:
    RawPool() {
        for (int t = 0; t < kWorkers; ++t) workers_.emplace_back([this] { work(); });
    }
    ~RawPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) t.join();
    }
    // Runs `count` posts on the workers; the number that failed.
    int batch(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_ += count;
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
            wake_.wait(lock, [&] { return stopping_ || queued_ > 0; });
            if (stopping_) return;
            --queued_;
            lock.unlock();
            const bool ok = rawPost(replay());
            lock.lock();
            if (!ok) ++failed_;
            if (--pending_ == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    int queued_ = 0;
    int pending_ = 0;
    int failed_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The answers of a batch sent with SendAsync, on the pool's threads.
struct BatchWait {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
    int failed = 0;
    static void onResponse(GatuResponse* response, void* self) {
        auto* wait = static_cast<BatchWait*>(self);
        const bool ok = response != nullptr && response->IsSuccess();
        delete response;
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (!ok) ++wait->failed;
        if (--wait->pending == 0) wait->done.notify_all();
    }
};

void BM_CallsInARow(benchmark::State& state) {
    const Replay& r = replay();
    GatuServiceImpl& gatu = service();
    int failures = 0;
    auto ours = [&] {
        for (int i = 0; i < kCalls; ++i) {
            std::unique_ptr<GatuResponse> response(gatu.Send(clientRequest()));
            if (!response || !response->IsSuccess()) ++failures;
        }
    };
    auto raw = [&] {
        for (int i = 0; i < kCalls; ++i)
            if (!rawPost(r)) ++failures;
    };
    corvo_bench::timeSideBySide(
        state, ours, raw, [&] { return failures == 0 ? std::string() : std::string("a call failed"); },
        corvo_bench::Summary::median);
}

void BM_CallsFromThePool(benchmark::State& state) {
    replay();
    GatuServiceImpl& gatu = service();
    static RawPool pool;
    BatchWait wait;
    int failures = 0;
    auto ours = [&] {
        {
            std::lock_guard<std::mutex> lock(wait.mutex);
            wait.pending = kCalls;
            wait.failed = 0;
        }
        for (int i = 0; i < kCalls; ++i) {
            GatuRequest* request = clientRequest();
            request->SetCallback(&BatchWait::onResponse);
            request->SetUserData(&wait);
            if (gatu.SendAsync(request) != 0) {
                std::lock_guard<std::mutex> lock(wait.mutex);
                ++wait.failed;
                --wait.pending;
            }
        }
        std::unique_lock<std::mutex> lock(wait.mutex);
        wait.done.wait(lock, [&] { return wait.pending == 0; });
        failures += wait.failed;
    };
    auto raw = [&] { failures += pool.batch(kCalls); };
    corvo_bench::timeSideBySide(
        state, ours, raw, [&] { return failures == 0 ? std::string() : std::string("a call failed"); },
        corvo_bench::Summary::median);
}

BENCHMARK(BM_CallsInARow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_CallsFromThePool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    // The service prints a dump of every request; keep it out of the table.
    std::fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    corvo_bench::RatioReporter reporter(
        {{"200 gateway calls over TLS in a row: service / bare libcurl on one kept handle",
          "BM_CallsInARow/iterations:15/manual_time", "", corvo_bench::Clock::real, 1.2},
         {"200 gateway calls over TLS from the worker pool: service / bare libcurl, one kept handle per "
          "worker",
          "BM_CallsFromThePool/iterations:15/manual_time", "", corvo_bench::Clock::real, 1.2}},
        stderr);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    replay();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    server().stop();
    benchmark::Shutdown();
    return reporter.allGoalsMet() ? 0 : 1;
}
