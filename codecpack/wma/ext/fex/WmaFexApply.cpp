// Applying a frequency-extension parameter set: limits of the rebuilt range and the band lists of one
// channel.
#include "WmaFexApply.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaCodes.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexConfig.h"
#include "WmaFexInit.h"
#include "WmaFexLayout.h"
#include "WmaFexMaskRows.h"
#include "WmaFexMasks.h"
#include "WmaFexPrepare.h"
#include "WmaFexSetup.h"
#include "WmaFexValues.h"

namespace codecpack::wma {
namespace {

// Turns a chosen parameter set into the band layout of each channel. wma_fex_apply_config copies
// the set into the per-channel extension records and the shared WmaFexState. fex_configure_channel
// later reads both back: it finds where the rebuilt range starts, selects the channel's mask, and
// builds two band lists plus an optional third. The start can depend on the largest coded bin, so
// fex_max_coded_bin runs before wma_fex_start_v3. Two further helpers judge a band's gain against
// a threshold and count masked coefficients.
constexpr uint32_t kTileSkipped = 0x100;
constexpr uint32_t kTileCarried = 0x2000;

// The records lie in one flat array, kWmaExtRecordWords integers per channel. Null means no array
// or a channel out of range, so callers test it before reading a word.
int32_t* fexApplyRecordOf(WmaAudioObject& audio, int32_t channel) {
    if (audio.channelExtRecords.data() == nullptr || channel < 0 ||
        channel >= static_cast<int32_t>(audio.channels))
        return nullptr;
    return audio.channelExtRecords.data() + static_cast<size_t>(channel) * kWmaExtRecordWords;
}

// Held at 1 or more because it is used as a divisor; 44100 gives 22050.
int32_t halfRate(const WmaAudioObject& audio) {
    return std::max<int32_t>(static_cast<int32_t>(audio.sampleRate) / 2, 1);
}

// S * hz / (sampleRate/2), limited to S.
int32_t binOf(const WmaAudioObject& audio, int32_t size, int32_t hz) {
    // The product is formed in 64 bits before the division. With size 2048, 8000 Hz and a 44100 Hz
    // rate it is 16384000 / 22050 = 743; a frequency above half the rate clamps to size, a
    // negative one to 0.
    const int64_t bin = static_cast<int64_t>(size) * hz / halfRate(audio);
    return static_cast<int32_t>(std::clamp<int64_t>(bin, 0, size));
}

// The subframe's channel at list position `pos`, or -1 when the list holds no such channel.
int32_t fexApplySubframeChannel(const WmaAudioObject& audio, int32_t pos) {
    // `pos` itself is not checked here; callers keep it below subframeCount, which is bounded by
    // the list's own size.
    if (audio.subframeChannels.data() == nullptr || audio.channelStates == nullptr) return -1;
    const int32_t ch = audio.subframeChannels.data()[pos];
    return ch >= 0 && ch < static_cast<int32_t>(audio.channels) ? ch : -1;
}

int32_t subframeCount(const WmaAudioObject& audio) {
    return std::clamp<int32_t>(audio.subframeChannelCount, 0,
                               static_cast<int32_t>(audio.subframeChannels.size()));
}

// Bits are stored lowest first: position 10 is bit 2 of byte 1. The caller keeps `i` inside the
// mask.
bool fexApplyMaskBit(const uint8_t* mask, int32_t i) { return ((mask[i >> 3] >> (i & 7)) & 1) != 0; }

// The start is held in the state and again in its band layout; setting both here keeps the two
// equal.
void setRangeStart(WmaFexState& fex, int32_t start) {
    fex.rangeStart = start;
    fex.bands.rangeStart = start;
}

}  // namespace

// Applies set 0 or 1 to the subframe's channels. Bad input returns kWmaBadData from the first
// loop, before the shared limits change, though records of channels already visited keep their new
// words.
int32_t wma_fex_apply_config(WmaAudioObject& audio, int32_t which) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr || which < 0 || which > 1) return kWmaBadData;
    WmaFexState& fex = *ext.fex;
    const WmaFexParamSet& set = fex.config.sets[static_cast<size_t>(which)];
    WmaFexLimits& lim = fex.limits;
    const int32_t B = fex.maxBands;
    // Number of whole rows of B multipliers. With B at 0 there are no rows, so an explicit list is
    // then refused.
    const int32_t rows = B > 0 ? static_cast<int32_t>(fex.config.multiplierRows.size()) / B : 0;
    const int32_t count = subframeCount(audio);

    // 1. The layout flags (and an explicit list) of each taking-part channel.
    for (int32_t pos = 0; pos < count; ++pos) {
        const int32_t ch = fexApplySubframeChannel(audio, pos);
        // This check covers every list position, coded or not. The later loops index channelStates
        // with the same positions without testing again, so it has to stay ahead of them.
        if (ch < 0) return kWmaBadData;
        if (wma_ext_channel(audio, audio.channelStates[ch]).fexCoded == 0) continue;
        // While chexOn is set, only the first channel of the list may carry this extension.
        if (audio.chexOn != 0 && pos > 0) return kWmaBadData;
        int32_t* rec = fexApplyRecordOf(audio, ch);
        if (rec == nullptr) return kWmaBadData;
        rec[kWmaExtWordExplicitList] = set.explicitBandList;
        rec[kWmaExtWordBandListFlag] = set.bandListFlag;
        if (set.explicitBandList != 0) {
            const int32_t row = rec[kWmaExtWordMultiplierRow];
            // These bounds keep the copy inside one row: row 2 with B = 28 fills from entry 56 and
            // may not pass entry 83.
            if (row < 0 || row >= rows || set.bandCount < 1 || set.bandCount > B || set.bandList == nullptr)
                return kWmaBadData;
            std::copy(set.bandList, set.bandList + set.bandCount,
                      fex.config.multiplierRows.begin() + static_cast<ptrdiff_t>(row) * B);
        }
    }
    // 2. Segment multipliers.
    const std::array<int32_t, 4> wide{2, 3, 4, 5};
    const std::array<int32_t, 4> plain{1, 2, 4, 8};
    // The two band lists pick their segment multipliers independently, so one may use 2, 3, 4, 5
    // while the other uses 1, 2, 4, 8.
    lim.multipliersB = set.bandTableSelect != 0 ? wide : plain;
    lim.multipliersC = set.bandTableSelect2 != 0 ? wide : plain;
    // 3. The range code.
    fex.rangeCount = 1;
    fex.rangeUnit = scale_factor_period(set.scaleCode);
    wma_fex_range_sizes(fex.range, fex.rangeCount, fex.rangeUnit);
    fex.rangeCountPrev = fex.rangeCount;
    wma_fex_sync_range(fex);
    // 4. Source and range options.
    fex.allowShortSource = set.noiseOn;
    lim.sourceShiftKHz = set.noiseLevel;
    lim.rangeEndHz = set.endHz;
    lim.thirdRangeHz = set.secondStartHz;
    // Read from the base set whichever set is being applied, so selecting the other set does not
    // change how wma_fex_significance scales gains.
    lim.valueCodingMode = fex.config.sets[kWmaFexBaseSet].valueCodingMode;
    for (int32_t pos = 0; pos < count; ++pos) {
        const int32_t ch = fexApplySubframeChannel(audio, pos);
        if (wma_ext_channel(audio, audio.channelStates[ch]).fexCoded == 0) continue;
        int32_t* rec = fexApplyRecordOf(audio, ch);
        rec[kWmaExtWordOptionA] = set.channelOptionA;
        rec[kWmaExtWordOptionB] = set.channelOptionB;
        rec[kWmaExtWordStartFromBase] = set.startFromBase;
        rec[kWmaExtWordOptionD] = set.channelOptionD;
        rec[kWmaExtWordOptionC] = set.channelOptionC;
    }
    // 5. Channel 0's option A decides the start rule for all.
    if (const int32_t* rec0 = fexApplyRecordOf(audio, 0); rec0 != nullptr) {
        // Option 2 turns on ownStartMode alone, 3 turns on mirrorMode as well, and other values
        // clear both. Channel 0's record is read even when that channel takes no part in this
        // subframe, so it then holds what was stored earlier.
        const int32_t a = rec0[kWmaExtWordOptionA];
        fex.ownStartMode = a == 2 || a == 3 ? 1 : 0;
        fex.mirrorMode = a == 3 ? 1 : 0;
    }
    fex.holesOnlyB = set.startKeep;
    // 6. Tonal regions (off the tile path, and only when the start is coded or kept).
    lim.regionRunCode = 0;
    // Cleared first, so region settings from a previously applied set do not survive when the
    // condition below is false.
    lim.regionWidthCode = 0;
    fex.bands.regionMinRun = 0;
    fex.bands.regionMaxWidth = 0;
    fex.bands.regionPolicy = 0;
    fex.regionRunSet = 0;
    fex.regionSplit = 0;
    if (fex.fromBase == 0 && (set.startFromBase == 0 || set.startKeep == 1)) {
        const WmaFexRegionRuns runs =
            wma_fex_region_runs(fex.version, set.stepCode, set.secondStepCode, set.stepMode, fex.extensionEnd,
                                static_cast<int32_t>(audio.sampleRate));
        lim.regionRunCode = runs.regionRunCode;
        fex.bands.regionMinRun = runs.regionMinRun;
        lim.regionWidthCode = runs.regionWidthCode;
        fex.bands.regionMaxWidth = runs.regionMaxWidth;
        fex.bands.regionPolicy = runs.regionPolicy;
        fex.regionRunSet = 1;
    }
    // 7. Each taking-part channel's range end and band counts.
    for (int32_t pos = 0; pos < count; ++pos) {
        const int32_t ch = fexApplySubframeChannel(audio, pos);
        if (wma_ext_channel(audio, audio.channelStates[ch]).fexCoded == 0) continue;
        const int32_t S = audio.channelStates[ch].subframeSize;
        // One field serves all channels, so after the loop it holds the last taking-part channel's
        // end. wma_fex_band_limits may replace it with an end measured on blockSize.
        fex.bands.rangeEnd = binOf(audio, S, lim.rangeEndHz);
        int32_t* rec = fexApplyRecordOf(audio, ch);
        rec[kWmaExtWordBandCount] = set.bandCount;
        rec[kWmaExtWordBandCountAlt] = set.bandCountAlt;
        rec[kWmaExtWordStartFromBase] = set.startFromBase;
    }
    // 8. The third list's request and its clips for carried tiles.
    lim.thirdCountRequest = set.secondRangeBands;
    // At most one clip flag ends up set. Carried tile flags of 0x2100 set thirdClipA and 0x2000
    // sets thirdClipB; fex_third_layout reads both.
    lim.thirdClipA = lim.thirdClipB = 0;
    if (fex.version == 3 && fex.fromBase != 0 && lim.fexCarrySkipped != 0 && fex.fexTile != nullptr &&
        (fex.fexTile->flags & kTileCarried) != 0) {
        ((fex.fexTile->flags & kTileSkipped) != 0 ? lim.thirdClipA : lim.thirdClipB) = 1;
    }
    return kWmaOk;
}

