// The gateway benchmarks' shared set-up: loopback gateway, configured service, recorded request and its
// bare-libcurl replay, the plain worker pool and the programs' main.
#include "GatewayBenchKit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "GatewayReplies.h"
#include "GatuConfig.h"
#include "GatuResponse.h"
#include "TestPaths.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;

namespace gatu_bench {

namespace {

void dropDiagnostic(const char*) {}

// "Name: value" as recorded, as the transport is handed it: an empty value in the "name;" form, since
// libcurl drops a header given as "name:" instead of sending it empty.
std::string asHandedToLibcurl(const std::string& recorded) {
    // With no colon, find gives npos and substr takes the whole line as the name. "x-a:" and "x-a:
    // " both become "x-a;", while "x-a: 1" goes back unchanged.
    const size_t colon = recorded.find(':');
    const std::string name = recorded.substr(0, colon);
    if (colon == std::string::npos) return name + ";";
    const size_t value = recorded.find_first_not_of(' ', colon + 1);
    return value == std::string::npos ? name + ";" : recorded;
}

}  // namespace

// The sink must point to a std::string, as the cast is unchecked. Returning the full byte count
// matters: libcurl takes any other number as a write error and ends the transfer.
size_t collect(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

bool rawPost(CURL* h, const Replay& r, const std::string& caFile) {
    std::string body, head;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    // libcurl copies each line into the list but not the list into the handle, so the list is
    // freed only after the transfer.
    for (const std::string& line : r.headers) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Calls run on several pool threads, where libcurl's signal-based timeouts would not be
    // thread-safe.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    // POSTFIELDS keeps the pointer without copying, so the replay's body must outlive the
    // transfer; the explicit size above spares libcurl a strlen.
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
    // The handle still points at this call's local buffers and header list, so the options are
    // cleared before those go. A reset keeps open connections, which lets the next call on the
    // handle reuse one.
    curl_easy_reset(h);
    curl_slist_free_all(headers);
    return ok;
}

CURL* keptHandle() {
    struct Kept {
        ~Kept() { curl_easy_cleanup(handle); }
        CURL* handle = curl_easy_init();
    };
    // Built on a thread's first call and returned by its later ones. The handle stays owned here,
    // so callers must not clean it up.
    thread_local Kept kept;
    return kept.handle;
}

BenchGateway::BenchGateway(bool tls, bool keepAlive) : tls_(tls) {
    curl_global_init(CURL_GLOBAL_ALL);
    if (tls) {
        certificate_ = std::make_unique<testsupport::TestCertificate>();
        caFile_ = certificate_->caFile();
    }
    // Over plain HTTP the certificate pointer is null. The certificate member is declared before
    // the server, so it is destroyed after it.
    server_ = std::make_unique<LoopbackServer>(
        [](const RecordedRequest&) { return testsupport::gateway::success("{\"songs\":[1,2,3]}"); },
        certificate_.get());
    server_->setKeepAlive(keepAlive);
    // The security library's stand-in and a key, in a folder of their own.
    for (const char* name : {"libZenSafePath.so", "libZenSafeProxy.so"})
        std::filesystem::copy_file((corvo::testpaths::binaryDir() / CORVO_MAKER_LIBS_REL) / name,
                                   sdkFolder_.path() / name);
    std::ofstream(sdkFolder_.path() / "ZenSafe.key", std::ios::binary) << "bench-key";

    GatuConfig* config = GatuConfig::GetInstance();
    config->appKey = "20240517";
    config->environment = 2;
    // The port is known only once the server exists, so the server is made before the
    // configuration is filled in.
    config->dailyHost = "127.0.0.1:" + std::to_string(server_->port());
    config->caFilePath = caFile_;
    config->channelId = "official@corvo_Win_7.2.6";
    config->dvtag = "bench";
    config->diagnosticSink = &dropDiagnostic;
    // Signed as the program signs: through the security library's stand-in, its diagnostics going to a
    // log that drops them, as the program's goes to its log (without one they would be written to
    // standard error at every signing, a system call the reference never makes).
    signer_ = std::make_unique<UrlSign>(sdkFolder_.path().string(), [](const std::string&) {});
    signer_->init();
    GatuServiceImpl::Parts parts;
    gatewaySigner_ = std::make_unique<GatewaySigner>(*signer_);
    parts.signer = gatewaySigner_.get();
    service_ = new GatuServiceImpl(parts);
}

BenchGateway::~BenchGateway() { server_->stop(); }

GatuRequest* BenchGateway::clientRequest() const {
    GatuRequest* request = GatuRequest::Create("Gatu.Ruvarira.Music.SongService.GetSongs", "1.0");
    request->SetUseHttps(tls_);
    request->AddParam("type", "rawjson");
    // requestStr holds JSON text inside a JSON string, hence the double escaping: its decoded
    // value is {"header":{"ver":"7.2.6"},"model":{"q":"a b"}}.
    request->SetJsonData(
        "{\"requestStr\":\"{\\\"header\\\":{\\\"ver\\\":\\\"7.2.6\\\"},\\\"model\\\":{\\\"q\\\":\\\"a "
        "b\\\"}}\"}");
    return request;
}

// The first call sends a real request and fills the cache without a lock, so it has to finish
// before several threads ask for the replay.
const Replay& BenchGateway::replay() {
    if (replay_) return *replay_;
    std::unique_ptr<GatuResponse>(service_->Send(clientRequest()));
    const RecordedRequest last = server_->requests().back();
    auto made = std::make_unique<Replay>();
    made->url = server_->url(last.target);
    made->body = last.body;
    for (const std::string& line : last.headerLines) {
        const std::string name = line.substr(0, line.find(':'));
        // rfind from position 0 is a starts-with test, and it is case-sensitive. Lines left out,
        // such as Host or Content-Length, are ones libcurl generates itself.
        if (name.rfind("x-", 0) == 0 || name == "Content-Type")
            made->headers.push_back(asHandedToLibcurl(line));
    }
    replay_ = std::move(made);
    return *replay_;
}

RawPool::RawPool(int workers) {
    for (int t = 0; t < workers; ++t) workers_.emplace_back([this] { work(); });
}

RawPool::~RawPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
}

// queued_ counts jobs not yet taken, pending_ those not yet finished: with 200 jobs and five
// workers each on its first, they are 195 and 200. The wait releases the mutex, so a second batch
// must not start before this one returns. A count of 0 returns at once.
int RawPool::batch(int count, std::function<bool()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = std::move(job);
    queued_ += count;
    pending_ = count;
    failed_ = 0;
    wake_.notify_all();
    done_.wait(lock, [&] { return pending_ == 0; });
    return failed_;
}

void RawPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || queued_ > 0; });
        // Stopping is tested before the queue, so jobs still queued at that point are not run.
        if (stopping_) return;
        --queued_;
        const std::function<bool()>& job = job_;  // unchanged until the batch's last job is done
        // Jobs run without the lock, otherwise the workers would take turns instead of running in
        // parallel.
        lock.unlock();
        const bool ok = job();
        lock.lock();
        if (!ok) ++failed_;
        if (--pending_ == 0) done_.notify_all();
    }
}

