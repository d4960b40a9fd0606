// How long the main thread stalls while a 100 MB song downloads to its file (validated resume, as the
// song downloader asks for it) and 1,000 covers arrive through CVImage (the image cache's question, the
// index entry in corvo.ini, the picture's download and file, its decoding), all from the loopback
// service. Every cover is a real picture (64 x 64 PNG of noise, about 12 KB).
//
// The stall: every message the main thread dispatches is timed; one that runs longer than a frame
// (16 ms) holds up input and painting for that long. On a shared machine a dispatch is also stretched by
// time the thread spends ready but not running (other processes have the CPU), which is no work of ours:
// the kernel counts it (/proc/thread-self/schedstat), and the dispatch's own time leaves it out (its
// running and its waits for the disk or a lock stay in). The wait: a heartbeat thread posts a stamped
// message to the main thread every millisecond, and the time each waits before it runs shows how far
// behind the posted work the loop falls. The idle loop for the same length of time is shown beside it.
// The goals: no dispatch under load whose own time exceeds a frame, and the heartbeat's wait at the 99th
// percentile of every round within a frame. Figures go to stderr.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AppFolders.h"
#include "CVConstants.h"
#include "CVDownloadCallBack.h"
#include "CVImage.h"
#include "CVNetWork.h"
#include "CVThreadPool.h"
#include "CefApp.h"
#include "DuiLib.h"
#include "FileRoutes.h"
#include "IniStore.h"
#include "LoopbackServer.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinThreads.h"
#include "WinUtf.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSongSize = 100u << 20;
constexpr int kCovers = 1000;
constexpr int kCoverSide = 64;
constexpr double kFrameMs = 16.0;
constexpr size_t kServicePiece = 256u << 10;

// A cover: an RGB PNG of noise, so no two compress alike.
std::string coverPng(std::mt19937& random) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kCoverSide, kCoverSide);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kCoverSide; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < kCoverSide; ++x) row[x] = 0xFF000000u | (random() & 0x00FFFFFFu);
    }
    cairo_surface_mark_dirty(surface);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* out, const unsigned char* bytes, unsigned int length) {
            static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// The service stands for a remote server, whose work takes no core from the client on a user's
// machine. In this process it would: one thread per connection, copying and sending 100 MB a round, at
// the main thread's priority, so that the main thread waited for a core behind work that is not the
// client's. Its threads run where the client's own background work does instead: they inherit the
// priority of the thread that starts the service.
std::unique_ptr<testsupport::LoopbackServer> startedBelowMainThread() {
    std::unique_ptr<testsupport::LoopbackServer> server;
    std::thread([&server] {
        plat::threads::runInBackground();
        // A remote server takes every connection the client opens: a round asks for all its covers at
        // once, far more than the loopback service's default cap, which would answer the rest 503.
        testsupport::LoopbackServer::Limits limits;
        limits.maxConnections = 4096;
        server = std::make_unique<testsupport::LoopbackServer>(testsupport::LoopbackServer::Handler{},
                                                               nullptr, limits);
    }).join();
    return server;
}

struct Setup {
    Setup() {
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((data.path() / "appdata").string()));
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        std::mt19937 random(7);
        std::string song(kSongSize, '\0');
        for (char& c : song) c = static_cast<char>(random());
        testsupport::FileRoutes::Route songRoute;
        songRoute.content = std::move(song);
        songRoute.shape.headers = {"Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT", "Accept-Ranges: bytes"};
        // Sent as a server's socket would take it, a piece at a time with no pause. In one call the
        // kernel copies the whole song without giving way (a kernel that does not preempt system calls
        // lets no other thread on that core run meanwhile), and the main thread would wait behind a
        // send that no remote server makes on the user's cores.
        songRoute.shape.pieceSize = kServicePiece;
        routes.add("/song.mp3", std::move(songRoute));
        for (int i = 0; i < kCovers; ++i)
            routes.add("/cover/" + std::to_string(i) + ".jpg", coverPng(random));
        server->setHandler(routes.handler());
        songUrl = server->url("/song.mp3");
        songPath = data.path() / "song.mp3.part";
    }
    testsupport::TempDir data;
    testsupport::FileRoutes routes;
    std::unique_ptr<testsupport::LoopbackServer> server = startedBelowMainThread();
    std::string songUrl;
    std::filesystem::path songPath;
    int round = 0;
};

