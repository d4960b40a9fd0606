// Channel-extension parameter reading: per new tile of the frame a presence bit, a parameter set from
// the ring's pool, its configuration, prediction modes and the quantised values of every band of
// every group of two or more channels. The extension data of a frame is complete in its payload, so a
// missing bit is damaged data (0x80040002), never a wait.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>

#include "WmaChex.h"
#include "WmaChexMath.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// Reads the channel extension's parameters from the bit stream into pooled parameter sets, one set
// for each tile that codes its own. A frame walks its tiles; a coded tile takes a set, reads its
// configuration and prediction modes, then fills one row per channel group, band by band. The
// shared state carries the layout and the last indexes from band to band and from set to set, so
// everything has to be read in stream order. A read error ends the frame at once and is passed up.
int32_t readBit(WmaDecoderContext& context, int32_t* bit) {
    uint32_t v = 0;
    const int32_t rc = wma_ext_read_bits(context, 1, &v);
    *bit = static_cast<int32_t>(v);
    return rc;
}

// sign(i) (|i| step + offset), held to 32 bits.
int32_t signedLevel(int64_t index, const WmaChexQuantiser& q) {
    const int64_t magnitude = std::llabs(index) * q.step + q.offset;
    return static_cast<int32_t>(
        std::clamp<int64_t>(index < 0 ? -magnitude : magnitude, INT32_MIN, INT32_MAX));
}

}  // namespace

// Gives the two lowest channels of a group and returns its member count; mask 0b1101 gives 0, 2
// and 3 members. A channel that does not exist is -1, and a group out of range has 0 members.
int32_t wma_group_channels(const WmaExtTile& tile, int32_t group, int32_t* first, int32_t* second) {
    *first = *second = -1;
    if (tile.groupMasks == nullptr || group < 0 || group >= tile.groupCount) return 0;
    const uint32_t mask = tile.groupMasks[group];
    if (mask != 0) *first = std::countr_zero(mask);
    const uint32_t rest = mask & (mask - 1);
    if (rest != 0) *second = std::countr_zero(rest);
    return std::popcount(mask);
}

// Reads a value in [low, high] as a unary magnitude, with a sign bit only where both signs are
// possible. In [-2, 5], the bits 1 1 0 are magnitude 2 and need a sign, while 1 1 1 1 0 can only
// be +4. The range must not be empty.
int32_t wma_read_bounded_unary(WmaDecoderContext& context, int32_t* out, int32_t low, int32_t high) {
    *out = 0;
    const int64_t lo = low, hi = high;
    const int64_t most = std::max(std::llabs(lo), std::llabs(hi));
    // A range that excludes zero starts counting at its smallest magnitude: in [3, 7] the single
    // bit 0 already means 3.
    const int64_t c0 = (lo > 0 || hi < 0) ? std::min(std::llabs(lo), std::llabs(hi)) : 0;
    int64_t count = 0;
    // The largest magnitude needs no closing 0, since the count stops there by itself; five 1 bits
    // in [-2, 5] are complete.
    while (count < most - c0) {
        int32_t bit = 0;
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        if (bit == 0) break;
        ++count;
    }
    const int64_t c = c0 + count;
    if (c > hi || c < lo) {
        *out = static_cast<int32_t>(-c);
    } else if (c != 0 && -c >= lo && -c <= hi) {
        int32_t sign = 0;
        if (const int32_t rc = readBit(context, &sign); rc != kWmaOk) return rc;
        *out = static_cast<int32_t>(sign != 0 ? c : -c);
    } else {
        *out = static_cast<int32_t>(c);
    }
    return kWmaOk;
}

