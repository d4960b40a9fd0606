// The AAC filter bank's shared pieces: the transform's tables (windows, rotations, twiddles, the
// FFT's input order) and the arithmetic of windowing and of PCM that the plain stage files and the
// vector kernels (x86/) both use.
#pragma once

#include <cstdint>

namespace codecpack::aac {

struct AacKernels;

// One radix-8 stage of the FFT after the first: the twiddles W^j .. W^7j (W = exp(2 pi i / L)) for
// j = 0..M-1, L = 8M being the length of the blocks the stage produces.
struct Radix8Stage {
    int32_t span;            // M
    const int32_t* twiddle;  // 14 values per j: cos, sin of j, 2j, ..., 7j
};

struct FilterBankTables {
    int32_t window[2][2][1024];  // [long, short][sine, KBD]
    // Pre- and post-rotation exp(2 pi i (k + 1/8) / N) as (cos, sin) pairs.
    int32_t rotLong[512][2], rotShort[64][2];
    int32_t rotHalfLong[512][2], rotHalfShort[64][2];  // the same in Q30, for the post-rotation
    // Where the pre-rotation puts input k so that the stages, in order, read their blocks contiguously.
    uint16_t posLong[512], posShort[64];
    int32_t twiddleLong[(8 + 64) * 14], twiddleShort[8 * 14];
    Radix8Stage stagesLong[2], stageShort;

    FilterBankTables();
    static int32_t* twiddles(int32_t span, int32_t* tw);
    static void positions(const int32_t* radix, int32_t stages, uint16_t* pos);
};

// Built once, on first use.
const FilterBankTables& filterBankTables();

struct Cplx {
    int32_t re, im;
};

constexpr int32_t kHalfSqrt2Q31 = 1518500250;

// floor(v * w / 2^32): the high word of the product, taken from its unsigned bits.
inline int32_t windowed(int32_t v, int32_t w) {
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(v) * w) >> 32);
}

// aac_time_to_pcm without branches: clamping first leaves v = y + 4 inside 19 signed bits, where
// the two agree, and the ends of the clamp give 32767 and -32768 as the saturation does.
inline int16_t timeToPcm(int32_t y) {
    const int32_t v = (y < -262148 ? -262148 : (y > 262139 ? 262139 : y)) + 4;
    return static_cast<int16_t>(static_cast<int32_t>((static_cast<uint32_t>(v) + 0x80000000u) >> 3) -
                                0x10000000);
}

// Spare bits above the largest magnitude of x[0..count) (31 for all zeros); count is 128 or 1024.
int32_t headroomOf(const AacKernels& k, const int32_t* x, int32_t count);

// The inverse MDCT of aac_imdct through the given kernels, for callers whose guard already covers
// the input's headroom (the filter bank takes it from the whole channel, which bounds every window
// of it).
void imdctFolded(const AacKernels& k, const int32_t* in, int32_t* out, int32_t n, int32_t guard);

// aac_imdct through the given kernels.
void imdct(const AacKernels& k, const int32_t* in, int32_t* out, int32_t n, int32_t guard);

// Fraction bits the filter bank adds to its time values for the SBR stage: the SBR analysis takes
// the core at 2^(3 + kAacFineTimeBits) times the PCM scale. An SBR stream may amplify a near-silent
// core band by 100 dB into the high band, so the analysis must see the core far below the PCM step
// (the 8 x PCM time values alone once put 700 LSB RMS of error into a regenerated band).
inline constexpr int32_t kAacFineTimeBits = 8;

// The finer core's FFT does not divide its stages' sums by 8 as the plain core does: each stage
// keeps its sums whole, and the next one divides its inputs first by as much as the largest of them
// needs (rounding once, within its rotations). An SBR patch may lift a core band 100 dB below the
// frame's loudest into the high band, and rounding every stage at the plain core's scale left such
// a band some 20 dB above its own rounding noise (one real stream's regenerated band came out 110
// LSB RMS away from two independent references for half a second).
//
// A stage's inputs stay below 2^27.5 in magnitude (the pre-rotation's, 2^27 per part, by the guard;
// the later ones by their division), so its sums of eight rotated values stay below 2^30.5: the
// division of the next stage's inputs is 2^(b - 27) for sums whose parts lie below 2^b (none up to
// 2^27), at most 16.
inline int32_t fineStageDivision(uint32_t orMag) {
    const int32_t bits = orMag == 0 ? 0 : 32 - __builtin_clz(orMag);
    return bits > 27 ? bits - 27 : 0;
}

// The post-rotation of the inverse MDCT's core keeping kAacFineTimeBits more fraction bits: from
// the FFT's output z (n / 4 values) to the middle half y, the guard shift restored. `unscaled` is
// how many of the 3 bits per stage by which the plain core divides the FFT's sums this one kept
// (1 to 9). The fine cores of every vector level end in it.
void imdctPostFine(const Cplx* z, int32_t* y, int32_t n, int32_t guard, int32_t unscaled);

}  // namespace codecpack::aac
