// The kernel tables of each vector level and the level new handles take.
#include "MpaKernels.h"

namespace codecpack::mpeg {
namespace {

// Binds each vector level to its set of kernel pointers and keeps the one process-wide level that
// new handles take; builds without x86 support carry the plain set alone.
constexpr MpaKernels kPlain{aliasReducePlain, imdctLongPlain, midSideSmallPlain, synthesisePlain};
#if defined(CODECPACK_X86)
constexpr MpaKernels kAvx2{aliasReduceAvx2, imdctLongAvx2, midSideSmallAvx2, synthesiseAvx2};
constexpr MpaKernels kAvx512{aliasReduceAvx512, imdctLongAvx512, midSideSmallAvx2, synthesiseAvx512};
#endif

#if defined(CODECPACK_X86)
constexpr KernelTables<MpaKernels> kTables{kPlain, kAvx2, kAvx512};
#else
constexpr KernelTables<MpaKernels> kTables{kPlain};
#endif

// Being local to the function, the level is constructed on first call, so it is ready even for
// callers running during static initialisation.
ChosenVectorLevel& chosenLevel() {
    static ChosenVectorLevel level;
    return level;
}

}  // namespace

const MpaKernels& mpaKernels(VectorLevel level) { return kTables.at(level); }

VectorLevel mpaVectorLevel() { return chosenLevel().get(); }

VectorLevel mpaSetVectorLevel(VectorLevel level) { return chosenLevel().set(level); }

}  // namespace codecpack::mpeg
