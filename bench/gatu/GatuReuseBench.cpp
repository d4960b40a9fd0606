// Gateway calls over TLS through GatuService, against bare libcurl sending the same request on one easy
// handle it keeps (so one connection and one handshake), both on the same loopback gateway that keeps
// its connections open as a real one does: 200 calls in a row on one thread (Send), and 200 at once from
// the library's worker pool (SendAsync) against the same bare requests on a pool of the same shape (five
// workers, each keeping its handle). Both sides run in every iteration in alternating order; every call
// must succeed, and ride a connection opened before the clock started.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

#include "GatewayBenchKit.h"
#include "GatuResponse.h"

namespace {

constexpr int kCalls = 200;

gatu_bench::BenchGateway& gateway() {
    static gatu_bench::BenchGateway made(/*tls=*/true, /*keepAlive=*/true);
    return made;
}

bool rawCall() {
    return gatu_bench::rawPost(gatu_bench::keptHandle(), gateway().replay(), gateway().caFile());
}

// What timeSideBySide checks after each iteration: every call succeeded, and no side opened a connection
// after the untimed warm-up (the first check), since a side that did would pay handshakes the other
// does not.
std::function<std::string()> checkCalls(const int& failures) {
    auto warmedUp = std::make_shared<size_t>(0);
    return [&failures, warmedUp] {
        if (failures != 0) return std::string("a call failed");
        const size_t connections = gateway().server().connectionCount();
        if (*warmedUp == 0) *warmedUp = connections;
        if (connections == *warmedUp) return std::string();
        return std::to_string(connections - *warmedUp) + " connection(s) opened after the warm-up";
    };
}

void onAnswer(GatuResponse* response, void* wait) {
    const bool ok = response != nullptr && response->IsSuccess();
    delete response;
    static_cast<gatu_bench::BatchWait*>(wait)->answered(ok);
}

void BM_CallsInARow(benchmark::State& state) {
    GatuServiceImpl& gatu = gateway().service();
    int failures = 0;
    auto ours = [&] {
        for (int i = 0; i < kCalls; ++i) {
            std::unique_ptr<GatuResponse> response(gatu.Send(gateway().clientRequest()));
            if (!response || !response->IsSuccess()) ++failures;
        }
    };
    auto raw = [&] {
        for (int i = 0; i < kCalls; ++i)
            if (!rawCall()) ++failures;
    };
    corvo_bench::timeSideBySide(state, ours, raw, checkCalls(failures), corvo_bench::Summary::median);
}

void BM_CallsFromThePool(benchmark::State& state) {
    GatuServiceImpl& gatu = gateway().service();
    static gatu_bench::RawPool pool;
    gatu_bench::BatchWait wait;
    int failures = 0;
    auto ours = [&] {
        wait.expect(kCalls);
        for (int i = 0; i < kCalls; ++i) {
            GatuRequest* request = gateway().clientRequest();
            request->SetCallback(&onAnswer);
            request->SetUserData(&wait);
            if (gatu.SendAsync(request) != 0) wait.answered(false);
        }
        failures += wait.wait();
    };
    auto raw = [&] { failures += pool.batch(kCalls, &rawCall); };
    // A round before timeSideBySide's own warm-up: a worker started in the first batch may not have had a
    // call, and so a connection, by its end.
    ours();
    raw();
    corvo_bench::timeSideBySide(state, ours, raw, checkCalls(failures), corvo_bench::Summary::median);
}

BENCHMARK(BM_CallsInARow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_CallsFromThePool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    return gatu_bench::runGatewayBenchmarks(
        argc, argv, gateway(),
        {{"200 gateway calls over TLS in a row: service / bare libcurl on one kept handle",
          "BM_CallsInARow/iterations:15/manual_time", "", corvo_bench::Clock::real, 1.2},
         {"200 gateway calls over TLS from the worker pool: service / bare libcurl, one kept handle per "
          "worker",
          "BM_CallsFromThePool/iterations:15/manual_time", "", corvo_bench::Clock::real, 1.2}});
}
