// The kernel tables of each vector level and the level new handles take.
#include "MpaKernels.h"

namespace codecpack::mpeg {
namespace {

constexpr MpaKernels kPlain{aliasReducePlain, imdctLongPlain, synthesisePlain};
#if defined(CODECPACK_X86)
constexpr MpaKernels kAvx2{aliasReduceAvx2, imdctLongAvx2, synthesiseAvx2};
constexpr MpaKernels kAvx512{aliasReduceAvx512, imdctLongAvx512, synthesiseAvx512};
#endif

ChosenVectorLevel& chosenLevel() {
    static ChosenVectorLevel level;
    return level;
}

}  // namespace

const MpaKernels& mpaKernels(VectorLevel level) {
#if defined(CODECPACK_X86)
    if (level >= VectorLevel::avx512) return kAvx512;
    if (level >= VectorLevel::avx2) return kAvx2;
#else
    (void)level;
#endif
    return kPlain;
}

VectorLevel mpaVectorLevel() { return chosenLevel().get(); }

VectorLevel mpaSetVectorLevel(VectorLevel level) { return chosenLevel().set(level); }

}  // namespace codecpack::mpeg
