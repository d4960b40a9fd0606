// What the gateway benchmarks share: a loopback gateway with the security library's stand-in and a
// configured service, the request they send, the same request replayed on bare libcurl as the reference,
// a pool of plain workers shaped like the library's, and the program's main.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GatewaySigner.h"
#include "GatuRequest.h"
#include "LoopbackServer.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "UrlSign.h"
#include "service/GatuServiceImpl.h"

namespace gatu_bench {

// The library's HTTP pool: five workers.
constexpr int kPoolWorkers = 5;

// libcurl's write and header callback into a std::string.
size_t collect(char* data, size_t size, size_t count, void* sink);

// A request exactly as the service put it on the wire: its URL, body and header lines, written the way
// the transport hands them to libcurl (an empty header as "name;", which libcurl sends as "name:").
struct Replay {
    std::string url, body;
    std::vector<std::string> headers;
};

// Sends the replay as a POST on the handle with every option the gateway's transport sets for one
// exchange (time limits, verification against the CA file when one is given, no proxy, no signals,
// gzip), then resets the handle. True when the reply's status was 200.
bool rawPost(CURL* handle, const Replay& replay, const std::string& caFile);

// The calling thread's kept handle (and so its open connection), cleaned up when the thread ends.
CURL* keptHandle();

// A loopback gateway and a GatuService pointed at it, made once per program: over TLS with a
// certificate made now, or plain HTTP; with connections kept open as a real gateway does, or closed
// after every reply. The service's diagnostics go to a sink that drops them, as a host's log takes them.
class BenchGateway {
public:
    BenchGateway(bool tls, bool keepAlive);
    ~BenchGateway();
    BenchGateway(const BenchGateway&) = delete;
    BenchGateway& operator=(const BenchGateway&) = delete;

    testsupport::LoopbackServer& server() { return *server_; }
    GatuServiceImpl& service() { return *service_; }
    const std::string& caFile() const { return caFile_; }

    // A new song-search request, as the client makes it.
    GatuRequest* clientRequest() const;
    // The service's own request, recorded from one call made on first use.
    const Replay& replay();

private:
    bool tls_;
    std::unique_ptr<testsupport::TestCertificate> certificate_;
    std::string caFile_;
    std::unique_ptr<testsupport::LoopbackServer> server_;
    testsupport::TempDir sdkFolder_;
    std::unique_ptr<UrlSign> signer_;
    std::unique_ptr<GatewaySigner> gatewaySigner_;
    GatuServiceImpl* service_ = nullptr;  // never destroyed: pool threads may answer up to exit
    std::unique_ptr<Replay> replay_;
};

// Persistent workers over one queue, as the library's HTTP pool is; each keeps what its thread keeps
// (its libcurl handle, when the job uses keptHandle).
class RawPool {
public:
    explicit RawPool(int workers = kPoolWorkers);
    ~RawPool();
    RawPool(const RawPool&) = delete;
    RawPool& operator=(const RawPool&) = delete;

    // Runs the job `count` times on the workers and waits for all of them; the number that failed.
    int batch(int count, std::function<bool()> job);

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<bool()> job_;
    int queued_ = 0;
    int pending_ = 0;
    int failed_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// Counts the answers of a batch sent with a completion callback, on the pool's threads: each answer is
// counted off without a lock (as the plain pool counts its jobs under the lock it takes anyway), and only
// the last one takes the lock to wake the waiter.
struct BatchWait {
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<int> pending{0};
    std::atomic<int> failed{0};
    bool finished = false;  // under the mutex

    void expect(int count);
    // One answer, good or not.
    void answered(bool ok);
    // Waits for every answer; the number that failed.
    int wait();
};

// A benchmark program's main: runs the selected benchmarks with the table on standard error (standard
// output is sent to /dev/null), prints the comparisons and stops the gateway. 1 when a goal was missed.
int runGatewayBenchmarks(int argc, char** argv, BenchGateway& gateway,
                         std::vector<corvo_bench::RatioPair> pairs);

}  // namespace gatu_bench
