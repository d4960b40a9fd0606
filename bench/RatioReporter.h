// The benchmarks' console reporter that also remembers each benchmark's real time (the median when
// repetitions run), so a benchmark can print how our code compares with its reference in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && !medians_.count(name)))
                realTime_[name] = run.GetAdjustedRealTime();
            if (median) medians_.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The real time of a benchmark in its display unit, or a negative value when it did not run.
    double realTime(const std::string& name) const {
        const auto it = realTime_.find(name);
        return it == realTime_.end() ? -1.0 : it->second;
    }

    // "ratio OURS / REFERENCE = r (goal <= g)" on stderr; nothing when either did not run. Both must use
    // the same time unit.
    void printRatio(const std::string& ours, const std::string& reference, double goal = 0.0) const {
        const double a = realTime(ours), b = realTime(reference);
        if (a < 0 || b <= 0) return;
        if (goal > 0)
            std::fprintf(stderr, "ratio %s / %s = %.3f (goal <= %.2f%s)\n", ours.c_str(), reference.c_str(),
                         a / b, goal, a / b <= goal ? "" : ", MISSED");
        else
            std::fprintf(stderr, "ratio %s / %s = %.3f\n", ours.c_str(), reference.c_str(), a / b);
    }

private:
    std::map<std::string, double> realTime_;
    std::set<std::string> medians_;
};
