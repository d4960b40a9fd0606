// Frequency-extension tile gains and third-list gains.
#include "WmaFexGains.h"

#include <algorithm>

#include "WmaExt.h"
#include "WmaFexValues.h"

namespace codecpack::wma {
namespace {

// Rebuilds the absolute gain indexes of one group in one tile and turns them into gain fractions.
// The gain mode picks the reference: a running sum over the bands, an earlier tile, an
// interpolation between an earlier and a later tile, or the gains of group 0. Modes 0 to 3 first
// leave index values in the gain array and share one closing conversion, while mode 4 builds its
// gains directly. Indexes are rewritten in place, so a second call on the same data would add the
// reference twice. The third-list gains share no state with the tile path and depend on the
// coefficients instead.
constexpr int32_t kFexGainsBadStream = static_cast<int32_t>(0x80040002u);
constexpr int32_t kFexGainsFail = static_cast<int32_t>(0x80004005u);

// Gives null for a missing tile, parameter set or channel array as well as for a group outside the
// tile's channel count. Tiles in the ring can differ in channel count, so a walk has to expect
// null for some of them.
WmaFexTileChannel* fexGainsRecordOf(const WmaExtTile* t, int32_t group) {
    if (t == nullptr || t->fexParams == nullptr || t->fexParams->channels == nullptr) return nullptr;
    if (group < 0 || group >= t->fexParams->channelCount) return nullptr;
    return &t->fexParams->channels[group];
}

bool filled(const WmaExtTile* t) { return t != nullptr && (t->flags & kExtTileFilled) != 0; }
bool carried(const WmaFexTileChannel* r) { return r != nullptr && r->fexGainMode == kWmaFexGainCarried; }
// A missing record or index array reads as not coded, which lets the walks step over it without a
// test of their own. The band is not range-checked here.
int32_t valueOf(const WmaFexTileChannel* r, int32_t band) {
    return r == nullptr || r->fexGainIndex == nullptr ? kWmaFexNotCoded : r->fexGainIndex[band];
}
bool finalOf(const WmaExtTile* t) {
    return t != nullptr && t->fexParams != nullptr && t->fexParams->final != 0;
}

// A walk back from `from` (exclusive) for band `band`: the first filled record that is neither carried
// nor uncoded. `steps` counts the tiles stepped over; the last value seen on a carried record is kept
// for the caller that accepts it.
struct BackWalk {
    bool found = false;
    int32_t value = 0;
    // Includes the tile that gave the hit, so a hit on the tile right before the start gives 1.
    // Mode 3 uses it as the distance to the earlier value.
    int32_t steps = 0;
    bool sawValue = false;
    int32_t lastValue = 0;
};
// The walk ends at the first tile that is null or not filled, and the capacity bound ends it when
// the ring is full and would lead round again. `lastValue` is overwritten on the way back, so
// without a hit it holds the oldest value that was reached.
BackWalk walkBack(const WmaExtTileRing& ring, const WmaExtTile* from, int32_t group, int32_t band) {
    BackWalk w;
    const WmaExtTile* t = from;
    for (int32_t n = 0; n < ring.capacity; ++n) {
        t = wma_ext_tile_prev(ring, t);
        if (!filled(t)) return w;
        ++w.steps;
        const WmaFexTileChannel* r = fexGainsRecordOf(t, group);
        const int32_t v = valueOf(r, band);
        if (v != kWmaFexNotCoded) {
            w.sawValue = true;
            w.lastValue = v;
        }
        if (r != nullptr && !carried(r) && v != kWmaFexNotCoded) {
            w.found = true;
            w.value = v;
            return w;
        }
    }
    return w;
}

// The base index an interpolation or differential record inherits: back from `start` past records
// without a value for any band, then forward over carried records to the first that is not.
bool inheritedBase(const WmaExtTileRing& ring, WmaExtTile* start, int32_t group, int32_t bandCount,
                   int32_t& base) {
    WmaExtTile* s = start;
    for (int32_t m = 0; m < bandCount; ++m) {
        // `s` is not reset between bands: a later band continues from where the earlier one
        // stopped, so the walk only moves further back. It also stops on a tile that is not
        // filled, and the forward walk then starts just after that tile.
        for (int32_t n = 0; n < ring.capacity && filled(s); ++n) {
            const WmaFexTileChannel* r = fexGainsRecordOf(s, group);
            if (!(carried(r) || valueOf(r, m) == kWmaFexNotCoded)) break;
            WmaExtTile* p = wma_ext_tile_prev(ring, s);
            if (p == nullptr) break;
            s = p;
        }
    }
    WmaExtTile* f = s != nullptr ? wma_ext_tile_next(ring, s) : nullptr;
    for (int32_t n = 0; f != nullptr && n < ring.capacity; ++n) {
        const WmaFexTileChannel* r = fexGainsRecordOf(f, group);
        if (r != nullptr && !carried(r)) {
            base = r->fexBaseIndex;
            return true;
        }
        f = wma_ext_tile_next(ring, f);
    }
    return false;
}

WmaFraction interpolated(int32_t I, int32_t a, int32_t O, int32_t G) {
    const int64_t num = (static_cast<int64_t>(I) * a + static_cast<int64_t>(O) * G) * 65536;
    const int64_t v = num / std::max(I + O, 1);
    WmaFraction f{16, static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))};
    wma_frac_normalize(f);
    return f;
}

}  // namespace

