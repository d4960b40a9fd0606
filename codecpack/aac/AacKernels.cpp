// The kernel tables of each vector level, the level new handles take, and the choice at create.
#include "AacKernels.h"

#include <algorithm>
#include <atomic>

#include "AacDecoder.h"
#include "AacSbrHf.h"
#include "AacSbrQmf.h"

namespace codecpack::aac {
namespace {

constexpr AacKernels kPlain{magnitudesPlain,
                            imdctCorePlain,
                            foldPlain,
                            windowPlain,
                            overlapFramePlain,
                            nullptr,
                            writePcmPlain,
                            dequantiseChannelPlain,
                            midSideBandPlain,
                            intensityBandPlain,
                            generateNoisePlain,
                            substituteNoisePlain,
                            imdctCoreFinePlain,
                            sbrAnalysisFramePlain,
                            sbrSynthesisFramePlain,
                            sbrAdjustSlotPlain,
                            sbr_limiter_gains,
                            sbrLimiterGroupsPlain,
                            sbrBandEnergiesPlain,
                            sbrCovariancesPlain,
                            sbrPatchPlain,
                            nullptr};

#if defined(CODECPACK_X86)
// The AVX2 level keeps the plain fold and overlap-add, where a vector form gains nothing, and the
// plain SBR kernels, whose exact 64-bit arithmetic needs the AVX-512 instructions.
constexpr AacKernels kAvx2{magnitudesAvx2,
                           imdctCoreAvx2,
                           foldPlain,
                           windowAvx2,
                           overlapFramePlain,
                           longFrameAvx2,
                           writePcmAvx2,
                           dequantiseChannelAvx2,
                           midSideBandAvx2,
                           intensityBandAvx2,
                           generateNoiseAvx2,
                           substituteNoiseAvx2,
                           imdctCoreFineAvx2,
                           sbrAnalysisFramePlain,
                           sbrSynthesisFramePlain,
                           sbrAdjustSlotPlain,
                           sbr_limiter_gains,
                           sbrLimiterGroupsPlain,
                           sbrBandEnergiesPlain,
                           sbrCovariancesPlain,
                           sbrPatchPlain,
                           nullptr};
// PCM at AVX-512 goes through the AVX2 writer: sixteen narrowed samples gain nothing over eight.
constexpr AacKernels kAvx512{magnitudesAvx512,      imdctCoreAvx512,         foldAvx512,
                             windowAvx512,          overlapFrameAvx512,      longFrameAvx512,
                             writePcmAvx2,          dequantiseChannelAvx512, midSideBandAvx512,
                             intensityBandAvx512,   generateNoiseAvx512,     substituteNoiseAvx512,
                             imdctCoreFineAvx512,   sbrAnalysisAvx512,       sbrSynthesisAvx512,
                             sbrAdjustSlotAvx512,   sbrLimiterGainsAvx512,   sbrLimiterGroupsAvx512,
                             sbrBandEnergiesAvx512, sbrCovariancesAvx512,    sbrPatchAvx512,
                             longFrameFineAvx512};
#endif

// The best level this processor and build have.
int32_t bestVectorLevel() {
#if defined(CODECPACK_X86)
    if (!filterBankX86Usable()) return kAacVectorPlain;
    switch (cpuVectorLevel()) {
        case VectorLevel::avx512:
            return kAacVectorAvx512;
        case VectorLevel::avx2:
            return kAacVectorAvx2;
        case VectorLevel::plain:
            break;
    }
#endif
    return kAacVectorPlain;
}

// The level handles take when they are created: the best the processor has, lowered by tests to
// check the other levels, which must give the same values.
std::atomic<int32_t>& vectorLevel() {
    static std::atomic<int32_t> level{bestVectorLevel()};
    return level;
}

}  // namespace

const AacKernels& aac_kernels(int32_t level) {
#if defined(CODECPACK_X86)
    if (level >= kAacVectorAvx512) return kAvx512;
    if (level >= kAacVectorAvx2) return kAvx2;
#else
    (void)level;
#endif
    return kPlain;
}

void aac_choose_kernels(AacDecoder* d) { d->kernels = &aac_kernels(aac_vector_level()); }

int32_t aac_set_vector_level(int32_t level) {
    const int32_t chosen = std::clamp(level, int32_t{kAacVectorPlain}, bestVectorLevel());
    vectorLevel().store(chosen);
    return chosen;
}

int32_t aac_vector_level() { return vectorLevel().load(std::memory_order_relaxed); }

int32_t aac_best_vector_level() { return bestVectorLevel(); }

bool aac_use_vector_paths(bool enable) {
    return aac_set_vector_level(enable ? bestVectorLevel() : kAacVectorPlain) != kAacVectorPlain;
}

bool aac_vector_paths() { return aac_vector_level() != kAacVectorPlain; }

}  // namespace codecpack::aac
