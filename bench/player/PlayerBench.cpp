// Wall time of playing a three-minute MP3 to completion with the unpaced output ("fast"): through the
// engine binding (libtrill bound by name as the program binds it, one position listener, events run by
// the main thread's message loop) against the same engine driven directly by an observer that starts it when
// prepared. Both sides stop the engine first and open the same file; they alternate, forty plays each,
// and both sides' geometric means over the middle half of the iterations ranked by the ratio of their
// two plays are compared. Goal: at most 1.05.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "CVThreadPool.h"
#include "EngineEndWaiter.h"
#include "RatioReporter.h"
#include "TestPaths.h"
#include "WinFolders.h"
#include "WinLibrary.h"
#include "WinMessages.h"
#include "audio/AudioPlayer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The three-minute song the engine benchmark also plays, in the build tree.
const std::string kPlayerMp3 = corvo::testpaths::binaryPath(PLAYER_BENCH_MP3_REL);
constexpr auto kLimit = std::chrono::minutes(2);

// Ends the main thread's message loop when the song completes or fails, as the program's own loop
// would go on to what follows.
class CompletionListener : public AbsAudioPlayerListener {
public:
    void onAudioEvent(int code) override {
        completed |= code == AudioEvent::kCompleted;
        if (code == AudioEvent::kCompleted || code == AudioEvent::kFailed) PostQuitMessage(0);
    }
    bool completed = false;
};

// A play that never ends stops the loop all the same.
void stopWaiting(HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); }

class TickCounter : public PlayerPositionListener {
public:
    void onPositionChanged(int64_t, int) override { ++ticks; }
    long ticks = 0;
};

struct Setup {
    Setup() {
        char pattern[] = "/tmp/player-bench-XXXXXX";
        folder = mkdtemp(pattern);
        plat::folders::setOverride(CSIDL_APPDATA, folder.wstring());
        CVThreadPool::GetInstance()->initMainThread(nullptr);
        plat::library::setProgramFolderForTests(corvo::testpaths::binaryPath(CORVO_OUTPUT_REL));
        player = AudioPlayer::GetInstance();
        player->addListener(&listener);
        player->addPositionListener(&ticks);
    }
    ~Setup() {
        player->removePositionListener(&ticks);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path folder;
    AudioPlayer* player = nullptr;
    CompletionListener listener;
    TickCounter ticks;
    int plays = 0;
};

Setup& setup() {
    static Setup s;
    return s;
}

// Seconds of one play through the binding, or -1 when it did not complete. Each play has a key of its
// own, so the binding sets the source up anew as for a new song.
double playThroughAudioPlayer() {
    Setup& s = setup();
    CVPlayItem item;
    item.source = kPlayerMp3;
    item.key = "audio-" + std::to_string(++s.plays);
    item.fromFile = true;
    item.length = 180000;
    s.listener.completed = false;
    const auto start = Clock::now();
    s.player->play(item.source, item.key, &item);
    // The program's message loop, which sleeps until a message comes (a loop that looked at a flag
    // every few milliseconds would wake the main thread on this side only).
    const UINT_PTR guard =
        SetTimer(nullptr, 0, static_cast<UINT>(std::chrono::milliseconds(kLimit).count()), &stopWaiting);
    plat::messages::runMessageLoop();
    const std::chrono::duration<double> spent = Clock::now() - start;
    KillTimer(nullptr, guard);
    return s.listener.completed ? spent.count() : -1;
}

double playDirectly() {
    Setup& s = setup();
    IRBMediaPlayer* engine = s.player->getEngine();
    corvo_bench::EngineEndWaiter waiter(*engine);
    engine->setObserver(&waiter);
    const auto start = Clock::now();
    waiter.rearm();
    engine->stop(0);
    engine->setDataSourceAsync(kPlayerMp3.c_str(), 0);
    const bool done = waiter.wait(kLimit);
    const std::chrono::duration<double> spent = Clock::now() - start;
    engine->setObserver(s.player);
    return done ? spent.count() : -1;
}

// Both sides in every iteration, in alternating order, after one untimed play of each. On this machine
// the same play takes from a quarter to a half longer for as long as the host is slower, on either side,
// and that speed holds for a few plays (a fifth of a second each) at a time, or for one alone while the
// machine also compiles. So neither each side's median nor each side's shortest play is compared: either
// lands on a fast play for one side and a slow one for the other by chance (the shortest of ten read
// 1.27 once, where the two sides' plays made back to back differ by 1 to 2 per cent, and the shortest of
// forty 1.11 beside a compile). The two plays of one iteration nearly always meet the same speed:
// the iterations are ranked by the ratio of their two plays, and both sides' geometric means over the
// middle half are compared, so the pairs that straddled a change of speed, at either end, decide
// nothing. Over the runs recorded (quiet, beside a compile, beside bursts of load), that read 0.93 to
// 1.06 for thirty pairs where the shortest plays read 0.98 to 1.13.
constexpr int kPlays = 40;

// Both sides' geometric means, in milliseconds, over the middle half of the plays ranked by their
// binding-to-direct ratio.
std::pair<double, double> middlePairs(std::vector<std::pair<double, double>> plays) {
    std::sort(plays.begin(), plays.end(),
              [](const auto& a, const auto& b) { return a.first / a.second < b.first / b.second; });
    const size_t cut = plays.size() / 4;
    double bindingLogs = 0, directLogs = 0;
    for (size_t i = cut; i < plays.size() - cut; ++i) {
        bindingLogs += std::log(plays[i].first);
        directLogs += std::log(plays[i].second);
    }
    const double count = static_cast<double>(plays.size() - 2 * cut);
    return {1e3 * std::exp(bindingLogs / count), 1e3 * std::exp(directLogs / count)};
}

void BM_PlayBindingAgainstEngine(benchmark::State& state) {
    if (!setup().player->getEngine()) {
        state.SkipWithError("libtrill.so could not be bound");
        return;
    }
    if (playThroughAudioPlayer() < 0 || playDirectly() < 0) {
        state.SkipWithError("the song did not play to completion");
        return;
    }
    std::vector<std::pair<double, double>> plays;  // binding, direct: one iteration's
    bool bindingFirst = true;
    for (auto _ : state) {
        double binding, direct;
        if (bindingFirst) {
            binding = playThroughAudioPlayer();
            direct = playDirectly();
        } else {
            direct = playDirectly();
            binding = playThroughAudioPlayer();
        }
        bindingFirst = !bindingFirst;
        if (binding < 0 || direct < 0) {
            state.SkipWithError("the song did not play to completion");
            return;
        }
        state.SetIterationTime(binding);
        plays.emplace_back(binding, direct);
    }
    const auto [binding, direct] = middlePairs(std::move(plays));
    state.counters[corvo_bench::kOursCounter] = binding;
    state.counters[corvo_bench::kReferenceCounter] = direct;
}
BENCHMARK(BM_PlayBindingAgainstEngine)->UseManualTime()->Iterations(kPlays)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The process-wide engine reads its output when it is made: unpaced, no device.
    setenv("TRILL_OUTPUT", "fast", 1);
    return corvo_bench::runBenchmarks(
        argc, argv,
        {{"three-minute MP3 to completion: binding / engine driven directly",
          "BM_PlayBindingAgainstEngine/iterations:" + std::to_string(kPlays) + "/manual_time", "",
          corvo_bench::Clock::real, 1.05}});
}
