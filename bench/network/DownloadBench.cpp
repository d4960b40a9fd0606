// A 4 MiB download to a file through CVNetWork::download (URL request on the runtime's IO thread, the
// body held by the cell on that thread, the file saved through a temp file on a writer, the outcome on
// the main thread) against raw libcurl easy downloading the same URL into a temp file beside the same
// target and renaming it into place, as the cell's file rule does. Both over plain HTTP from the loopback
// service, timed in alternation in every iteration; the table and the ratio go to stderr.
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

// What the runtime's URL request asks of libcurl for a GET, done by hand into a temp file that is renamed
// over the target.
bool rawDownload() {
    const std::string temp = setup().target.string() + ".part-raw";
    FILE* file = std::fopen(temp.c_str(), "wbx");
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
    ok = ok && std::rename(temp.c_str(), setup().target.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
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

void BM_Download(benchmark::State& state) {
    bool ours = true, raw = true;
    corvo_bench::timeSideBySide(
        state, [&] { ours = cellDownload() && ours; }, [&] { raw = rawDownload() && raw; },
        [&]() -> std::string {
            if (!ours) return "the download through the hub failed";
            if (!raw) return "the raw download failed";
            return "";
        },
        corvo_bench::Summary::median);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}

BENCHMARK(BM_Download)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    curl_global_init(CURL_GLOBAL_ALL);
    setup();
    corvo_bench::RatioReporter reporter(
        {{"download of 4 MiB / raw libcurl into the same file", "BM_Download/iterations:60/manual_time", "",
          corvo_bench::Clock::real, 1.2}},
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