Setup& setup() {
    static Setup* instance = new Setup;
    return *instance;
}

// Stamps a message to the main thread every millisecond and collects how long each waited.
class Heartbeat {
public:
    Heartbeat() {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stop_) {
                const Clock::time_point sent = Clock::now();
                std::shared_ptr<std::vector<double>> waits = waits_;
                runOnThread(mainThreadId(), [waits, sent] {
                    waits->push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                });
                wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return stop_; });
            }
        });
    }
    // Call on the main thread after the last pump: the heartbeats still queued are not counted.
    std::vector<double> finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        return *waits_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Touched by the main thread only (the messages run there); the pointer is shared with them.
    std::shared_ptr<std::vector<double>> waits_ = std::make_shared<std::vector<double>>();
    std::thread thread_;
};

// Nanoseconds the calling thread has spent ready to run but waiting for a CPU; 0 when the kernel does
// not say.
int64_t readyWaitNs() {
    thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t n = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return 0;
    text[n] = '\0';
    long long running = 0, waiting = 0;
    return std::sscanf(text, "%lld %lld", &running, &waiting) == 2 ? waiting : 0;
}

struct Dispatch {
    double wallMs;
    double ownMs;  // wallMs less the time the thread waited for a CPU
};

// Every message the main thread dispatches, timed (the pre-dispatch hook runs it itself).
std::vector<Dispatch>* g_dispatches = nullptr;

bool timeDispatch(MSG* msg) {
    if (!g_dispatches) return false;
    const int64_t waited = readyWaitNs();
    const Clock::time_point start = Clock::now();
    DispatchMessageW(msg);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double ready = static_cast<double>(readyWaitNs() - waited) / 1e6;
    g_dispatches->push_back({wall, std::max(0.0, wall - ready)});
    return true;
}

struct Figures {
    double maxMs = 0;
    double p99Ms = 0;
    double overFrame = 0;
    double beats = 0;
    // Of the dispatches: wall time, and own time.
    double longestMs = 0;
    double longOnes = 0;
    double longestOwnMs = 0;
    double longOwnOnes = 0;
    double busyMs = 0;
};

void addDispatches(Figures& f, const std::vector<Dispatch>& dispatches) {
    for (const Dispatch& d : dispatches) {
        f.longestMs = std::max(f.longestMs, d.wallMs);
        f.longOnes += d.wallMs > kFrameMs ? 1 : 0;
        f.longestOwnMs = std::max(f.longestOwnMs, d.ownMs);
        f.longOwnOnes += d.ownMs > kFrameMs ? 1 : 0;
        f.busyMs += d.wallMs;
    }
}

Figures figuresOf(std::vector<double> waits) {
    Figures f;
    if (waits.empty()) return f;
    std::sort(waits.begin(), waits.end());
    f.maxMs = waits.back();
    f.p99Ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    f.overFrame =
        static_cast<double>(std::count_if(waits.begin(), waits.end(), [](double w) { return w > kFrameMs; }));
    f.beats = static_cast<double>(waits.size());
    return f;
}

class SongOutcome : public CVDownloadCallBack {
public:
    void OnDownloadProgress(int64_t, int64_t) override {}
    void OnDownloadSuccess() override { done = ok = true; }
    void OnDownloadFailed(int32_t, int32_t) override { done = true; }
    bool done = false;
    bool ok = false;
};

// Counts the covers that arrived as pictures; one that did not decode counts apart.
class CoverOutcome : public ImageLoadHandler {
public:
    void onImageLoaded(const std::wstring&, int32_t) override { ++*loaded; }
    void onImageUnreadable(const std::wstring&, int32_t) override {
        ++*loaded;
        ++*unreadable;
    }
    int* loaded = nullptr;
    int* unreadable = nullptr;
};

