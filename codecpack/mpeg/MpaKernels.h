// The MPEG audio decoder's kernels: the mid/side sums, the alias reduction and long-block IMDCTs of the
// hybrid filter bank and the polyphase synthesis, as a table of pointers that each handle takes once, when it
// is created, for its vector level. The plain forms live in the stage files (MpaLayer3Hybrid.cpp,
// MpaSynth.cpp), the AVX2 and AVX-512 forms in x86/; every vector form gives the plain form's exact bits, and
// the tests run each level the processor has against the plain one.
#pragma once

#include <cstdint>

#include "MpaTypes.h"
#include "kernel_table.h"

namespace codecpack::mpeg {

struct MpaKernels {
    // Alias reduction of one granule's 576 values across subband boundaries 1..boundaries (at most 31):
    // 8 butterflies each, 64-bit products, >> 31, saturated symmetrically.
    void (*aliasReduce)(int32_t* xr, int32_t boundaries);
    // Subbands first .. first + count - 1 of one granule and channel, all long blocks with the same
    // 36-value window: IMDCT of their 18 values each (xr: the granule's 576 values), windowed,
    // overlapped with and replacing their history (time slot x 32 + subband), written into the
    // granule's subband samples (time slot x 32 + subband) with the frequency inversion.
    void (*imdctLong)(const int32_t* xr, const int32_t* window, int32_t* history, int32_t* sbOut,
                      int32_t first, int32_t count);
    // Mid/side of `count` values of a granule's two channels in place (l + r into l, l - r into r), when
    // every value lies within -2^29 .. 2^29 - 1, so that no sum or difference leaves the 32-bit range;
    // answers whether it did: otherwise the values are left as they were.
    bool (*midSideSmall)(int32_t* l, int32_t* r, int32_t count);
    // The polyphase synthesis of `blocks` blocks per channel into interleaved 16-bit PCM (MpaSynth.h).
    void (*synthesise)(MpaSynthState* synth, const MpaDecoderState* state, int32_t channels, int32_t blocks,
                       uint8_t* pcm);
};

// The table of a vector level; levels the build or processor lacks give the best one below.
const MpaKernels& mpaKernels(VectorLevel level);

// The level new handles take: the best this processor has, unless a test lowered it to check the
// other levels, which must give the same PCM. mpaSetVectorLevel clamps to what the processor has and
// returns the level set.
VectorLevel mpaVectorLevel();
VectorLevel mpaSetVectorLevel(VectorLevel level);

// The plain forms.
void aliasReducePlain(int32_t* xr, int32_t boundaries);
void imdctLongPlain(const int32_t* xr, const int32_t* window, int32_t* history, int32_t* sbOut, int32_t first,
                    int32_t count);
bool midSideSmallPlain(int32_t* l, int32_t* r, int32_t count);
void synthesisePlain(MpaSynthState* synth, const MpaDecoderState* state, int32_t channels, int32_t blocks,
                     uint8_t* pcm);

#if defined(CODECPACK_X86)
// x86/MpaHybridX86.cpp.
void aliasReduceAvx2(int32_t* xr, int32_t boundaries);
void aliasReduceAvx512(int32_t* xr, int32_t boundaries);
void imdctLongAvx2(const int32_t* xr, const int32_t* window, int32_t* history, int32_t* sbOut, int32_t first,
                   int32_t count);
void imdctLongAvx512(const int32_t* xr, const int32_t* window, int32_t* history, int32_t* sbOut,
                     int32_t first, int32_t count);
bool midSideSmallAvx2(int32_t* l, int32_t* r, int32_t count);  // the AVX-512 level's too
// x86/MpaSynthX86.cpp.
void synthesiseAvx2(MpaSynthState* synth, const MpaDecoderState* state, int32_t channels, int32_t blocks,
                    uint8_t* pcm);
void synthesiseAvx512(MpaSynthState* synth, const MpaDecoderState* state, int32_t channels, int32_t blocks,
                      uint8_t* pcm);
#endif

}  // namespace codecpack::mpeg
