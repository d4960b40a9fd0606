// Inputs the fuzz entry once failed on, replayed under the sanitizers of the test build.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> sparse(size_t size, std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    std::vector<uint8_t> v(size, 0);
    for (const auto& [at, value] : bytes) v[at] = value;
    return v;
}

TEST(ApeFuzzRegressions, DamagedEscapeWidthBeyond31BitsIsRefused) {
    // A version-3970 frame whose escape announces a 40-bit value.
    const std::vector<uint8_t> input = sparse(221, {{0, 0x4d},
                                                    {2, 0x44},
                                                    {3, 0x11},
                                                    {4, 0x8d},
                                                    {5, 0xb3},
                                                    {7, 0x07},
                                                    {12, 0x01},
                                                    {20, 0x01},
                                                    {139, 0x2d},
                                                    {220, 0x4d}});
    EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
}

}  // namespace
