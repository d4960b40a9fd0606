// The kernel tables of each vector level and the level new handles take.
#include "AacKernels.h"

#include "AacDecoder.h"
#include "AacSbrHf.h"
#include "AacSbrQmf.h"

namespace codecpack::aac {
namespace {

// Builds one table of function pointers per vector level and keeps the level that new handles
// take. A caller reads that level, passes it to the table lookup and then runs its loops through
// the returned pointers. The level is one setting shared by the whole process, capped by a test of
// the vector transform, so changing it leaves handles that already hold a table as they were. The
// initialisers are positional and must follow the member order of AacKernels: imdctCore and
// imdctCoreFine have the same type, so swapping them would still compile.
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
                            sbrAdjustSlotsPlain,
                            sbr_limiter_gains,
                            sbrLimiterGroupsPlain,
                            sbrBandEnergiesPlain,
                            sbrCovariancesPlain,
                            sbrPatchPlain,
                            nullptr,
                            dequantiseSpanPlain};

#if defined(CODECPACK_X86)
// Unlike the plain table this one has a one-pass longFrame, but longFrameFine is still null, so
// callers must test each of the two pointers separately.
constexpr AacKernels kAvx2{magnitudesAvx2,
                           imdctCoreAvx2,
                           foldAvx2,
                           windowAvx2,
                           overlapFrameAvx2,
                           longFrameAvx2,
                           writePcmAvx2,
                           dequantiseChannelAvx2,
                           midSideBandAvx2,
                           intensityBandAvx2,
                           generateNoiseAvx2,
                           substituteNoiseAvx2,
                           imdctCoreFineAvx2,
                           sbrAnalysisFrameAvx2,
                           sbrSynthesisFrameAvx2,
                           sbrAdjustSlotAvx2,
                           sbrAdjustSlotsAvx2,
                           sbrLimiterGainsAvx2,
                           sbrLimiterGroupsAvx2,
                           sbrBandEnergiesAvx2,
                           sbrCovariancesAvx2,
                           sbrPatchAvx2,
                           nullptr,
                           dequantiseSpanAvx2};
// PCM at AVX-512 goes through the AVX2 writer: sixteen narrowed samples gain nothing over eight, and
// so do the spans of bands dequantised with their spectral values, whose bands are mostly narrower.
constexpr AacKernels kAvx512{magnitudesAvx512,       imdctCoreAvx512,         foldAvx512,
                             windowAvx512,           overlapFrameAvx512,      longFrameAvx512,
                             writePcmAvx2,           dequantiseChannelAvx512, midSideBandAvx512,
                             intensityBandAvx512,    generateNoiseAvx512,     substituteNoiseAvx512,
                             imdctCoreFineAvx512,    sbrAnalysisAvx512,       sbrSynthesisAvx512,
                             sbrAdjustSlotAvx512,    sbrAdjustSlotsAvx512,    sbrLimiterGainsAvx512,
                             sbrLimiterGroupsAvx512, sbrBandEnergiesAvx512,   sbrCovariancesAvx512,
                             sbrPatchAvx512,         longFrameFineAvx512,     dequantiseSpanAvx2};
#endif

#if defined(CODECPACK_X86)
// Listed from the lowest level to the highest, since a lookup falls back to the best table below a
// missing level.
constexpr KernelTables<AacKernels> kTables{kPlain, kAvx2, kAvx512};
#else
// With only the plain table here, a lookup for avx2 or avx512 also yields kPlain.
constexpr KernelTables<AacKernels> kTables{kPlain};
#endif

// The vector transform reads its first stage's inputs in groups the plain FFT's order must allow;
// where it does not, the vector levels stay off.
VectorLevel ceiling() {
#if defined(CODECPACK_X86)
    // This is an upper limit, not a detected level: avx512 is returned without looking at what the
    // processor supports.
    if (filterBankX86Usable()) return VectorLevel::avx512;
#endif
    return VectorLevel::plain;
}

ChosenVectorLevel& chosenLevel() {
    // Being local to the function, the level is built on the first call, so the transform check
    // runs once and not during static initialisation.
    static ChosenVectorLevel level{ceiling()};
    return level;
}

}  // namespace

const AacKernels& aacKernels(VectorLevel level) { return kTables.at(level); }

VectorLevel aacVectorLevel() { return chosenLevel().get(); }

// Callers should use the returned level, not the one they asked for: where ceiling() gives plain,
// a request for avx2 returns plain.
VectorLevel aacSetVectorLevel(VectorLevel level) { return chosenLevel().set(level); }

VectorLevel aacBestVectorLevel() { return chosenLevel().best(); }

}  // namespace codecpack::aac