// One round: a fresh index, picture folder and song file, then the song and every cover at once. Covers
// get addresses of their own per round, so every one is new to the index. Answers what went wrong, or "".
std::string loadRound(Figures& figures, double& elapsedMs) {
    Setup& s = setup();
    const int round = s.round++;
    IniStore::removeAppFile();
    std::error_code ec;
    std::filesystem::remove_all(plat::wideToUtf8(imageCacheFolder()), ec);
    std::filesystem::remove(s.songPath, ec);
    std::filesystem::remove(s.songPath.string() + ".d", ec);

    const Clock::time_point start = Clock::now();
    std::vector<Dispatch> dispatches;
    g_dispatches = &dispatches;
    Heartbeat heartbeat;
    SongOutcome song;
    CVNetWork* hub = CVNetWork::getInstance();
    const int32_t songId = hub->download(s.songUrl, plat::utf8ToWide(s.songPath.string()), &song, true);
    int loaded = 0;
    int unreadable = 0;
    std::vector<std::unique_ptr<CVImage>> images;
    std::vector<std::unique_ptr<CoverOutcome>> handlers;
    for (int i = 0; i < kCovers; ++i) {
        handlers.push_back(std::make_unique<CoverOutcome>());
        handlers.back()->loaded = &loaded;
        handlers.back()->unreadable = &unreadable;
        images.push_back(std::make_unique<CVImage>());
        images.back()->load(
            handlers.back().get(),
            s.server->url("/cover/" + std::to_string(i) + ".jpg") + "?round=" + std::to_string(round), 0, 0);
    }
    plat::messages::pumpUntil([&] { return song.done && loaded == kCovers; }, std::chrono::seconds(120));
    figures = figuresOf(heartbeat.finish());
    g_dispatches = nullptr;
    addDispatches(figures, dispatches);
    elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    hub->cancelRequest(songId);
    images.clear();
    // Each round's covers are new pictures: the toolkit's decoded images of the last round go.
    DuiLib::CRenderEngine::FreeImageCache();
    if (!song.ok) return "the song download failed";
    if (loaded != kCovers)
        return std::to_string(loaded) + " of " + std::to_string(kCovers) + " covers arrived";
    if (unreadable != 0) return std::to_string(unreadable) + " covers did not decode";
    if (std::filesystem::file_size(s.songPath, ec) != kSongSize) return "the song file is not whole";
    return "";
}

// The worst of the rounds' maxima, and the sums of their counts.
Figures summed(const std::vector<Figures>& rounds) {
    Figures worst;
    for (const Figures& f : rounds) {
        worst.maxMs = std::max(worst.maxMs, f.maxMs);
        worst.p99Ms = std::max(worst.p99Ms, f.p99Ms);
        worst.overFrame += f.overFrame;
        worst.beats += f.beats;
        worst.longestMs = std::max(worst.longestMs, f.longestMs);
        worst.longOnes += f.longOnes;
        worst.longestOwnMs = std::max(worst.longestOwnMs, f.longestOwnMs);
        worst.longOwnOnes += f.longOwnOnes;
        worst.busyMs += f.busyMs;
    }
    return worst;
}

void report(benchmark::State& state, const std::vector<Figures>& rounds) {
    Figures worst = summed(rounds);
    state.counters["longest_dispatch_ms"] = worst.longestMs;
    state.counters["dispatches_over_16ms"] = worst.longOnes;
    state.counters["longest_own_ms"] = worst.longestOwnMs;
    state.counters["own_over_16ms"] = worst.longOwnOnes;
    state.counters["busy_ms"] = worst.busyMs / static_cast<double>(std::max<size_t>(rounds.size(), 1));
    state.counters["max_wait_ms"] = worst.maxMs;
    state.counters["p99_wait_ms"] = worst.p99Ms;
}

double g_loadElapsedMs = 0;
Figures g_load;
Figures g_idle;
size_t g_loadRounds = 0;
size_t g_idleRounds = 0;