int32_t wma_fex_tile_gains(const WmaExtTileRing& ring, WmaExtTile& tile, int32_t group,
                           WmaFexTileGainChannel& channel, int32_t bandCount, int32_t step,
                           int32_t gainFracAdjust) {
    if (bandCount <= 0) return 0;
    WmaFexTileChannel* own = fexGainsRecordOf(&tile, group);
    if (own == nullptr || channel.gainIndex == nullptr || channel.gain == nullptr ||
        channel.gainMode == nullptr)
        return kFexGainsBadStream;
    // Stored before the switch because inheritedBase reads this field from records, and its
    // forward walk from the previous tile can arrive at this one.
    own->fexBaseIndex = channel.baseIndex;
    int32_t* idx = channel.gainIndex;
    WmaFraction* gain = channel.gain;
    const int32_t mode = *channel.gainMode;
    auto integerGains = [&] {
        for (int32_t m = 0; m < bandCount; ++m) gain[m] = wma_frac_from_int(idx[m]);
    };
    switch (mode) {
        case 0:
        case 1: {
            // Mode 0 starts the running sum at the base index, mode 1 at zero. Base 10 with coded
            // values 0, 2, -1 gives 10, 12, 11.
            int32_t w = mode == 0 ? channel.baseIndex : 0;
            WmaExtTile* s = wma_ext_tile_prev(ring, &tile);
            if (mode == 0 && s != nullptr && s->fexParams != nullptr && filled(s)) {
                const WmaFexTileChannel* r = fexGainsRecordOf(s, group);
                // After an interpolated tile the base comes from the record that inheritedBase
                // finds, and it is stored back so that later walks read the value really used.
                if (r != nullptr && r->fexGainMode == 3 && inheritedBase(ring, s, group, bandCount, w))
                    own->fexBaseIndex = w;
            }
            for (int32_t m = 0; m < bandCount; ++m) {
                idx[m] += w;
                w = idx[m];
            }
            integerGains();
            break;
        }
        case 2:
            for (int32_t k = 0; k < bandCount; ++k) {
                const BackWalk w = walkBack(ring, &tile, group, k);
                // Unlike mode 3, this mode also accepts a value seen only on carried records. A
                // failure here leaves the bands before k already rewritten.
                if (!w.found && !w.sawValue) return kFexGainsBadStream;
                idx[k] += w.found ? w.value : w.lastValue;
            }
            integerGains();
            break;
        case 3: {
            // The later anchor: the first record ahead (T's own included) with a value for every band.
            const WmaFexTileChannel* o = own;
            const WmaExtTile* anchorTile = &tile;
            bool fin = finalOf(&tile);
            bool missing = false;
            const WmaExtTile* last = &tile;
            // The cursor `last` and the record `o` carry over from band to band, so the search
            // only moves forward. A final tile stops it for all remaining bands, and a missing
            // next tile means that no anchor is used.
            for (int32_t m = 0; m < bandCount; ++m) {
                for (int32_t n = 0;
                     n < ring.capacity && (carried(o) || valueOf(o, m) == kWmaFexNotCoded) && !fin; ++n) {
                    const WmaExtTile* next = wma_ext_tile_next(ring, last);
                    if (next == nullptr) {
                        missing = true;
                        break;
                    }
                    last = next;
                    o = fexGainsRecordOf(next, group);
                    fin = finalOf(next);
                    anchorTile = next;
                }
            }
            bool anchor = false;
            int64_t sum = 0;
            if (missing || o == nullptr) {
                anchor = false;
            } else if (o->fexGainMode == 0) {
                // The anchor lies ahead and its indexes are still read as differences from band to
                // band. Its starting value therefore has to be found here, from the tiles before
                // it, and is left at 0 when none is found.
                int32_t base = 0;
                WmaExtTile* from = wma_ext_tile_prev(ring, anchorTile);
                if (from != nullptr && inheritedBase(ring, from, group, bandCount, base))
                    const_cast<WmaFexTileChannel*>(o)->fexBaseIndex = base;
                sum = base;
                anchor = true;
            } else if (o->fexGainMode == 1) {
                anchor = true;
            }
            for (int32_t j = 0; j < bandCount; ++j) {
                const BackWalk back = walkBack(ring, &tile, group, j);
                if (!back.found) return kFexGainsBadStream;
                const int32_t G = back.value;
                // Added before the coded-band shortcut below, since the anchor's values are
                // differences and a skipped band would shift all following sums. Base 10 with
                // values 2, -1, 3 gives 12, 11, 14.
                if (anchor) sum += valueOf(o, j);
                // A coded band holds the difference to the earlier value G and needs no
                // interpolation. An uncoded band keeps kWmaFexNotCoded in `idx` and receives only
                // its fractional value in `gain`.
                if (idx[j] != kWmaFexNotCoded) {
                    idx[j] = G + idx[j];
                    gain[j] = wma_frac_from_int(idx[j]);
                    continue;
                }
                // Forward from T's own record to the first with a value, never past a final record.
                const WmaExtTile* f = &tile;
                const WmaFexTileChannel* r = own;
                int32_t O = 0;
                bool foundAhead = false;
                for (int32_t n = 0; n < ring.capacity; ++n) {
                    // The record may be null after a step ahead; valueOf then reports not coded,
                    // so a hit implies a record that can be dereferenced below.
                    if (!carried(r) && valueOf(r, j) != kWmaFexNotCoded) {
                        foundAhead = true;
                        break;
                    }
                    if (finalOf(f)) break;
                    const WmaExtTile* next = wma_ext_tile_next(ring, f);
                    if (next == nullptr) break;
                    f = next;
                    r = fexGainsRecordOf(f, group);
                    ++O;
                }
                if (!foundAhead) {
                    // With nothing ahead to interpolate towards, the earlier value is held.
                    gain[j] = wma_frac_from_int(G);
                    continue;
                }
                const int32_t b = r->fexGainMode;
                if (b > 3) return kFexGainsFail;
                // Records of mode 2 or 3 store a difference to the earlier value, so G = 10 and a
                // stored 6 give 16. For modes 0 and 1 the running sum of the anchor is already
                // absolute.
                const int64_t a = (b == 2 || b == 3) ? int64_t{valueOf(r, j)} + G : sum;
                gain[j] = interpolated(
                    back.steps, static_cast<int32_t>(std::clamp<int64_t>(a, INT32_MIN / 2, INT32_MAX / 2)), O,
                    G);
            }
            // Both copies of the mode change to 0 once the tile is done. A following mode-0 tile
            // then no longer sees mode 3 here and starts from its own base index.
            if (wma_ext_tile_next(ring, &tile) != nullptr && finalOf(&tile)) {
                own->fexGainMode = 0;
                *channel.gainMode = 0;
            }
            break;
        }
        case 4: {
            // Group 0 of the same tile must already have its gains, because they are the factor
            // for this group. The products are finished gains, so this case returns before the
            // closing conversion.
            const WmaFexTileChannel* first = fexGainsRecordOf(&tile, 0);
            if (first == nullptr || first->fexGain == nullptr) return kFexGainsBadStream;
            for (int32_t i = 0; i < bandCount; ++i)
                gain[i] = wma_frac_mul(wma_fex_index_gain(step, idx[i], gainFracAdjust), first->fexGain[i]);
            return 0;
        }
        default:
            return kFexGainsFail;
    }
    // Up to here `gain` holds index values, possibly fractional; this step replaces them in place
    // with the gains they stand for.
    for (int32_t m = 0; m < bandCount; ++m)
        gain[m] = wma_fex_value_to_gain(step, gain[m].fracBits, gain[m].mantissa, gainFracAdjust);
    return 0;
}

