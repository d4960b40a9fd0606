// A cached picture asked for through CVImage::load against the least code that does the same work, for
// the same addresses in the same order on a corvo.ini of 1,000 entries whose files all exist.
//
// Ours: CVImage::load queues a question on the image cache's worker; there the address is checked for a
// local file, the index looked up (the file's identity checked on disk and the parsed index kept in
// memory used while the file is unchanged, then the entry's file checked on disk) and the picture read
// and decoded; the outcome is posted to the main thread, which makes it the toolkit's image of the path
// and tells the handler. The main thread waits in the platform's message loop. The view then cancels,
// as a view does once its picture has come.
//
// Reference: the same steps with nothing around them: the address handed to a plain std::thread (a
// mutex and condition-variable queue, below the main thread's priority like the cache's worker, made
// once and kept like it), the same local-file check, index lookup and decode there, the same post to
// the main thread, the same adoption of the picture and the same message loop waiting for it. Both
// sides therefore wake the worker once and the main thread once per picture, on the same cores (see
// placeThreads): what is left between them is the cost of the cache's own bookkeeping (questions by
// id, cancelling, the task queue, the one-fetch-at-a-time rule).
//
// Both sides load the same address in every iteration, in turn, and their medians are compared. The
// bare index lookup on the calling thread is printed too, as information: it shows what the two hops
// cost, and no goal is set on it. The ratios go to stderr.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppFolders.h"
#include "CVConstants.h"
#include "CVImage.h"
#include "CVThreadPool.h"
#include "DuiLib.h"
#include "ImageCacheIndex.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "TextUtils.h"
#include "UrlCodec.h"
#include "WinFolders.h"
#include "WinMessages.h"
#include "WinThreads.h"
#include "WinUtf.h"

