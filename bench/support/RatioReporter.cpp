// Collecting benchmark times and printing their ratios.
#include "RatioReporter.h"

#include <unistd.h>

#include <utility>

namespace corvo_bench {

namespace {

// The table in colour only on a terminal, as Google Benchmark's own reporter does.
benchmark::ConsoleReporter::OutputOptions tableOptions() {
    return isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                      : benchmark::ConsoleReporter::OO_Tabular;
}

}  // namespace

RatioReporter::RatioReporter(std::vector<RatioPair> pairs, std::FILE* out)
    : benchmark::ConsoleReporter(tableOptions()), pairs_(std::move(pairs)), out_(out) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        const std::string name = run.run_name.str();
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (!median && (run.run_type != Run::RT_Iteration || medians_.count(name) != 0)) continue;
        if (median) medians_.insert(name);
        times_[name] =
            Times{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime(), !run.run_name.time_type.empty()};
        for (const auto& [counter, value] : run.counters)
            if (counter.rfind("ratio", 0) == 0) counterRatios_[name + ": " + counter] = value;
    }
    ConsoleReporter::ReportRuns(runs);
}

double RatioReporter::ratio(const RatioPair& pair) const {
    const auto a = times_.find(pair.ours);
    const auto b = times_.find(pair.reference);
    if (a == times_.end() || b == times_.end()) return 0;
    const bool real = pair.clock == Clock::real || a->second.manualOrReal;
    const double reference = real ? b->second.real : b->second.cpu;
    return reference > 0 ? (real ? a->second.real : a->second.cpu) / reference : 0;
}

double RatioReporter::realTime(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? -1.0 : it->second.real;
}

void RatioReporter::printRatios() const {
    for (const RatioPair& pair : pairs_) {
        const double r = ratio(pair);
        if (r <= 0) {
            std::fprintf(out_, "%s: not measured (%s / %s)\n", pair.label.c_str(), pair.ours.c_str(),
                         pair.reference.c_str());
            continue;
        }
        if (pair.goal > 0)
            std::fprintf(out_, "%s: %.3f (%s / %s), goal <= %.2f: %s\n", pair.label.c_str(), r,
                         pair.ours.c_str(), pair.reference.c_str(), pair.goal,
                         r <= pair.goal ? "PASS" : "FAIL");
        else
            std::fprintf(out_, "%s: %.3f (%s / %s)\n", pair.label.c_str(), r, pair.ours.c_str(),
                         pair.reference.c_str());
    }
    for (const auto& [what, value] : counterRatios_) std::fprintf(out_, "%s: %.3f\n", what.c_str(), value);
    std::fflush(out_);
}

int runBenchmarks(int argc, char** argv, std::vector<RatioPair> pairs,
                  const std::vector<std::string>& extraArguments) {
    std::vector<std::string> extra = extraArguments;
    std::vector<char*> args(argv, argv + argc);
    for (std::string& a : extra) args.push_back(a.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace corvo_bench
