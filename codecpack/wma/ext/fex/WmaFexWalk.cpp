// Frequency-extension channel rebuild on the tile path.
#include "WmaFexWalk.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexGains.h"
#include "WmaFexLayout.h"
#include "WmaFexMasks.h"
#include "WmaFexPrepare.h"
#include "WmaFexValues.h"

namespace codecpack::wma {
namespace {

// Rebuilds the extension bands of one channel's spectrum in place, on the tile path.
// fex_rebuild_channel checks the state, works out the gains from the still untouched spectrum,
// then walks the bands: each is prepared, filled through a WmaFexFillContext and, in version 3,
// may get part of the saved spectrum added back. The context is a fresh copy of the shared
// WmaFexState for each band, so wma_fex_fill_done must carry the norm cursor back after each fill.
// The caller has to set up the state's block, band lists and tile beforehand.
constexpr int32_t kFexWalkBadStream = static_cast<int32_t>(0x80040002u);

// Gives null when the channel has no complete record in the flat array; wma_fex_fill_context then
// reads its record words as 0.
const int32_t* fexWalkRecordOf(const WmaAudioObject& audio, int32_t channel) {
    if (channel < 0 || static_cast<size_t>(channel + 1) * kWmaExtRecordWords > audio.channelExtRecords.size())
        return nullptr;
    return audio.channelExtRecords.data() + static_cast<size_t>(channel) * kWmaExtRecordWords;
}

// (x * m) >> f with f capped at 32 (the mantissa shifted down by the excess first).
int32_t scaled(int32_t x, WmaFraction g) {
    int32_t f = g.fracBits;
    int64_t m = g.mantissa;
    if (f > 32) {
        // The cap at 63 keeps the 64-bit shift defined for very large fraction counts.
        m >>= std::min(f - 32, 63);
        f = 32;
    }
    if (f < 0) f = 0;  // a gain above 2^31 cannot come from the index tables; keep the shift defined
    return static_cast<int32_t>((static_cast<int64_t>(x) * m) >> f);
}

}  // namespace

WmaFexFillContext wma_fex_fill_context(WmaAudioObject& audio, WmaChannelState& channel) {
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    WmaExtension& ext = wma_ext(audio);
    // Gathers what one band's fill needs. Scalars are copies and go stale once the state moves to
    // the next band, whereas the lists, the random state and accumulatedShift are pointers, so
    // writes through them reach the shared state. Without extension state the defaults are
    // returned.
    WmaFexFillContext c;
    if (ext.fex == nullptr) return c;
    WmaFexState& fex = *ext.fex;
    const int32_t* record = fexWalkRecordOf(audio, fex.channelIndex);
    auto word = [&](int32_t w) { return record != nullptr ? record[w] : 0; };
    c.fromBase = fex.fromBase;
    c.skipRebuild = (audio.skipFexRebuild != 0 || channel.derivedChannel != 0) ? 1 : 0;
    c.bandModesOn = fex.predictor.bandModesOn;
    c.skipValueOne = fex.fexSkipValueOne;
    c.allowShortSource = fex.allowShortSource;
    c.ownStartMode = fex.ownStartMode;
    c.scaleFlag = word(kWmaExtWordScaleFlag);
    c.signFlag = word(kWmaExtWordSignFlag);
    c.paramFlag = word(kWmaExtWordParamFlag);
    c.thresholdType = word(kWmaExtWordThreshold);
    // The end is brought to the output rate: 512 with a rateShift of 1 becomes 256 when shifting
    // down and 1024 when shifting up.
    int32_t end = fex.extensionEnd;
    if (audio.rateShiftDown != 0) end >>= audio.rateShift;
    if (audio.rateShiftUp != 0) end <<= audio.rateShift;
    c.extensionEnd = end;
    c.bandStart = fex.bandStart;
    c.bandWidth = fex.bandWidth;
    c.maxWidth = fex.maxWidth;
    c.rangeStart = fex.rangeStart;
    c.fixedBandCount = fex.bands.fixedBandCount;
    c.bandStarts = fex.bandStarts;
    c.subBandsPerBand = fex.bands.subBandsPerBand.data();
    c.significance = fex.significance;
    c.bandNorms = fex.bandNorms;
    c.noiseNorms = fex.noiseNorms;
    c.eligibility.mask = audio.currentMask;
    c.eligibility.maskedMode = fex.maskedMode;
    c.eligibility.mirrorMode = fex.mirrorMode;
    c.eligibility.bandStart = fex.bandStart;
    c.bandMode = channelExt.fexBandMode;
    c.normType = channelExt.fexBandParam1;
    c.sign = channelExt.fexBandParam2;
    c.valuesA = channelExt.fexValuesA;
    c.valuesB = channelExt.fexValuesB;
    c.gains = channelExt.fexGain;
    c.gainB = channelExt.fexGainB;
    c.bandBytes = static_cast<int32_t*>(channelExt.fexBandBytes);
    c.base = fex.baseCoefficients;
    c.noiseTable = fex.noiseTable;
    c.random = &fex.random;
    if (fex.fexTile != nullptr) c.tileSize = fex.fexTile->size;
    // channelSourceTiles is indexed only for positions 0 to 31 with a tile set; otherwise
    // sourceTileSize keeps its default.
    if (fex.channelPosition >= 0 && fex.channelPosition < 32 &&
        fex.channelSourceTiles[fex.channelPosition] != nullptr)
        c.sourceTileSize = fex.channelSourceTiles[fex.channelPosition]->size;
    c.write.bandWidths = fex.bandWidths;
    c.write.bandCount = fex.bandCount;
    c.write.normIndex = fex.normIndex;
    c.write.normCount = fex.normCount;
    const int32_t chexOn = audio.chexOn;
    // Strict holes and overwriting exclude each other: either ownStartMode or chexOn turns
    // overwriting on and strict holes off. Both may be 0 at once.
    c.write.strictHoles =
        (word(kWmaExtWordStartFromBase) == 1 && fex.ownStartMode == 0 && fex.holesOnlyB == 0 && chexOn == 0)
            ? 1
            : 0;
    c.write.mayOverwrite = (fex.ownStartMode != 0 || chexOn != 0) ? 1 : 0;
    // The block being rebuilt: the tile's spectrum, or off the tile path the block cursor (the second
    // half block of a split transform starts extensionEnd further on).
    c.write.block = fex.blockCoefficients != nullptr ? fex.blockCoefficients : channel.coefficients;
    c.write.blockSize = fex.blockSize;
    c.write.accumulatedShift = &channel.accumulatedShift;
    // The scale of the source coefficients: base spectra carry the fixed guard bits, the channel's
    // own carry its accumulated shift less the step headroom.
    c.fracBits =
        fex.fromBase != 0 ? audio.coefficientGuardBits : channel.accumulatedShift - channel.stepHeadroom;
    return c;
}

void wma_fex_fill_done(WmaAudioObject& audio, const WmaFexFillContext& ctx) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return;
    // The fill advances these two in its own copy. Without writing them back, the next band's
    // context would start again from the old norm position.
    ext.fex->normIndex = ctx.write.normIndex;
    ext.fex->normCount = ctx.write.normCount;
}

