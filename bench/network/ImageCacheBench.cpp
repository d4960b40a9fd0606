// A cached picture asked for through CVImage::load (a question queued on the image cache's worker, the
// index looked up in a corvo.ini of 1,000 entries, the picture decoded there, the outcome posted to the
// main thread and handed to the handler) against the bare index lookup (getImageCachePath) on the calling
// thread, for the same addresses in the same order. Both sides look up the index the same way: the file's
// identity is checked on disk at every lookup and the parsed index kept in memory is used while the file
// is unchanged, then the entry's file is checked on disk. The ratio goes to stderr.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "AppFolders.h"
#include "CVConstants.h"
#include "CVImage.h"
#include "CVThreadPool.h"
#include "ImageCacheIndex.h"
#include "RatioReporter.h"
#include "TempDir.h"
#include "UrlCodec.h"
#include "WinFolders.h"
#include "WinMessages.h"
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

class Waiter : public ImageLoadHandler {
public:
    // The files are no pictures: they arrive as unreadable, which reaches here too.
    void onImageLoaded(const std::wstring& path, int32_t) override { loaded = path; }
    std::wstring loaded;
};

bool bareLookup(size_t index) {
    return !getImageCachePath(setup().addresses[index % setup().addresses.size()]).empty();
}

bool cachedLoad(CVImage& image, size_t index) {
    Waiter waiter;
    image.load(&waiter, setup().addresses[index % setup().addresses.size()], 0, 0);
    plat::messages::pumpUntil([&] { return !waiter.loaded.empty(); }, std::chrono::seconds(10));
    image.cancel();
    return !waiter.loaded.empty();
}

void BM_BareIndexLookup(benchmark::State& state) {
    size_t index = 0;
    if (!bareLookup(index++)) state.SkipWithError("lookup missed");  // untimed warm-up
    for (auto _ : state)
        if (!bareLookup(index++)) state.SkipWithError("lookup missed");
}

void BM_CachedImageLoad(benchmark::State& state) {
    CVImage image;
    size_t index = 0;
    if (!cachedLoad(image, index++)) state.SkipWithError("load missed");  // untimed warm-up
    for (auto _ : state)
        if (!cachedLoad(image, index++)) state.SkipWithError("load missed");
}

// The machine is shared: every side runs several times and the medians are compared.
constexpr int kRepeats = 7;
BENCHMARK(BM_BareIndexLookup)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(kRepeats)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CachedImageLoad)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(kRepeats)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // The runs of both sides take turns in a random order, so a machine that gets busier or quieter
    // during the run does not favour the side measured first.
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    setup();
    corvo_bench::RatioReporter reporter(
        {{"cached picture through the cache", "BM_CachedImageLoad/iterations:200/repeats:7/real_time",
          "BM_BareIndexLookup/iterations:200/repeats:7/real_time", corvo_bench::Clock::real, 1.2}},
        stderr);
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
