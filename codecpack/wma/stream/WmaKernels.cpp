// The kernel tables of each vector level and the level new decoders take.
#include "WmaKernels.h"

#include "WmaKernelLevels.h"
#include "WmaLossless.h"
#include "WmaLosslessX86.h"
#include "WmaLpc.h"
#include "WmaOverlap.h"
#include "WmaPcmOutput.h"
#include "WmaReconstruct.h"
#include "WmaStandardX86.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

// Gathers the signal-processing routines into one table per vector level and hands out the table
// for a requested level. The tables are filled by position, so their entries follow the member
// order of WmaKernels and a slot must hold the same operation in each table. Looking up a table
// and choosing the level for new decoders are separate: the lookup takes its level as an argument,
// while the chosen level is one value shared by the whole process.
constexpr WmaKernels kPlain{fft_complex,
                            dct_iv,
                            wma_dct_iv_shifted,
                            wma_interleave16_plain,
                            wma_cross_fade_plain,
                            wma_reverse_plain,
                            wma_reverse_fade_plain,
                            wma_noise_block_plain,
                            wma_scale_words_plain,
                            wma_dither_words_plain,
                            wma_lpc_envelope_plain,
                            wma_lpc_weighted_plain,
                            wma_lpc_dithered_plain,
                            wma_cdlms_dot16_plain,
                            wma_cdlms_dot32_plain,
                            wma_cdlms_update_plain,
                            wma_scale_by_step_plain,
                            wma_cdlms_run16_plain,
                            wma_cdlms_run32_plain,
                            wma_cdlms_cascade16_plain};
#if defined(CODECPACK_X86)
constexpr WmaKernels kAvx2{fftAvx2,         dctIvAvx2,       dctIvShiftedAvx2, interleave16Avx2,
                           crossFadeAvx2,   reverseAvx2,     reverseFadeAvx2,  noiseBlockAvx2,
                           scaleWordsAvx2,  ditherWordsAvx2, lpcEnvelopeAvx2,  lpcWeightedAvx2,
                           lpcDitheredAvx2, cdlmsDot16Avx2,  cdlmsDot32Avx2,   cdlmsUpdateAvx2,
                           scaleByStepAvx2, cdlmsRun16Avx2,  cdlmsRun32Avx2,   cdlmsCascade16Avx2};
// The interleave, reverse, step-scaling and cdlms slots hold the AVX2 functions, so running this
// table takes a processor with AVX2 as well as AVX-512.
constexpr WmaKernels kAvx512{fftAvx512,         dctIvAvx512,       dctIvShiftedAvx512, interleave16Avx2,
                             crossFadeAvx512,   reverseAvx2,       reverseFadeAvx512,  noiseBlockAvx512,
                             scaleWordsAvx512,  ditherWordsAvx512, lpcEnvelopeAvx512,  lpcWeightedAvx512,
                             lpcDitheredAvx512, cdlmsDot16Avx2,    cdlmsDot32Avx2,     cdlmsUpdateAvx2,
                             scaleByStepAvx2,   cdlmsRun16Avx2,    cdlmsRun32Avx2,     cdlmsCascade16Avx2};
#endif

#if defined(CODECPACK_X86)
// The AVX-512 level widens the FFT's large stages and the reconstruction's scaling and runs the AVX2
// forms elsewhere.
constexpr KernelTables<WmaKernels> kTables{kPlain, kAvx2, kAvx512};
#else
// With the plain table alone, a request for a higher level falls back to it.
constexpr KernelTables<WmaKernels> kTables{kPlain};
#endif

// The static inside the function is built on the first call, so code that runs during static
// initialisation can already ask for the level.
ChosenVectorLevel& chosenLevel() {
    static ChosenVectorLevel level;
    return level;
}

}  // namespace

const WmaKernels& wmaKernels(VectorLevel level) { return kTables.at(level); }

VectorLevel wmaVectorLevel() { return chosenLevel().get(); }

// A table reference obtained earlier keeps pointing at its old table after this call.
VectorLevel wmaSetVectorLevel(VectorLevel level) { return chosenLevel().set(level); }

}  // namespace codecpack::wma