namespace {

constexpr int kEntries = 1000;

struct Setup {
    Setup() {
        plat::folders::setOverride(CSIDL_APPDATA, plat::utf8ToWide((data.path() / "appdata").string()));
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        const std::filesystem::path folder(plat::wideToUtf8(imageCacheFolder()));
        std::filesystem::create_directories(folder);
        // The index as the client leaves it: one entry per address, each naming its picture's file.
        std::ofstream ini(plat::wideToUtf8(getAppIniPath()), std::ios::binary);
        ini << "[corvo]\n";
        for (int i = 0; i < kEntries; ++i) {
            const std::string address = "http://img.corvo-music.invalid/cover/" + std::to_string(i) +
                                        ".jpg?x-pix-process=image/resize,m_fixed,h_48,w_48/format,png";
            const std::filesystem::path file = folder / (std::to_string(i) + ".jpg");
            std::ofstream(file, std::ios::binary) << "picture " << i;
            ini << urlEncode(address) << "=" << file.string() << "\n";
            addresses.push_back(address);
        }
    }
    testsupport::TempDir data;
    std::vector<std::string> addresses;
};

Setup& setup() {
    static Setup* instance = new Setup;
    return *instance;
}

const std::string& addressAt(size_t index) { return setup().addresses[index % setup().addresses.size()]; }

// --- Ours -------------------------------------------------------------------------------------------

class Waiter : public ImageLoadHandler {
public:
    // The files are no pictures: they arrive as unreadable, which reaches here too.
    void onImageLoaded(const std::wstring& path, int32_t) override { loaded = path; }
    std::wstring loaded;
};

bool cachedLoad(CVImage& image, size_t index) {
    Waiter waiter;
    image.load(&waiter, addressAt(index), 0, 0);
    plat::messages::pumpUntil([&] { return !waiter.loaded.empty(); }, std::chrono::seconds(10));
    image.cancel();
    return !waiter.loaded.empty();
}

// --- Reference --------------------------------------------------------------------------------------

// A plain worker: a queue of addresses under a mutex, a condition variable to wake it, and for each
// address the lookup and decode the cache's worker does, with the result posted to the main thread.
class PlainWorker {
public:
    PlainWorker()
        : thread_([this] {
              plat::threads::runInBackground();
              loop();
          }) {}
    ~PlainWorker() {
        {
            std::lock_guard hold(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    PlainWorker(const PlainWorker&) = delete;
    PlainWorker& operator=(const PlainWorker&) = delete;

    // `arrived` runs on the main thread with the picture's path (empty when the index has none).
    void ask(std::string address, std::function<void(const std::wstring&)> arrived) {
        {
            std::lock_guard hold(mutex_);
            queue_.push_back({std::move(address), std::move(arrived)});
        }
        wake_.notify_one();
    }

private:
    struct Question {
        std::string address;
        std::function<void(const std::wstring&)> arrived;
    };

    void loop() {
        std::unique_lock hold(mutex_);
        for (;;) {
            wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Question question = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            answer(std::move(question));
            hold.lock();
        }
    }

    static void answer(Question question) {
        const std::wstring path = isLocalPictureFile(question.address) ? utf8ToWString(question.address)
                                                                       : getImageCachePath(question.address);
        std::shared_ptr<std::unique_ptr<DuiLib::TImageInfo>> picture;
        if (!path.empty())
            picture = std::make_shared<std::unique_ptr<DuiLib::TImageInfo>>(
                DuiLib::CRenderEngine::DecodeImage(path.c_str()));
        runOnThread(mainThreadId(), [path, picture, arrived = std::move(question.arrived)] {
            if (picture) DuiLib::CRenderEngine::AdoptImage(path.c_str(), std::move(*picture));
            arrived(path);
        });
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Question> queue_;  // guarded by mutex_
    bool stopping_ = false;       // guarded by mutex_
    std::thread thread_;          // last: started once the fields above exist
};

// Made once and kept, like the cache's worker: both sides' threads have run the whole benchmark.
PlainWorker& plainWorker() {
    static PlainWorker* worker = new PlainWorker;
    return *worker;
}

bool plainLoad(PlainWorker& worker, size_t index) {
    std::wstring loaded;
    worker.ask(addressAt(index), [&](const std::wstring& path) { loaded = path; });
    plat::messages::pumpUntil([&] { return !loaded.empty(); }, std::chrono::seconds(10));
    return !loaded.empty();
}

// --- Where the threads run ---------------------------------------------------------------------------

// A hand-off costs far more when the woken thread sits on another core than when the scheduler puts it
// on the waker's own, and which of the two a thread gets from one picture to the next is the
// scheduler's choice: measured here, a picture took 46-65 us when the worker ran on the main thread's
// core and 68-136 us when it did not, in proportions that changed from run to run and from one worker
// to the other. So that both sides meet the same conditions, the workers of both are made on one of
// the cores the program may use and the main thread then moves to another, as on a desktop where the
// main thread and a background worker each have a core: every hop of either side crosses cores. With
// one core allowed, everything shares it.
void placeThreads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
    if (cores.size() < 2) return;
    const auto pinTo = [](int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    };
    // Threads inherit the affinity of the thread that starts them: both workers start here.
    pinTo(cores[0]);
    CVImage image;
    cachedLoad(image, 0);
    plainLoad(plainWorker(), 0);
    pinTo(cores[1]);
}

// --- Information: the bare lookup -------------------------------------------------------------------

bool bareLookup(size_t index) { return !getImageCachePath(addressAt(index)).empty(); }

void BM_BareIndexLookup(benchmark::State& state) {
    size_t index = 0;
    if (!bareLookup(index++)) state.SkipWithError("lookup missed");  // untimed warm-up
    for (auto _ : state)
        if (!bareLookup(index++)) state.SkipWithError("lookup missed");
}

// Both sides load the same address in every iteration, in alternating order, each timed on its own;
// their medians are compared, so a burst of the shared machine's load in one run moves neither.
void BM_CachedImageLoad(benchmark::State& state) {
    CVImage image;
    PlainWorker& worker = plainWorker();
    size_t oursAt = 0, referenceAt = 0;
    bool oursMissed = false, referenceMissed = false;
    corvo_bench::timeSideBySide(
        state, [&] { oursMissed = !cachedLoad(image, oursAt++) || oursMissed; },
        [&] { referenceMissed = !plainLoad(worker, referenceAt++) || referenceMissed; },
        [&]() -> std::string {
            if (oursMissed) return "a load through the cache missed";
            if (referenceMissed) return "a load on the plain worker missed";
            if (oursAt != referenceAt) return "the sides loaded different addresses";
            return "";
        },
        corvo_bench::Summary::median);
}

// The machine is shared: every comparison runs several times and the medians are compared.
constexpr int kRepeats = 7;
BENCHMARK(BM_BareIndexLookup)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(kRepeats)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CachedImageLoad)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(400)
    ->Repetitions(kRepeats)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // The runs of the sides take turns in a random order, so a machine that gets busier or quieter
    // during the run does not favour the side measured first.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    setup();
    placeThreads();
    corvo_bench::RatioReporter reporter(
        {{"cached picture through the cache", "BM_CachedImageLoad/iterations:400/repeats:7/manual_time", "",
          corvo_bench::Clock::real, 1.2},
         {"cached picture through the cache against the bare lookup on the calling thread (information)",
          "BM_CachedImageLoad/iterations:400/repeats:7/manual_time",
          "BM_BareIndexLookup/iterations:200/repeats:7/real_time", corvo_bench::Clock::real, 0}},
        stderr);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