// Finds the first set bit of the channel's mask and returns it, raised to a floor. The mask is
// built under temporary settings, and the five saved fields are put back before returning.
// lim.maxCodedBin must be current, since the floor uses it.
int32_t wma_fex_start_v3(WmaAudioObject& audio, int32_t channel) {
    WmaFexState& fex = *wma_ext(audio).fex;
    const int32_t* rec = fexApplyRecordOf(audio, channel);
    const int32_t S = rec != nullptr ? audio.channelStates[channel].subframeSize : 0;
    const int32_t savedNoGroup = fex.noGroup;
    const int32_t savedSplit = fex.splitTransform;
    const int32_t savedEnd = fex.extensionEnd;
    const int32_t savedRun = fex.bands.regionMinRun;
    const int32_t savedMasked = fex.maskedMode;
    fex.bandStart = 0;
    fex.maskedMode = 1;
    // A group id of -1 marks a channel without a group.
    fex.noGroup = rec != nullptr && rec[kWmaExtWordGroupId] == -1 ? 1 : 0;
    int32_t i = S;
    if (rec != nullptr) {
        if (fex.version >= 2) fex_merge_masks(audio);
        if (wma_fex_channel_mask(audio, channel, fex.noGroup, 0) == kWmaOk &&
            wma_fex_build_mask(audio, fex.currentMaskIndex, fex.bands.regionMinRun, fex.splitTransform,
                               fex.blockSize) == kWmaOk) {
            // Read only after both mask calls have succeeded; if either fails, `i` keeps its
            // initial S and the start lands at the subframe's end.
            const uint8_t* mask = audio.currentMask;
            if (fex.mirrorMode != 0 || audio.channelStates[channel].coefficients == nullptr ||
                mask == nullptr) {
                // Without a usable mask the scan yields 0, which leaves the floor to decide the
                // start.
                i = 0;
            } else {
                // The row holds frameSize bits; a longer subframe cannot be scanned past it.
                const int32_t n = std::min<int32_t>(S, static_cast<int32_t>(audio.frameSize));
                for (i = 0; i < n && !fexApplyMaskBit(mask, i); ++i) {
                }
                // No set bit was found. The result is S even when the scan stopped earlier at
                // frameSize.
                if (i == n) i = S;
            }
        }
    }
    fex.noGroup = savedNoGroup;
    fex.splitTransform = savedSplit;
    fex.extensionEnd = savedEnd;
    fex.bands.regionMinRun = savedRun;
    fex.maskedMode = savedMasked;
    // The floor is the bin at 4000 Hz or half the largest coded bin, whichever is lower. For S =
    // 2048 at 44100 Hz and maxCodedBin 600 that is min(371, 300) = 300, so a first set bit at 120
    // still returns 300.
    const int32_t floor = std::min(static_cast<int32_t>(static_cast<int64_t>(S) * 4000 / halfRate(audio)),
                                   fex.limits.maxCodedBin / 2);
    return std::max(i, floor);
}

