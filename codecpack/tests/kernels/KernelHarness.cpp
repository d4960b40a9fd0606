// The harness's checks as GoogleTest tests, one per registered kernel, and its timing (--time).
#include "KernelHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "VectorLevels.h"

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;

std::vector<KernelEntry>& registry() {
    static std::vector<KernelEntry> entries;
    return entries;
}

// Where two outputs first differ, for the failure message.
std::string firstDifference(const KernelOutput& want, const KernelOutput& got) {
    std::ostringstream s;
    if (want.size() != got.size()) s << want.size() << " bytes expected, " << got.size() << " given; ";
    const size_t n = std::min(want.size(), got.size());
    size_t i = 0;
    while (i < n && want[i] == got[i]) ++i;
    if (i < n) s << "first difference at byte " << i;
    return s.str();
}

class KernelCheck : public testing::Test {
public:
    explicit KernelCheck(const KernelEntry* entry) : entry_(entry) {}

    void TestBody() override {
        const std::vector<VectorLevel> levels = levelsAbovePlain(entry_->best());
        for (const KernelCase& c : entry_->cases()) {
            SCOPED_TRACE(c.name);
            const KernelOutput plain = c.run(VectorLevel::plain);
            ASSERT_FALSE(plain.empty()) << "the case gave no output";
            if (c.reference) {
                const KernelOutput want = c.reference();
                EXPECT_TRUE(plain == want)
                    << "plain level against the plain form: " << firstDifference(want, plain);
            }
            for (VectorLevel level : levels) {
                const KernelOutput got = c.run(level);
                EXPECT_TRUE(got == plain) << level << ": " << firstDifference(plain, got);
            }
        }
        if (levels.empty()) GTEST_SKIP() << "no vector level on this processor";
    }

private:
    const KernelEntry* entry_;
};

// The fastest of a few rounds of `reps` runs of every case, in seconds.
double timeLevel(const std::vector<KernelCase>& cases, VectorLevel level, int reps) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r)
            for (const KernelCase& c : cases) (void)c.run(level);
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void timeAll() {
    std::printf("%-10s %-28s %-7s %12s %12s %7s\n", "codec", "kernel", "level", "level ms", "plain ms",
                "ratio");
    for (const KernelEntry& e : registry()) {
        const std::vector<KernelCase> cases = e.cases();
        // Enough runs of the cases that a round takes some 50 ms at the plain level, so that the
        // clock's resolution and the processor's wake-up do not decide the ratio.
        const double once = timeLevel(cases, VectorLevel::plain, 1);
        const int reps = std::clamp(static_cast<int>(0.05 / std::max(once, 1e-9)), 1, 100000);
        const double plain = timeLevel(cases, VectorLevel::plain, reps);
        for (VectorLevel level : levelsAbovePlain(e.best())) {
            const double t = timeLevel(cases, level, reps);
            std::ostringstream name;
            name << level;
            std::printf("%-10s %-28s %-7s %12.3f %12.3f %7.3f\n", e.codec.c_str(), e.kernel.c_str(),
                        name.str().c_str(), t * 1e3 / reps, plain * 1e3 / reps, t / plain);
        }
    }
}

}  // namespace

bool registerKernel(KernelEntry entry) {
    registry().push_back(std::move(entry));
    return true;
}

std::vector<int32_t> randomWords(size_t n, int64_t amplitude, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int64_t> d(-amplitude, amplitude - 1);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = static_cast<int32_t>(d(gen));
    return v;
}

}  // namespace codecpack_test

// The harness's own entry: --time (removed before GoogleTest sees the arguments) adds the timings
// after the checks. The timings include copying each case's inputs, alike at every level.
int main(int argc, char** argv) {
    bool timing = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--time") == 0)
            timing = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    testing::InitGoogleTest(&argc, argv);
    for (const codecpack_test::KernelEntry& e : codecpack_test::registry()) {
        testing::RegisterTest(("Kernels" + e.codec).c_str(), e.kernel.c_str(), nullptr, nullptr, __FILE__,
                              __LINE__,
                              [&e]() -> testing::Test* { return new codecpack_test::KernelCheck(&e); });
    }
    const int result = RUN_ALL_TESTS();
    if (timing) codecpack_test::timeAll();
    return result;
}