// Call this before sending the batch's first request, since answers may arrive while later ones
// are still being sent. A count of 0 is finished already, as no answer would come to end the wait.
void BatchWait::expect(int count) {
    std::lock_guard<std::mutex> lock(mutex);
    failed.store(0);
    finished = count == 0;
    pending.store(count);
}

void BatchWait::answered(bool ok) {
    // Counted before pending drops, so the waiter's total includes this failure.
    if (!ok) failed.fetch_add(1);
    // fetch_sub returns the value before the subtraction, so of 200 answers only the one that sees
    // 1 goes on.
    if (pending.fetch_sub(1) != 1) return;
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    // Notifying with the mutex held keeps the waiter from returning, and perhaps destroying this
    // object, while notify_all is still running.
    done.notify_all();
}

int BatchWait::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits on the flag rather than on pending, which reaches 0 before the last answering thread
    // has taken the mutex.
    done.wait(lock, [&] { return finished; });
    return failed.load();
}

int runGatewayBenchmarks(int argc, char** argv, BenchGateway& gateway,
                         std::vector<corvo_bench::RatioPair> pairs) {
    benchmark::Initialize(&argc, argv);
    // Nothing of the service may reach the table; a host keeps standard output for itself.
    std::fflush(stdout);
    const int devNull = open("/dev/null", O_WRONLY);
    // Redirects the descriptor itself, so output through stdio and streams alike is dropped. The
    // flush above lets text already buffered reach the real output first.
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    corvo_bench::RatioReporter reporter(std::move(pairs), stderr);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    // Records the replay now, so its extra service call is outside the measured runs and pool
    // workers find it ready.
    gateway.replay();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    gateway.server().stop();
    benchmark::Shutdown();
    return reporter.allGoalsMet() ? 0 : 1;
}

}  // namespace gatu_bench
