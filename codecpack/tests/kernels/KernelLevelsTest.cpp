// Every codec's chosen level: lowered by tests, never above what the processor and the codec's
// kernels run, back to the best when asked for more.
#include <gtest/gtest.h>

#include "AacKernels.h"
#include "ApeKernels.h"
#include "MpaKernels.h"
#include "VectorLevels.h"
#include "WmaKernelLevels.h"
#include "WmaKernels.h"

namespace codecpack_test {
namespace {

using codecpack::VectorLevel;

struct CodecLevel {
    const char* codec;
    VectorLevel (*set)(VectorLevel);
    VectorLevel (*get)();
    VectorLevel best;
};

TEST(KernelLevels, TheChosenLevelIsClampedToTheBest) {
    const CodecLevel codecs[] = {
        {"aac", codecpack::aac::aacSetVectorLevel, codecpack::aac::aacVectorLevel,
         codecpack::aac::aacBestVectorLevel()},
        {"ape", codecpack::ape::apeSetVectorLevel, codecpack::ape::apeVectorLevel,
         codecpack::cpuVectorLevel()},
        {"mpeg", codecpack::mpeg::mpaSetVectorLevel, codecpack::mpeg::mpaVectorLevel,
         codecpack::cpuVectorLevel()},
        {"wma", codecpack::wma::wmaSetVectorLevel, codecpack::wma::wmaVectorLevel,
         codecpack::cpuVectorLevel()},
    };
    for (const CodecLevel& c : codecs) {
        SCOPED_TRACE(c.codec);
        EXPECT_LE(c.best, codecpack::cpuVectorLevel());
        EXPECT_EQ(c.set(VectorLevel::plain), VectorLevel::plain);
        EXPECT_EQ(c.get(), VectorLevel::plain);
        EXPECT_EQ(c.set(VectorLevel::avx512), c.best);
        EXPECT_EQ(c.get(), c.best);
    }
}

}  // namespace
}  // namespace codecpack_test
