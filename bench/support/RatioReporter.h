// The report every benchmark in bench/ ends with: Google Benchmark's table, then for every comparison
// the time of our code, the time of the reference doing the same work, their ratio, the goal the
// ratio must meet and PASS or FAIL. A comparison comes either from two benchmarks (ours and the
// reference as benchmarks of their own, whose runs should be interleaved) or from one benchmark that
// times both sides in every iteration (timeSideBySide) and reports them as its counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace corvo_bench {

// Which time of a benchmark a pair compares. `automatic` takes real time where the benchmark uses
// real or manual time and CPU time elsewhere; `real` takes real time always (work that waits on other
// threads or the network).
enum class Clock { automatic, real };

struct RatioPair {
    std::string label;  // what is compared, printed before the figures
    // Benchmark names as the table prints them, e.g. "BM_Codecpack/128/repeats:5". An empty
    // `reference` means that `ours` timed both sides itself (timeSideBySide): its counters hold both.
    std::string ours;
    std::string reference;
    Clock clock = Clock::automatic;
    double goal = 0;  // the most the ratio may be; 0 when the pair has no goal
};

// The counters a side-by-side benchmark reports: each side's mean time per iteration, milliseconds.
inline constexpr const char* kOursCounter = "ours_ms";
inline constexpr const char* kReferenceCounter = "reference_ms";

// What timeSideBySide reports of each side's runs: their mean, or their median (which a burst of
// the machine's load in one run leaves alone), or the median pair. The last is for a host whose speed
// changes for seconds at a time (a shared virtual machine that runs at two speeds by turns): each
// side's median on its own then lands on the fast or the slow runs by chance, one side on each at
// times, while the two runs of one iteration, made back to back, nearly always meet the same speed. So
// the iteration whose ours-to-reference ratio is the median of all iterations' ratios is reported, both
// its times; an iteration that straddled a change of speed only moves a tail.
enum class Summary { mean, median, medianPair };

// Times `ours` and `reference` once each per iteration, in alternating order (so neither side always
// runs on the caches the other left), after one untimed run of each. The iteration's manual time is
// ours; both sides' means (or medians) become the kOursCounter and kReferenceCounter counters. After
// every iteration `check` (untimed) says what is wrong with what the two sides produced, or "" when
// nothing is, and a wrong result ends the benchmark with SkipWithError. Register the benchmark with
// UseManualTime().
void timeSideBySide(benchmark::State& state, const std::function<void()>& ours,
                    const std::function<void()>& reference, const std::function<std::string()>& check,
                    Summary summary = Summary::mean);

// Both sides' run times (seconds) summarised into the kOursCounter and kReferenceCounter counters, for a
// benchmark that times its two sides in turn itself (from another process's output, say). For the
// median pair, ours[i] and reference[i] are the runs of iteration i.
void reportSides(benchmark::State& state, const std::vector<double>& ours,
                 const std::vector<double>& reference, Summary summary);

// One side of timeSidesInTurn: `prepare` readies a run (untimed), `run` is the timed work, and `check`
// (untimed) says what is wrong with what the run made ("" when nothing) and clears it away.
struct PreparedSide {
    std::function<void()> prepare;
    std::function<void()> run;
    std::function<std::string()> check;
};

// timeSideBySide for sides that need a set-up and a check around every run (a fresh file, threads
// started before the clock): both sides once untimed, then once each per iteration in alternating
// order. The iteration's manual time is ours; both sides' medians (or the median pair) become the
// kOursCounter and kReferenceCounter counters. A wrong result ends the benchmark with SkipWithError.
// Register the benchmark with UseManualTime().
void timeSidesInTurn(benchmark::State& state, const PreparedSide& ours, const PreparedSide& reference,
                     Summary summary = Summary::median);

// A benchmark that cannot measure on this machine (a vector level the processor lacks) ends with this:
// its comparisons print as "not measured: " and the reason, counted apart, and are no failure.
void skipNotMeasured(benchmark::State& state, const std::string& why);
// A benchmark whose input is fetched media (scripts/fetch-media.sh) that is not there ends with this:
// its comparisons print as "not measured: media missing", counted apart, and are no failure (a missing
// reference build product, or a file that is there but unreadable, is still a failure: SkipWithError).
void skipForMissingMedia(benchmark::State& state, const std::string& path);
// True when the file is there; otherwise ends the benchmark with skipForMissingMedia.
bool mediaPresent(benchmark::State& state, const std::string& path);

// A benchmark's time is its median when it repeats, else its single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<RatioPair> pairs = {}, std::FILE* out = stdout);

    void ReportRuns(const std::vector<Run>& runs) override;

    // The ratio of a pair, 0 when either side did not run (or failed).
    double ratio(const RatioPair& pair) const;
    // A benchmark's real time in milliseconds, or a negative value when it did not run.
    double realTime(const std::string& name) const;
    // Prints every pair's times, ratio, goal and PASS or FAIL, and the errors of benchmarks that failed.
    void printRatios() const;
    // True when every pair with a goal was measured and met it, or was not measured for missing media.
    bool allGoalsMet() const;
    // Pairs not measured: their media is missing, or the processor lacks what they measure.
    size_t missingMedia() const;

private:
    struct Times {
        double realMs = 0;
        double cpuMs = 0;
        bool manualOrReal = false;
        double oursMs = -1;  // the side-by-side counters, when the benchmark set them
        double referenceMs = -1;
    };
    // Both sides' times of a pair in milliseconds; false when either is missing.
    bool sides(const RatioPair& pair, double& ours, double& reference) const;

    std::vector<RatioPair> pairs_;
    std::FILE* out_;
    std::map<std::string, Times> times_;
    std::set<std::string> medians_;
    std::map<std::string, std::string> errors_;   // benchmark -> its SkipWithError message
    std::map<std::string, std::string> missing_;  // benchmark -> the media file it lacked
    // The file a side of the pair lacked, or nullptr when both had their media.
    const std::string* missingFor(const RatioPair& pair) const;
};

// A figure measured against a fixed limit rather than a reference (a wait in milliseconds, or a count
// when the unit is empty): prints "label: value unit, goal <= goal unit: PASS" (or FAIL) to `out` and to the
// collected file scripts/bench.sh reads, like a comparison. Answers whether the goal holds.
bool printLimit(const std::string& label, double value, const char* unit, double goal,
                std::FILE* out = stdout);

// The main of a benchmark program: runs the benchmarks the command line selects with a RatioReporter
// over `pairs`, then prints the comparisons. `extraArguments` come before the command line's, so the
// command line can override them. Returns 1 when a goal was missed or a compared benchmark failed.
int runBenchmarks(int argc, char** argv, std::vector<RatioPair> pairs = {},
                  const std::vector<std::string>& extraArguments = {});

}  // namespace corvo_bench
