// Writes the frequency extension's stream parts from what they should say, the inverse of the decoder's
// readers: whole parameter sets (the version-2 field groups and the version-3 field mask), band layout
// codes (pair code, band-list form with its explicit widths), the per-frame tile flags, the tile header
// of the first form (start band, power counts, channel groups) and the band scale values in the plain
// coder with stand-in code tables. Tests build extension data from these and check what the decoder
// reads back, then send it through the core.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "WmaBitWriter.h"
#include "WmaExtTestRig.h"
#include "WmaFexBandParams.h"
#include "WmaFexConfig.h"
#include "WmaFexConfigWriter.h"
#include "WmaFexHeaders.h"
#include "WmaFexScale.h"
#include "WmaPeaks.h"
#include "WmaTables.h"

namespace codecpack::wma::test {

// A value the reader could never give back: the writer's caller asked for something the syntax cannot
// say (a test error, not a stream error).
struct FexWriteError : std::logic_error {
    using std::logic_error::logic_error;
};

inline void putBits(WmaBitWriter& w, int64_t value, int32_t n) {
    if (n <= 0) return;
    if (value < 0 || (n < 32 && value >= (int64_t{1} << n)))
        throw FexWriteError("value " + std::to_string(value) + " does not fit " + std::to_string(n) +
                            " bits");
    w.put(static_cast<uint32_t>(value), n);
}

// The version-2 kilohertz code k of an end frequency (end = sampleRate/2 - 1000 k - 499).
inline int32_t endKhzOf(int32_t sampleRate, int32_t endHz) {
    const int32_t k = (sampleRate / 2 - 499 - endHz) / 1000;
    if (k < 0 || sampleRate / 2 - 1000 * k - 499 != endHz)
        throw FexWriteError("no kilohertz code gives " + std::to_string(endHz) + " Hz");
    return k;
}

// The preset code of a row for select 1 or 2.
inline int32_t presetCodeOf(int32_t select, int32_t row) {
    for (int32_t code = 0; code < 32; ++code)
        if (wma_fex_preset_row(select, code) == row) return code;
    throw FexWriteError("preset row " + std::to_string(row) + " has no code for select " +
                        std::to_string(select));
}

// A frequency code: any multiple of 125 Hz.
inline void putHz(WmaBitWriter& w, int32_t hz) {
    if (hz < 0 || hz % 125 != 0) throw FexWriteError("no frequency code for " + std::to_string(hz) + " Hz");
    putFrequency(w, hz);
}

// --- Band layout codes -------------------------------------------------------------------------------

struct PairTableShape {
    int32_t bits, threshold;
};
// The pair tables' code sizes for band capacities 16 and 32 (tables 0..3).
inline const PairTableShape* pairShapes(int32_t maxBands) {
    static const PairTableShape k16[4] = {{4, 13}, {3, 8}, {3, 8}, {3, 7}};
    static const PairTableShape k32[4] = {{5, 29}, {4, 16}, {5, 32}, {6, 59}};
    return maxBands == 16 ? k16 : maxBands == 32 ? k32 : nullptr;
}

// The pair code of (count, alt); for capacities without pair tables a plain count of countBits bits.
inline void putPairCode(WmaBitWriter& w, const WmaFexHeaderInputs& in, int32_t count, int32_t alt) {
    const PairTableShape* shapes = pairShapes(in.maxBands);
    if (shapes == nullptr) {
        if (alt != count) throw FexWriteError("two counts need the pair tables");
        putBits(w, count - 1, in.countBits);
        return;
    }
    for (int32_t table = 0; table < 4; ++table) {
        for (int32_t row = 0; row < shapes[table].threshold; ++row) {
            int32_t c = 0, a = 0;
            if (!wma_fex_pair_row(in.maxBands, table, row, c, a) || c != count || a != alt) continue;
            if (table == 0) {
                putBits(w, row, shapes[0].bits);
            } else {
                putBits(w, shapes[0].threshold + table - 1, shapes[0].bits);
                putBits(w, row, shapes[table].bits);
            }
            return;
        }
    }
    throw FexWriteError("no pair row " + std::to_string(count) + "/" + std::to_string(alt));
}

// The segment multipliers a band-table select chooses.
inline std::array<int32_t, 4> segmentMultipliersOf(int32_t select) {
    return select != 0 ? std::array<int32_t, 4>{2, 3, 4, 5} : std::array<int32_t, 4>{1, 2, 4, 8};
}

// The default widths an explicit list is coded against: per segment (edges 0, 2, 4, 8, B) the step, or
// the step times the segment's multiplier unless `plain`.
inline std::vector<int32_t> defaultWidths(int32_t maxBands, const std::array<int32_t, 4>& multipliers,
                                          int32_t step, int32_t plain) {
    const int32_t edges[5] = {0, 2, 4, 8, maxBands};
    std::vector<int32_t> out(static_cast<size_t>(maxBands), 0);
    for (int32_t k = 1; k <= 4; ++k)
        for (int32_t i = edges[k - 1]; i < edges[k] && i < maxBands; ++i)
            out[static_cast<size_t>(i)] = plain != 0 ? step : step * multipliers[static_cast<size_t>(k - 1)];
    return out;
}

// The band step: 1 -> 0, 2 -> 10, 3 -> 110, 4 -> 111.
inline void putBandStep(WmaBitWriter& w, int32_t step) {
    if (step < 1 || step > 4) throw FexWriteError("band step " + std::to_string(step));
    for (int32_t k = 1; k < step; ++k) w.putBit(1);
    if (step < 4) w.putBit(0);
}

// One width delta d against the running default (c = max(1 - remaining, -8)).
inline void putWidthDelta(WmaBitWriter& w, int64_t d, int32_t c) {
    if (d == 0) {
        w.putBit(0);
        return;
    }
    w.putBit(1);
    if (d < 0) {
        if (d < c) throw FexWriteError("width delta below its floor");
        putBits(w, d - c, 4);
        return;
    }
    if (d < c + 16) {
        putBits(w, d - c - 1, 4);
        return;
    }
    putBits(w, 15, 4);  // delta c + 16: extended
    const int64_t extra = d - (c + 16);
    if (extra < 2) {
        w.putBit(1);  // no zero bits: one more bit
        putBits(w, extra, 1);
        return;
    }
    int32_t n = 0;
    while ((int64_t{2} << n) <= extra) ++n;
    for (int32_t k = 0; k < n; ++k) w.putBit(0);
    w.putBit(1);
    putBits(w, extra - (int64_t{1} << n), n);
}

// Explicit widths coded against the defaults, walking them as the decoder does.
inline void putWidths(WmaBitWriter& w, const std::vector<int32_t>& widths,
                      const std::vector<int32_t>& defaults) {
    const int32_t capacity = static_cast<int32_t>(defaults.size());
    int32_t index = 0;
    int64_t remaining = defaults[0];
    for (int32_t width : widths) {
        const int32_t c = static_cast<int32_t>(std::max<int64_t>(1 - remaining, -8));
        putWidthDelta(w, width - remaining, c);
        remaining -= width;
        while (remaining <= 0 && index + 1 < capacity) remaining += defaults[static_cast<size_t>(++index)];
        if (remaining <= 0) {
            const int32_t last = defaults[static_cast<size_t>(capacity - 1)];
            remaining += ((-remaining) / last + 1) * last;
        }
    }
}

// The band-list form of a set's layout: the two flags, the count, and with an explicit list its band
// step and widths (the set's `bandList`, `bandCount` of them).
inline void putBandListForm(WmaBitWriter& w, const WmaFexHeaderInputs& in, const WmaFexParamSet& s) {
    w.putBit(s.bandListFlag != 0);
    w.putBit(s.explicitBandList != 0);
    putBits(w, s.bandCount - 1, in.countBits + ((s.bandListFlag | s.explicitBandList) != 0 ? 1 : 0));
    if (s.explicitBandList == 0) return;
    putBandStep(w, s.bandListParam);
    const std::vector<int32_t> widths(s.bandList, s.bandList + s.bandCount);
    putWidths(
        w, widths,
        defaultWidths(in.maxBands, segmentMultipliersOf(s.bandTableSelect), s.bandListParam, s.bandListFlag));
}

// The whole layout code: 1 + band-list form, or 0 + pair code.
inline void putLayoutCode(WmaBitWriter& w, const WmaFexHeaderInputs& in, const WmaFexParamSet& s) {
    const bool listForm = (s.bandListFlag | s.explicitBandList) != 0 || s.pairCodedBands == 0;
    w.putBit(listForm);
    if (listForm)
        putBandListForm(w, in, s);
    else
        putPairCode(w, in, s.bandCount, s.bandCountAlt);
}

// --- Parameter sets ----------------------------------------------------------------------------------

// Group A of version 2 with the set's end frequency.
inline void putGroupAOf(WmaBitWriter& w, const WmaFexHeaderInputs& in, const WmaFexParamSet& s) {
    putGroupA(w, s, endKhzOf(in.sampleRate, s.endHz));
}

inline void putValuesSetupOf(WmaBitWriter& w, const WmaFexParamSet& s) {
    putValuesSetup(w, s, s.presetTableSelect != 0 ? presetCodeOf(s.presetTableSelect, s.presetIndex) : 0);
}

// The version-2 full header of the base set.
inline void putBaseSetV2(WmaBitWriter& w, const WmaFexHeaderInputs& in, const WmaFexParamSet& s) {
    w.putBit(s.altGainScale != 0);
    putGroupAOf(w, in, s);
    w.putBit(s.bandTableSelect != 0);
    w.putBit(s.pairCodedBands == 0);
    w.putBit(s.startFromBase != 0);
    if (s.startFromBase != 0)
        w.putBit(s.startKeep != 0);
    else
        putHz(w, s.startHz);
    if (!(s.startFromBase == 1 && s.startKeep == 0)) putBits(w, s.stepCode, 2);
    if (s.altGainScale != 0) putBits(w, s.altGainScaleCode, 3);
    putValuesSetupOf(w, s);
}

// The version-2 second range and start of a tile set (the second start from the top from version 3).
inline void putSecondRange(WmaBitWriter& w, const WmaFexHeaderInputs& in, const WmaFexParamSet& s) {
    w.putBit(s.secondRangeBands != 0);
    if (s.secondRangeBands != 0) {
        w.putBit(s.bandTableSelect2 != 0);
        putBits(w, s.secondRangeBands - 1, in.countBits);
        putHz(w, in.version >= 3 ? in.sampleRate / 2 - s.secondStartHz : s.secondStartHz);
        w.putBit(s.secondRangeMode == 3);
    }
    putHz(w, s.startHz);
}

// The version-2 full header of the tile set.
inline void putTileSetV2(WmaBitWriter& w, const WmaFexHeaderInputs& in, const WmaFexParamSet& s) {
    putGroupAOf(w, in, s);
    w.putBit(s.bandTableSelect != 0);
    putLayoutCode(w, in, s);
    putSecondRange(w, in, s);
    putValuesSetupOf(w, s);
}

// One field of the version-3 mask, full (not update) syntax; `tile` selects the tile set's fields.
inline void putFieldV3(WmaBitWriter& w, const WmaFexHeaderInputs& in, bool tile, int32_t field,
                       const WmaFexParamSet& s) {
    switch (field) {
        case 0:
            putBits(w, s.scaleCode, 3);
            return;
        case 1:
            putPresetSelect(w, s);
            return;
        case 2:
            if (s.presetTableSelect != 0)
                putPresetCode(w, s.presetTableSelect, presetCodeOf(s.presetTableSelect, s.presetIndex));
            else
                putPresetFlags(w, s);
            return;
        case 3:
            w.putBit(s.channelOptionC != 0);
            return;
        case 4:
            putBits(w, s.channelOptionD, 2);
            return;
        case 5:
            putBits(w, s.channelOptionA, 2);
            return;
        case 6:
            putBits(w, s.channelOptionB, 2);
            return;
        case 7:
            putNoise(w, s);
            return;
        case 8:
            w.putBit(s.sharedChannelParams != 0);
            return;
        case 9:
            w.putBit(s.valueCodingMode == 3);
            return;
        case 10:
            w.putBit(s.bandTableSelect != 0);
            return;
        case 11:
            putLayoutCode(w, in, s);
            return;
        case 12:
            putHz(w, s.startHz);
            return;
        case 13:
            putHz(w, in.sampleRate / 2 - s.endHz);
            return;
        case 14:
            w.putBit(s.extraFlag != 0);
            return;
        case 15:
            w.putBit((tile ? s.bandTableSelect2 : s.startFromBase) != 0);
            return;
        case 16:
            if (!tile) {
                putBits(w, s.stepCode, 3);
                return;
            }
            w.putBit(s.secondRangeBands != 0);
            if (s.secondRangeBands != 0) putBits(w, s.secondRangeBands - 1, in.countBits);
            return;
        case 17:
            if (tile)
                putHz(w, in.sampleRate / 2 - s.secondStartHz);
            else
                putBits(w, s.secondStepCode, 3);
            return;
        case 18:
            w.putBit((tile ? s.secondRangeMode == 3 : s.startKeep != 0));
            return;
        case 19:
            w.putBit(s.stepMode != 0);
            if (s.stepMode != 0) w.putBit(s.stepMode == 2);
            return;
        case 20:
            w.putBit(s.altGainScale != 0);
            if (s.altGainScale != 0) putBits(w, s.altGainScaleCode, 3);
            return;
        case 21:
            for (int32_t k = 0; k < 21; ++k) w.putBit((s.updatableFields >> k) & 1u);
            return;
        case 22:
            for (int32_t k = 0; k < 21; ++k)
                if ((s.updatableFields >> k) & 1u) w.putBit((s.updatedFields >> k) & 1u);
            return;
        default:
            throw FexWriteError("no field " + std::to_string(field));
    }
}

// The version-3 full header (every field, the tile set without fields 19 and 20).
inline void putFullSetV3(WmaBitWriter& w, const WmaFexHeaderInputs& in, bool tile, const WmaFexParamSet& s) {
    for (int32_t field = 0; field < 23; ++field) {
        if (tile && (field == 19 || field == 20)) continue;
        putFieldV3(w, in, tile, field, s);
    }
}

// --- Per-frame tile flags ------------------------------------------------------------------------------

// What the frame's flags say, in the form they are written.
struct FexTileFlagsCode {
    enum class Form { kNotCoded, kAllSkipped, kSkipFirst, kEveryTile, kCounted, kPerTile };
    Form form = Form::kEveryTile;
    int32_t version = 2;
    int32_t stepTiledFex = 0;
    int32_t countCoded = 0;  // version 3: the per-tile count is coded (ceil(log2 maxTiles) bits)
    int32_t unitCount = 4;
    int32_t maxTiles = 8;
    // Counted range: the first d tiles carry parameters (e) or are skipped (!e).
    int32_t e = 1, d = 1;
    std::vector<int32_t> tileBits;  // per tile: 1 = parameters
    // Version 3 carrying: -1 none coded (bit 0), else mode 0..3.
    int32_t carryMode = -1;
    int32_t carryFirst = 1, carryCount = 1;  // mode 2
    std::vector<int32_t> carryBits;          // mode 3
};

inline int32_t ceilLog2(int64_t n) {
    int32_t k = 0;
    while ((int64_t{1} << k) < n) ++k;
    return k;
}

// The frame's tile flags (with a frame whose flags are coded; kNotCoded writes the version-3 bit that
// says none follow).
inline void putTileFlags(WmaBitWriter& w, const FexTileFlagsCode& f) {
    using Form = FexTileFlagsCode::Form;
    const bool v3 = f.version >= 3;
    if (v3 && f.stepTiledFex == 0) {
        w.putBit(f.form != Form::kNotCoded);
        if (f.form == Form::kNotCoded) return;
    }
    if (f.form == Form::kAllSkipped) {
        w.putBit(0);
    } else {
        w.putBit(1);
        if (f.stepTiledFex == 0) {
            switch (f.form) {
                case Form::kSkipFirst:
                    putBits(w, 0, 2);
                    break;
                case Form::kEveryTile:
                    putBits(w, 1, 2);
                    break;
                case Form::kCounted:
                    putBits(w, 2, 2);
                    break;
                default:
                    putBits(w, 3, 2);
                    break;
            }
        } else if (f.form == Form::kEveryTile) {
            w.putBit(0);
        } else {
            w.putBit(1);
            w.putBit(f.form == Form::kPerTile);
        }
        if (f.form == Form::kCounted) {
            w.putBit(f.e != 0);
            putBits(w, f.d - 1, ceilLog2(f.unitCount));
        } else if (f.form == Form::kPerTile) {
            if (v3 && f.countCoded != 0)
                putBits(w, static_cast<int64_t>(f.tileBits.size()) - 1, ceilLog2(f.maxTiles));
            for (int32_t b : f.tileBits) w.putBit(b != 0);
        }
    }
    if (!v3) return;
    w.putBit(f.carryMode >= 0);
    if (f.carryMode < 0) return;
    putBits(w, f.carryMode, 2);
    if (f.carryMode == 2) {
        w.putBit(f.carryFirst != 0);
        putBits(w, f.carryCount - 1, ceilLog2(f.unitCount));
    } else if (f.carryMode == 3) {
        if (f.countCoded != 0 && f.form != Form::kPerTile)
            putBits(w, static_cast<int64_t>(f.carryBits.size()) - 1, ceilLog2(f.maxTiles));
        for (int32_t b : f.carryBits) w.putBit(b != 0);
    }
}

// --- Tile header of the first form --------------------------------------------------------------------

// A power of two in unary: a 1 bit per doubling, then 0.
inline void putPower(WmaBitWriter& w, int64_t value) {
    int32_t k = 0;
    while ((int64_t{1} << k) < value) ++k;
    if ((int64_t{1} << k) != value) throw FexWriteError("not a power of two: " + std::to_string(value));
    for (int32_t i = 0; i < k; ++i) w.putBit(1);
    w.putBit(0);
}

// The start band among N by its 3-bit code (v < 7), as the plain form of the code says.
inline void putStartBandCode(WmaBitWriter& w, int32_t v) { putBits(w, v, 3); }

// One channel group of the tile header: layout flags, count - 1, an explicit list's step and widths
// (against the plain or multiplied defaults of B), then the membership bits the caller gives.
struct FexGroupCode {
    int32_t bandListFlag = 0;
    int32_t explicitBandList = 0;
    int32_t count = 1;
    int32_t step = 1;
    std::vector<int32_t> widths;
    std::vector<int32_t> membership;  // bits as written: "all join", or one per remaining channel
};

inline void putGroup(WmaBitWriter& w, const WmaFexHeaderInputs& in, const FexGroupCode& g) {
    w.putBit(g.bandListFlag != 0);
    w.putBit(g.explicitBandList != 0);
    putBits(w, g.count - 1, in.countBits + ((g.bandListFlag | g.explicitBandList) != 0 ? 1 : 0));
    if (g.explicitBandList != 0) {
        putBandStep(w, g.step);
        putWidths(w, g.widths, defaultWidths(in.maxBands, {1, 2, 4, 8}, g.step, g.bandListFlag));
    }
    for (int32_t b : g.membership) w.putBit(b != 0);
}

// --- Scale values, plain coder --------------------------------------------------------------------------

// Stand-in code tables for every frequency-extension reader, built from code lengths: flat codes of
// the sizes each coder needs; run-length class k gives symbol s the value s % 8 and the run s / 8.
struct StandInFexTables {
    StandInCode gainAbsolute{flatLengths(160)};
    StandInCode gainDifferential{flatLengths(112)};
    StandInCode first{flatLengths(128)};
    StandInCode second{flatLengths(32)};
    StandInCode offset{flatLengths(32)};
    StandInCode negated{flatLengths(32)};
    StandInCode classes[5] = {StandInCode{flatLengths(64)}, StandInCode{flatLengths(64)},
                              StandInCode{flatLengths(64)}, StandInCode{flatLengths(64)},
                              StandInCode{flatLengths(64)}};
    StandInCode extra{flatLengths(32)};
    std::vector<uint8_t> runValues = std::vector<uint8_t>(64), runRuns = std::vector<uint8_t>(64);
    std::vector<uint8_t> runOffsets{0, 2, 3, 5, 8, 9, 9, 10, 12, 13, 13, 14};
    // A noise table in Q27 that keeps the values known at both ends and fills the rest with a fixed
    // pseudo-random sequence of about the same spread (within +-2, RMS about 1).
    std::vector<int32_t> noise = std::vector<int32_t>(1024);
    WmaFexCodeTables tables;
    StandInFexTables() {
        const int32_t head[8] = {-248679088, -38011644,  -92417248, -27369986,
                                 -222234064, -148056256, 150440560, 49309476};
        const int32_t tail[4] = {-49008736, -118741568, 213337392, -73456032};
        uint32_t seed = 2026;
        for (size_t i = 0; i < noise.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            noise[i] = static_cast<int32_t>((seed >> 3) % (1u << 29)) - (1 << 28);
        }
        for (size_t i = 0; i < 8; ++i) noise[i] = head[i];
        for (size_t i = 0; i < 4; ++i) noise[1020 + i] = tail[i];
        for (int s = 0; s < 64; ++s) {
            runValues[static_cast<size_t>(s)] = static_cast<uint8_t>(s % 8);
            runRuns[static_cast<size_t>(s)] = static_cast<uint8_t>(s / 8);
        }
        tables.noise = noise.data();
        tables.gainAbsolute = gainAbsolute.table();
        tables.gainDifferential = gainDifferential.table();
        tables.plainFirst = first.table();
        tables.plainSecond = second.table();
        tables.plainOffset = offset.table();
        tables.plainNegated = negated.table();
        for (int k = 0; k < 5; ++k) {
            tables.runClass[k] = classes[k].table();
            tables.runValues[k] = runValues.data();
            tables.runRuns[k] = runRuns.data();
            tables.runOffsets[k] = runOffsets.data();
        }
        tables.extraGain = extra.table();
    }
    StandInFexTables(const StandInFexTables&) = delete;
    StandInFexTables& operator=(const StandInFexTables&) = delete;
};

// A decoder table set with the stand-ins for every frequency-extension code and empty peak codes (a
// stream that reaches the peaks is refused), so that the decoder keeps the extension on.
struct FexStandInSet {
    StandInFexTables fex;
    WmaPeakCodeTables peaks;
    WmaTableSet set = wma_builtin_tables();
    FexStandInSet() {
        set.frequencyExtension = &fex.tables;
        set.spectralPeaks = &peaks;
    }
};

inline const FexStandInSet& fexStandIns() {
    static const FexStandInSet s;
    return s;
}

inline void putCode(WmaBitWriter& w, const StandInCode& code, int32_t symbol) {
    if (symbol < 0 || symbol >= static_cast<int32_t>(code.table()->symbolCount))
        throw FexWriteError("no symbol " + std::to_string(symbol));
    w.put(code.code(symbol), code.length(symbol));
}

// A value of the first-value code: symbol v + 32, or the escape (symbol 97) for v >= 65 or v <= -33.
inline void putFirstTableValue(WmaBitWriter& w, const StandInFexTables& t, int32_t v) {
    if (v >= -32 && v < 65 && v + 32 != 97) {
        putCode(w, t.first, v + 32);
        return;
    }
    putCode(w, t.first, 97);
    int32_t f = v >= 65 ? v - 65 : -v - 33;  // f as the fields sum it
    if (f < 0) throw FexWriteError("no escape for " + std::to_string(v));
    // 5-bit fields summed while the last is 31 and the sum is below 127.
    int32_t left = f;
    int32_t sum = 0;
    int32_t x = 0;
    do {
        x = std::min(left, 31);
        putBits(w, x, 5);
        sum += x;
        left -= x;
    } while (x == 31 && sum < 127);
    if (left != 0) throw FexWriteError("escape too large: " + std::to_string(v));
    w.putBit(v < 65);
}

// One channel's scale values in the plain coder, base-frame form: the first-values flag, the group
// modes (0/1 first table, 2 second table) and every group's values (a first value, 7 bits, for mode 1).
struct FexScaleGroup {
    int32_t mode = kWmaFexGroupFirstTable;
    std::vector<int32_t> values;  // the decoded values the group should give
};

inline void putScaleValuesPlain(WmaBitWriter& w, const StandInFexTables& t,
                                const std::vector<FexScaleGroup>& groups, bool firstValues) {
    w.putBit(firstValues);
    for (size_t g = 0; g < groups.size(); ++g) {
        const FexScaleGroup& group = groups[g];
        if (g > 0) w.putBit(group.mode == kWmaFexGroupSecondTable);
        if (group.mode == kWmaFexGroupFirstValue) {
            if (!firstValues) throw FexWriteError("a first value needs the flag");
            putBits(w, group.values.at(0), 7);
        } else if (group.mode != kWmaFexGroupSecondTable && firstValues) {
            throw FexWriteError("with the flag every first-table group starts with a first value");
        }
    }
    for (const FexScaleGroup& group : groups) {
        for (size_t i = group.mode == kWmaFexGroupFirstValue ? 1 : 0; i < group.values.size(); ++i) {
            if (group.mode == kWmaFexGroupSecondTable)
                putCode(w, t.second, group.values[i] + 16);
            else
                putFirstTableValue(w, t, group.values[i]);
        }
    }
}

// Offset form (every group mode 4, channel positions after the first): the offset, then the values.
inline void putScaleValuesOffset(WmaBitWriter& w, const StandInFexTables& t, int32_t offset,
                                 const std::vector<int32_t>& values) {
    w.putBit(offset != 0);
    if (offset != 0) {
        putBits(w, (offset > 0 ? offset : -offset) - 1, 4);
        w.putBit(offset < 0);
    }
    for (int32_t v : values) putCode(w, t.offset, v - offset + 16);
}

// --- Band fields -----------------------------------------------------------------------------------------

// The band mode with a preset row (or -1: the first channel's mode flag decides): 1 -> "1"; 0 -> "0"
// (then "0" when mixed bands are allowed); 2/4 -> "01". Rows that fix the mode write nothing.
inline void putBandMode(WmaBitWriter& w, int32_t presetRow, int32_t modeFlag, int32_t mode) {
    const WmaFexPresetRow* row = presetRow >= 0 ? wma_fex_preset(presetRow) : nullptr;
    if (row != nullptr && row->w[5] == 0) {
        if (mode != 0) throw FexWriteError("the preset row fixes mode 0");
        return;
    }
    if (row != nullptr && row->w[0] == 0) {
        if (mode != 1) throw FexWriteError("the preset row fixes mode 1");
        return;
    }
    w.putBit(mode == 1);
    if (mode == 1) return;
    const int32_t mixed = row != nullptr ? row->w[4] : modeFlag;
    if (mixed == 0) {
        if (mode != 0) throw FexWriteError("mixed bands are not allowed");
        return;
    }
    w.putBit(mode == 2 || mode == 4);
}

// The scale choice: 2^26 -> 0, 2^27 -> 10, 2^28 -> 11.
inline void putScaleChoice(WmaBitWriter& w, int32_t value) {
    if (value == kWmaFexNormP1) {
        w.putBit(0);
    } else {
        w.putBit(1);
        w.putBit(value == kWmaFexNormP4);
    }
}

// A band's fields as the preset row or the channel's flags say they are sent; the coded parameters
// (kind, value) go through `putParam`.
template <typename PutParam>
void putBandFields(WmaBitWriter& w, int32_t presetRow, const WmaFexChannelFlags& flags,
                   int32_t channelOptionC, const WmaFexBandValues& v, PutParam putParam) {
    const WmaFexPresetRow* row = presetRow >= 0 ? wma_fex_preset(presetRow) : nullptr;
    const int32_t e = v.mode;
    const bool copyLike = e == 0 || e == 4;
    const bool scale = row != nullptr ? ((copyLike && row->w[1] != 0) || (e == 1 && row->w[6] != 0))
                                      : (flags.scaleFlag != 0 && e != 2);
    if (scale)
        putScaleChoice(w, v.param1);
    else if (v.param1 != kWmaFexNormP2)
        throw FexWriteError("the scale choice is not sent");
    const bool sign = row != nullptr ? row->w[2] != 0 : flags.signFlag != 0;
    if (sign)
        w.putBit(v.param2 < 0);
    else if (v.param2 != 1)
        throw FexWriteError("the sign is not sent");
    const bool first = row != nullptr ? ((e != 1 && row->w[0] != 0) || (e == 1 && row->w[5] != 0)) : true;
    if (first) putParam(w, e, v.valueA);
    const bool flag =
        row != nullptr ? ((e != 1 && row->w[3] != 0) || (e == 1 && row->w[8] != 0)) : flags.paramFlag != 0;
    if (flag) w.putBit(v.param3 != 0);
    if (e == 2 && channelOptionC == 0) putParam(w, 3, v.valueB);
}

// The tile counter of a channel's parameters: "0" for the maximum age, else "1", 3-bit fields (7 while
// more follow) and the implied 1.
inline void putChannelCounter(WmaBitWriter& w, int32_t counter, int32_t maxAge) {
    if (counter == maxAge) {
        w.putBit(0);
        return;
    }
    w.putBit(1);
    int32_t left = counter - 1;
    if (left < 0) throw FexWriteError("counter below 1");
    int32_t sum = 0;
    for (;;) {
        const int32_t x = std::min(left, 7);
        putBits(w, x, 3);
        sum += x;
        left -= x;
        if (x < 7 || sum >= maxAge) break;
    }
    if (left != 0) throw FexWriteError("counter above its age");
}

// --- Band layout and copy sources of the second form ----------------------------------------------------

// Where a second-form layout puts a channel's bands in a spectrum of S bins: the range from the start
// frequency to the end frequency, cut into `count` bands of base width 1 grown by the segment
// multipliers (1, 2, 4, 8 over bands 0-1, 2-3, 4-7, 8-15), the widths then rescaled in Q11 so that they
// fill the range exactly. Only for a layout without fixed bands and without tonal regions (the range
// starts at or above everything the base layer coded).
struct FexBandLayout {
    int32_t rangeStart = 0;
    int32_t rangeEnd = 0;
    std::vector<int32_t> widths;
    int32_t startOf(size_t band) const {
        int32_t at = rangeStart;
        for (size_t i = 0; i < band; ++i) at += widths[i];
        return at;
    }
};

inline FexBandLayout fexBandLayout(int32_t S, int32_t startHz, int32_t endHz, int32_t sampleRate,
                                   int32_t count) {
    FexBandLayout out;
    const int64_t half = sampleRate / 2;
    out.rangeStart = static_cast<int32_t>(int64_t{S} * startHz * 2 / sampleRate);
    out.rangeEnd = static_cast<int32_t>(std::min<int64_t>(int64_t{S} * endHz / half, S));
    const int64_t total = out.rangeEnd - out.rangeStart;
    if (total <= 0 || count <= 0) throw FexWriteError("an empty range");
    const int32_t multipliers[4] = {1, 2, 4, 8};
    const int32_t edges[5] = {0, 2, 4, 8, 16};
    std::vector<int64_t> raw;
    int64_t sum = 0;
    for (int32_t i = 0; i < count && sum < total; ++i) {
        int32_t segment = 0;
        while (segment < 3 && i >= edges[segment + 1]) ++segment;
        raw.push_back(multipliers[segment]);
        sum += raw.back();
    }
    if (sum > total) {
        sum -= raw.back();
        raw.pop_back();
    }
    const int64_t f = total * 2048 / sum;
    int64_t running = 0, placed = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        running += f * raw[i];
        const int64_t width = i + 1 == raw.size() ? total - placed : (running - 2048 * placed) / 2048;
        out.widths.push_back(static_cast<int32_t>(width));
        placed += width;
    }
    return out;
}