// Takes the largest codedLength among the channels linked to this one, or among all listed
// channels when allChannelsTakePart is set. With no record the link word is 0, so in the linked
// case nothing counts and the result is 0.
void fex_max_coded_bin(WmaAudioObject& audio, int32_t channel) {
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaFexLimits& lim = fex.limits;
    const int32_t* rec = fexApplyRecordOf(audio, channel);
    const uint32_t links = rec != nullptr ? static_cast<uint32_t>(rec[kWmaExtWordLinks]) : 0u;
    int32_t largest = 0;
    bool anyCoded = false;
    bool all = true;
    const int32_t count = subframeCount(audio);
    for (int32_t pos = 0; pos < count; ++pos) {
        const int32_t ch = fexApplySubframeChannel(audio, pos);
        if (ch < 0) continue;
        // The link word has 32 bits. Testing `ch >= 32` first also keeps the shift within the
        // word's width.
        if (lim.allChannelsTakePart == 0 && (ch >= 32 || (links & (1u << ch)) == 0)) continue;
        // Under chex, a channel counts only if it is the one that stands for its group.
        if (audio.chexActive != 0 && wma_chex_group_of_channel(audio, ch) != ch) continue;
        const WmaChannelState& state = audio.channelStates[ch];
        // Such a channel adds nothing to the maximum, and it also switches off the consistency
        // check after the loop because the maximum is then incomplete.
        if (wma_ext_channel(audio, state).fexCoded == 0) {
            all = false;
            continue;
        }
        largest = std::max<int32_t>(largest, state.codedLength);
        anyCoded = anyCoded || state.coded != 0;
    }
    // When every counted channel uses the extension and at least one is coded, the maximum has to
    // equal the subframe's coded limit. The function returns nothing, so a mismatch is left in
    // pendingError.
    if (all && anyCoded && largest != audio.codedLimit) lim.pendingError = kWmaBadData;
    lim.maxCodedBin = largest;
    // A split transform has half as many bins per block, so a limit of 600 becomes 300.
    fex.bands.ownStartLimit = fex.splitTransform != 0 ? largest / 2 : largest;
}

