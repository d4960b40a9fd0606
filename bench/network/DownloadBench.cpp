// A 4 MiB download to a file through CVNetWork::download (URL request on the runtime's IO thread, blocks
// posted to the main thread, the cell's buffer, the file written through a temp file) against raw libcurl
// easy downloading the same URL straight into the same file. Both over plain HTTP from the loopback
// service; the table and the ratio go to stderr.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "CVDownloadCallBack.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "CefApp.h"
#include "FileRoutes.h"
#include "LoopbackServer.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinUtf.h"

namespace {

constexpr size_t kBodySize = 4 << 20;

struct Setup {
    Setup() {
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((data.path() / "appdata").string()));
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        std::mt19937 random(7);
        std::string body(kBodySize, '\0');
        for (char& c : body) c = static_cast<char>(random());
        routes.add("/song.mp3", body);
        server.setHandler(routes.handler());
        url = server.url("/song.mp3");
        target = data.path() / "song.mp3";
    }
    testsupport::TempDir data;
    testsupport::FileRoutes routes;
    testsupport::LoopbackServer server;
    std::string url;
    std::filesystem::path target;
};

Setup& setup() {
    static Setup* instance = new Setup;
    return *instance;
}

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// What the runtime's URL request asks of libcurl for a GET, done by hand into the file.
bool rawDownload() {
    FILE* file = std::fopen(setup().target.c_str(), "wb");
    if (!file) return false;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, setup().url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // The runtime's read block, so both sides read the socket alike.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeToFile);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
    long status = 0;
    bool ok = curl_easy_perform(easy) == CURLE_OK &&
              curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(easy);
    ok = std::fclose(file) == 0 && ok;
    return ok && std::filesystem::file_size(setup().target) == kBodySize;
}

class Outcome : public CVDownloadCallBack {
public:
    void OnDownloadProgress(int64_t, int64_t) override {}
    void OnDownloadSuccess() override { done = ok = true; }
    void OnDownloadFailed(int32_t, int32_t) override { done = true; }
    bool done = false;
    bool ok = false;
};

bool cellDownload() {
    Outcome outcome;
    CVNetWork* hub = CVNetWork::getInstance();
    const int32_t id = hub->download(setup().url, plat::utf8ToWide(setup().target.string()), &outcome);
    plat::messages::pumpUntil([&] { return outcome.done; }, std::chrono::seconds(30));
    hub->cancelRequest(id);
    return outcome.ok && std::filesystem::file_size(setup().target) == kBodySize;
}

void BM_RawCurlDownload(benchmark::State& state) {
    if (!rawDownload()) state.SkipWithError("raw download failed");  // untimed warm-up
    for (auto _ : state)
        if (!rawDownload()) state.SkipWithError("raw download failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

void BM_CVNetWorkDownload(benchmark::State& state) {
    if (!cellDownload()) state.SkipWithError("cell download failed");  // untimed warm-up
    for (auto _ : state)
        if (!cellDownload()) state.SkipWithError("cell download failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

BENCHMARK(BM_RawCurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CVNetWorkDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    setup();
    corvo_bench::RatioReporter reporter({{"download of 4 MiB", "BM_CVNetWorkDownload/real_time",
                                          "BM_RawCurlDownload/real_time", corvo_bench::Clock::real, 1.2}},
                                        stderr);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    CefShutdown();
    setup().server.stop();
    benchmark::Shutdown();
    return reporter.allGoalsMet() ? 0 : 1;
}
