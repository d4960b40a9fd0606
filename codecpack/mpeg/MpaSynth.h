// Polyphase synthesis filter bank: subband samples (23 fraction bits) to interleaved 16-bit PCM. The
// kernel table (MpaKernels.h) holds its forms; this header what they share: the limits and the small
// transforms of the matrixing's decomposition, which the vector forms run as they are.
#pragma once

#include <cstdint>

#include "MpaTables.h"
#include "MpaTypes.h"

namespace codecpack::mpeg {

// Matrixing inputs are limited to +-4.0 so that the sums of the decomposition stay inside 32 bits; no
// real stream comes near that level.
constexpr int32_t kSynthInputLimit = 1 << 25;
constexpr int32_t kSynthCosQuarterPi = 0x5A82799A;  // cos(pi/4), Q31

// The window sums of a block fit in 32 bits when its history's largest magnitude times the largest
// sum of |window| over one output stays below this: the 32-bit path is exact then.
constexpr int64_t kSynthNarrowLimit = INT32_MAX - 0x4000;

// The vector kernels' pairs of every history row of channel `ch` made anew from the history as it
// stands (both copies, lower and upper parts), with every row's upper parts marked current.
void synthRebuildPairs(MpaSynthState* synth, int32_t ch);

inline int32_t synthClampInput(int32_t v) {
    return v > kSynthInputLimit ? kSynthInputLimit : v < -kSynthInputLimit ? -kSynthInputLimit : v;
}

// Odd outputs of a DCT-II of size 2n: out[2m + 1] = sum_i d[i] cos(pi (2i + 1)(2m + 1) / 4n).
template <int N>
[[gnu::always_inline]] inline void synthDctIvOdd(const int32_t* d, const int32_t* table, int32_t* out) {
    int64_t acc[N] = {};
    for (int i = 0; i < N; ++i) {
        const int32_t* c = table + i * N;
        for (int m = 0; m < N; ++m) acc[m] += static_cast<int64_t>(d[i]) * c[m];
    }
    for (int m = 0; m < N; ++m) out[2 * m + 1] = static_cast<int32_t>(acc[m] >> 31);
}

// DCT-II of size N (32, 16, 8, 4, 2): out[j] = sum_k x[k] cos(pi j (2k + 1) / 2N).
template <int N>
[[gnu::always_inline]] inline void synthDct2(const int32_t* x, int32_t* out) {
    if constexpr (N == 1) {
        out[0] = x[0];
    } else if constexpr (N == 2) {
        out[0] = x[0] + x[1];
        out[1] = static_cast<int32_t>((static_cast<int64_t>(x[0] - x[1]) * kSynthCosQuarterPi) >> 31);
    } else {
        constexpr int H = N / 2;
        int32_t a[H], d[H], even[H];
        for (int k = 0; k < H; ++k) {
            a[k] = x[k] + x[N - 1 - k];
            d[k] = x[k] - x[N - 1 - k];
        }
        const int32_t* table = H == 16 ? kDctIv16 : H == 8 ? kDctIv8 : H == 4 ? kDctIv4 : kDctIv2;
        synthDctIvOdd<H>(d, table, out);
        synthDct2<H>(a, even);
        for (int m = 0; m < H; ++m) out[2 * m] = even[m];
    }
}

}  // namespace codecpack::mpeg
