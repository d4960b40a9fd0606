// Collecting benchmark times, timing two sides together, and printing the comparisons.
#include "RatioReporter.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <system_error>
#include <utility>
#include <vector>

namespace corvo_bench {

namespace {

// The table in colour only on a terminal, as Google Benchmark's own reporter does.
benchmark::ConsoleReporter::OutputOptions tableOptions() {
    return isatty(STDOUT_FILENO) != 0 ? benchmark::ConsoleReporter::OO_Defaults
                                      : benchmark::ConsoleReporter::OO_Tabular;
}

// The steady clock keeps adjustments of the system time out of the figure. The cost of calling
// through std::function is included, for both sides alike.
double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy because nth_element reorders it, while callers keep their times in iteration
// order. No times give 0, which sides() later treats as not measured. Any summary other than the
// mean is computed as a median here, including medianPair when reportSides could not pair the
// runs.
double summaryOf(std::vector<double> times, Summary summary) {
    if (times.empty()) return 0;
    if (summary == Summary::mean)
        return std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
    // nth_element puts the upper middle value in place with nothing larger before it, so for an
    // even count the lower middle is the maximum of the front part. For {4, 1, 3, 2}, middle is 2,
    // the upper value is 3, the front part's maximum is 2, and the median is 2.5.
    const size_t middle = times.size() / 2;
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(middle), times.end());
    if (times.size() % 2 != 0) return times[middle];
    const double upper = times[middle];
    return (*std::max_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(middle)) + upper) /
           2;
}

}  // namespace

void reportSides(benchmark::State& state, const std::vector<double>& ours,
                 const std::vector<double>& reference, Summary summary) {
    // Pairing by index needs equally long, non-empty lists; otherwise each side is summarised on
    // its own below.
    if (summary == Summary::medianPair && ours.size() == reference.size() && !ours.empty()) {
        // Indices are sorted instead of times, so the chosen position leads back to both times of
        // the same iteration.
        std::vector<size_t> order(ours.size());
        std::iota(order.begin(), order.end(), size_t{0});
        // A reference time of zero gives ratio 0 and sorts to the low end instead of dividing by
        // zero.
        auto ratio = [&](size_t i) { return reference[i] > 0 ? ours[i] / reference[i] : 0.0; };
        // An even count takes the upper middle and averages nothing, because the result must be
        // one iteration that really ran. With 20 iterations that is the eleventh smallest ratio.
        const auto middle = order.begin() + static_cast<std::ptrdiff_t>(order.size() / 2);
        std::nth_element(order.begin(), middle, order.end(),
                         [&](size_t a, size_t b) { return ratio(a) < ratio(b); });
        state.counters[kOursCounter] = 1e3 * ours[*middle];
        state.counters[kReferenceCounter] = 1e3 * reference[*middle];
        return;
    }
    state.counters[kOursCounter] = 1e3 * summaryOf(ours, summary);
    state.counters[kReferenceCounter] = 1e3 * summaryOf(reference, summary);
}

// Both sides run before `check` is called, so it can compare their outputs with each other. It
// stays outside the timed calls.
void timeSideBySide(benchmark::State& state, const std::function<void()>& ours,
                    const std::function<void()>& reference, const std::function<std::string()>& check,
                    Summary summary) {
    // One untimed run of each: buffers reach their size, pages are mapped, tables are built.
    ours();
    reference();
    if (const std::string wrong = check(); !wrong.empty()) {
        // Returning here leaves the benchmark without counters, and ReportRuns files it as an
        // error.
        state.SkipWithError(wrong.c_str());
        return;
    }
    std::vector<double> oursTimes, referenceTimes;
    bool oursFirst = true;
    for (auto _ : state) {
        double t = 0;
        if (oursFirst) {
            t = seconds(ours);
            // Both branches append one reference time, and one of ours follows below, so equal
            // indices in the two lists belong to the same iteration, as medianPair requires.
            referenceTimes.push_back(seconds(reference));
        } else {
            referenceTimes.push_back(seconds(reference));
            t = seconds(ours);
        }
        oursFirst = !oursFirst;
        oursTimes.push_back(t);
        state.SetIterationTime(t);
        if (const std::string wrong = check(); !wrong.empty()) {
            // SkipWithError only marks the state and does not leave the loop, hence the break. The
            // counters are still set afterwards, but ReportRuns does not read them from a failed
            // run.
            state.SkipWithError(wrong.c_str());
            break;
        }
    }
    reportSides(state, oursTimes, referenceTimes, summary);
}

