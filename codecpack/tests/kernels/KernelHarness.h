// The kernel harness: every codec registers its kernels, each with a generator of input cases; the
// harness runs every kernel at every vector level the processor has against the plain level and
// expects the same bytes, and with --time times each level against the plain one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpu.h"

namespace codecpack_test {

using KernelOutput = std::vector<uint8_t>;

// One input case, made by the generator: runs the kernel of a level on a fresh copy of the case's
// inputs and answers everything the kernel wrote or returned, as bytes.
struct KernelCase {
    std::string name;
    std::function<KernelOutput(codecpack::VectorLevel level)> run;
    // What the plain level must give as well, from a definition or the plain C form (the plain level
    // of some codecs runs baseline intrinsics); null where the plain level is the reference.
    std::function<KernelOutput()> reference = nullptr;
};

struct KernelEntry {
    std::string codec;   // the test suite's name, e.g. "Wma"
    std::string kernel;  // the test's name, e.g. "Fft"
    // The codec's best level on this processor.
    std::function<codecpack::VectorLevel()> best;
    // The generator: the cases, made anew for each check or timing.
    std::function<std::vector<KernelCase>()> cases;
};

// Adds an entry; call from a namespace-scope initialiser of the codec's cases file.
bool registerKernel(KernelEntry entry);

// Appends the bytes of a value or of an array of values to an output.
template <typename T>
void put(KernelOutput& out, const T* values, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values);
    out.insert(out.end(), bytes, bytes + count * sizeof(T));
}
template <typename T>
void put(KernelOutput& out, const std::vector<T>& values) {
    put(out, values.data(), values.size());
}
template <typename T>
void put(KernelOutput& out, const T& value) {
    put(out, &value, 1);
}
// An output of just these words.
inline KernelOutput wordsOut(const std::vector<int32_t>& words) {
    KernelOutput out;
    put(out, words);
    return out;
}

// n words drawn evenly from [-amplitude, amplitude), the same for the same seed.
std::vector<int32_t> randomWords(size_t n, int64_t amplitude, unsigned seed);

}  // namespace codecpack_test