int32_t wma_fex_norm_gains(int32_t mode, int32_t* normIndex, WmaFraction* normGain,
                           const int32_t* thirdWidths, int32_t thirdCount, const int32_t* coefficients,
                           int32_t coefficientCount, int32_t guardBits, int32_t step,
                           int32_t gainFracAdjust) {
    if (thirdCount <= 0) return 0;
    if (mode == 5) {
        for (int32_t i = 0; i < thirdCount; ++i)
            normGain[i] = wma_fex_index_gain(step, normIndex[i], gainFracAdjust);
        return 0;
    }
    if (mode != 1) return kFexGainsBadStream;
    int32_t pos = 0;
    for (int32_t i = 0; i < thirdCount; ++i) {
        // A negative width counts as zero, so `pos` cannot move backwards. The bound is tested
        // before the coefficients are read, and a failure leaves the earlier bands written.
        const int32_t width = std::max(thirdWidths[i], 0);
        if (pos + width > coefficientCount) return kFexGainsBadStream;
        if (i > 0) normIndex[i] += normIndex[i - 1];
        WmaFraction g = wma_fex_index_gain(step, normIndex[i], gainFracAdjust);
        // A sum at or below zero selects gain one but still feeds the next band. Indexes 3, -5, 4
        // become 3, -2, 2, so only the middle band gets gain one.
        if (normIndex[i] <= 0) {
            g = kWmaFracOne;
        } else {
            const WmaFraction r = wma_frac_rms(coefficients + pos, width, guardBits);
            // A silent band gets gain zero, which also keeps the zero level out of the division.
            if (r.mantissa == 0) {
                g = {0, 0};
            } else {
                WmaFraction inv = wma_frac_div(kWmaFracOne, r);
                wma_frac_normalize(inv);
                g = wma_frac_mul(g, inv);
            }
        }
        normGain[i] = g;
        pos += width;
    }
    return 0;
}

}  // namespace codecpack::wma