// Chooses the first rebuilt bin and, where needed, a lower region whose holes are filled too. The
// result goes into rangeStart, rangeStartFull and the region fields rather than a return value.
void wma_fex_band_limits(WmaAudioObject& audio, int32_t again, int32_t channel) {
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaFexLimits& lim = fex.limits;
    // When all channels take part they share one result, so a repeated call keeps what the first
    // one stored.
    if (lim.allChannelsTakePart != 0 && again != 0) return;
    lim.regionFrom = 0;
    fex.bands.regionTo = 0;
    fex.regionSplit = 0;
    const int32_t* rec = fexApplyRecordOf(audio, channel);
    const int32_t startFromBase = rec != nullptr ? rec[kWmaExtWordStartFromBase] : 0;
    const bool alt = fex.config.altGainActive != 0;
    int32_t start = lim.defaultStart;
    if (fex.bands.layoutVersion > 1) {
        if (startFromBase == 0) {
            start = lim.defaultStart;
            if (fex.version == 3 && !alt) {
                fex_max_coded_bin(audio, channel);
                const int32_t e = fex.blockSize;
                fex.bands.rangeEnd = binOf(audio, e, lim.rangeEndHz);
                // Coded bins reach past the default start, so the overlap becomes a region and the
                // full range begins after it. With default 400, maxCodedBin 600 and rangeEnd 743,
                // the region is 400 to 600 and the start is 600.
                if (lim.defaultStart < lim.maxCodedBin) {
                    lim.regionFrom = lim.defaultStart;
                    fex.regionSplit = 1;
                    fex.bands.regionTo = std::min(lim.maxCodedBin, fex.bands.rangeEnd);
                    start = fex.bands.regionTo;
                } else {
                    start = std::min(lim.defaultStart, fex.bands.rangeEnd);
                }
            }
        } else if (fex.ownStartMode != 0) {
            start = 0;
        } else if (fex.version < 3 || alt) {
            // Must come before wma_fex_start_v3, whose floor is derived from the maxCodedBin set
            // here.
            fex_max_coded_bin(audio, channel);
            start = fex.holesOnlyB != 0 ? wma_fex_start_v3(audio, channel) : lim.maxCodedBin;
        } else {
            fex_max_coded_bin(audio, channel);
            fex.bands.rangeEnd = binOf(audio, fex.blockSize, lim.rangeEndHz);
            start = std::min(lim.maxCodedBin, fex.bands.rangeEnd);
            // The region here runs from bin 0 to the start, so the whole coded part is searched
            // for regions.
            if (fex.holesOnlyB != 0) {
                lim.regionFrom = 0;
                fex.bands.regionTo = start;
                fex.regionSplit = 1;
            }
        }
    }
    // rangeStartFull keeps the unsplit position, while setRangeStart stores half of it under a
    // split transform.
    fex.rangeStartFull = start;
    setRangeStart(fex, fex.splitTransform != 0 ? start / 2 : start);
}

