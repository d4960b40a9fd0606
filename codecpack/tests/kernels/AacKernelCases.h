// What the AAC kernel cases share: a stream decoded whole at a chosen vector level, and the
// registration of a case list under the decoder's kernel table.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "KernelHarness.h"
#include "cpu.h"

namespace codecpack_test {

// The ADTS stream decoded by a handle created at `level`; the level goes back to the best afterwards.
KernelOutput decodeAacAt(const std::vector<uint8_t>& file, codecpack::VectorLevel level);

// Cases of `kernel` in the AAC table, run at every level the machine has.
void addAacKernel(const char* kernel, std::function<std::vector<KernelCase>()> cases);

}  // namespace codecpack_test
