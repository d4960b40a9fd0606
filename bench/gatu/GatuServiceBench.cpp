// One gateway round trip through GatuService (before filters, stamping, signing, assembly, transport,
// response, after filters) against the same request sent with bare libcurl on a fresh easy handle, both
// on the loopback gateway over plain HTTP with a connection per request, both in every iteration in
// alternating order; every request must succeed. Prints the overhead ratio at the end.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "GatewayBenchKit.h"
#include "GatuResponse.h"

namespace {

gatu_bench::BenchGateway& gateway() {
    static gatu_bench::BenchGateway made(/*tls=*/false, /*keepAlive=*/false);
    return made;
}

void BM_GatewayRoundTrip(benchmark::State& state) {
    const gatu_bench::Replay& r = gateway().replay();
    GatuServiceImpl& gatu = gateway().service();
    int failures = 0;
    auto ours = [&] {
        std::unique_ptr<GatuResponse> response(gatu.Send(gateway().clientRequest()));
        if (!response || !response->IsSuccess()) ++failures;
    };
    auto raw = [&] {
        CURL* handle = curl_easy_init();
        if (!gatu_bench::rawPost(handle, r, gateway().caFile())) ++failures;
        curl_easy_cleanup(handle);
    };
    corvo_bench::timeSideBySide(
        state, ours, raw, [&] { return failures == 0 ? std::string() : std::string("a request failed"); });
}

BENCHMARK(BM_GatewayRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
    return gatu_bench::runGatewayBenchmarks(
        argc, argv, gateway(),
        {{"gateway round trip: service / raw libcurl", "BM_GatewayRoundTrip/iterations:2000/manual_time", "",
          corvo_bench::Clock::real}});
}
