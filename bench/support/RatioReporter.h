// The report every benchmark in bench/ ends with: Google Benchmark's table, then the time of our code
// over the time of the reference doing the same work. A ratio comes either from a pair of benchmarks
// run side by side (ours and the reference as two benchmarks) or from a counter named "ratio..."
// that a benchmark timing both sides in one iteration sets itself.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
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
    std::string label;  // what is compared, printed before the ratio
    std::string ours;   // benchmark names as the table prints them, e.g. "BM_Codecpack/128/repeats:5"
    std::string reference;
    Clock clock = Clock::automatic;
    double goal = 0;  // the most the ratio may be; 0 when the pair has no goal
};

// A benchmark's time is its median when it repeats, else its single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<RatioPair> pairs = {}, std::FILE* out = stdout);

    void ReportRuns(const std::vector<Run>& runs) override;

    // The ratio of a pair, 0 when either side did not run (or failed).
    double ratio(const RatioPair& pair) const;
    // A benchmark's real time in its display unit, or a negative value when it did not run.
    double realTime(const std::string& name) const;
    // Prints every pair's times and ratio, PASS or FAIL against its goal, and every ratio counter seen
    // so far.
    void printRatios() const;

private:
    struct Times {
        double real = 0;
        double cpu = 0;
        bool manualOrReal = false;
    };

    std::vector<RatioPair> pairs_;
    std::FILE* out_;
    std::map<std::string, Times> times_;
    std::set<std::string> medians_;
    std::map<std::string, double> counterRatios_;  // "benchmark: counter" -> value
};

// The main of a benchmark program: runs the benchmarks the command line selects with a RatioReporter
// over `pairs`, then prints the ratios. `extraArguments` come after the command line's.
int runBenchmarks(int argc, char** argv, std::vector<RatioPair> pairs = {},
                  const std::vector<std::string>& extraArguments = {});

}  // namespace corvo_bench
