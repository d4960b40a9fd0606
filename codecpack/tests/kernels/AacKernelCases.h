// What the AAC kernel cases share: a stream decoded whole at a chosen vector level, and the
// registration of a case list under the decoder's kernel table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "AacKernels.h"
#include "KernelHarness.h"
#include "cpu.h"

namespace codecpack_test {

// The ADTS stream decoded by a handle created at `level`; the level goes back to the best afterwards.
KernelOutput decodeAacAt(const std::vector<uint8_t>& file, codecpack::VectorLevel level);

// A case that hands `run` the AAC table's `kernel` at each level, and `plain`, the plain C form, for
// what the plain level must give as well.
template <typename Kernel, typename Run>
KernelCase aacTableCase(std::string name, Kernel codecpack::aac::AacKernels::*kernel,
                        std::type_identity_t<Kernel> plain, Run run) {
    return {std::move(name),
            [run, kernel](codecpack::VectorLevel level) {
                return run(codecpack::aac::aacKernels(level).*kernel);
            },
            [run, plain] { return run(plain); }};
}

// Cases of `kernel` in the AAC table, run at every level the machine has.
void addAacKernel(const char* kernel, std::function<std::vector<KernelCase>()> cases);

}  // namespace codecpack_test