// Lays out up to `count` bands from bin 0 to the third range's end and returns how many were made.
// It needs rangeStart to be settled already.
int32_t fex_third_layout(WmaAudioObject& audio, int32_t count) {
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaFexLimits& lim = fex.limits;
    WmaFexBands& b = fex.bands;
    const int32_t n = std::clamp(count, 0, b.maxBands);
    const int64_t end = static_cast<int64_t>(lim.thirdRangeHz) * fex.blockSize / halfRate(audio);
    lim.thirdRangeEnd = static_cast<int32_t>(std::clamp<int64_t>(end, 0, std::max(fex.blockSize, 0)));
    // Without a clip flag, the third range may not reach into the rebuilt range.
    if (lim.thirdClipA == 0 && lim.thirdClipB == 0)
        lim.thirdRangeEnd = std::min(lim.thirdRangeEnd, b.rangeStart);
    WmaFexMultipliers m;
    m.segment = lim.multipliersC;
    int32_t variableStart = 0;
    int32_t made = fex_fill_widths(b.segments, n, 0, lim.thirdRangeEnd, b.thirdWidths.data(), b.maxBands,
                                   b.baseWidth, b.maxWidth, m, 0, variableStart);
    // Counts the leading bands that end at or before rangeStart, then lays the range out again
    // with that count. For rangeStart 100 and widths 40, 40, 40 the ends are 40, 80 and 120, so
    // two bands are requested.
    if (lim.thirdClipB != 0) {
        int32_t below = 0;
        for (int32_t s = 0; below < made && s + b.thirdWidths[static_cast<size_t>(below)] <= b.rangeStart;) {
            s += b.thirdWidths[static_cast<size_t>(below)];
            ++below;
        }
        made = fex_fill_widths(b.segments, below, 0, lim.thirdRangeEnd, b.thirdWidths.data(), b.maxBands,
                               b.baseWidth, b.maxWidth, m, 0, variableStart);
    }
    b.thirdCount = made;
    fex.thirdCount = made;
    return made;
}

