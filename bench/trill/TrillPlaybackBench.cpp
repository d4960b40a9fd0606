// CPU time of playing a three-minute MP3 through the engine with the unpaced silent output, against
// ffmpeg decoding the same file to its null output. Reports both and their ratio (goal: at most 1.3).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>

#include "RatioReporter.h"
#include "TrillPlayer.h"

extern char** environ;

namespace {

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class EndWaiter : public IRBMediaPlayerObserver {
public:
    explicit EndWaiter(IRBMediaPlayer& engine) : engine_(engine) {}
    void OnNotify(int message, int, int, int) override {
        if (message == trill::kNotifyPrepared) engine_.start();
        if (message != trill::kNotifyCompleted && message != trill::kNotifyError) return;
        std::lock_guard lock(mutex_);
        ended_ = true;
        ok_ = message == trill::kNotifyCompleted;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(2), [this] { return ended_; });
        return ok_;
    }

private:
    IRBMediaPlayer& engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false, ok_ = false;
};

// Returns the CPU seconds the whole process spent, or -1 when playback failed.
double playThroughEngine() {
    trill::EngineOptions options;
    options.output = "fast";
    trill::TrillPlayer engine(options);
    EndWaiter waiter(engine);
    engine.setObserver(&waiter);
    engine.setVolume(50000, 50000);  // a real gain, so the volume stage does its work
    double before = processCpuSeconds();
    engine.setDataSourceAsync(TRILL_BENCH_MP3, 0);
    bool ok = waiter.wait();
    double spent = processCpuSeconds() - before;
    engine.setObserver(nullptr);
    return ok ? spent : -1;
}

double decodeWithFfmpeg() {
    const char* argv[] = {"ffmpeg",        "-nostdin", "-v",   "error", "-i",
                          TRILL_BENCH_MP3, "-f",       "null", "-",     nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, TRILL_BENCH_FFMPEG, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_PlayThreeMinuteMp3AgainstFfmpeg(benchmark::State& state) {
    double engineTotal = 0, ffmpegTotal = 0;
    for (auto _ : state) {
        double engine = playThroughEngine();
        double ffmpeg = decodeWithFfmpeg();
        if (engine < 0 || ffmpeg < 0) {
            state.SkipWithError("playback or the ffmpeg reference failed");
            return;
        }
        state.SetIterationTime(engine);
        engineTotal += engine;
        ffmpegTotal += ffmpeg;
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["engine_cpu_s"] = engineTotal / runs;
    state.counters["ffmpeg_cpu_s"] = ffmpegTotal / runs;
    state.counters["ratio"] = ffmpegTotal > 0 ? engineTotal / ffmpegTotal : 0;
}
BENCHMARK(BM_PlayThreeMinuteMp3AgainstFfmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// The ratio counters above are printed again after the table.
int main(int argc, char** argv) { return corvo_bench::runBenchmarks(argc, argv); }
