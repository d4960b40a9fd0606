// Polyphase synthesis: the 32-point matrixing (an even/odd decomposition down to small cosine
// transforms with bounded growth, so 32-bit values never overflow), the 16-block history per channel
// and the 512-tap window summed in 64 bits, rounded and saturated to 16 bits.
#include "MpaSynth.h"

#include <algorithm>

#include "MpaTables.h"
#include "cpu.h"
#include "fixed_point.h"
#include "pcm_pack.h"

namespace codecpack::mpeg {
namespace {

// Inputs are limited to +-4.0 so that the sums of the decomposition stay inside 32 bits; no real
// stream comes near that level.
constexpr int32_t kInputLimit = 1 << 25;
constexpr int32_t kCosQuarterPi = 0x5A82799A;  // cos(pi/4), Q31

inline int32_t clampInput(int32_t v) {
    return v > kInputLimit ? kInputLimit : v < -kInputLimit ? -kInputLimit : v;
}

// Odd outputs of a DCT-II of size 2n: out[2m + 1] = sum_i d[i] cos(pi (2i + 1)(2m + 1) / 4n).
template <int N>
[[gnu::always_inline]] inline void dctIvOdd(const int32_t* d, const int32_t* table, int32_t* out) {
    int64_t acc[N] = {};
    for (int i = 0; i < N; ++i) {
        const int32_t* c = table + i * N;
        for (int m = 0; m < N; ++m) acc[m] += static_cast<int64_t>(d[i]) * c[m];
    }
    for (int m = 0; m < N; ++m) out[2 * m + 1] = static_cast<int32_t>(acc[m] >> 31);
}

// DCT-II of size N (32, 16, 8, 4, 2): out[j] = sum_k x[k] cos(pi j (2k + 1) / 2N).
template <int N>
[[gnu::always_inline]] inline void dct2(const int32_t* x, int32_t* out) {
    if constexpr (N == 1) {
        out[0] = x[0];
    } else if constexpr (N == 2) {
        out[0] = x[0] + x[1];
        out[1] = static_cast<int32_t>((static_cast<int64_t>(x[0] - x[1]) * kCosQuarterPi) >> 31);
    } else {
        constexpr int H = N / 2;
        int32_t a[H], d[H], even[H];
        for (int k = 0; k < H; ++k) {
            a[k] = x[k] + x[N - 1 - k];
            d[k] = x[k] - x[N - 1 - k];
        }
        const int32_t* table = H == 16 ? kDctIv16 : H == 8 ? kDctIv8 : H == 4 ? kDctIv4 : kDctIv2;
        dctIvOdd<H>(d, table, out);
        dct2<H>(a, even);
        for (int m = 0; m < H; ++m) out[2 * m] = even[m];
    }
}

// The window over the last 16 blocks: 32 output sums with 30 fraction bits. Written as 16 passes over
// 32 independent sums so that it vectorises; the wider instruction set is chosen at run time.
CODECPACK_CLONED_LOOP void windowBlock(const int32_t (*history)[64], int32_t phase, int64_t* acc) {
    for (int j = 0; j < 32; ++j) acc[j] = 0;
    for (int k = 0; k < 16; ++k) {
        const int32_t* w = &kSynthWindow[k * 32];
        const int32_t* h = &history[(phase + k) & 15][(k & 1) * 32];
        for (int j = 0; j < 32; ++j) acc[j] += static_cast<int64_t>(w[j]) * h[j];
    }
}

// The same sums in 32-bit lanes, twice as many per instruction. Used only when the history is quiet
// enough that no sum can leave the 32-bit range: then the wrapping arithmetic of the partial sums
// (unsigned, so defined) still ends on the exact value.
CODECPACK_CLONED_LOOP void windowBlockNarrow(const int32_t (*history)[64], int32_t phase, int64_t* acc) {
    uint32_t sum[32] = {};
    for (int k = 0; k < 16; ++k) {
        const int32_t* w = &kSynthWindow[k * 32];
        const int32_t* h = &history[(phase + k) & 15][(k & 1) * 32];
        for (int j = 0; j < 32; ++j) sum[j] += static_cast<uint32_t>(w[j]) * static_cast<uint32_t>(h[j]);
    }
    for (int j = 0; j < 32; ++j) acc[j] = static_cast<int32_t>(sum[j]);
}

// The 32 distinct values of the standard's V for one block, 23 fraction bits.
CODECPACK_CLONED_LOOP void matrixBlock(const int32_t* sb, int32_t* c) {
    int32_t x[32];
    for (int k = 0; k < 32; ++k) x[k] = clampInput(sb[k]);
    dct2<32>(x, c);
}

// One block of one channel: matrixing into the history slot, then the window over the last 16 blocks.
inline void synthBlock(const int32_t* sb, int32_t (*history)[64], int32_t* peaks, int32_t phase, uint8_t* pcm,
                       int32_t stride) {
    int32_t c[32];
    matrixBlock(sb, c);
    // The 64 values of the standard's V from the 32 distinct ones, with 16 fraction bits.
    int32_t* v = history[phase];
    for (int j = 0; j < 32; ++j) c[j] >>= 7;
    for (int j = 0; j < 16; ++j) v[j] = c[16 + j];
    v[16] = 0;
    for (int j = 17; j < 32; ++j) v[j] = -c[48 - j];
    for (int j = 0; j < 32; ++j) v[32 + j] = -c[j < 16 ? 16 - j : j - 16];
    int32_t peak = 0;
    for (int j = 0; j < 32; ++j) peak = std::max(peak, c[j] < 0 ? -c[j] : c[j]);
    peaks[phase] = peak;
    int32_t loudest = 0;
    for (int k = 0; k < 16; ++k) loudest = std::max(loudest, peaks[k]);

    int64_t acc[32];
    if (static_cast<int64_t>(loudest) * kSynthWindowAbsSum < INT32_MAX - 0x4000)
        windowBlockNarrow(history, phase, acc);
    else
        windowBlock(history, phase, acc);
    for (int j = 0; j < 32; ++j) storePcm16(pcm + j * stride, sat16((acc[j] + 0x4000) >> 15));
}

}  // namespace

void mpaSynthesise(MpaSynthState* synth, const MpaDecoderState* state, int32_t channels, int32_t blocks,
                   uint8_t* pcm) {
    int32_t stride = 2 * channels;
    for (int32_t b = 0; b < blocks; ++b) {
        synth->phase = (synth->phase + 15) & 15;
        for (int32_t ch = 0; ch < channels; ++ch)
            synthBlock(state->subband[ch] + b * 32, synth->history[ch], synth->peak[ch], synth->phase,
                       pcm + b * 32 * stride + 2 * ch, stride);
    }
}

}  // namespace codecpack::mpeg