// Builds one channel's band lists from the record words that wma_fex_apply_config stored. The
// lists live in the shared state, so configuring another channel replaces them.
int32_t fex_configure_channel(WmaAudioObject& audio, int32_t channel) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return kWmaBadData;
    WmaFexState& fex = *ext.fex;
    WmaFexLimits& lim = fex.limits;
    WmaFexBands& b = fex.bands;
    int32_t* rec = fexApplyRecordOf(audio, channel);
    if (rec == nullptr) return kWmaBadData;
    // Runs before the masks and lists because it decides regionSplit, regionFrom and rangeStart,
    // which they depend on. On the tile path the values already in the state are used.
    if (fex.fromBase == 0) wma_fex_band_limits(audio, 0, channel);
    if (fex.version >= 2) {
        if (fex.regionSplit != 0) fex_merge_masks(audio);
        if (const int32_t rc = wma_fex_channel_mask(audio, channel, rec[kWmaExtWordGroupId] == -1 ? 1 : 0, 0);
            rc != kWmaOk)
            return rc;
    }
    // Counts from the stream size the lists: they may not pass the band capacity.
    const int32_t countA = rec[kWmaExtWordBandCount];
    const int32_t countB = rec[kWmaExtWordBandCountAlt];
    if (countA < 0 || countA > b.maxBands || countB < 0 || countB > b.maxBands) return kWmaBadData;
    WmaFexMultipliers mA;
    WmaFexMultipliers mB;
    if (rec[kWmaExtWordExplicitList] != 0) {
        const int32_t row = rec[kWmaExtWordMultiplierRow];
        const int32_t rows = static_cast<int32_t>(fex.config.multiplierRows.size()) / std::max(b.maxBands, 1);
        if (row < 0 || row >= rows) return kWmaBadData;
        // Both lists point into the same stored row without copying it, so multiplierRows must not
        // be resized while they are being built.
        mA.perBand = mB.perBand = fex.config.multiplierRows.data() + static_cast<ptrdiff_t>(row) * b.maxBands;
    }
    mA.uniform = mB.uniform = rec[kWmaExtWordBandListFlag];
    mA.segment = lim.multipliersB;
    mB.segment = lim.multipliersC;
    const bool regions = fex.regionSplit != 0 && fex.fromBase == 0;
    const uint8_t* mask = audio.currentMask;
    // Rewinds the region scan before each list, so the second list starts from the same first
    // region as the first.
    auto list = [&](int32_t count, int32_t which, const WmaFexMultipliers& m) {
        b.fixedBandCount = 0;
        b.regionScan = lim.regionFrom;
        b.moreRegions = 1;
        return regions ? fex_band_widths_with_regions(b, mask, count, which, m)
                       : fex_band_widths(b, count, which, m);
    };
    if (countA == countB) {
        b.bandCount = list(countA, 0, mA);
        b.subBandCount = list(countB, 1, mB);
        // With equal counts each band of the first list pairs with exactly one of the second.
        std::fill(b.subBandsPerBand.begin(), b.subBandsPerBand.end(), 1);
    } else if (countA > countB && fex.version > 1 && fex.config.altGainActive == 0) {
        // The second list's fixed bands take one band of the first each; the rest share evenly.
        b.bandCount = list(countA, 0, mA);
        b.subBandCount = list(countB, 1, mB);
        wma_fex_group_lists(b);
    }
    fex.bandCount = b.bandCount;
    fex.subBandCount = b.subBandCount;
    // Reset first, so a channel with no third-list request does not inherit the previous channel's
    // count.
    fex.thirdCount = 0;
    b.thirdCount = 0;
    if (lim.thirdCountRequest > 0) fex_third_layout(audio, lim.thirdCountRequest);
    return kWmaOk;
}