// Unlike timeSideBySide, each side is prepared, run and checked completely before the other
// begins, so one side's check cannot depend on the other's output from the same iteration.
void timeSidesInTurn(benchmark::State& state, const PreparedSide& ours, const PreparedSide& reference,
                     Summary summary) {
    // A null `times` marks the untimed first run: the work is done and checked but its duration is
    // dropped.
    auto runOnce = [](const PreparedSide& side, std::vector<double>* times) {
        side.prepare();
        const double took = seconds(side.run);
        if (times) times->push_back(took);
        return side.check();
    };
    // The first side to fail ends the benchmark before the loop, so a failure of ours means the
    // reference is not started.
    for (const PreparedSide* side : {&ours, &reference})
        if (const std::string wrong = runOnce(*side, nullptr); !wrong.empty()) {
            state.SkipWithError(wrong.c_str());
            return;
        }
    std::vector<double> oursTimes, referenceTimes;
    bool oursFirst = true;
    for (auto _ : state) {
        std::string wrong;
        // The list is {true, false} when ours goes first and {false, true} otherwise, so both
        // sides run once in either order. The second side runs even if the first failed, which
        // keeps the two time lists equally long and makes oursTimes.back() below this iteration's
        // time.
        for (const bool oursNow : {oursFirst, !oursFirst}) {
            const std::string error =
                oursNow ? runOnce(ours, &oursTimes) : runOnce(reference, &referenceTimes);
            // Keeps the error of whichever side ran first when both fail.
            if (wrong.empty()) wrong = error;
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(oursTimes.back());
        if (!wrong.empty()) {
            state.SkipWithError(wrong.c_str());
            break;
        }
    }
    reportSides(state, oursTimes, referenceTimes, summary);
}

namespace {

// What skipNotMeasured ends a benchmark with: Google Benchmark has no skip without an error, so the
// reporter tells this one apart by its start.
constexpr const char* kNotMeasured = "not measured: ";
// Sits inside the other prefix: a missing file is reported as "not measured: media missing: " and
// the path. ReportRuns strips the outer part, and printRatios uses this one to choose the wording.
constexpr const char* kMediaMissing = "media missing: ";

}  // namespace

// Only marks the state; the calling benchmark still has to return by itself.
void skipNotMeasured(benchmark::State& state, const std::string& why) {
    state.SkipWithError((kNotMeasured + why).c_str());
}

void skipForMissingMedia(benchmark::State& state, const std::string& path) {
    skipNotMeasured(state, kMediaMissing + path);
}

// The error_code overload turns a failed lookup into false instead of an exception. A directory at
// the path counts as missing too. On false the state is already marked and the caller should just
// return.
bool mediaPresent(benchmark::State& state, const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return true;
    skipForMissingMedia(state, path);
    return false;
}

// `out` receives only the comparison lines and is not closed here; the table goes to the base
// reporter's own stream.
RatioReporter::RatioReporter(std::vector<RatioPair> pairs, std::FILE* out)
    : benchmark::ConsoleReporter(tableOptions()), pairs_(std::move(pairs)), out_(out) {}

// Google Benchmark calls this with batches of runs while it works, so results build up in the maps
// across calls. The key is the name without an aggregate suffix, so a benchmark's repetitions and
// their median share one entry.
void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        const std::string name = run.run_name.str();
        if (run.error_occurred && run.error_message.rfind(kNotMeasured, 0) == 0) {
            missing_[name] = run.error_message.substr(std::strlen(kNotMeasured));
            // An earlier repetition may already have stored a time; it is removed so that the
            // benchmark cannot be compared on partial results.
            times_.erase(name);
            continue;
        }
        if (run.error_occurred) {
            errors_[name] = run.error_message;
            times_.erase(name);
            continue;
        }
        // A failure or skip is final: later successful repetitions do not bring the benchmark
        // back.
        if (errors_.count(name) != 0 || missing_.count(name) != 0) continue;
        // Once a median is stored, single runs no longer replace it. Until then each repetition
        // overwrites the one before. Other aggregates, such as the mean, are ignored.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (!median && (run.run_type != Run::RT_Iteration || medians_.count(name) != 0)) continue;
        if (median) medians_.insert(name);
        // The multiplier is the number of units in a second, so a run in microseconds gets 1e3 /
        // 1e6 = 0.001, and 2500 us become 2.5 ms.
        const double toMs = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        Times t{run.GetAdjustedRealTime() * toMs, run.GetAdjustedCPUTime() * toMs,
                !run.run_name.time_type.empty()};
        // A benchmark without these counters keeps the -1 defaults, which sides() rejects.
        if (const auto c = run.counters.find(kOursCounter); c != run.counters.end()) t.oursMs = c->second;
        if (const auto c = run.counters.find(kReferenceCounter); c != run.counters.end())
            t.referenceMs = c->second;
        times_[name] = t;
    }
    // The table still shows all runs, including those left out of the comparisons above.
    ConsoleReporter::ReportRuns(runs);
}