void BM_MainLoopUnderLoad(benchmark::State& state) {
    Figures warm;
    double elapsed = 0;
    if (const std::string error = loadRound(warm, elapsed); !error.empty())
        state.SkipWithError(error.c_str());
    std::vector<Figures> rounds;
    double total = 0;
    for (auto _ : state) {
        Figures f;
        if (const std::string error = loadRound(f, elapsed); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        rounds.push_back(f);
        total += elapsed;
    }
    report(state, rounds);
    g_load = summed(rounds);
    g_loadRounds = rounds.size();
    g_loadElapsedMs = rounds.empty() ? 0 : total / static_cast<double>(rounds.size());
}

// The heartbeat over a loop with nothing else to do, for as long as a loaded round took.
void BM_MainLoopIdle(benchmark::State& state) {
    const auto length =
        std::chrono::milliseconds(static_cast<int64_t>(g_loadElapsedMs > 0 ? g_loadElapsedMs : 2000));
    std::vector<Figures> rounds;
    for (auto _ : state) {
        std::vector<Dispatch> dispatches;
        g_dispatches = &dispatches;
        Heartbeat heartbeat;
        const Clock::time_point end = Clock::now() + length;
        plat::messages::pumpUntil([&] { return Clock::now() >= end; }, length + std::chrono::seconds(1));
        Figures f = figuresOf(heartbeat.finish());
        g_dispatches = nullptr;
        addDispatches(f, dispatches);
        rounds.push_back(f);
    }
    report(state, rounds);
    g_idle = summed(rounds);
    g_idleRounds = rounds.size();
}

BENCHMARK(BM_MainLoopUnderLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_MainLoopIdle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setup();
    plat::messages::setPreDispatchHook(&timeDispatch);
    corvo_bench::RatioReporter reporter({}, stderr);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    // The goals: no dispatch under load whose own time exceeds a frame, and the heartbeat's wait at the
    // 99th percentile within a frame, in every round.
    // A load that never completed a round measured nothing: its limits are not shown as held.
    bool met = g_loadRounds > 0;
    if (!met) {
        const char* line = "main loop under load: not measured (no round completed)\n";
        std::fputs(line, stderr);
        if (const char* path = std::getenv("CORVO_BENCH_RATIOS"); path != nullptr && *path != '\0') {
            if (std::FILE* collected = std::fopen(path, "a")) {
                std::fputs(line, collected);
                std::fclose(collected);
            }
        }
    } else {
        met = corvo_bench::printLimit("main loop under load: longest dispatch (own time)",
                                      g_load.longestOwnMs, "ms", kFrameMs, stderr) &&
              met;
        met = corvo_bench::printLimit("main loop under load: dispatches over 16 ms (own time)",
                                      g_load.longOwnOnes, "", 0, stderr) &&
              met;
        met = corvo_bench::printLimit("main loop under load: heartbeat wait p99 (worst round)", g_load.p99Ms,
                                      "ms", kFrameMs, stderr) &&
              met;
    }
    const auto line = [](const char* what, const Figures& f, size_t rounds) {
        const double n = static_cast<double>(std::max<size_t>(rounds, 1));
        std::fprintf(
            stderr,
            "%s: longest dispatch %.1f ms (own time %.1f ms), %.0f dispatches over %.0f ms (%.0f by own "
            "time), main thread busy %.0f ms per round; heartbeat wait max %.1f ms, p99 %.1f ms, %.0f of "
            "%.0f over %.0f ms\n",
            what, f.longestMs, f.longestOwnMs, f.longOnes, kFrameMs, f.longOwnOnes, f.busyMs / n, f.maxMs,
            f.p99Ms, f.overFrame, f.beats, kFrameMs);
    };
    line("main thread under load", g_load, g_loadRounds);
    line("main thread idle      ", g_idle, g_idleRounds);
    CefShutdown();
    setup().server->stop();
    benchmark::Shutdown();
    return met ? 0 : 1;
}
