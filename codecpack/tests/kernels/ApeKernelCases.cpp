// The APE decoder's kernels in the harness: the dot product and coefficient update at every order the
// format uses, against the plain C form too (the plain level runs SSE2, the baseline of x86-64), where
// the 32-bit sum and the 16-bit coefficients wrap; and whole filters of every order through their
// kernels, the short ones in registers, over inputs that saturate the history, flip signs and stay
// zero for a while, in calls of many lengths (so that the window wraps inside a call and a run takes
// over mid-stream state), in both step rules.
#include <random>
#include <string>
#include <vector>

#include "ApeFilter.h"
#include "ApeKernels.h"
#include "KernelHarness.h"

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;
using codecpack::ape::ApeFilter;
using codecpack::ape::apeKernels;

VectorLevel best() { return codecpack::cpuVectorLevel(); }

// The form of the table a filter of `n` taps takes.
codecpack::ape::DotAndAdaptFn dotOf(const codecpack::ape::ApeKernels& k, int n) {
    return n % 32 == 0 ? k.dotAndAdapt32 : k.dotAndAdapt16;
}

const bool kDot = registerKernel(
    {"Ape", "DotAndAdapt", best, [] {
         std::vector<KernelCase> cases;
         std::mt19937 rng(3);
         for (int n : {16, 32, 64, 256, 1024, 1280})
             for (int sign : {-1, 0, 1}) {
                 std::vector<int16_t> c(static_cast<size_t>(n)), h(c.size()), d(c.size());
                 for (size_t i = 0; i < c.size(); ++i) {
                     c[i] = static_cast<int16_t>(rng());
                     h[i] = static_cast<int16_t>(rng());
                     d[i] = static_cast<int16_t>(rng());
                 }
                 auto result = [c, h, d, n, sign](codecpack::ape::DotAndAdaptFn form) {
                     std::vector<int16_t> coeffs = c;
                     const int32_t sum = form(coeffs.data(), h.data(), d.data(), n, sign);
                     KernelOutput out;
                     put(out, coeffs);
                     put(out, sum);
                     return out;
                 };
                 cases.push_back(
                     {std::to_string(n) + " taps, sign " + std::to_string(sign),
                      [result, n](VectorLevel level) { return result(dotOf(apeKernels(level), n)); },
                      [result] { return result(codecpack::ape::dotAndAdaptPlain); }});
             }
         return cases;
     }});

const bool kFilters = registerKernel(
    {"Ape", "FilterRuns", best, [] {
         std::vector<KernelCase> cases;
         for (const int order : {16, 32, 64, 256, 1280})
             for (const bool runningAverage : {false, true}) {
                 // Sixty calls of 1 to 700 values each.
                 std::mt19937 rng(9 + static_cast<unsigned>(order));
                 std::vector<std::vector<int32_t>> calls;
                 for (int call = 0; call < 60; ++call) {
                     std::vector<int32_t> in(1 + rng() % 700);
                     const int kind = call % 4;
                     for (int32_t& v : in) {
                         const auto r = static_cast<int32_t>(rng());
                         v = kind == 0   ? r >> 16
                             : kind == 1 ? r >> 4
                             : kind == 2 ? (rng() % 8 == 0 ? r >> 20 : 0)
                                         : r;
                     }
                     calls.push_back(std::move(in));
                 }
                 auto result = [calls, order, runningAverage](const codecpack::ape::ApeKernels& k) {
                     ApeFilter filter;
                     KernelOutput out;
                     if (!filter.configure(order, 11, k)) return out;
                     for (std::vector<int32_t> values : calls) {
                         filter.apply(values.data(), static_cast<int>(values.size()), runningAverage);
                         put(out, values);
                     }
                     return out;
                 };
                 // Every tap through the plain form, the same filter without any table's forms.
                 const codecpack::ape::ApeKernels plainForm{codecpack::ape::dotAndAdaptPlain,
                                                            codecpack::ape::dotAndAdaptPlain,
                                                            {nullptr, nullptr},
                                                            {nullptr, nullptr}};
                 cases.push_back(
                     {"order " + std::to_string(order) + (runningAverage ? ", running average" : ", steps"),
                      [result](VectorLevel level) { return result(apeKernels(level)); },
                      [result, plainForm] { return result(plainForm); }});
             }
         return cases;
     }});

}  // namespace
}  // namespace codecpack_test