// The plain (not predicted) code of a copy source of a band at `bandStart`, `width` wide, below a range
// starting at `rangeStart`, for `levels` index levels and the window-width rule of the channel's option
// B (0: the whole room, 1: half of it, 2/3: 2 or 4 times the levels): the window [lo, hi] ends where a
// source would reach the range; an index i names lo + i, or the middle of the i-th of `levels` equal
// parts of a wider window.
struct FexSourceCode {
    int32_t lo = 0, hi = 0, levels = 16, bits = 0;
    int32_t valueOf(int32_t index) const {
        const int64_t w = int64_t{hi} - lo + 1;
        const int64_t v =
            levels >= w ? index : (levels + w * (2 * int64_t{index} + 1)) / (2 * int64_t{levels});
        return static_cast<int32_t>(std::max<int64_t>(v + lo, lo));
    }
    int32_t indexCount() const { return bits > 0 ? 1 << bits : 1; }
};

inline FexSourceCode fexSourceCode(int32_t rangeStart, int32_t width, int32_t levels, int32_t widthRule) {
    FexSourceCode c;
    c.levels = levels;
    const int64_t g = int64_t{rangeStart} - width;
    int64_t m = g + 1;
    switch (widthRule) {
        case 0:
            m = g;
            break;
        case 1:
            m = g / 2;
            break;
        case 2:
            m = 2 * int64_t{levels} - 1;
            break;
        case 3:
            m = 4 * int64_t{levels} - 1;
            break;
        default:
            break;
    }
    const int64_t h = std::min<int64_t>(std::max<int64_t>(levels, m), g);
    if (h < 0) throw FexWriteError("no room for a copy source below the range");
    c.lo = static_cast<int32_t>(g - h);
    c.hi = static_cast<int32_t>(g);
    const int64_t size = h + 1;
    int32_t bits = 0;
    if (size >= levels) {
        while ((int64_t{2} << bits) <= levels) ++bits;  // floor(log2 levels)
    } else if (size >= 2) {
        while ((int64_t{2} << bits) <= size - 1) ++bits;
        ++bits;
    }
    c.bits = bits;
    return c;
}

