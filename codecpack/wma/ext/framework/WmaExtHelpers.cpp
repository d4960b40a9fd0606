// Small routines the extension layers share: integer roots, chain navigation in the tile ring, the
// running maximum of the channel extension's second values and the uniform quantiser set-up.
#include <algorithm>

#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaExt.h"

namespace codecpack::wma {

// Returns 1 when no channel of the subframe is coded, and also when the subframe has no channels
// at all, so callers need no separate test for the empty case.
int32_t wma_no_coded_channel(const WmaAudioObject& audio) {
    if (audio.subframeChannelCount <= 0) return 1;
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        const int32_t ch = audio.subframeChannels.data()[i];
        if (audio.channelStates[ch].coded != 0) return 0;
    }
    return 1;
}

// Digit-by-digit, two bits a step from the top.
uint16_t wma_isqrt32(uint32_t a) {
    uint32_t root = 0;
    uint32_t rem = 0;
    for (int i = 0; i < 16; ++i) {
        rem = (rem << 2) | (a >> 30);
        a <<= 2;
        root <<= 1;
        // With root already doubled to 2r, setting its last bit adds (2r + 1)² - (2r)² = 4r + 1,
        // which is the trial value. For a = 10 the last two steps go: rem 2 against 1, root 1, rem
        // 1; then rem 6 against 5, root 3, rem 1. The result is rounded down.
        const uint32_t trial = (root << 1) | 1u;
        if (rem >= trial) {
            rem -= trial;
            root |= 1u;
        }
    }
    return static_cast<uint16_t>(root);
}

// The same method with 32 steps. The remainder and trial need 64 bits because the trial can pass
// 32 bits, while the root itself fits into 32.
uint32_t wma_isqrt64(uint64_t a) {
    uint64_t root = 0;
    uint64_t rem = 0;
    for (int i = 0; i < 32; ++i) {
        rem = (rem << 2) | (a >> 62);
        a <<= 2;
        root <<= 1;
        const uint64_t trial = (root << 1) | 1u;
        if (rem >= trial) {
            rem -= trial;
            root |= 1u;
        }
    }
    return static_cast<uint32_t>(root);
}

// Slots are reused, so a neighbour in the ring is the next tile only if its sequence is exactly
// one higher. A tile with sequence 20 whose neighbour holds 13 is the end of its chain, and null
// is returned.
WmaExtTile* wma_ext_tile_next(const WmaExtTileRing& ring, const WmaExtTile* tile) {
    if (tile == nullptr || ring.capacity <= 0) return nullptr;
    WmaExtTile* next = &ring.tiles[wma_ext_wrap(ring, wma_ext_slot(ring, tile) + 1)];
    return next->sequence == tile->sequence + 1 ? next : nullptr;
}

WmaExtTile* wma_ext_tile_prev(const WmaExtTileRing& ring, const WmaExtTile* tile) {
    if (tile == nullptr || ring.capacity <= 0) return nullptr;
    WmaExtTile* prev = &ring.tiles[wma_ext_wrap(ring, wma_ext_slot(ring, tile) - 1)];
    return tile->sequence == prev->sequence + 1 ? prev : nullptr;
}

// Nothing is dropped unless the given tile's parameters are final. After that the tile and each
// linked predecessor lose their pointer, whatever theirs say.
void wma_ext_drop_fex_params(const WmaExtTileRing& ring, WmaExtTile* tile) {
    if (tile == nullptr || tile->fexParams == nullptr || tile->fexParams->final == 0) return;
    // Bounded by the capacity: a chain never holds more tiles than the ring.
    for (int32_t n = 0; tile != nullptr && n < ring.capacity; ++n) {
        tile->fexParams = nullptr;
        tile = wma_ext_tile_prev(ring, tile);
    }
}

// Looks forward from t for the first tile with both known and coded parameters, starting after t
// if its own have headerBit set. Null means that the answer is still open: the chain ends or a
// tile has no parameters yet. Reaching the last tile or one marked missing returns t itself. The
// tile passed in must not be null.
WmaExtTile* wma_ext_find_param_tile(const WmaExtTileRing& ring, WmaExtTile* t) {
    WmaExtTile* r = t;
    if (t->chexCoded != 0 && t->chexParams != nullptr && t->chexParams->headerBit != 0) {
        r = wma_ext_tile_next(ring, t);
        if (r == nullptr) return nullptr;
    }
    for (int32_t n = 0; (r->flags & kExtTileChexParams) == 0 || r->chexCoded == 0; ++n) {
        if ((r->flags & (kExtTileLast | kExtTileChexMissing)) != 0) return t;
        if ((r->flags & kExtTileChexParams) == 0) return nullptr;
        r = wma_ext_tile_next(ring, r);
        if (r == nullptr || n >= ring.capacity) return nullptr;
    }
    return r;
}

void wma_running_max(WmaChexState& state) {
    // Starting from 0 means that negative entries never lower the result below 0.
    int32_t m = 0;
    for (const int32_t v : state.maxSecond) m = std::max(m, v);
    state.secondValueMax = m;
}

int32_t wma_quantiser_setup(WmaChexQuantiser& q, int32_t a, int32_t b, int32_t c, int32_t v) {
    if (c <= 0) c = 1;  // a quantiser has one level at least; no division by zero
    const int32_t d = (b - a) / c;
    q.offset = a;
    q.step = d;
    q.wrapCount = c;
    q.upper = b - d;
    q.indexBits = c < 2 ? 0 : wma_bit_length(static_cast<uint32_t>(c - 1)) + 1;
    q.truncatedCount = v;
    q.flags = 1;
    // The range is narrower than the number of levels, for example 3 over 8, and the divisions
    // below would be by zero.
    if (d == 0) {
        q.minIndex = 0;
        q.maxIndex = c - 1;
        return kWmaOk;
    }
    q.minIndex = std::clamp((d / 2) / d, 0, c - 1);
    // Both ends are rounded as (value - a + d / 2) / d. For a = 0, b = 100, c = 10 the step is 10
    // and the upper value 90, giving indices 0 and 95 / 10 = 9.
    q.maxIndex = std::clamp((d / 2 + b - a - d) / d, 0, c - 1);
    return kWmaOk;
}

}  // namespace codecpack::wma
