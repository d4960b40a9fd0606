// Polyphase synthesis: the 32-point matrixing (an even/odd decomposition down to small cosine
// transforms with bounded growth, so 32-bit values never overflow), the 16-block history per channel
// and the 512-tap window summed in 64 bits (32 when the history is quiet enough), rounded and saturated
// to 16 bits. The plain form of the synthesis kernel (MpaKernels.h).
#include "MpaSynth.h"

#include <algorithm>

#include "MpaKernels.h"
#include "MpaTables.h"
#include "fixed_point.h"
#include "pcm_pack.h"

namespace codecpack::mpeg {
namespace {

// The window over the last 16 blocks: 32 output sums with 30 fraction bits.
void windowBlock(const int32_t (*history)[64], int32_t phase, int64_t* acc) {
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
void windowBlockNarrow(const int32_t (*history)[64], int32_t phase, int64_t* acc) {
    uint32_t sum[32] = {};
    for (int k = 0; k < 16; ++k) {
        const int32_t* w = &kSynthWindow[k * 32];
        const int32_t* h = &history[(phase + k) & 15][(k & 1) * 32];
        for (int j = 0; j < 32; ++j) sum[j] += static_cast<uint32_t>(w[j]) * static_cast<uint32_t>(h[j]);
    }
    for (int j = 0; j < 32; ++j) acc[j] = static_cast<int32_t>(sum[j]);
}

// The 32 distinct values of the standard's V for one block, 23 fraction bits.
void matrixBlock(const int32_t* sb, int32_t* c) {
    int32_t x[32];
    for (int k = 0; k < 32; ++k) x[k] = synthClampInput(sb[k]);
    synthDct2<32>(x, c);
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
    if (static_cast<int64_t>(loudest) * kSynthWindowAbsSum < kSynthNarrowLimit)
        windowBlockNarrow(history, phase, acc);
    else
        windowBlock(history, phase, acc);
    for (int j = 0; j < 32; ++j) storePcm16(pcm + j * stride, sat16((acc[j] + 0x4000) >> 15));
}

}  // namespace

void synthRebuildPairs(MpaSynthState* synth, int32_t ch) {
    const int32_t(*history)[64] = synth->history[ch];
    auto upper = [](int32_t v) { return (v + 0x8000) >> 16; };
    for (int32_t r = 0; r < 16; ++r) {
        const int32_t* v = history[r];
        const int32_t* older = history[(r + 1) & 15];
        for (int32_t j = 0; j < 32; ++j) {
            const auto low = static_cast<int32_t>((static_cast<uint32_t>(v[j]) & 0xFFFF) |
                                                  static_cast<uint32_t>(older[32 + j]) << 16);
            const auto high = static_cast<int32_t>((static_cast<uint32_t>(upper(v[j])) & 0xFFFF) |
                                                   static_cast<uint32_t>(upper(older[32 + j])) << 16);
            synth->pairs[ch][r][j] = synth->pairs[ch][r + 16][j] = low;
            synth->pairsHigh[ch][r][j] = synth->pairsHigh[ch][r + 16][j] = high;
        }
    }
    synth->highPairsReady[ch] = 0xFFFF;
}

void synthesisePlain(MpaSynthState* synth, const MpaDecoderState* state, int32_t channels, int32_t blocks,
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