// The index whose value is `offset`; the caller asked for a source the code cannot name otherwise.
inline void putSource(WmaBitWriter& w, const FexSourceCode& code, int32_t offset) {
    for (int32_t i = 0; i < code.indexCount(); ++i) {
        if (code.valueOf(i) != offset) continue;
        putBits(w, i, code.bits);
        return;
    }
    throw FexWriteError("no index names source " + std::to_string(offset));
}

// The nearest source the code can name to `fraction` of its window.
inline int32_t reachableSource(const FexSourceCode& code, double fraction) {
    const double want = code.lo + fraction * (code.hi - code.lo);
    int32_t best = code.valueOf(0);
    for (int32_t i = 1; i < code.indexCount(); ++i) {
        const int32_t v = code.valueOf(i);
        if (v <= code.hi && std::abs(v - want) < std::abs(best - want)) best = v;
    }
    return best;
}

// --- Band gains of the first form -------------------------------------------------------------------------

// A gain value as the gain codes spell it with the stand-in tables: the value without its `extraBits`
// low bits as a raw field (symbol 0), a symbol, or the escape (170 and six bits); then the low bits.
inline void putGainCode(WmaBitWriter& w, const StandInCode& code, int32_t a, int32_t raw, int32_t value,
                        int32_t extraBits) {
    const int32_t v = value >> extraBits;
    if (v < (1 << raw)) {
        putCode(w, code, 0);
        putBits(w, v, raw);
    } else if (v >= 170) {
        putCode(w, code, 170 - (a - 1));
        putBits(w, v - 170, 6);
    } else {
        putCode(w, code, v - (a - 1));
    }
    if (extraBits > 0) putBits(w, value & ((1 << extraBits) - 1), extraBits);
}

// The tile's first band gain, absolute (odd indexes 2v + 1).
inline void putAbsoluteGain(WmaBitWriter& w, const StandInFexTables& t, int32_t index, int32_t extraBits) {
    putGainCode(w, t.gainAbsolute, 16, 4, (index - 1) / 2, extraBits);
}

// A step of `delta` (2 modulo 4) from the previous band's index.
inline void putGainStep(WmaBitWriter& w, const StandInFexTables& t, int32_t delta, int32_t indexLimit,
                        int32_t extraBits) {
    putGainCode(w, t.gainDifferential, 64, 6, ((delta - 2) / 2 + indexLimit) / 2, extraBits);
}

}  // namespace codecpack::wma::test
