// The frames the kernel harness drives the filter bank with at every level reach what they are there
// for: the peak and full-scale frames drive the PCM into saturation in every layout.
#include <gtest/gtest.h>

#include <ostream>

#include "AacFilterBankFrames.h"
#include "VectorLevels.h"

namespace aac_test {

void PrintTo(const FilterBankLayout& layout, std::ostream* os) { *os << layout.name; }

namespace {

class AacFilterBankFrames : public testing::TestWithParam<FilterBankLayout> {
protected:
    void TearDown() override { aacSetVectorLevel(codecpack::VectorLevel::avx512); }
};

TEST_P(AacFilterBankFrames, DrivePlainPcmIntoSaturation) {
    aacSetVectorLevel(codecpack::VectorLevel::plain);
    EXPECT_GT(runFilterBankFrames(GetParam()).saturatedSamples, 1000);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AacFilterBankFrames, testing::ValuesIn(kFilterBankLayouts),
                         [](const testing::TestParamInfo<FilterBankLayout>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace aac_test