int32_t fex_add_back(WmaAudioObject& audio, WmaChannelState& channel, int32_t band, int32_t* destination) {
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return 0;
    const WmaFexState& fex = *ext.fex;
    if (fex.version != 3 || fex.fromBase == 0 || audio.skipFexRebuild != 0 ||
        channelExt.fexBandMode == nullptr || channelExt.fexGainB == nullptr || fex.spectrumCopy == nullptr ||
        destination == nullptr)
        return 0;
    // Relies on bandModesOn as set for this very band, so it has to run after the walk has decided
    // it and before bandStart moves on.
    if (fex.predictor.bandModesOn == 0 || channelExt.fexBandMode[band] != 4) return 0;
    // The copy holds the tile's whole spectrum: never read past it.
    const int32_t n = std::min(fex.bandWidth, fex.blockSize - fex.bandStart);
    if (fex.bandStart < 0 || n <= 0) return 0;
    // Band 500 of width 24 in a block of 512 adds only 12 coefficients, each scaled by the band's
    // second gain.
    const WmaFraction g = channelExt.fexGainB[band];
    for (int32_t i = 0; i < n; ++i) destination[i] += scaled(fex.spectrumCopy[fex.bandStart + i], g);
    return 0;
}

int32_t fex_rebuild_channel(WmaAudioObject& audio, WmaChannelState& channel, int32_t channelIndex,
                            WmaFraction gain, const WmaFexGainSteps& steps) {
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    WmaExtension& ext = wma_ext(audio);
    if (wma_ext(audio).fex == nullptr) return kFexWalkBadStream;
    WmaFexState& fex = *wma_ext(audio).fex;
    const int32_t B = fex.maxBands;
    // The lists are indexed by these counts further down, so null lists and counts above maxBands
    // are refused before anything is written.
    if (fex.blockCoefficients == nullptr || fex.bandStarts == nullptr || fex.bandWidths == nullptr ||
        fex.subBandWidths == nullptr || fex.bandCount < 0 || fex.bandCount > B || fex.subBandCount < 0 ||
        fex.subBandCount > B || fex.thirdCount < 0 || fex.thirdCount > B || fex.blockSize < 0 ||
        static_cast<size_t>(fex.subBandCount) > fex.bands.subBandsPerBand.size())
        return kFexWalkBadStream;
    // wma_fex_fill_context finds the channel's record through this index, so it must be set before
    // the walk.
    fex.channelIndex = channelIndex;
    const int32_t fixed = std::clamp(fex.bands.fixedBandCount, 0, fex.subBandCount);
    wma_fex_distribute(fex.bandCount, fixed, fex.subBandCount, fex.bands.subBandsPerBand.data());
    int32_t covered = 0;
    for (int32_t j = 0; j < fex.subBandCount; ++j)
        covered += fex.bands.subBandsPerBand[static_cast<size_t>(j)];
    // The shares handed out to the sub-bands may not add up to more bands than the tile has.
    if (covered > fex.bandCount) return kFexWalkBadStream;

    if (fex.version >= 2) {
        // This step and the norm gains measure the spectrum, so both must come before the walk
        // overwrites it. Capping rangeStart at blockSize keeps the measurement inside the block.
        if (fex.bandCount > 0 && channelExt.fexBaseIndex != nullptr)
            *channelExt.fexBaseIndex = wma_fex_base_index(
                fex.blockCoefficients, std::min(fex.rangeStart, fex.blockSize), fex.bandWidths[0],
                audio.coefficientGuardBits, fex.gainFracAdjust, steps.valueCodingMode);
        if (fex.thirdCount > 0) {
            if (channelExt.fexNormMode == nullptr || channelExt.fexNormIndex == nullptr ||
                channelExt.fexNormGain == nullptr || fex.thirdWidths == nullptr)
                return kFexWalkBadStream;
            if (const int32_t rc = wma_fex_norm_gains(
                    *channelExt.fexNormMode, channelExt.fexNormIndex, channelExt.fexNormGain, fex.thirdWidths,
                    fex.thirdCount, fex.blockCoefficients, fex.blockSize, audio.coefficientGuardBits,
                    steps.secondRangeMode, fex.gainFracAdjust);
                rc != 0)
                return rc;
        }
        // Comes after the base index, which is handed to the gain step here. A missing ring, tile
        // or base index, or a channel without a group, fails the rebuild.
        if (fex.bandCount > 0) {
            const WmaExtTileRing* ring = ext.extTileRing.get();
            if (ring == nullptr || fex.fexTile == nullptr || channelExt.fexBaseIndex == nullptr)
                return kFexWalkBadStream;
            const int32_t group = wma_chex_group_of_channel(audio, channelIndex);
            if (group < 0) return kFexWalkBadStream;
            WmaFexTileGainChannel gains{channelExt.fexGainIndex, channelExt.fexGain, *channelExt.fexBaseIndex,
                                        channelExt.fexGainMode};
            if (const int32_t rc = wma_fex_tile_gains(*ring, *fex.fexTile, group, gains, fex.bandCount,
                                                      steps.valueCodingMode, fex.gainFracAdjust);
                rc != 0)
                return rc;
        }
    }

    // The first band after the fixed ones starts at rangeStart; the loop picks this entry up when
    // i reaches fixed.
    fex.bandStarts[fixed] = fex.rangeStart;
    fex.normIndex = 0;
    fex.normCount = 0;
    // Doubling plus one makes the later test a strict "greater than" on whole numbers: with
    // sigThreshold 3 the limit is 7, so index 3 (6) fails and index 4 (8) passes.
    const int32_t threshold = 2 * fex.sigThreshold + 1;
    for (int32_t i = 0; i < fex.subBandCount; ++i) {
        fex.bandWidth = fex.subBandWidths[i];
        // Fixed bands take their listed starts; later ones follow on from each other. With fixed =
        // 2, rangeStart 100 and widths of 8, bands 2, 3 and 4 start at 100, 108 and 116.
        if (i <= fixed) fex.bandStart = fex.bandStarts[i];
        fex.predictor.bandStart = fex.bandStart;
        fex.predictor.bandWidth = fex.bandWidth;
        if (const int32_t rc = fex_prepare_band(audio, i); rc != 0) return rc;
        // The tile path codes every band's mode, unless the alternative gains decide by the gain.
        const int32_t G = channelExt.fexGainIndex != nullptr ? channelExt.fexGainIndex[i] : 0;
        // Must be settled before the context is built, which copies it, and before fex_add_back,
        // which tests it. Without an index list G is 0.
        fex.predictor.bandModesOn =
            (fex.version == 1 || steps.altGainActive != 0) ? (2 * G >= threshold ? 1 : 0) : 1;
        // Checked before the pointer is formed, as one outside the block would be undefined. A
        // start equal to blockSize passes and points just past the end.
        if (fex.bandStart < 0 || fex.bandStart > fex.blockSize) return kFexWalkBadStream;
        int32_t* destination = fex.blockCoefficients + fex.bandStart;
        WmaFexFillContext ctx = wma_fex_fill_context(audio, channel);
        const int32_t rc = fex_fill_band(ctx, i, destination, gain);
        // Runs before the result is looked at, so the norm cursor is stored even when the fill
        // fails.
        wma_fex_fill_done(audio, ctx);
        if (rc != 0) return rc;
        if (fex.version == 3) fex_add_back(audio, channel, i, destination);
        if (i >= fixed) fex.bandStart += fex.bandWidth;
    }

    // Scaling comes last because it works on the filled bands, with gains measured before the
    // walk. It is left out when the rebuild is skipped.
    if (fex.version >= 2 && audio.skipFexRebuild == 0 && fex.thirdCount > 0)
        fex_scale_third_bands(fex.blockCoefficients, fex.blockSize, fex.thirdWidths, channelExt.fexNormGain,
                              fex.thirdCount);
    return 0;
}

}  // namespace codecpack::wma
