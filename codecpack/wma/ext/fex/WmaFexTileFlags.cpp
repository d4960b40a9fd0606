// Tile flags of the tiled frequency extension.
#include "WmaFexTileFlags.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtTypes.h"
#include "WmaFexTile.h"
#include "WmaFexValues.h"

namespace codecpack::wma {
namespace {

// Position i counts from the ring's fexIndex, the first waiting tile, and goes through
// wma_ext_wrap because the waiting tiles can run past the end of the ring's array and go on at its
// start.
WmaExtTile& fexTileFlagsWaiting(WmaExtTileRing& ring, int32_t i) {
    return ring.tiles[wma_ext_wrap(ring, ring.fexIndex + i)];
}

// A count of tiles coded as value + 1 in ceil(log2(limit)) bits.
int32_t fexTileFlagsReadCount(WmaDecoderContext& context, int32_t limit, int32_t& count) {
    // With a limit of 8 the field has 3 bits, and a read 5 gives a count of 6. A count of 0 cannot
    // be coded, and a limit that is not a power of two lets larger counts through, so the callers
    // compare the result with their own bounds.
    int32_t v = 0;
    if (const int32_t rc = wma_fex_read_field(context, wma_fex_ceil_log2(limit), v); rc != kWmaOk) return rc;
    count = v + 1;
    return kWmaOk;
}

// While the tiles are bypassed the mark is left off; wma_read_fex_tiles then clears such tiles
// because of the bypass itself, not because of this mark.
void skip(WmaExtTile& tile, const WmaFexTileFlagState& state) {
    if (state.tilesBypassed == 0) tile.flags |= kWmaTileFexSkipped;
}

enum class Form { kNone, kRange, kCounted, kPerTile };

}  // namespace

// Works in three steps: the leading bits choose a form, the form marks and counts the waiting
// tiles, and version 3 then reads a second set of marks for carried parameters. Marks are set
// while bits are still being read, so a failure part way leaves some tiles already marked and the
// caller has to give up the frame's step.
int32_t wma_read_fex_tile_flags(WmaDecoderContext& context, WmaExtTileRing& ring,
                                WmaFexTileFlagState& state) {
    const int32_t n = ring.fexAssignedPending;
    if (n < 0 || n > ring.capacity || ring.tiles == nullptr) return kWmaBadData;
    const bool v3 = state.version >= 3;
    state.flagsRead = 0;
    state.allSkipped = 0;
    state.noParams = 0;
    // These defaults are the case without coded flags: the range form with a = n skips all waiting
    // tiles and counts none as coded.
    Form form = Form::kRange;
    int32_t a = n;  // tiles [0, a) are skipped in the range form
    int32_t b = 0;
    int32_t tileBits = -1;  // a per-tile count read (version 3)
    // With the longer flag code, version 3 spends one bit on whether flags follow. A 0 turns
    // flagsCoded off, which leads to the all-skipped default and also leaves out the carry bits at
    // the end; the caller copies the changed switch back.
    if (state.flagsCoded != 0 && v3 && state.stepTiledFex == 0) {
        int32_t follow = 0;
        if (const int32_t rc = wma_fex_read_field(context, 1, follow); rc != kWmaOk) return rc;
        if (follow == 0) state.flagsCoded = 0;
    }
    if (state.flagsCoded != 0) {
        int32_t bit = 0;
        if (const int32_t rc = wma_fex_read_field(context, 1, bit); rc != kWmaOk) return rc;
        if (bit == 0) {
            state.allSkipped = 1;
            form = Form::kNone;
        } else if (state.stepTiledFex == 0) {
            // The 2-bit code: 0 skips all tiles because a stays n, 1 skips none because a becomes
            // 0, 2 is a counted split and 3 is one bit per tile.
            if (const int32_t rc = wma_fex_read_field(context, 2, b); rc != kWmaOk) return rc;
            if (b == 1) a = 0;
            form = b <= 1 ? Form::kRange : b == 2 ? Form::kCounted : Form::kPerTile;
        } else {
            // The shorter code is a prefix code after the leading 1: 0 skips no tile, 10 is the
            // counted split and 11 is one bit per tile.
            if (const int32_t rc = wma_fex_read_field(context, 1, bit); rc != kWmaOk) return rc;
            if (bit == 0) {
                a = 0;
                b = 1;
                form = Form::kRange;
            } else {
                if (const int32_t rc = wma_fex_read_field(context, 1, bit); rc != kWmaOk) return rc;
                form = bit == 0 ? Form::kCounted : Form::kPerTile;
            }
        }
    }
    // Code 0 of the range form does not count as flags read, and the per-tile form sets the mark
    // itself once its bits are in. For bypassed tiles of version 2 this result decides whether
    // parameters follow.
    if (state.allSkipped != 0 || form == Form::kCounted || (form == Form::kRange && b != 0))
        state.flagsRead = 1;

    int32_t coded = 0;
    switch (form) {
        case Form::kNone:
            // Here the tile's own frameFlag decides: a tile without it still counts as coded
            // although allSkipped is set. The mark is set directly, so a bypass does not hold it
            // back.
            for (int32_t i = 0; i < n; ++i) {
                WmaExtTile& t = fexTileFlagsWaiting(ring, i);
                if (t.frameFlag != 0)
                    t.flags |= kWmaTileFexSkipped;
                else
                    ++coded;
            }
            break;
        case Form::kRange:
            for (int32_t i = 0; i < a; ++i) skip(fexTileFlagsWaiting(ring, i), state);
            coded = n - a;
            break;
        case Form::kCounted: {
            int32_t e = 0;
            int32_t d = 0;
            if (const int32_t rc = wma_fex_read_field(context, 1, e); rc != kWmaOk) return rc;
            if (const int32_t rc = fexTileFlagsReadCount(context, ring.unitCount, d); rc != kWmaOk) return rc;
            // The count names tiles of this frame: more than are waiting is damaged data.
            if (d > n) return kWmaBadData;
            for (int32_t i = 0; i < n; ++i) {
                const bool first = i < d;
                // The bit e says which side of the split is coded. With n = 5 and d = 2, e = 1
                // codes tiles 0 and 1 and skips 2 to 4, while e = 0 skips 0 and 1 and codes the
                // other three.
                if (first == (e != 0))
                    ++coded;
                else
                    skip(fexTileFlagsWaiting(ring, i), state);
            }
            break;
        }
        case Form::kPerTile: {
            // No bits are stored for this case, so none may be read; noParams makes the caller
            // leave the parameters out and clear the tiles.
            if (state.tilesBypassed != 0 && state.bypassAllowed != 0 && !v3) {
                state.noParams = 1;
                break;
            }
            int32_t k = n;
            if (v3 && state.countCoded != 0) {
                if (const int32_t rc = fexTileFlagsReadCount(context, ring.maxTiles, k); rc != kWmaOk)
                    return rc;
                // Remembered so that the per-tile form of the carry marks below does not read the
                // count a second time.
                tileBits = k;
                if (k != n && !(state.tilesBypassed != 0 && state.bypassAllowed != 0)) return kWmaBadData;
                if (k > ring.capacity) return kWmaBadData;
            }
            for (int32_t i = 0; i < k; ++i) {
                int32_t bit = 0;
                if (const int32_t rc = wma_fex_read_field(context, 1, bit); rc != kWmaOk) return rc;
                // Flags past the waiting tiles are read and dropped to keep the bit reader in
                // place: with k = 6 and n = 4, six bits are consumed and the last two mark
                // nothing.
                if (i >= n) continue;
                if (bit != 0)
                    ++coded;
                else
                    skip(fexTileFlagsWaiting(ring, i), state);
            }
            state.flagsRead = 1;
            break;
        }
    }
    ring.fexChannelsCoded = coded;
    ring.fexChannelsCarried = 0;
    state.carryCoded = 0;
    if (!v3) return kWmaOk;

    // A carry mark may be left from earlier use of the ring's entry, so all are cleared before the
    // new ones are read, also when no carry bits follow.
    for (int32_t i = 0; i < n; ++i) fexTileFlagsWaiting(ring, i).flags &= ~kWmaTileFexCarried;
    if (state.version <= 2 || state.flagsCoded == 0) return kWmaOk;
    if (const int32_t rc = wma_fex_read_field(context, 1, state.carryCoded); rc != kWmaOk) return rc;
    if (state.carryCoded == 0) return kWmaOk;
    int32_t mode = 0;
    if (const int32_t rc = wma_fex_read_field(context, 2, mode); rc != kWmaOk) return rc;
    auto carry = [&](int32_t i) {
        fexTileFlagsWaiting(ring, i).flags |= kWmaTileFexCarried;
        ++ring.fexChannelsCarried;
    };
    switch (mode) {
        case 0:
            for (int32_t i = 0; i < n; ++i) carry(i);
            break;
        case 1:
            // Relies on the skip marks set above, so the carry marks have to be read after them.
            for (int32_t i = 0; i < n; ++i)
                if ((fexTileFlagsWaiting(ring, i).flags & kWmaTileFexSkipped) == 0) carry(i);
            break;
        case 2: {
            int32_t h = 0;
            int32_t d = 0;
            if (const int32_t rc = wma_fex_read_field(context, 1, h); rc != kWmaOk) return rc;
            if (const int32_t rc = fexTileFlagsReadCount(context, ring.unitCount, d); rc != kWmaOk) return rc;
            if (d > n) return kWmaBadData;
            // The bit h picks the side of the split that is carried, in the same way as e does for
            // the coded tiles.
            for (int32_t i = 0; i < n; ++i)
                if ((i < d) == (h != 0)) carry(i);
            break;
        }
        default: {
            int32_t k = n;
            if (state.countCoded != 0 && tileBits < 0) {
                if (const int32_t rc = fexTileFlagsReadCount(context, ring.maxTiles, k); rc != kWmaOk)
                    return rc;
                if (k != n && !(state.tilesBypassed != 0 && state.bypassAllowed != 0)) return kWmaBadData;
                if (k > ring.capacity) return kWmaBadData;
            }
            for (int32_t i = 0; i < k; ++i) {
                int32_t bit = 0;
                if (const int32_t rc = wma_fex_read_field(context, 1, bit); rc != kWmaOk) return rc;
                if (bit != 0 && i < n) carry(i);
            }
            break;
        }
    }
    return kWmaOk;
}

int32_t wma_clear_fex_tile(WmaAudioObject& audio, WmaExtTile& tile) {
    WmaFexTileParams* p = tile.fexParams;
    if (p == nullptr) return kWmaOk;
    p->bandCount = p->subBandCount = p->thirdCount = p->rangeStart = 0;
    // The channel mask has 32 bits, so the shift below is defined for channels 0 to 31 at most.
    const int32_t channels = std::min<int32_t>(static_cast<int32_t>(audio.channels), 32);
    for (int32_t c = 0; c < channels; ++c) {
        if ((tile.channelMask & (1u << c)) == 0 || audio.channelStates == nullptr ||
            wma_ext_channel(audio, audio.channelStates[c]).fexCoded == 0)
            continue;
        if (audio.chexOn != 0 && c != 0) return kWmaBadData;
        if (c >= p->channelCount || p->channels == nullptr) return kWmaBadData;
        p->channels[c].fexGainMode = 6;
        // After this the record has no gain index array, so wma_fex_tile_gain_values refuses it
        // for a nonzero band count until the pointer is set again.
        p->channels[c].fexGainIndex = nullptr;
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