// Reads an index, absolute in mode 0 and otherwise as a difference to *prediction, and turns it
// into a value. *prediction receives the new index in every mode, so the caller's choice of
// pointer decides which memory moves on. A failed read leaves it untouched.
int32_t wma_read_quant_index(WmaDecoderContext& context, int32_t* value, int32_t mode, int32_t* prediction,
                             const WmaChexQuantiser& q) {
    *value = 0;
    if (mode < 0 || mode > 2) return kWmaFail;
    const WmaChexCodeDesc& code = q.codes[mode];
    if (code.table == nullptr) return kWmaBadData;
    // The magnitude's coarse part (one of ((count - 1) >> resolution) + 1 values) is coded with the
    // escape after its last direct symbol (11 for absolute indexes, 12 for differences); the
    // resolution's low bits follow it.
    const int32_t escapeAfter = mode == 0 ? code.args[2] : code.args[1];
    // With a count of 50 and resolution 1 there are (49 >> 1) + 1 = 25 coarse values, which with
    // one low bit cover 0 to 49. The escape symbol always has to stay inside the limit.
    const int32_t limit = std::max(((code.count - 1) >> code.resolution) + 1, escapeAfter + 1);
    int32_t magnitude = 0;
    if (const int32_t rc = wma_read_windowed_value(context, code.table, code.args[0], escapeAfter, limit,
                                                   code.resolution, &magnitude);
        rc != kWmaOk)
        return rc;
    int64_t index = magnitude;
    // Zero carries no sign bit; for other magnitudes 1 means positive and 0 negative.
    if (magnitude != 0) {
        int32_t sign = 0;
        if (const int32_t rc = readBit(context, &sign); rc != kWmaOk) return rc;
        if (sign == 0) index = -index;
    }
    if (mode != 0) index += *prediction;
    // A run of predictions cannot carry the index past what the value range can use.
    index = std::clamp<int64_t>(index, -0x100000, 0x100000);
    *prediction = static_cast<int32_t>(index);
    *value = signedLevel(index, q);
    return kWmaOk;
}

