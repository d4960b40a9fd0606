// Channel-extension per-frame set-up: normalisation values and the three value quantisers.
#include <algorithm>

#include "WmaChex.h"
#include "WmaChexMath.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtension.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// Turns the configuration indices of the current frame into the numbers the band mixing works
// with. wma_chex_frame_setup first takes the band count and rejects a frame that cannot be
// decoded, then derives the Q22 gain and limits, and last brings the three quantisers up to date.
// Each quantiser is rebuilt when its level count changes, so the state carries quantisers over
// from one frame to the next.
constexpr int32_t kLevelCounts[4] = {33, 50, 100, 200};
constexpr int32_t kLevelResolution[4] = {0, 0, 1, 2};
constexpr int32_t kNormDivisor[4] = {3, 5, 7, 9};
constexpr int32_t kPhaseLevelsB[4] = {5, 7, 9, 17};

const WmaChexCodeTables* codeTables(const WmaAudioObject& audio) {
    if (audio.owner == nullptr || audio.owner->tables == nullptr) return nullptr;
    return static_cast<const WmaChexCodeTables*>(audio.owner->tables->channelExtension);
}

// Unlisted trailing args become 0 because the array is cleared before the copy. For r = 2 the
// masks are 3 and -4, which split a value into its low two bits and the rest; r = 0 leaves no low
// bits.
void setCode(WmaChexCodeDesc& code, const WmaCodeTable* table, int32_t count,
             std::initializer_list<int32_t> args, int32_t r) {
    code.table = table;
    code.count = count;
    std::fill(std::begin(code.args), std::end(code.args), 0);
    std::copy(args.begin(), args.end(), code.args);
    code.resolution = r;
    code.lowMask = (1 << r) - 1;
    code.highMask = -(1 << r);
}

}  // namespace

int32_t wma_chex_frame_setup(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.chexState) return kWmaBadData;
    WmaChexState& s = *ext.chexState;
    if (s.bandCountTable == nullptr) return kWmaBadData;
    s.bandCount = s.bandCountTable[std::clamp(s.configIndex, 0, 7)];
    if (s.bandCount > s.maxBands) return kWmaBadData;
    if (ext.fexCountCoded != 0) {
        s.intraTile = 1;
        if (ext.extTileRing && ext.extTileRing->tiles != nullptr)
            s.propagateTile = &ext.extTileRing->tiles[ext.extTileRing->writeIndex];
        if (s.pendingTiles != 0) return kWmaBadData;
    }
    const int32_t gi = std::clamp(s.gainIndex, 0, 3);
    // The gain is the square of 1 plus gi quarters: gi = 2 gives 1.5 squared, 2.25 in Q22.
    const int64_t root = kChexOne + gi * (kChexOne / 4);
    s.mixGain = static_cast<int32_t>((root * root) >> 22);
    // The limit is the inverse square of the divisor in Q22: divisor 3 gives 1/9, stored as
    // 466033, and mode1Limit is twice that.
    const int64_t x = static_cast<int64_t>(kNormDivisor[std::clamp(s.normIndex, 0, 3)]) << 22;
    s.mode0Limit = static_cast<int32_t>((int64_t{1} << 44) / ((x * x) >> 22));
    s.mode1Limit = 2 * s.mode0Limit;
    // The energy target of the decorrelated signal scales with the frame's gain.
    s.energyScale = s.mixGain;
    // Kept before chexMode is overwritten, since the phase quantiser's range depends on the mode
    // as well as on its level count.
    const int32_t previousMode = s.chexMode;
    s.chexMode = s.configWord != 0 ? 0x40 : 0x20;

    const WmaChexCodeTables* tables = codeTables(audio);
    const WmaCodeTable* first = tables != nullptr ? tables->quantiser[0] : nullptr;
    const WmaCodeTable* second = tables != nullptr ? tables->quantiser[1] : nullptr;
    if (s.levelResolution >= 0 && s.levelResolution <= 3) {
        const int32_t levels = kLevelCounts[s.levelResolution];
        // The four level counts differ, so comparing counts is enough to notice a new resolution.
        // An index outside 0..3 leaves the previous quantiser in place.
        if (levels != s.quantA.wrapCount) {
            wma_quantiser_setup(s.quantA, 0, 0x1400000, levels, 2 * levels - 1);
            const int32_t r = kLevelResolution[s.levelResolution];
            setCode(s.quantA.codes[0], first, levels, {0, 0, 11, 0, 4}, r);
            setCode(s.quantA.codes[1], second, s.quantA.truncatedCount, {0, 12, 0, 6}, r);
            setCode(s.quantA.codes[2], second, s.quantA.truncatedCount, {0, 12, 0, 6}, r);
        }
    }
    const int32_t m = 1 << std::clamp(s.ratioIndex, 0, 3);
    // The upper bound lies one step above 1.0, so range over level count is exactly the step: m =
    // 2 gives 11 levels over 1.1, a step of 0.1.
    const int32_t levelsB = 5 * m + 1;
    if (levelsB != s.quantB.wrapCount)
        wma_quantiser_setup(s.quantB, 0, kChexOne + kChexOne / (5 * m), levelsB, 0);
    int32_t levelsPhase = 0;
    int32_t highPhase = 0;
    if (s.chexMode == 0x20) {
        // Same scheme on a half turn: 5 levels over 5/4 pi make steps of pi/4.
        levelsPhase = kPhaseLevelsB[std::clamp(s.phaseIndex, 0, 3)];
        highPhase = kChexPi + kChexPi / (levelsPhase - 1);
    } else {
        const int32_t u = 1 << std::clamp(s.phaseIndex, 0, 3);
        levelsPhase = 5 * u + 1;
        highPhase = kChexOne + kChexOne / (5 * u);
    }
    if (levelsPhase != s.quantPhase.wrapCount || previousMode != s.chexMode)
        wma_quantiser_setup(s.quantPhase, 0, highPhase, levelsPhase, 0);
    return kWmaOk;
}

}  // namespace codecpack::wma
