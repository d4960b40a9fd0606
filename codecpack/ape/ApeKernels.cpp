// The kernel tables of each vector level and the level new handles take.
#include "ApeKernels.h"

namespace codecpack::ape {
namespace {

#if defined(CODECPACK_X86)
constexpr ApeKernels kPlain{dotAndAdaptSse2, dotAndAdaptSse2, {nullptr, nullptr}, {nullptr, nullptr}};
constexpr ApeKernels kAvx2{
    dotAndAdaptAvx2, dotAndAdaptAvx2, {run16Avx2, run16AverageAvx2}, {run32Avx2, run32AverageAvx2}};
// The AVX-512 level: the wide dot product for the long filters; the short ones stay in AVX2 registers.
constexpr ApeKernels kAvx512{
    dotAndAdaptAvx2, dotAndAdaptAvx512, {run16Avx2, run16AverageAvx2}, {run32Avx2, run32AverageAvx2}};
constexpr KernelTables<ApeKernels> kTables{kPlain, kAvx2, kAvx512};
#else
constexpr ApeKernels kPlain{dotAndAdaptPlain, dotAndAdaptPlain, {nullptr, nullptr}, {nullptr, nullptr}};
constexpr KernelTables<ApeKernels> kTables{kPlain};
#endif

ChosenVectorLevel& chosenLevel() {
    static ChosenVectorLevel level;
    return level;
}

}  // namespace

const ApeKernels& apeKernels(VectorLevel level) { return kTables.at(level); }

VectorLevel apeVectorLevel() { return chosenLevel().get(); }

VectorLevel apeSetVectorLevel(VectorLevel level) { return chosenLevel().set(level); }

}  // namespace codecpack::ape
