// One gateway round trip through GatuService (before filters, stamping, signing, assembly, transport,
// response, after filters) against the same request sent with bare libcurl, both on the loopback gateway,
// both in every iteration in alternating order; every request must succeed. Prints the overhead ratio at
// the end. The service's request dump goes to /dev/null; the table to stderr.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "GatewayReplies.h"
#include "GatuConfig.h"
#include "GatuRequest.h"
#include "GatuResponse.h"
#include "LoopbackServer.h"
#include "NetworkManager.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "UrlSign.h"
#include "service/GatuServiceImpl.h"

using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedReply;

namespace {

LoopbackServer& server() {
    static LoopbackServer instance(
        [](const RecordedRequest&) { return testsupport::gateway::success("{\"songs\":[1,2,3]}"); });
    return instance;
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
    request->SetUseHttps(false);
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

// The request exactly as the service put it on the wire once, replayed with a fresh easy handle.
struct Replay {
    std::string url, body;
    std::vector<std::string> headers;
};

Replay& replay() {
    static Replay recorded = [] {
        std::unique_ptr<GatuResponse>(service().Send(clientRequest()));
        RecordedRequest last = server().requests().back();
        Replay r;
        r.url = "http://127.0.0.1:" + std::to_string(server().port()) + last.target;
        r.body = last.body;
        for (const std::string& line : last.headerLines) {
            std::string name = line.substr(0, line.find(':'));
            if (name.rfind("x-", 0) == 0 || name == "Content-Type") r.headers.push_back(line);
        }
        return r;
    }();
    return recorded;
}

bool rawPost(const Replay& r) {
    CURL* h = curl_easy_init();
    std::string body, head;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const std::string& line : r.headers) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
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
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    return ok;
}

void BM_GatewayRoundTrip(benchmark::State& state) {
    const Replay& r = replay();
    GatuServiceImpl& gatu = service();
    int failures = 0;
    auto ours = [&] {
        std::unique_ptr<GatuResponse> response(gatu.Send(clientRequest()));
        if (!response || !response->IsSuccess()) ++failures;
    };
    auto raw = [&] {
        if (!rawPost(r)) ++failures;
    };
    corvo_bench::timeSideBySide(
        state, ours, raw, [&] { return failures == 0 ? std::string() : std::string("a request failed"); });
}

BENCHMARK(BM_GatewayRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    // The service prints a dump of every request; keep it out of the table.
    std::fflush(stdout);
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
    corvo_bench::RatioReporter reporter(
        {{"gateway round trip: service / raw libcurl", "BM_GatewayRoundTrip/iterations:2000/manual_time", "",
          corvo_bench::Clock::real}},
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