// Moves the allowed range by the prediction, so the sum cannot leave the quantiser's bounds and
// needs no clamp. With bounds -8 to 8 and a prediction of 5, the difference lies in [-13, 3]; a
// magnitude of 7 can then only be -7 and gives index -2.
int32_t wma_read_bounded_value(int32_t mode, int32_t* prediction, const WmaChexQuantiser& q,
                               int32_t symmetric, WmaDecoderContext& context, int32_t* out) {
    *out = 0;
    int64_t lo = symmetric != 0 ? -q.maxIndex : q.minIndex;
    int64_t hi = q.maxIndex;
    const int64_t d = mode != 0 ? *prediction : 0;
    lo -= d;
    hi -= d;
    int32_t index = 0;
    // A single possible value costs no bits.
    if (lo == hi) {
        index = static_cast<int32_t>(lo);
    } else {
        if (lo < INT32_MIN || hi > INT32_MAX) return kWmaBadData;
        if (const int32_t rc =
                wma_read_bounded_unary(context, &index, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
            rc != kWmaOk)
            return rc;
    }
    const int64_t full = index + d;
    *prediction = static_cast<int32_t>(full);
    *out = signedLevel(full, q);
    return kWmaOk;
}

// Reads a phase index that wraps round instead of stopping at its bounds. With wrapCount 9 the
// period is 16 and the range -7 to 8, so a prediction of 7 plus a step of 3 gives 10, which
// becomes -6.
int32_t wma_read_wrapped_value(WmaDecoderContext& context, int32_t* value, int32_t mode, int32_t* prediction,
                               const WmaChexQuantiser& q) {
    *value = 0;
    const int32_t c = q.wrapCount;
    int32_t bit = 0;
    if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
    int64_t step = 0;
    if (bit != 0) {
        int32_t t = 0;
        if (2 * c - 2 > 0) {
            if (const int32_t rc = wma_read_uniform(context, 2 * c - 1, &t); rc != kWmaOk) return rc;
        }
        // Steps alternate in sign as they grow: t = 0, 1, 2, 3 stand for 1, -1, 2, -2. Zero is
        // missing because the first bit has already coded it.
        step = (t % 2 == 0) ? t / 2 + 1 : -(t / 2) - 1;
    }
    int64_t index = step + (mode != 0 ? *prediction : 0);
    const int64_t period = 2 * static_cast<int64_t>(c) - 2;
    if (period <= 0) {
        index = 0;
    } else {
        // Into (1 - C, C): the phase wraps round by one period.
        index = ((index - (2 - c)) % period + period) % period + (2 - c);
    }
    *prediction = static_cast<int32_t>(index);
    *value = static_cast<int32_t>(std::clamp<int64_t>(index * q.step + q.offset, INT32_MIN, INT32_MAX));
    return kWmaOk;
}

// Reads only what the stream codes per set; any other field keeps what the set held on entry. The
// state is updated from the set, so later tiles start from the newest values.
int32_t wma_read_chex_config(WmaDecoderContext& context, WmaChexParams& set) {
    WmaChexState& s = *wma_ext(*context.audio).chexState;
    bool newConfig = false;
    bool newSecond = false;
    int32_t bit = 0;
    if (s.configCoded != 0 && s.secondCoded != 0) {
        // With both parts coded, 0 changes nothing, 10 brings a new second value, 110 a new
        // configuration and 111 both.
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        if (bit != 0) {
            if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
            if (bit == 0) {
                newSecond = true;
            } else {
                if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
                newConfig = true;
                newSecond = bit != 0;
            }
        }
    } else if (s.configCoded != 0 || s.secondCoded != 0) {
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        newConfig = s.configCoded != 0 && bit != 0;
        newSecond = s.secondCoded != 0 && bit != 0;
    }
    if (newConfig) {
        uint32_t index = 0;
        if (const int32_t rc = wma_ext_read_bits(context, s.configIndexBits, &index); rc != kWmaOk) return rc;
        if (index > 7) return kWmaBadData;
        set.configIndex = static_cast<int32_t>(index);
        set.bandCount = s.bandCountTable[index];
        set.configFlag = 0;
        if (set.bandCount >= 16) {
            if (const int32_t rc = readBit(context, &set.configFlag); rc != kWmaOk) return rc;
        }
        if (set.bandCount > s.maxBands) return kWmaBadData;
    }
    if (newSecond) {
        set.secondValue = 0;
        if (set.bandCount > 1) {
            if (const int32_t rc = wma_read_uniform(context, set.bandCount, &set.secondValue); rc != kWmaOk)
                return rc;
        }
    }
    // A new configuration can have fewer bands than the one the second value was read for: 15 kept
    // from 20 bands becomes 7 with 8 bands.
    set.secondValue = std::clamp(set.secondValue, 0, std::max(set.bandCount - 1, 0));
    if (s.configCoded != 0) {
        s.configIndex = set.configIndex;
        s.bandCount = set.bandCount;
        s.configFlag = set.configFlag;
    }
    if (s.secondCoded != 0) s.secondValue = set.secondValue;
    if (s.phaseBitMode == 2) {
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        set.phaseFlagNot = bit != 1 ? 1u : 0u;
    }
    if (s.extraBits2Mode == 4) {
        uint32_t v = 0;
        if (const int32_t rc = wma_ext_read_bits(context, 2, &v); rc != kWmaOk) return rc;
        set.extraBits2 = v;
    }
    if (s.extraIndexMode == 3) {
        // Of extraIndexCount - 1 choices, one or none costs no bits and gives 0.
        const int32_t c = s.extraIndexCount - 1;
        int32_t v = 0;
        if (c > 1) {
            if (const int32_t rc = wma_read_uniform(context, c, &v); rc != kWmaOk) return rc;
        }
        set.extraIndex = static_cast<uint32_t>(v);
    }
    s.phaseFlagNot = set.phaseFlagNot;
    s.extraBits2 = set.extraBits2;
    s.extraIndex = set.extraIndex;
    return kWmaOk;
}

// Reads one band of one row, in the gain form for mode 0x40 and otherwise as level, ratio and
// phase. Each value has two memories, the previous band and the same band as last read; both are
// updated whichever one predicted, so the next band or set may use either.
int32_t wma_read_chex_band(WmaDecoderContext& context, WmaChexParams& set, int32_t row) {
    WmaChexState& s = *wma_ext(*context.audio).chexState;
    const int32_t b = s.band;
    const int32_t at = row * set.columns + b;
    if (set.extraIndex == 2) {
        if (const int32_t rc = readBit(context, &set.bandCodedFlags[b]); rc != kWmaOk) return rc;
    } else {
        set.bandCodedFlags[b] = set.extraIndex == 0 ? 1 : 0;
    }
    int32_t value = 0;
    if (s.chexMode == 0x40) {
        int32_t* pred1 = set.modeGainA1 == 2 ? &s.bandGainA1[b] : &s.prevGainA1;
        if (const int32_t rc = wma_read_quant_index(context, &value, set.modeGainA1, pred1, s.quantA);
            rc != kWmaOk)
            return rc;
        s.prevGainA1 = s.bandGainA1[b] = *pred1;
        set.gainA1[at] = wma_chex_level_gain(value);
        int32_t* pred2 = set.modeGainA2 == 2 ? &s.bandGainA2[b] : &s.prevGainA2;
        if (const int32_t rc = wma_read_quant_index(context, &value, set.modeGainA2, pred2, s.quantA);
            rc != kWmaOk)
            return rc;
        s.prevGainA2 = s.bandGainA2[b] = *pred2;
        set.gainA2[at] = wma_chex_level_gain(value);
        set.phase[at] = 0;
        if (s.noPhase == 0) {
            int32_t* pred = set.modePhase == 2 ? &s.bandPhase[b] : &s.prevPhase;
            if (const int32_t rc =
                    wma_read_bounded_value(set.modePhase, pred, s.quantPhase, 1, context, &value);
                rc != kWmaOk)
                return rc;
            s.prevPhase = s.bandPhase[b] = *pred;
            set.phase[at] = value;
        }
        return kWmaOk;
    }
    int32_t* predLevel = set.modeLevelB == 2 ? &s.bandLevelB[b] : &s.prevLevelB;
    if (const int32_t rc = wma_read_quant_index(context, &value, set.modeLevelB, predLevel, s.quantA);
        rc != kWmaOk)
        return rc;
    const int32_t level = *predLevel;
    s.prevLevelB = s.bandLevelB[b] = level;
    set.levelB[at] = wma_db_index_gain(s.levelResolution, level);
    const bool extreme = level == s.quantA.maxIndex || level == -s.quantA.maxIndex;
    int32_t ratioIndex = s.quantB.maxIndex;
    if (!extreme) {
        int32_t* pred = set.modeRatioB == 2 ? &s.bandRatioB[b] : &s.prevRatioB;
        if (const int32_t rc = wma_read_bounded_value(set.modeRatioB, pred, s.quantB, 0, context, &value);
            rc != kWmaOk)
            return rc;
        ratioIndex = *pred;
        set.ratioB[at] = value;
    } else {
        set.ratioB[at] = kChexOne;
    }
    s.prevRatioB = s.bandRatioB[b] = ratioIndex;
    set.phase[at] = 0;
    int32_t phaseIndex = 0;
    // A ratio index of 0 also leaves the phase uncoded, and the phase memory then falls back to 0.
    if (ratioIndex != 0 && !extreme && s.noPhase == 0) {
        int32_t* pred = set.modePhase == 2 ? &s.bandPhase[b] : &s.prevPhase;
        if (const int32_t rc = wma_read_wrapped_value(context, &value, set.modePhase, pred, s.quantPhase);
            rc != kWmaOk)
            return rc;
        phaseIndex = *pred;
        set.phase[at] = value;
    }
    s.prevPhase = s.bandPhase[b] = phaseIndex;
    return kWmaOk;
}

// Handles one tile: without the presence bit it inherits from the previous tile, otherwise it
// takes the pool's next set and fills it. The layout is copied before the configuration is read,
// since the configuration may change only part of it, and the band layout comes after, when the
// band count is known.
int32_t wma_read_chex_tile(WmaDecoderContext& context, WmaExtTile& tile, WmaExtTile& previous) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    WmaChexState& s = *ext.chexState;
    WmaExtTileRing& ring = *ext.extTileRing;
    if (const int32_t rc = readBit(context, &tile.chexCoded); rc != kWmaOk) return rc;
    if (tile.chexCoded == 0) {
        wma_chex_inherit_params(s, tile, previous);
        return kWmaOk;
    }
    if (ring.chexPool == nullptr || ring.chexPoolSize <= 0) return kWmaBadData;
    WmaChexParams& set = ring.chexPool[ring.chexPoolCursor];
    // A set with references is still in use by some tile and must not be overwritten.
    if (set.refCount != 0) return kWmaBadData;
    if (tile.chexParamsNext != nullptr && tile.chexParamsNext != &set) return kWmaBadData;
    // Checked before the tile takes the set, because afterwards both pointers match and the cursor
    // would not move on.
    const bool fresh = tile.chexParams != &set || tile.chexParamsNext != &set;
    wma_chex_params_take(tile.chexParams, &set);
    wma_chex_params_take(tile.chexParamsNext, &set);
    if (fresh) ring.chexPoolCursor = (ring.chexPoolCursor + 1) % ring.chexPoolSize;
    tile.paramAge = 1;
    set.taken = 1;
    if (const int32_t rc = readBit(context, &set.headerBit); rc != kWmaOk) return rc;
    wma_chex_copy_layout(s, set);
    if (const int32_t rc = wma_read_chex_config(context, set); rc != kWmaOk) return rc;
    set.configSnapshot = s.configWord;
    if (const int32_t rc = wma_chex_band_layout(s, &tile, 1, 0); rc != kWmaOk) return rc;
    s.maxSecond[s.maxSecondSlot] = std::max(s.maxSecond[s.maxSecondSlot], set.secondValue);
    // A truncated-binary choice below 3 (0, 10, 11): time, frequency or no prediction.
    const auto readMode = [&](int32_t* mode) {
        int32_t b = 0;
        const int32_t rc = wma_read_uniform(context, 3, &b);
        *mode = 2 - b;
        return rc;
    };
    set.modePhase = 0;
    if (s.chexMode == 0x40) {
        if (const int32_t rc = readMode(&set.modeGainA1); rc != kWmaOk) return rc;
        if (const int32_t rc = readMode(&set.modeGainA2); rc != kWmaOk) return rc;
        if (s.noPhase == 0)
            if (const int32_t rc = readMode(&set.modePhase); rc != kWmaOk) return rc;
        // Mode 2 predicts from the band memories of an earlier set, which an intra tile may not
        // rely on. modePhase was cleared above, so an uncoded phase passes this check.
        if (s.intraTile != 0 && (set.modeGainA1 == 2 || set.modeGainA2 == 2 || set.modePhase == 2))
            return kWmaBadData;
    } else {
        if (const int32_t rc = readMode(&set.modeLevelB); rc != kWmaOk) return rc;
        int32_t bit = 0;
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        // The ratio has no absolute mode, so one bit chooses between the previous band and the
        // same band in time.
        set.modeRatioB = bit != 0 ? 1 : 2;
        if (s.noPhase == 0)
            if (const int32_t rc = readMode(&set.modePhase); rc != kWmaOk) return rc;
        if (s.intraTile != 0 && (set.modeLevelB == 2 || set.modeRatioB == 2 || set.modePhase == 2))
            return kWmaBadData;
    }
    // Each group of two or more channels fills its own row of the set.
    int32_t row = 0;
    for (int32_t g = 0; g < tile.groupCount; ++g) {
        int32_t first = 0, second = 0;
        if (wma_group_channels(tile, g, &first, &second) == 1) continue;
        if (row >= set.rows) return kWmaBadData;
        // Each row starts its prediction across bands afresh, with the ratio at its highest index
        // and the rest at 0; the band memories for mode 2 are kept.
        s.prevRatioB = s.quantB.maxIndex;
        s.prevLevelB = s.prevPhase = s.prevGainA1 = s.prevGainA2 = 0;
        s.bandTotal = 0;
        for (int32_t b = 0; b < set.bandCount; ++b) {
            s.band = b;
            if (const int32_t rc = wma_read_chex_band(context, set, row); rc != kWmaOk) return rc;
            s.bandTotal += s.bandWidths[b];
        }
        ++row;
    }
    if (const int32_t rc = wma_chex_propagate_params(audio, tile); rc != kWmaOk) return rc;
    s.intraTile = 0;
    return kWmaOk;
}

// Streams of one channel carry no such data and return before a bit is read. The tile before the
// frame's first one is the last of the frame before, so inheritance carries on across frames.
int32_t wma_read_chex_frame(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (audio.channels <= 1) return kWmaOk;
    if (!ext.chexState || !ext.extTileRing) return kWmaBadData;
    WmaChexState& s = *ext.chexState;
    WmaExtTileRing& ring = *ext.extTileRing;
    s.maxSecond[s.maxSecondSlot] = 0;
    for (int32_t i = 0; i < ring.frameTileCount; ++i) {
        const int32_t slot = wma_ext_wrap(ring, ring.frameIndex + i);
        WmaExtTile& tile = ring.tiles[slot];
        WmaExtTile& previous = ring.tiles[wma_ext_wrap(ring, slot - 1)];
        if (const int32_t rc = wma_read_chex_tile(context, tile, previous); rc != kWmaOk) return rc;
        tile.flags |= kExtTileChexParams;
    }
    // The slot moves on only after a complete frame; a frame that failed has its maximum cleared
    // and collected again in the same one of the four slots.
    s.maxSecondSlot = (s.maxSecondSlot + 1) & 3;
    return kWmaOk;
}

}  // namespace codecpack::wma