// With an empty reference name both figures come from the counters of `ours`, and the pair's clock
// plays no part. The outputs are meaningful only when the answer is true, which also guarantees
// that both are above zero and can be divided.
bool RatioReporter::sides(const RatioPair& pair, double& ours, double& reference) const {
    const auto a = times_.find(pair.ours);
    if (a == times_.end()) return false;
    if (pair.reference.empty()) {
        ours = a->second.oursMs;
        reference = a->second.referenceMs;
        return ours > 0 && reference > 0;
    }
    const auto b = times_.find(pair.reference);
    if (b == times_.end()) return false;
    // The choice is made from our side and applied to both, so real time is never set against CPU
    // time.
    const bool real = pair.clock == Clock::real || a->second.manualOrReal;
    ours = real ? a->second.realMs : a->second.cpuMs;
    reference = real ? b->second.realMs : b->second.cpuMs;
    return ours > 0 && reference > 0;
}

double RatioReporter::ratio(const RatioPair& pair) const {
    double ours = 0, reference = 0;
    return sides(pair, ours, reference) ? ours / reference : 0;
}

// A benchmark that failed or was skipped gives -1 as well, since ReportRuns erased its time.
double RatioReporter::realTime(const std::string& name) const {
    const auto it = times_.find(name);
    return it == times_.end() ? -1.0 : it->second.realMs;
}

// Our side is looked up first, so its reason wins when both are missing. The pointer refers into
// `missing_` and needs that entry to stay.
const std::string* RatioReporter::missingFor(const RatioPair& pair) const {
    for (const std::string* name : {&pair.ours, &pair.reference})
        if (const auto m = missing_.find(*name); !name->empty() && m != missing_.end()) return &m->second;
    return nullptr;
}

// Counts pairs, not benchmarks: one skipped benchmark used in two pairs counts twice.
size_t RatioReporter::missingMedia() const {
    size_t n = 0;
    for (const RatioPair& pair : pairs_)
        if (missingFor(pair) != nullptr) ++n;
    return n;
}

// Pairs without a goal are passed over before errors are looked at, so they do not affect the
// answer.
bool RatioReporter::allGoalsMet() const {
    for (const RatioPair& pair : pairs_) {
        if (pair.goal <= 0 || missingFor(pair) != nullptr) continue;
        if (errors_.count(pair.ours) != 0 || (!pair.reference.empty() && errors_.count(pair.reference) != 0))
            return false;
        const double r = ratio(pair);
        // The goal itself still passes. A ratio of 0 stands for no figures and cannot exceed a
        // positive goal.
        if (r > pair.goal) return false;  // pairs the command line filtered out have no ratio
    }
    return true;
}