// Sets `on` when a band's gain index passes the threshold, and returns the threshold in doubled
// units, or `fallback` where the test does not apply.
int32_t wma_fex_significance(int32_t fallback, const WmaExtChannel& channel, const WmaFexState& fex,
                             int32_t band, int32_t coded, int32_t& on) {
    // Doubling plus one expresses "threshold and a half" in integers. With sigThreshold 3, T is 7:
    // gain 3 gives 6 and fails, gain 4 gives 8 and passes. A valueCodingMode of 2 would let gain 2
    // pass, since 2 * 2 * 2 = 8.
    const int32_t T = 2 * fex.sigThreshold + 1;
    const int32_t G =
        channel.fexGainIndex != nullptr && band >= 0 && band < fex.maxBands ? channel.fexGainIndex[band] : 0;
    const int64_t M = fex.limits.valueCodingMode;
    if (fex.version == 1 || fex.config.altGainActive != 0) {
        on = 2 * G >= T ? 1 : 0;
        return T;
    }
    // On the tile path, or for already coded bands after the first values, the band is on whatever
    // its gain.
    if (fex.fromBase != 0 || (coded > 0 && fex.firstValuesFlag == 0)) {
        on = 1;
        return fallback;
    }
    const bool strong = 2 * G * M >= T;
    if (fex.bands.bandCount == fex.bands.subBandCount) {
        on = strong ? 1 : 0;
        return T;
    }
    // With unequal lists, a band must also have at least one band of the second list assigned to
    // it, however strong its gain.
    const bool grouped = band >= 0 && band < static_cast<int32_t>(fex.bands.subBandsPerBand.size()) &&
                         fex.bands.subBandsPerBand[static_cast<size_t>(band)] > 0;
    on = grouped && strong ? 1 : 0;
    return T;
}

// Counts the positions from bandStart that the mask marks. If mirrorMode is set, maskedMode is
// off, or the mask or coefficients are absent, all `count` positions are counted.
int32_t wma_fex_masked_count(const WmaFexState& fex, const uint8_t* mask, int32_t maskBits,
                             const int32_t* coefficients, int32_t count) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Positions outside the mask's bits are not counted while masking applies. With bandStart
        // 10, count 4 and bits 11 and 13 set, the result is 2.
        const int32_t at = fex.bandStart + i;
        if (fex.mirrorMode != 0 || coefficients == nullptr || fex.maskedMode == 0 || mask == nullptr ||
            (at >= 0 && at < maskBits && fexApplyMaskBit(mask, at)))
            ++n;
    }
    return n;
}

}  // namespace codecpack::wma
