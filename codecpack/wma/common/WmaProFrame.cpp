// Version-3 frame side information: tile layout and post-processing matrix.
#include "WmaProFrame.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaFraction.h"

namespace codecpack::wma {
namespace {

// Works with maxSubframes as the upper bound on tiles per channel; the smaller of the two wins.
constexpr int32_t kLongestSizeList = 32;
constexpr int32_t kQ30One = 0x40000000;

// The size code of a step: its width in bits (the step length) and how to turn it into a size.
struct SizeCode {
    int32_t bits = 0;  // the width of a plain field, or the longest prefix code
    bool prefix4 = false;
    bool prefix16 = false;
    bool lossless = false;
};

// Chooses the size code from maxSubframes and the lossless flag alone, so it stays the same for
// all steps of a frame. Lossless sizes are coded as multiples of the smallest tile, lossy ones as
// a right shift of frameSize.
SizeCode sizeCodeFor(const WmaAudioObject& audio) {
    SizeCode code;
    const int32_t m = audio.maxSubframes;
    if (audio.lossless != 0) {
        code.lossless = true;
        // One or two subframes both take a single bit.
        code.bits = m - 1 <= 1 ? 1 : wma_bit_length(static_cast<uint32_t>(m - 1)) + 1;
    } else if (m == 4) {
        code.prefix4 = true;
        // One flag bit plus at most one more.
        code.bits = 2;
    } else if (m == 16) {
        code.prefix16 = true;
        // One flag bit plus at most two more.
        code.bits = 3;
    } else {
        code.bits = wma_bit_length(static_cast<uint32_t>(wma_bit_length(static_cast<uint32_t>(m)))) + 1;
    }
    return code;
}

// Lossless example: frameSize 2048, maxSubframes 16 and a field of 3 give 128 * 4 = 512. Prefix
// example for 16 subframes: a 0 bit alone means the whole frame, while 1 followed by 10 gives
// exponent 1 + 2 = 3 and 2048 >> 3 = 256. The result is not range-checked here; the caller must do
// that.
int32_t readSize(WmaBitReader& reader, const WmaAudioObject& audio, const SizeCode& code, int32_t* size) {
    uint32_t v = 0;
    int32_t rc = kWmaOk;
    if (code.lossless) {
        if ((rc = wma_bits_get(reader, code.bits, &v)) != kWmaOk) return rc;
        *size = (audio.frameSize / audio.maxSubframes) * static_cast<int32_t>(v + 1);
        return kWmaOk;
    }
    int32_t exponent = 0;
    if (code.prefix4 || code.prefix16) {
        if ((rc = wma_bits_get(reader, 1, &v)) != kWmaOk) return rc;
        if (v != 0) {
            if ((rc = wma_bits_get(reader, code.prefix4 ? 1 : 2, &v)) != kWmaOk) return rc;
            exponent = 1 + static_cast<int32_t>(v);
        }
    } else {
        if ((rc = wma_bits_get(reader, code.bits, &v)) != kWmaOk) return rc;
        // A plain field can exceed what a 32-bit shift allows, so exponents from 31 up give size
        // 0, which the caller turns down.
        exponent = static_cast<int32_t>(v);
    }
    *size = exponent < 31 ? audio.frameSize >> exponent : 0;
    return kWmaOk;
}

// An n-bit field in pieces of at most 24 bits, the first bit read the most significant.
int32_t readMask(WmaBitReader& reader, int32_t n, uint32_t* mask) {
    uint32_t value = 0;
    while (n > 0) {
        const int32_t piece = std::min(n, 24);
        uint32_t v = 0;
        if (const int32_t rc = wma_bits_get(reader, piece, &v); rc != kWmaOk) return rc;
        value = (value << piece) | v;
        n -= piece;
    }
    *mask = value;
    return kWmaOk;
}

}  // namespace

// Must run before a new frame's layout is read: wma_read_tile_layout takes sizes still in the
// records as steps already done.
void wma_clear_tile_layout(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (audio.channelStates == nullptr) return;
    for (int32_t c = 0; c < audio.channels; ++c) {
        WmaTileRecord* tile = audio.channelStates[c].tile;
        if (tile == nullptr) continue;
        tile->count = 0;
        if (tile->position != nullptr) *tile->position = 0;
    }
}

// Each step gives one size to one or more of the channels that are furthest behind, until all
// frames are filled. Progress lives in the tile records and sharedTiling, so a resumed call
// rebuilds its state from them instead of starting over.
int32_t wma_read_tile_layout(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    const int32_t channels = audio.channels;
    WmaChannelState* states = audio.channelStates;
    if (states == nullptr || channels <= 0 || channels > kWmaMaxCodedChannels) return kWmaBadData;
    // The size lists hold maxSubframes + 1 entries; no valid layout needs more than maxSubframes.
    const int32_t listRoom = std::min(kLongestSizeList, audio.maxSubframes);
    // One possible subframe means one possible layout, so no bits are read.
    if (audio.maxSubframes == 1) {
        for (int32_t c = 0; c < channels; ++c) {
            WmaTileRecord& tile = *states[c].tile;
            tile.sizes[0] = static_cast<int16_t>(audio.frameSize);
            tile.count = 1;
            *tile.position = 0;
        }
        return kWmaOk;
    }
    const SizeCode code = sizeCodeFor(audio);
    const int32_t stepBits = code.bits + ((code.prefix4 || code.prefix16) ? 1 : 0);
    const int32_t whole = channels * audio.frameSize;
    int32_t remaining = whole;
    for (int32_t c = 0; c < channels; ++c) {
        // Sizes stored by an earlier, interrupted call count as assigned.
        const WmaTileRecord& tile = *states[c].tile;
        for (int32_t i = 0; i < tile.count; ++i) remaining -= tile.sizes[i];
    }
    while (remaining > 0) {
        // A whole step or nothing of it: the reader must hold its longest form.
        if (const int32_t rc = wma_bits_ensure(reader, stepBits + channels + 1); rc != kWmaOk) return rc;
        const int32_t defaultSize = static_cast<int16_t>(audio.frameSize / audio.maxSubframes);
        uint32_t v = 0;
        // True only before the first tile is stored, so the sharing flag is read once per frame
        // and kept in the context for later steps and calls.
        if (remaining == whole) {
            if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
            context.sharedTiling = static_cast<int32_t>(v);
        }
        // With two channels at 512 and 1024, only the one at 512 can take the next tile.
        int32_t lowest = audio.frameSize;
        for (int32_t c = 0; c < channels; ++c) lowest = std::min<int32_t>(lowest, *states[c].tile->position);
        int32_t candidates = 0;
        if (context.sharedTiling != 0) {
            candidates = channels;
        } else {
            for (int32_t c = 0; c < channels; ++c) candidates += *states[c].tile->position == lowest ? 1 : 0;
        }
        if (candidates <= 0) return kWmaBadData;
        const bool noMask = context.sharedTiling != 0 || candidates <= 1;
        uint32_t mask = 0;
        int32_t size = defaultSize;
        bool everyCandidate = noMask;
        // When one smallest tile per candidate is left, the size is implied and neither mask nor
        // size is read. With frameSize 2048 and 16 subframes, 256 samples left for two candidates
        // give 128 each.
        if (remaining / candidates == defaultSize) {
            everyCandidate = true;
        } else {
            if (!noMask) {
                if (const int32_t rc = readMask(reader, candidates, &mask); rc != kWmaOk) return rc;
            }
            if (const int32_t rc = readSize(reader, audio, code, &size); rc != kWmaOk) return rc;
        }
        // This also stops a size of 0 from readSize when minSubframeSize is positive.
        if (size < audio.minSubframeSize || size > audio.frameSize) return kWmaBadData;
        const int32_t before = remaining;
        // The first candidate in channel order owns the mask's top bit: with three candidates,
        // mask 101 selects the first and third. The index moves on for unselected candidates too,
        // but not for channels that are no candidates.
        int32_t bit = candidates - 1;
        for (int32_t c = 0; c < channels; ++c) {
            WmaTileRecord& tile = *states[c].tile;
            if (tile.count > kLongestSizeList) return kWmaBadData;
            if (*tile.position != lowest) continue;
            const bool selected = everyCandidate || ((mask >> bit) & 1u) != 0;
            --bit;
            if (!selected) continue;
            if (tile.count >= listRoom) return kWmaBadData;
            // Checked before the store, so neither the list nor the position ever passes the frame
            // end.
            if (*tile.position + size > audio.frameSize) return kWmaBadData;
            tile.sizes[tile.count++] = static_cast<int16_t>(size);
            *tile.position = static_cast<int16_t>(*tile.position + size);
            remaining -= size;
            if (remaining < 0) return kWmaBadData;
        }
        // An all-zero mask assigns nothing; without this the loop would go on without progress.
        if (remaining == before) return kWmaBadData;
    }
    // Positions served as fill marks during reading; sizes and counts stay as the result.
    for (int32_t c = 0; c < channels; ++c) *states[c].tile->position = 0;
    return kWmaOk;
}

// A state machine: 0 prepares, 1 reads the presence bit, 2 the explicit bit, 3 the entries, 4 is
// done. The state advances only after a successful read, so a resumed call repeats just the read
// that failed.
int32_t wma_read_post_matrix(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    const int32_t n = audio.channels;
    const size_t square = static_cast<size_t>(n) * static_cast<size_t>(n);
    int32_t* matrix = context.proMatrixA.data();
    for (;;) {
        uint32_t v = 0;
        switch (context.postMatrixState) {
            case 0:
                // The copy must come before the clearing below, or the previous matrix would be
                // lost.
                if (!context.proMatrixPrev.empty() && matrix != nullptr) {
                    std::memcpy(context.proMatrixPrev.data(), matrix, sizeof(int32_t) * square);
                }
                context.postMatrixPresentPrev = context.postMatrixPresent;
                context.postMatrixPresent = context.postMatrixExplicit = 0;
                // The default matrix in state 2 writes only its non-zero entries and relies on
                // this clearing.
                if (matrix != nullptr) std::memset(matrix, 0, sizeof(int32_t) * square);
                context.postMatrixState =
                    (audio.version < 3 || n < 2 || audio.lossless == 1 || matrix == nullptr) ? 4 : 1;
                break;
            case 1:
                if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
                context.postMatrixPresent = static_cast<int32_t>(v);
                context.postMatrixState = v != 0 ? 2 : 4;
                break;
            case 2:
                if (const int32_t rc = wma_bits_get(reader, 1, &v); rc != kWmaOk) return rc;
                context.postMatrixExplicit = static_cast<int32_t>(v);
                if (v != 0) {
                    context.postMatrixIndex = 0;
                    context.postMatrixState = 3;
                    break;
                }
                if (n == 6 && audio.channelMask == 0x3F) {
                    // The centre goes half to each front channel; the others pass as they are.
                    for (int32_t d : {0, 1, 3, 4, 5}) matrix[d * n + d] = kQ30One;
                    // Row 2 keeps 0 on its own diagonal, so the centre is moved rather than
                    // duplicated.
                    matrix[2 * n + 0] = kQ30One / 2;
                    matrix[2 * n + 1] = kQ30One / 2;
                } else {
                    // Other layouts have no default matrix, so the frame counts as having none
                    // despite its presence bit.
                    context.postMatrixPresent = 0;
                }
                context.postMatrixState = 4;
                break;
            case 3:
                // The index is kept in the context, so entries already read survive an
                // interruption.
                for (; context.postMatrixIndex < n * n; ++context.postMatrixIndex) {
                    if (const int32_t rc = wma_bits_get(reader, 4, &v); rc != kWmaOk) return rc;
                    // Bits 1000 give -8 and, negated, 8 * 2^27 = 2^30, which is 1.0 in Q30; bits
                    // 0111 give 7 and thus -0.875.
                    const int32_t value = static_cast<int32_t>(v ^ 8u) - 8;  // two's complement, -8..7
                    matrix[context.postMatrixIndex] = -value * (1 << 27);
                }
                context.postMatrixState = 4;
                break;
            // Further calls return here without reading until the state is set back to 0.
            default:
                return kWmaOk;
        }
    }
}

}  // namespace codecpack::wma