void RatioReporter::printRatios() const {
    // scripts/bench.sh collects every program's comparisons in one file, named by CORVO_BENCH_RATIOS.
    std::FILE* collected = nullptr;
    // Append mode lets successive programs add to the same file. If the variable is unset or
    // empty, or the file cannot be opened, the lines go to `out_` alone.
    if (const char* path = std::getenv("CORVO_BENCH_RATIOS"); path != nullptr && *path != '\0')
        collected = std::fopen(path, "a");
    const auto print = [&](const std::string& line) {
        std::fputs(line.c_str(), out_);
        if (collected != nullptr) std::fputs(line.c_str(), collected);
    };
    // The order of the tests decides what is printed: a skipped side first, then errors, then
    // absent figures, and only then a ratio.
    for (const RatioPair& pair : pairs_) {
        if (const std::string* why = missingFor(pair)) {
            if (why->rfind(kMediaMissing, 0) == 0)
                print(pair.label + ": not measured: media missing (" +
                      why->substr(std::strlen(kMediaMissing)) + "; scripts/fetch-media.sh fetches it)\n");
            else
                print(pair.label + ": not measured: " + *why + "\n");
            continue;
        }
        // Errors of both sides are joined with "; ". They print as FAIL even for a pair without a
        // goal.
        std::string failed;
        for (const std::string* name : {&pair.ours, &pair.reference})
            if (const auto e = errors_.find(*name); !name->empty() && e != errors_.end())
                failed += (failed.empty() ? "" : "; ") + *name + ": " + e->second;
        double ours = 0, reference = 0;
        char goal[32] = "no goal";
        if (pair.goal > 0) std::snprintf(goal, sizeof goal, "goal <= %.2f", pair.goal);
        if (!failed.empty()) {
            print(pair.label + ": " + goal + ", FAIL (" + failed + ")\n");
            continue;
        }
        // Reached without any recorded error, for instance when the command line filtered a
        // benchmark out. On success this call also fills in the two times used below.
        if (!sides(pair, ours, reference)) {
            print(pair.label + ": not measured (" + pair.ours + (pair.reference.empty() ? "" : " / ") +
                  pair.reference + ")\n");
            continue;
        }
        const double r = ours / reference;
        char figures[128];
        std::snprintf(figures, sizeof figures, ": ours %.3f ms, reference %.3f ms, ratio %.3f, ", ours,
                      reference, r);
        // The verdict uses the unrounded ratio: with a goal of 2, a ratio of 2.0004 prints as
        // 2.000 and still fails. Times of 3 ms and 2 ms give 1.500 and pass.
        print(pair.label + figures + goal + (pair.goal > 0 ? (r <= pair.goal ? ": PASS" : ": FAIL") : "") +
              "\n");
    }
    std::fflush(out_);
    if (collected != nullptr) std::fclose(collected);
}

// Compares before rounding, so 10.04 against a goal of 10 prints as 10.0 and FAIL. The result is
// not known to any RatioReporter, so the caller has to carry it into its own exit status.
bool printLimit(const std::string& label, double value, const char* unit, double goal, std::FILE* out) {
    const bool met = value <= goal;
    char line[256];
    if (unit != nullptr && *unit != '\0')
        std::snprintf(line, sizeof line, "%s: %.1f %s, goal <= %.1f %s: %s\n", label.c_str(), value, unit,
                      goal, unit, met ? "PASS" : "FAIL");
    else
        std::snprintf(line, sizeof line, "%s: %.0f, goal <= %.0f: %s\n", label.c_str(), value, goal,
                      met ? "PASS" : "FAIL");
    std::fputs(line, out);
    std::fflush(out);
    // The file is opened and closed within each call, so the line is written out before the
    // program goes on and lands after whatever was appended earlier.
    if (const char* path = std::getenv("CORVO_BENCH_RATIOS"); path != nullptr && *path != '\0') {
        if (std::FILE* collected = std::fopen(path, "a")) {
            std::fputs(line, collected);
            std::fclose(collected);
        }
    }
    return met;
}

// Needs the program name in argv[0]. The comparisons can only be printed after all the runs, since
// a pair's two benchmarks may finish far apart.
int runBenchmarks(int argc, char** argv, std::vector<RatioPair> pairs,
                  const std::vector<std::string>& extraArguments) {
    // Initialize takes mutable char pointers, so the extra arguments are copied into strings that
    // outlive the call. The vector must not change once `args` points into it.
    std::vector<std::string> extra = extraArguments;
    std::vector<char*> args(argv, argv + 1);
    for (std::string& a : extra) args.push_back(a.data());
    // With argv {prog, --b} and extra {--a} the result is {prog, --a, --b}; a flag given twice
    // takes its later value.
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return reporter.allGoalsMet() ? 0 : 1;
}

}  // namespace corvo_bench
