// Decoding of one frequency-extension tile: the first-form header, the version-1 band readers and the
// walk over the taking-part channels, blocks and bands.
// Over 1,000 lines: the header, band readers and walk share this file's local helpers and records;
// split, those would be exported only to be shared between the parts.
#include "WmaFexTile.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexApply.h"
#include "WmaFexBandParams.h"
#include "WmaFexConfig.h"
#include "WmaFexInit.h"
#include "WmaFexMaskRows.h"
#include "WmaFexMasks.h"
#include "WmaFexParam.h"
#include "WmaFexPrepare.h"
#include "WmaFexScale.h"
#include "WmaFexTileFlags.h"
#include "WmaFexTileHeader.h"
#include "WmaFexTiles.h"
#include "WmaFexWalk.h"
#include "WmaGain.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// The start-band code spreads its 3-bit steps over this many bands.
constexpr int32_t kStartBands = 128;
// A run of merged noise bands and every coded source position stay inside the noise table.
constexpr int32_t kMaxRun = 769;
constexpr int32_t kSourceEnd = 1025;
constexpr int32_t kScaleDefault = 1 << 27;
// Record word the half-block split sets the coefficient below an odd range start aside in.
constexpr int32_t kWmaExtWordSplitSaved = 22;

int32_t* fexTileRecordOf(WmaAudioObject& audio, int32_t channel) {
    if (channel < 0 || static_cast<size_t>(channel + 1) * kWmaExtRecordWords > audio.channelExtRecords.size())
        return nullptr;
    return audio.channelExtRecords.data() + static_cast<size_t>(channel) * kWmaExtRecordWords;
}

// The taking-part list as the state holds it, checked against the channels before it is used.
bool listValid(const WmaAudioObject& audio, const WmaFexState& fex) {
    const int32_t channels = static_cast<int32_t>(audio.channels);
    if (fex.takingPartCount < 0 || fex.takingPartCount > 32 || fex.takingPartCount > channels) return false;
    for (int32_t i = 0; i < fex.takingPartCount; ++i)
        if (fex.fexChannelList[i] < 0 || fex.fexChannelList[i] >= channels) return false;
    return true;
}

int32_t fexTileBit(WmaDecoderContext& context, int32_t& out) { return wma_fex_read_field(context, 1, out); }

// The gain and range powers and the code sizes that follow from them.
int32_t readPowers(WmaDecoderContext& context, WmaFexState& fex) {
    int32_t gains = 0;
    if (const int32_t rc = wma_fex_read_power(context, gains); rc != kWmaOk) return rc;
    fex.gainCount = gains;
    if (fex.gainCount != fex.gainCountPrev) {
        const WmaFexGainSizes g = wma_fex_gain_sizes(fex.gainCount, fex.gainUnit);
        fex.gainIndexLimit = g.gainIndexLimit;
        fex.gainExtraBits = g.gainExtraBits;
        fex.gainCountPrev = fex.gainCount;
    }
    int32_t ranges = 0;
    if (const int32_t rc = wma_fex_read_power(context, ranges); rc != kWmaOk) return rc;
    fex.rangeCount = ranges;
    if (fex.rangeCount != fex.rangeCountPrev) {
        wma_fex_range_sizes(fex.range, fex.rangeCount, fex.rangeUnit);
        wma_fex_sync_range(fex);
        fex.rangeCountPrev = fex.rangeCount;
    }
    return kWmaOk;
}

bool sharedActive(const WmaFexState& fex) { return fex.limits.allChannelsTakePart != 0; }

// The six per-band values a band read stores, as a channel's slices or a tile record hold them.
struct BandSlots {
    int32_t* mode;
    int32_t* param1;
    int32_t* valuesA;
    int32_t* valuesB;
    int32_t* param2;
    int32_t* param3;
};
BandSlots slotsOf(WmaExtChannel& c) {
    return {c.fexBandMode, c.fexBandParam1, c.fexValuesA, c.fexValuesB, c.fexBandParam2, c.fexBandParam3};
}
BandSlots slotsOf(WmaFexTileChannel& r) {
    return {r.fexBandMode, r.fexBandParam1, r.fexValuesA, r.fexValuesB, r.fexBandParam2, r.fexBandParam3};
}
bool slotsReady(const BandSlots& s) {
    return s.mode != nullptr && s.param1 != nullptr && s.valuesA != nullptr && s.valuesB != nullptr &&
           s.param2 != nullptr && s.param3 != nullptr;
}

void copyBand(const BandSlots& to, const BandSlots& from, int32_t band) {
    if (to.mode == from.mode) return;
    to.mode[band] = from.mode[band];
    to.param1[band] = from.param1[band];
    to.valuesA[band] = from.valuesA[band];
    to.valuesB[band] = from.valuesB[band];
    to.param2[band] = from.param2[band];
    to.param3[band] = from.param3[band];
}
void copyBandValues(WmaExtChannel& to, WmaExtChannel& from, int32_t band) {
    copyBand(slotsOf(to), slotsOf(from), band);
}

bool slicesReady(const WmaExtChannel& c) {
    return c.fexBandMode != nullptr && c.fexValuesA != nullptr && c.fexValuesB != nullptr &&
           c.fexBandParam1 != nullptr && c.fexBandParam2 != nullptr && c.fexBandParam3 != nullptr &&
           c.fexGainIndex != nullptr && c.fexGain != nullptr && c.fexGainB != nullptr;
}

// The channel and the first taking-part channel of a band read, with their slices; null when the
// indexes or the band do not fit the decoder.
struct BandChannels {
    WmaChannelState* state = nullptr;
    WmaChannelState* first = nullptr;
};
BandChannels bandChannels(WmaAudioObject& audio, int32_t channel, int32_t firstChannel, int32_t band) {
    WmaExtension& ext = wma_ext(audio);
    const int32_t channels = static_cast<int32_t>(audio.channels);
    if (ext.fex == nullptr || channel < 0 || channel >= channels || firstChannel < 0 ||
        firstChannel >= channels || band < 0 || band >= ext.fex->maxBands ||
        static_cast<size_t>(band) >= ext.fex->tile.sharedBandDone.size())
        return {};
    WmaChannelState& state = audio.channelStates[channel];
    WmaChannelState& first = audio.channelStates[firstChannel];
    if (!slicesReady(wma_ext_channel(audio, state)) || !slicesReady(wma_ext_channel(audio, first))) return {};
    return {&state, &first};
}

// The channels of the subframe that take part, in subframe order (position j of each is its index
// among them).
int32_t fexTileSubframeChannel(const WmaAudioObject& audio, int32_t i) {
    const int32_t n =
        std::min<int32_t>(audio.subframeChannelCount, static_cast<int32_t>(audio.subframeChannels.size()));
    if (i < 0 || i >= n) return -1;
    const int32_t c = audio.subframeChannels.data()[i];
    return c >= 0 && c < static_cast<int32_t>(audio.channels) ? c : -1;
}

// Starts the walk over the subframe's taking-part channels: the mask cache and the tile's mode mark
// cleared, the channels listed in subframe order (a channel's index there is its position). Their
// count, or -1 for a subframe channel the decoder does not hold or more than 32 of them.
int32_t startChannelWalk(WmaAudioObject& audio, int32_t* out) {
    WmaExtension& ext = wma_ext(audio);
    ext.fex->fexMaskBuilt = 0;
    ext.fex->tile.modeMarker = 0;
    const int32_t n =
        std::min<int32_t>(audio.subframeChannelCount, static_cast<int32_t>(audio.subframeChannels.size()));
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t ch = fexTileSubframeChannel(audio, i);
        if (ch < 0) return -1;
        if (wma_ext_channel(audio, audio.channelStates[ch]).fexCoded == 0) continue;
        if (count >= 32) return -1;
        out[count++] = ch;
    }
    return count;
}

WmaFexHeaderInputs headerInputs(const WmaAudioObject& audio, const WmaFexState& fex) {
    WmaFexHeaderInputs in;
    in.version = fex.version;
    in.sampleRate = static_cast<int32_t>(audio.sampleRate);
    in.maxBands = fex.maxBands;
    in.countBits = fex.fexBandCountBits;
    return in;
}

}  // namespace

void wma_fex_tile_init(WmaFexTileState& tile, int32_t maxBands) {
    tile = WmaFexTileState{};
    tile.sharedBandDone.assign(static_cast<size_t>(maxBands > 0 ? maxBands : 0), 0);
}

int32_t wma_fex_read_field(WmaDecoderContext& context, int32_t n, int32_t& out) {
    uint32_t v = 0;
    const int32_t rc = wma_ext_read_bits(context, n, &v);
    out = static_cast<int32_t>(v);
    return rc;
}

int32_t wma_fex_read_tile_header(WmaDecoderContext& context, int32_t subframeSize) {
    WmaAudioObject& audio = *context.audio;
    if (wma_ext(audio).fex == nullptr || subframeSize <= 0) return kWmaBadData;
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaFexTileState& tile = fex.tile;
    WmaFexLimits& lim = fex.limits;
    if (!listValid(audio, fex) || fex.takingPartCount == 0) return kWmaBadData;
    const int32_t count = fex.takingPartCount;
    const int32_t* list = fex.fexChannelList;

    // 1. The configuration fields, once per frame.
    if (fex.fexConfigPending != 0) {
        // The range code: its 2^bits steps cover 4 kHz up to half the rate.
        if (fex.fexStartCodeBits < 0 || fex.fexStartCodeBits > 16) return kWmaBadData;
        int32_t code = 0;
        if (const int32_t rc = wma_fex_read_field(context, fex.fexStartCodeBits, code); rc != kWmaOk)
            return rc;
        lim.rangeEndHz = wma_fex_index_frequency(audio, code, 1 << fex.fexStartCodeBits);
        int32_t all = 0;
        if (count > 1) {
            if (const int32_t rc = fexTileBit(context, all); rc != kWmaOk) return rc;
        }
        lim.allChannelsTakePart = all;
        if (const int32_t rc = readPowers(context, fex); rc != kWmaOk) return rc;
        fex.fexStepFlagRead = 0;
        fex.fexModeFieldsRead = 0;
        fex.regionRunSet = 0;
        fex.fexConfigPending = 0;
    }
    const bool all = sharedActive(fex);
    // 2. Channels whose fields are read, and the split transform.
    tile.codedChannels = all ? 1 : count;
    if (const int32_t rc = fexTileBit(context, fex.splitTransform); rc != kWmaOk) return rc;

    // 3. The channels' flags.
    bool anyMode = false;
    for (int32_t i = 0; i < tile.codedChannels; ++i) {
        int32_t* r = fexTileRecordOf(audio, list[i]);
        if (r == nullptr) return kWmaBadData;
        if (const int32_t rc = fexTileBit(context, r[kWmaExtWordScaleFlag]); rc != kWmaOk) return rc;
        if (const int32_t rc = fexTileBit(context, r[kWmaExtWordModeFlag]); rc != kWmaOk) return rc;
        if (const int32_t rc = fexTileBit(context, r[kWmaExtWordSignFlag]); rc != kWmaOk) return rc;
        anyMode = anyMode || r[kWmaExtWordModeFlag] != 0;
    }
    int32_t* first = fexTileRecordOf(audio, list[0]);
    if (first == nullptr) return kWmaBadData;
    auto copyFromFirst = [&](std::initializer_list<int32_t> words) {
        for (int32_t i = 1; i < count; ++i) {
            int32_t* r = fexTileRecordOf(audio, list[i]);
            for (int32_t w : words) r[w] = first[w];
        }
    };
    if (all) copyFromFirst({kWmaExtWordScaleFlag, kWmaExtWordModeFlag, kWmaExtWordSignFlag});

    // 4. Options of the first channel, shared by all.
    if (anyMode && fex.fexModeFieldsRead == 0) {
        if (const int32_t rc = fexTileBit(context, first[kWmaExtWordOptionC]); rc != kWmaOk) return rc;
        if (const int32_t rc = wma_fex_read_field(context, 2, first[kWmaExtWordOptionD]); rc != kWmaOk)
            return rc;
        fex.fexModeFieldsRead = 1;
    }
    if (const int32_t rc = wma_fex_read_field(context, 2, first[kWmaExtWordOptionA]); rc != kWmaOk) return rc;
    if (const int32_t rc = fexTileBit(context, tile.optionA); rc != kWmaOk) return rc;
    if (const int32_t rc = fexTileBit(context, tile.optionB); rc != kWmaOk) return rc;
    copyFromFirst({kWmaExtWordOptionC, kWmaExtWordOptionD, kWmaExtWordOptionA, kWmaExtWordOptionB});
    const int32_t modeA = first[kWmaExtWordOptionA];
    fex.ownStartMode = modeA == 2 || modeA == 3 ? 1 : 0;
    fex.mirrorMode = modeA == 3 ? 1 : 0;

    // 5. Where each channel's range starts.
    bool coded = false;
    for (int32_t i = 0; i < tile.codedChannels; ++i) {
        int32_t* r = fexTileRecordOf(audio, list[i]);
        if (const int32_t rc = fexTileBit(context, r[kWmaExtWordStartFromBase]); rc != kWmaOk) return rc;
        if (r[kWmaExtWordStartFromBase] == 0) {
            coded = true;
        } else if (fex.ownStartMode == 0 && fex.fexStepFlagRead == 0) {
            if (const int32_t rc = fexTileBit(context, fex.holesOnlyB); rc != kWmaOk) return rc;
            fex.fexStepFlagRead = 1;
        }
    }
    if (all) copyFromFirst({kWmaExtWordStartFromBase});

    // 6. The start band, scaled from its 128 steps to the coded range.
    if (coded) {
        int32_t code = 0;
        if (const int32_t rc = wma_fex_read_start_band(context, kStartBands, code); rc != kWmaOk) return rc;
        const int32_t H = audio.highCutoff;
        if (code > H - 1) return kWmaBadData;
        if (kStartBands < H) code = (code * H + kStartBands - 1) / kStartBands;
        lim.defaultStart = std::clamp(code, 0, H - 1);
    }

    // 7. The range end.
    const int32_t half = static_cast<int32_t>(audio.sampleRate / 2);
    if (half <= 0) return kWmaBadData;
    tile.rangeEnd = static_cast<int32_t>(
        std::min<int64_t>(static_cast<int64_t>(subframeSize) * lim.rangeEndHz / half, subframeSize));

    // 8. The tonal-region code, once per frame, when some start follows the mask.
    if ((coded || (fex.fexStepFlagRead != 0 && fex.holesOnlyB != 0) || modeA == 2) && fex.regionRunSet == 0) {
        if (const int32_t rc = wma_fex_read_field(context, 2, lim.regionRunCode); rc != kWmaOk) return rc;
        fex.regionRunSet = 1;
    }

    // 9. Blocks.
    tile.blockCount = 1;
    fex.blockSize = fex.extensionEnd = subframeSize;
    tile.rangeEndFull = tile.rangeEnd;
    if (fex.splitTransform != 0) {
        tile.blockCount = 2;
        fex.extensionEnd = subframeSize / 2;
        tile.rangeEnd = (tile.rangeEnd + 1) / 2;
    }
    fex.bands.rangeEnd = tile.rangeEnd;
    fex.bands.regionMinRun = wma_fex_step_count(audio, lim.regionRunCode, fex.extensionEnd);

    // 10. The channel groups.
    if (const int32_t rc = wma_fex_read_groups(context, audio, list, tile.codedChannels, all ? 1 : 0);
        rc != kWmaOk)
        return rc;
    fex.fexSubframeDone = 0;
    lim.multipliersB = {1, 2, 4, 8};
    return kWmaOk;
}

int32_t wma_fex_read_band_mode_v1(WmaDecoderContext& context, int32_t channel, int32_t firstChannel,
                                  int32_t position, int32_t band) {
    WmaAudioObject& audio = *context.audio;
    const BandChannels bc = bandChannels(audio, channel, firstChannel, band);
    if (bc.state == nullptr) return kWmaBadData;
    WmaChannelState& state = *bc.state;
    WmaExtChannel& stateExt = wma_ext_channel(audio, state);
    WmaChannelState& first = *bc.first;
    WmaExtChannel& firstExt = wma_ext_channel(audio, first);
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaFexTileState& tile = fex.tile;
    const int32_t channels = static_cast<int32_t>(audio.channels);
    const bool all = sharedActive(fex);
    uint8_t& done = tile.sharedBandDone[static_cast<size_t>(band)];
    if (all && position == 0) done = 0;
    if (fex.predictor.bandModesOn == 0) return kWmaOk;
    if (all && done != 0) {
        stateExt.fexBandMode[band] = firstExt.fexBandMode[band];
        return kWmaOk;
    }
    const int32_t* record = fexTileRecordOf(audio, channel);
    if (record == nullptr) return kWmaBadData;
    int32_t m = 0;
    if (const int32_t rc = fexTileBit(context, m); rc != kWmaOk) return rc;
    int32_t mode = 1;
    if (m == 0) {
        mode = 0;
        if (record[kWmaExtWordModeFlag] != 0) {
            int32_t second = 0;
            if (const int32_t rc = fexTileBit(context, second); rc != kWmaOk) return rc;
            mode = second != 0 ? 2 : 0;
        }
    }
    // The first copy-like band of the tile carries the option every channel shares.
    if (mode != 1 && tile.modeMarker == 0) {
        int32_t option = 0;
        if (const int32_t rc = wma_fex_read_field(context, 2, option); rc != kWmaOk) return rc;
        for (int32_t c = 0; c < channels; ++c)
            if (int32_t* r = fexTileRecordOf(audio, c); r != nullptr) r[kWmaExtWordOptionB] = option;
        tile.modeMarker = 1;
    }
    stateExt.fexBandMode[band] = mode;
    if (all) firstExt.fexBandMode[band] = mode;
    return kWmaOk;
}

int32_t wma_fex_read_band_params_v1(WmaDecoderContext& context, int32_t channel, int32_t firstChannel,
                                    int32_t band) {
    WmaAudioObject& audio = *context.audio;
    const BandChannels bc = bandChannels(audio, channel, firstChannel, band);
    if (bc.state == nullptr || context.secondBitReader == nullptr) return kWmaBadData;
    WmaChannelState& state = *bc.state;
    WmaExtChannel& stateExt = wma_ext_channel(audio, state);
    WmaChannelState& first = *bc.first;
    WmaExtChannel& firstExt = wma_ext_channel(audio, first);
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaFexTileState& tile = fex.tile;
    WmaFexPredictor& p = fex.predictor;
    const int32_t* record = fexTileRecordOf(audio, channel);
    if (record == nullptr) return kWmaBadData;
    const bool shared = sharedActive(fex) && tile.sharedBandDone[static_cast<size_t>(band)] != 0;
    const bool running = fex.bandStart >= fex.bands.ownStartLimit || fex.ownStartMode == 0;

    // 1-2. Bands without modes, and bands the first channel already read for all.
    if (p.bandModesOn == 0 || shared) {
        if (shared) {
            wma_fex_store_param(p, firstExt.fexBandMode[band], firstExt.fexValuesA[band]);
            if (p.bandModesOn != 0) copyBandValues(stateExt, firstExt, band);
        } else if (running) {
            p.runningSource += fex.bandWidth;
        }
        return kWmaOk;
    }
    const int32_t mode = stateExt.fexBandMode[band];
    if (mode < 0 || mode > 2) return kWmaBadData;
    // 3. A copy needs coded coefficients to copy from.
    if (mode != 1 && fex.fexTileValid == 0) return kWmaBadData;

    // 4. A noise band continuing a run reads nothing: its source goes on where the run has reached.
    const bool merging = tile.mergeAlways != 0 || tile.mergeOnFlag != 0;
    if (merging && tile.runActive != 0 && mode == 1 && tile.runLength + fex.bandWidth <= kMaxRun) {
        const int32_t from = tile.runBand;
        stateExt.fexBandMode[band] = 1;
        stateExt.fexValuesA[band] = tile.runStartA;
        stateExt.fexValuesB[band] = tile.runStartB;
        stateExt.fexBandParam1[band] =
            from >= 0 && from < band ? stateExt.fexBandParam1[from] : kScaleDefault;
        stateExt.fexBandParam2[band] = from >= 0 && from < band ? stateExt.fexBandParam2[from] : 1;
        stateExt.fexBandParam3[band] = 0;
        tile.runLength += fex.bandWidth;
        tile.runStartA += fex.bandWidth;
        tile.runStartB += fex.bandWidth;
        wma_fex_store_param(p, 4, 0);
        return kWmaOk;
    }

    // 5. The band's own fields.
    WmaBitReader& reader = *context.secondBitReader;
    int32_t scale = kScaleDefault;
    if (record[kWmaExtWordScaleFlag] != 0 && mode != 2) {
        if (const int32_t rc = wma_fex_read_scale_code(reader, scale); rc != kWmaOk) return rc;
    }
    int32_t sign = 1;
    if (record[kWmaExtWordSignFlag] != 0) {
        int32_t s = 0;
        if (const int32_t rc = fexTileBit(context, s); rc != kWmaOk) return rc;
        sign = s != 0 ? -1 : 1;
    }
    const WmaFexParamInputs in = wma_fex_param_inputs(audio, fex.config.altGainActive, tile.optionA,
                                                      tile.optionB, fex.limits.sourceShiftKHz);
    int32_t valueA = 0;
    if (fex.fexSkipValueOne != 0 && mode != 0) {
        // The source is drawn at random: only the running prediction moves on.
        wma_fex_store_param(p, 4, 0);
    } else if (const int32_t rc = wma_read_fex_param(reader, fex.range, p, in, mode, valueA); rc != kWmaOk) {
        return rc;
    }
    int32_t valueB = 0;
    if (mode == 2 && record[kWmaExtWordOptionC] == 0) {
        if (const int32_t rc = wma_read_fex_param(reader, fex.range, p, in, 3, valueB); rc != kWmaOk)
            return rc;
    }
    stateExt.fexValuesA[band] = valueA;
    stateExt.fexValuesB[band] = valueB;
    stateExt.fexBandParam1[band] = scale;
    stateExt.fexBandParam2[band] = sign;
    stateExt.fexBandParam3[band] = 0;
    if (sharedActive(fex)) {
        if (&first != &state) copyBandValues(firstExt, stateExt, band);
        tile.sharedBandDone[static_cast<size_t>(band)] = 1;
    }
    if (mode == 2) {
        if (const int32_t rc = wma_read_fex_gain_from(context, state, band, &stateExt.fexGainB[band]);
            rc != kWmaOk)
            return rc;
    }

    // 6. The run of merged noise bands.
    if (tile.runActive != 0 &&
        ((tile.mergeAlways != 0 && mode == 0) || tile.runLength + fex.bandWidth > kMaxRun))
        tile.runActive = 0;
    if (merging && mode == 1 && tile.runActive == 0) {
        tile.runActive = 1;
        tile.runBand = band;
        tile.runLength = fex.bandWidth;
        tile.runStartA = valueA + fex.bandWidth;
        tile.runStartB = valueB + fex.bandWidth;
    }
    // 7. Every source stays inside the noise table.
    if (mode == 2 ? valueB + fex.bandWidth >= kSourceEnd : valueA + fex.bandWidth >= kSourceEnd)
        return kWmaBadData;
    return kWmaOk;
}

WmaFraction wma_fex_fill_gain(const WmaAudioObject& audio) {
    if (audio.fexFullRange != 0 && audio.version >= 3) return wma_db_to_fraction(audio.quantStep, 0);
    return WmaFraction{0, 0};
}

namespace {

// One channel's per-block set-up: its slices for block k (and the first channel's, when one set serves
// all), the block's source spectrum and the running predictions cleared.
int32_t blockSetup(WmaAudioObject& audio, WmaChannelState& state, int32_t position, int32_t k,
                   int32_t firstPosition, WmaChannelState& first, int32_t* cursor) {
    WmaFexState& fex = *wma_ext(audio).fex;
    if (const int32_t rc = wma_fex_channel_slices(audio, state, position); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_fex_advance(audio, state, position, k); rc != kWmaOk) return rc;
    if (sharedActive(fex) && &first != &state) {
        if (const int32_t rc = wma_fex_channel_slices(audio, first, firstPosition); rc != kWmaOk) return rc;
        if (const int32_t rc = wma_fex_advance(audio, first, firstPosition, k); rc != kWmaOk) return rc;
    }
    if (!slicesReady(wma_ext_channel(audio, state)) || !slicesReady(wma_ext_channel(audio, first)))
        return kWmaBadData;
    fex.baseCoefficients = state.coefficients + static_cast<ptrdiff_t>(k) * fex.extensionEnd;
    fex.blockCoefficients = cursor;
    fex.spectrumCopy = nullptr;
    WmaFexPredictor& p = fex.predictor;
    p = WmaFexPredictor{};
    p.ownStartLimit = fex.bands.ownStartLimit;
    p.ownStartMode = fex.ownStartMode;
    p.predictionReset = 1;
    fex.normIndex = 0;
    fex.normCount = 0;
    fex.tile.runActive = 0;
    fex.tile.runLength = 0;
    return kWmaOk;
}

// Fills band `band` at the block cursor with gain `g` (nothing on the tile path).
int32_t fillBand(WmaAudioObject& audio, WmaChannelState& state, int32_t band, int32_t* cursor,
                 WmaFraction g) {
    WmaFexState& fex = *wma_ext(audio).fex;
    if (fex.bandStart < 0 || fex.bandWidth < 0 || fex.bandStart > fex.extensionEnd) return kWmaBadData;
    WmaFexFillContext ctx = wma_fex_fill_context(audio, state);
    // A block of a split transform is half the subframe long: no band may leave it.
    ctx.write.block = cursor;
    ctx.write.blockSize = fex.extensionEnd;
    const int32_t rc = fex_fill_band(ctx, band, cursor + fex.bandStart, g);
    wma_fex_fill_done(audio, ctx);
    return rc;
}

// Sets the current band's geometry from the second list (band l), as both walks do.
void bandGeometry(WmaFexState& fex, int32_t l) {
    fex.bandWidth = fex.subBandWidths[l];
    if (l <= fex.bands.fixedBandCount) fex.bandStart = fex.bandStarts[l];
    fex.predictor.bandStart = fex.bandStart;
    fex.predictor.bandWidth = fex.bandWidth;
}

// The positions of the current band the mask allows (1 without masks).
int32_t maskedCount(const WmaAudioObject& audio, const int32_t* cursor) {
    const WmaFexState& fex = *wma_ext(audio).fex;
    if (fex.maskedMode == 0) return 1;
    return wma_fex_masked_count(fex, audio.currentMask, static_cast<int32_t>(audio.frameSize), cursor,
                                fex.bandWidth);
}

bool listsFit(const WmaFexState& fex) {
    const int32_t B = fex.maxBands;
    return fex.bandStarts != nullptr && fex.subBandWidths != nullptr && fex.bandWidths != nullptr &&
           fex.subBandCount >= 0 && fex.subBandCount <= B && fex.bandCount >= 0 && fex.bandCount <= B &&
           fex.bands.fixedBandCount >= 0 && fex.bands.fixedBandCount < B;
}

// Path A: version 1, or the alternative gains, off the tile path.
int32_t walkA(WmaDecoderContext& context, WmaChannelState& state, int32_t channel, int32_t firstChannel,
              int32_t position, int32_t* cursor, WmaFraction g) {
    WmaAudioObject& audio = *context.audio;
    WmaExtChannel& stateExt = wma_ext_channel(audio, state);
    WmaFexState& fex = *wma_ext(audio).fex;
    if (!listsFit(fex)) return kWmaBadData;
    fex.bandStarts[fex.bands.fixedBandCount] = fex.rangeStart;
    for (int32_t l = 0; l < fex.subBandCount; ++l) {
        bandGeometry(fex, l);
        if (const int32_t rc = fex_prepare_band(audio, l); rc != kWmaOk) return rc;
        if (l == 0) fex.firstBandOfChannel = 1;
        const int32_t m = maskedCount(audio, cursor);
        if (const int32_t rc = wma_read_band_gain(context, state, l, m); rc != kWmaOk) return rc;
        wma_fex_significance(0, stateExt, fex, l, m, fex.predictor.bandModesOn);
        if (const int32_t rc = wma_fex_read_band_mode_v1(context, channel, firstChannel, position, l);
            rc != kWmaOk)
            return rc;
        if (const int32_t rc = wma_fex_read_band_params_v1(context, channel, firstChannel, l); rc != kWmaOk)
            return rc;
        if (fex.fromBase == 0) {
            if (const int32_t rc = fillBand(audio, state, l, cursor, g); rc != kWmaOk) return rc;
        }
        wma_fex_end_band_update(fex.predictor, stateExt.fexBandMode[l]);
        if (l >= fex.bands.fixedBandCount) fex.bandStart += fex.bandWidth;
    }
    return kWmaOk;
}

// Reads one band's mode and fields in the second form, with one set serving every channel when the
// parameter set shares them.
int32_t readBandB(WmaDecoderContext& context, WmaChannelState& state, WmaChannelState& first, int32_t channel,
                  int32_t position, int32_t l) {
    WmaAudioObject& audio = *context.audio;
    WmaExtChannel& firstExt = wma_ext_channel(audio, first);
    WmaExtChannel& stateExt = wma_ext_channel(audio, state);
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaFexTileState& tile = fex.tile;
    const WmaFexParamSet& set = fex.config.sets[fex.fromBase != 0 ? kWmaFexTileSet : kWmaFexBaseSet];
    const bool all = sharedActive(fex);
    if (static_cast<size_t>(l) >= tile.sharedBandDone.size()) return kWmaBadData;
    uint8_t& done = tile.sharedBandDone[static_cast<size_t>(l)];
    if (all && position == 0) done = 0;
    if (fex.predictor.bandModesOn == 0) return kWmaOk;
    // On the tile path the shared values live in the record the tile's first channel fixed.
    if (all && fex.fromBase != 0 && tile.stored == nullptr) return kWmaBadData;
    if (all && done != 0) {
        copyBand(slotsOf(stateExt), fex.fromBase != 0 ? slotsOf(*tile.stored) : slotsOf(firstExt), l);
        wma_fex_store_param(fex.predictor, stateExt.fexBandMode[l], stateExt.fexValuesA[l]);
        return kWmaOk;
    }
    const int32_t* record = fexTileRecordOf(audio, channel);
    const int32_t* firstRecord = fexTileRecordOf(audio, fex.fexChannelList[0]);
    if (record == nullptr || firstRecord == nullptr) return kWmaBadData;
    WmaBitReader& reader = *context.secondBitReader;
    const int32_t preset = set.presetTableSelect != 0 ? set.presetIndex : -1;
    WmaFexChannelFlags modeFlags;
    modeFlags.modeFlag = firstRecord[kWmaExtWordModeFlag];
    WmaFexBandValues values;
    if (const int32_t rc = wma_fex_read_band_mode(reader, preset, modeFlags, set.extraFlag, values.mode);
        rc != kWmaOk)
        return rc;
    WmaFexChannelFlags flags;
    flags.modeFlag = record[kWmaExtWordModeFlag];
    flags.scaleFlag = record[kWmaExtWordScaleFlag];
    flags.signFlag = record[kWmaExtWordSignFlag];
    flags.paramFlag = record[kWmaExtWordParamFlag];
    struct Source {
        WmaBitReader* reader;
        WmaFexState* fex;
        WmaFexParamInputs in;
    } source{&reader, &fex,
             wma_fex_param_inputs(audio, fex.config.altGainActive, tile.optionA, tile.optionB,
                                  fex.limits.sourceShiftKHz)};
    WmaFexParamReader params;
    params.context = &source;
    params.read = [](void* c, int32_t kind, int32_t& value) {
        auto* s = static_cast<Source*>(c);
        return wma_read_fex_param(*s->reader, s->fex->range, s->fex->predictor, s->in, kind, value);
    };
    if (const int32_t rc = wma_fex_read_band_params(reader, preset, flags, fex.ownStartMode,
                                                    record[kWmaExtWordOptionC], params, values);
        rc != kWmaOk)
        return rc;
    stateExt.fexBandMode[l] = values.mode;
    stateExt.fexValuesA[l] = values.valueA;
    stateExt.fexValuesB[l] = values.valueB;
    stateExt.fexBandParam1[l] = values.param1;
    stateExt.fexBandParam2[l] = values.param2;
    stateExt.fexBandParam3[l] = values.param3;
    if (all) {
        copyBand(fex.fromBase != 0 ? slotsOf(*tile.stored) : slotsOf(firstExt), slotsOf(stateExt), l);
        done = 1;
    }
    if (values.mode == 2) {
        const auto* tables = context.tables != nullptr
                                 ? static_cast<const WmaFexCodeTables*>(context.tables->frequencyExtension)
                                 : nullptr;
        const int32_t scaleValue = stateExt.fexGainIndex[l];
        if (const int32_t rc =
                wma_fex_read_extra_gain(reader, tables, fex.fromBase, scaleValue, fex.limits.valueCodingMode,
                                        fex.gainFracAdjust, stateExt.fexGainB[l]);
            rc != kWmaOk)
            return rc;
    }
    return kWmaOk;
}

// Path B, off the tile path: scale values, then each band's mode, fields and fill.
int32_t walkB(WmaDecoderContext& context, WmaChannelState& state, WmaChannelState& first, int32_t channel,
              int32_t position, int32_t* cursor, WmaFraction g) {
    WmaAudioObject& audio = *context.audio;
    WmaExtChannel& stateExt = wma_ext_channel(audio, state);
    WmaFexState& fex = *wma_ext(audio).fex;
    if (!listsFit(fex)) return kWmaBadData;
    const int32_t* record = fexTileRecordOf(audio, channel);
    if (record == nullptr) return kWmaBadData;
    // 1. A subframe that only fills holes below the coded range.
    if (fex.fexSubframeDone != 0) {
        if (fex.fromBase != 0 || (record[kWmaExtWordStartFromBase] != 0 && fex.holesOnlyB == 0))
            return kWmaBadData;
    }
    int32_t L1 = fex.bandCount;
    int32_t L2 = fex.subBandCount;
    // 2. Scale values of the bands walked.
    if (fex.fexSubframeDone != 0) {
        int32_t start = fex.rangeStart;
        int32_t cut = 0;
        while (cut < L2 && start < fex.bands.ownStartLimit) start += fex.subBandWidths[cut++];
        L2 = cut;
        start = fex.rangeStart;
        cut = 0;
        while (cut < L1 && start < fex.bands.ownStartLimit) start += fex.bandWidths[cut++];
        L1 = cut;
    }
    if (L1 > 0) {
        const int32_t saved = fex.bandCount;
        fex.bandCount = L1;
        const WmaChannelState* reference = position > 0 ? &first : nullptr;
        const int32_t rc = wma_fex_scale_values(context, state, reference, position,
                                                fex.limits.valueCodingMode, fex.limits.valueCodingMode);
        fex.bandCount = saved;
        if (rc != kWmaOk) return rc;
    }
    // 3. The bands.
    fex.bandStarts[fex.bands.fixedBandCount] = fex.rangeStart;
    const int32_t walked = std::min(L2, fex.subBandCount);
    for (int32_t l = 0; l < walked; ++l) {
        bandGeometry(fex, l);
        if (const int32_t rc = fex_prepare_band(audio, l); rc != kWmaOk) return rc;
        int32_t m = 1;
        if (fex.maskedMode != 0) {
            m = maskedCount(audio, cursor);
            if (m == 0 && l < static_cast<int32_t>(fex.bands.subBandsPerBand.size())) {
                // No position of the band is open: its first-list bands carry no gain.
                int32_t firstBand = 0;
                for (int32_t i = 0; i < l; ++i)
                    firstBand += fex.bands.subBandsPerBand[static_cast<size_t>(i)];
                const int32_t n = fex.bands.subBandsPerBand[static_cast<size_t>(l)];
                for (int32_t i = firstBand; i < firstBand + n && i < fex.maxBands; ++i)
                    stateExt.fexGainIndex[i] = 0;
            }
        }
        wma_fex_significance(0, stateExt, fex, l, m, fex.predictor.bandModesOn);
        if (const int32_t rc = readBandB(context, state, first, channel, position, l); rc != kWmaOk)
            return rc;
        if (const int32_t rc = fillBand(audio, state, l, cursor, g); rc != kWmaOk) return rc;
        const int32_t mode = stateExt.fexBandMode[l];
        if ((mode == 0 || mode == 2) && fex.predictor.bandModesOn == 1 &&
            (fex.bandStart >= fex.bands.ownStartLimit || fex.ownStartMode == 0))
            fex.predictor.predictionReset = 0;
        if (l >= fex.bands.fixedBandCount) fex.bandStart += fex.bandWidth;
    }
    return kWmaOk;
}

// The header of the tile: the first form, or the second form's update header (which may hand over
// to the first form when the alternative gains switch on).
int32_t readHeader(WmaDecoderContext& context, int32_t S) {
    WmaAudioObject& audio = *context.audio;
    WmaFexState& fex = *wma_ext(audio).fex;
    if (fex.version == 1) return wma_fex_read_tile_header(context, S);
    fex.splitTransform = 0;
    fex.tile.blockCount = 1;
    fex.blockSize = fex.extensionEnd = S;
    const WmaFexHeaderInputs in = headerInputs(audio, fex);
    WmaFexUpdateState state;
    state.configPending = fex.fexUpdatePending;
    WmaFexUpdate out;
    const int32_t rc = wma_fex_update_base(context, in, fex.config, state, S, audio.channelExtRecords.data(),
                                           fex.fexChannelList, fex.takingPartCount,
                                           static_cast<int32_t>(audio.channels), out);
    fex.fexUpdatePending = state.configPending;
    if (rc != kWmaOk) return rc;
    // The second form's version-3 update starts every channel's count of tiles anew.
    if (fex.version == 3) wma_fex_reset_counters(audio);
    if (out.altGain != 0) {
        // The alternative gains take their own scales; the code sizes follow at the header.
        fex.gainUnit = fex.config.altGainUnit;
        fex.rangeUnit = fex.config.altRangeUnit;
        fex.gainCountPrev = 0;
        fex.rangeCountPrev = 0;
        return wma_fex_read_tile_header(context, S);
    }
    fex.limits.allChannelsTakePart = out.paramChannels == 1 && fex.takingPartCount > 1 ? 1 : 0;
    fex.tile.codedChannels = out.paramChannels;
    fex.fexSubframeDone = out.subframeDone > 0 ? 1 : 0;
    fex.limits.defaultStart = out.startBin;
    for (int32_t i = 0; i < fex.takingPartCount; ++i)
        if (int32_t* r = fexTileRecordOf(audio, fex.fexChannelList[i]); r != nullptr) {
            r[kWmaExtWordBandCount] = fex.config.sets[kWmaFexBaseSet].bandCount;
            r[kWmaExtWordBandCountAlt] = fex.config.sets[kWmaFexBaseSet].bandCountAlt;
        }
    return kWmaOk;
}

// The tile path's band values of one channel: its tile counter (whether it codes new parameters or
// keeps a source tile's), then each band's mode and fields into the tile's record, with the noise
// position of noise bands reset and the measured copies' tile gains.
int32_t readTileBands(WmaDecoderContext& context, WmaChannelState& state, WmaChannelState& first,
                      int32_t channel, int32_t position) {
    WmaAudioObject& audio = *context.audio;
    WmaExtChannel& firstExt = wma_ext_channel(audio, first);
    WmaExtChannel& stateExt = wma_ext_channel(audio, state);
    WmaExtension& ext = wma_ext(audio);
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaExtTile& tile = *fex.fexTile;
    const WmaFexParamSet& set = fex.config.sets[kWmaFexTileSet];
    if (!listsFit(fex) || stateExt.fexCounter == nullptr || firstExt.fexCounter == nullptr ||
        stateExt.fexBandBytes == nullptr)
        return kWmaBadData;
    WmaBitReader& reader = *context.secondBitReader;
    // Version 3 reads nothing more for a skipped tile.
    if (fex.version == 3 && (tile.flags & kWmaTileFexSkipped) != 0) return kWmaOk;
    int32_t coded = 0;
    if (*stateExt.fexCounter == 0) {
        if (position == 0 || !sharedActive(fex)) {
            const WmaExtTileRing* ring = ext.extTileRing.get();
            const int32_t maxAge = ring != nullptr ? std::max(ring->maxTiles, 1) : 1;
            int32_t counter = 0;
            if (const int32_t rc = wma_fex_read_channel_counter(reader, maxAge, counter); rc != kWmaOk)
                return rc;
            *stateExt.fexCounter = std::min(counter, maxAge + 1);
            if (set.presetTableSelect == 0) {
                if (const int32_t rc =
                        wma_fex_read_channel_flags(context, set, audio.channelExtRecords.data(), &channel, 1,
                                                   static_cast<int32_t>(audio.channels));
                    rc != kWmaOk)
                    return rc;
            }
            fex.channelSourceTiles[position] = &tile;
        } else {
            // A later channel of a shared set ages one tile behind the first and keeps its source.
            *stateExt.fexCounter = *firstExt.fexCounter + 1;
            fex.channelSourceTiles[position] = fex.channelSourceTiles[0];
        }
        coded = 1;
    } else {
        // The channel keeps the parameters of the tile that coded them last.
        const WmaExtTile* source = fex.channelSourceTiles[position];
        if (source == nullptr || (source->flags & kWmaTileFexPresent) == 0) return kWmaBadData;
    }
    // The first channel fixes the record of this ring entry that shared values are kept in.
    if (position == 0) {
        WmaFexTileParams* params = tile.fexParams;
        if (params == nullptr || params->channels == nullptr || params->channelCount < 1 ||
            !slotsReady(slotsOf(params->channels[0])))
            return kWmaBadData;
        fex.tile.stored = &params->channels[0];
    }
    fex.bandStarts[fex.bands.fixedBandCount] = fex.rangeStart;
    const auto* tables = context.tables != nullptr
                             ? static_cast<const WmaFexCodeTables*>(context.tables->frequencyExtension)
                             : nullptr;
    for (int32_t l = 0; l < fex.subBandCount; ++l) {
        bandGeometry(fex, l);
        if (const int32_t rc = fex_prepare_band(audio, l); rc != kWmaOk) return rc;
        wma_fex_significance(0, stateExt, fex, l, 1, fex.predictor.bandModesOn);
        if (coded != 0) {
            if (const int32_t rc = readBandB(context, state, first, channel, position, l); rc != kWmaOk)
                return rc;
            static_cast<int32_t*>(stateExt.fexBandBytes)[l] = stateExt.fexBandMode[l] == 1 ? 0 : -1;
            if (fex.version == 3) {
                if (const int32_t rc = wma_fex_read_tile_gain(
                        reader, tables, 1, fex.predictor.bandModesOn, stateExt.fexBandMode[l], set.extraFlag,
                        set.secondRangeMode, fex.gainFracAdjust, stateExt.fexGainB[l]);
                    rc != kWmaOk)
                    return rc;
            }
        }
        const int32_t mode = stateExt.fexBandMode[l];
        if ((mode == 0 || mode == 2) && fex.predictor.bandModesOn == 1 &&
            (fex.bandStart >= fex.bands.ownStartLimit || fex.ownStartMode == 0))
            fex.predictor.predictionReset = 0;
        if (l >= fex.bands.fixedBandCount) fex.bandStart += fex.bandWidth;
    }
    return kWmaOk;
}

// The ring entry takes the tile's band lists and range start.
int32_t storeTileLayout(WmaFexState& fex, WmaFexTileParams& params) {
    const int32_t room = std::max(fex.tileParamWords, 0);
    if (fex.bandCount > room || fex.subBandCount > room || fex.thirdCount > room) return kWmaBadData;
    params.bandCount = fex.bandCount;
    params.subBandCount = fex.subBandCount;
    params.thirdCount = fex.thirdCount;
    params.rangeStart = fex.rangeStart;
    if (params.bandWidths != nullptr)
        std::copy(fex.bandWidths, fex.bandWidths + fex.bandCount, params.bandWidths);
    if (params.subBandWidths != nullptr)
        std::copy(fex.subBandWidths, fex.subBandWidths + fex.subBandCount, params.subBandWidths);
    if (params.thirdWidths != nullptr && fex.thirdWidths != nullptr)
        std::copy(fex.thirdWidths, fex.thirdWidths + fex.thirdCount, params.thirdWidths);
    return kWmaOk;
}

// Path B from the ring: the parameters of the tile being decoded (`fex.fexTile`) go into its record;
// nothing is rebuilt here (the ring's reconstruction does it).
int32_t decodeFromTile(WmaDecoderContext& context, int32_t S) {
    WmaAudioObject& audio = *context.audio;
    WmaFexState& fex = *wma_ext(audio).fex;
    if (fex.fexTile == nullptr || fex.fexTile->fexParams == nullptr) return kWmaBadData;
    WmaFexTileParams& params = *fex.fexTile->fexParams;
    // Only the second form travels per tile; its header was read with the frame's tile flags.
    if (fex.version < 2 || fex.fexSubframeDone != 0) return kWmaBadData;
    // Whether one set serves every channel is the tile set's choice here; the base path's is put
    // back afterwards. The record that set is kept in is fixed again by the tile's first channel.
    struct SharedChoice {
        int32_t& word;
        const int32_t saved;
        ~SharedChoice() { word = saved; }
    } shared{fex.limits.allChannelsTakePart, fex.limits.allChannelsTakePart};
    fex.limits.allChannelsTakePart =
        fex.config.sets[kWmaFexTileSet].sharedChannelParams != 0 && fex.takingPartCount > 1 ? 1 : 0;
    fex.tile.stored = nullptr;
    const int32_t start = wma_fex_reuse_tile(headerInputs(audio, fex), fex.config, S);
    for (int32_t i = 0; i < fex.takingPartCount; ++i)
        audio.channelStates[fex.fexChannelList[i]].codedLength =
            static_cast<uint16_t>(std::clamp(start, 0, S));
    audio.codedLimit = std::clamp(start, 0, S);
    fex.splitTransform = 0;
    fex.tile.blockCount = 1;
    fex.blockSize = fex.extensionEnd = S;
    if (const int32_t rc = wma_fex_apply_config(audio, kWmaFexTileSet); rc != kWmaOk) return rc;
    fex.limits.defaultStart = std::clamp(start, 0, S);
    fex.rangeStartFull = fex.rangeStart = fex.bands.rangeStart = fex.limits.defaultStart;

    const int32_t firstChannel = fex.fexChannelList[0];
    WmaChannelState& first = audio.channelStates[firstChannel];
    int32_t taking[32];
    const int32_t count = startChannelWalk(audio, taking);
    if (count < 0) return kWmaBadData;
    for (int32_t position = 0; position < count; ++position) {
        const int32_t ch = taking[position];
        WmaChannelState& state = audio.channelStates[ch];
        WmaExtChannel& stateExt = wma_ext_channel(audio, state);
        if (position >= fex.fexMaxGroups || position >= params.channelCount || position >= 32)
            return kWmaBadData;
        fex.channelPosition = position;
        fex.channelIndex = ch;
        if (const int32_t rc = fex_configure_channel(audio, ch); rc != kWmaOk) return rc;
        if (const int32_t rc = storeTileLayout(fex, params); rc != kWmaOk) return rc;
        // The channel's own words, then the tile record's arrays in place of its band slices.
        if (const int32_t rc = wma_fex_channel_slices(audio, state, position); rc != kWmaOk) return rc;
        if (const int32_t rc = wma_fex_tile_slices(params, wma_ext_channel(audio, state), position);
            rc != kWmaOk)
            return rc;
        if (!slicesReady(stateExt) || !slicesReady(wma_ext_channel(audio, first))) return kWmaBadData;
        WmaFexPredictor& p = fex.predictor;
        p = WmaFexPredictor{};
        p.ownStartLimit = fex.bands.ownStartLimit;
        p.ownStartMode = fex.ownStartMode;
        if (position == 0) fex.firstGainOfTile = 1;
        if (const int32_t rc = wma_fex_tile_scale_values(context, state, position); rc != kWmaOk) return rc;
        if (const int32_t rc = wma_fex_tile_gain_values(context, state, position); rc != kWmaOk) return rc;
        if (const int32_t rc = readTileBands(context, state, first, ch, position); rc != kWmaOk) return rc;
        // The counter ages by one tile.
        if (stateExt.fexCounter != nullptr && *stateExt.fexCounter > 0) *stateExt.fexCounter -= 1;
    }
    // The state's lists are its own again (they never left them here).
    fex.bandWidths = fex.bands.bandWidths.data();
    fex.subBandWidths = fex.bands.subBandWidths.data();
    fex.thirdWidths = fex.bands.thirdWidths.data();
    return storeTileLayout(fex, params);
}

}  // namespace

int32_t wma_fex_decode_tile(WmaDecoderContext& context) {
    if (context.audio == nullptr || wma_ext(*context.audio).fex == nullptr ||
        context.secondBitReader == nullptr)
        return kWmaBadData;
    WmaAudioObject& audio = *context.audio;
    WmaFexState& fex = *wma_ext(audio).fex;
    if (fex.version < 1 || fex.version > 3 || !listValid(audio, fex)) return kWmaBadData;
    const int32_t c0 = fexTileSubframeChannel(audio, 0);
    if (c0 < 0) return kWmaBadData;
    const int32_t S = audio.channelStates[c0].subframeSize;
    if (S <= 0 || S > static_cast<int32_t>(audio.frameSize)) return kWmaBadData;
    const WmaFraction g = wma_fex_fill_gain(audio);

    // 1-2. The header and the parameter set.
    fex.savedGainIndex = 0;
    fex.layoutVersion = 3;
    fex.bands.layoutVersion = 3;
    if (fex.fexTileValid == 0) return kWmaBadData;
    if (fex.fromBase != 0) return decodeFromTile(context, S);
    if (const int32_t rc = readHeader(context, S); rc != kWmaOk) return rc;
    if (fex.version != 1) {
        if (fex.config.altGainActive == 0) {
            if (const int32_t rc = wma_fex_apply_config(audio, kWmaFexBaseSet); rc != kWmaOk) return rc;
        }
        // The second form has no half blocks.
        if (fex.splitTransform != 0) return kWmaBadData;
    }
    const bool pathA = fex.version == 1 || fex.config.altGainActive != 0;

    // 3. Each taking-part channel.
    fex.firstGainOfTile = 1;
    const int32_t firstChannel = fex.fexChannelList[0];
    WmaChannelState& first = audio.channelStates[firstChannel];
    int32_t taking[32];
    const int32_t count = startChannelWalk(audio, taking);
    if (count < 0) return kWmaBadData;
    for (int32_t position = 0; position < count; ++position) {
        const int32_t ch = taking[position];
        WmaChannelState& state = audio.channelStates[ch];
        WmaExtChannel& stateExt = wma_ext_channel(audio, state);
        if (position >= fex.fexMaxGroups || state.coefficients == nullptr) return kWmaBadData;
        int32_t* record = fexTileRecordOf(audio, ch);
        if (record == nullptr) return kWmaBadData;
        // 3.1 The channel's mask row; version 1 makes it from the decoded coefficients.
        const int32_t row =
            audio.fexMode1 != 0 ? 0 : (audio.chexActive != 0 ? wma_chex_group_of_channel(audio, ch) : ch);
        if (const int32_t rc = wma_fex_select_mask(audio, row, 0); rc != kWmaOk) return rc;
        if (fex.version == 1) {
            wma_fex_values_mask(audio, state.coefficients,
                                std::min(S, static_cast<int32_t>(audio.frameSize)));
            fex.fexMaskBuilt &= ~1u;
        }
        // 3.2 Its band layout.
        fex.channelPosition = position;
        fex.channelIndex = ch;
        if (const int32_t rc = fex_configure_channel(audio, ch); rc != kWmaOk) return rc;
        if (fex.limits.pendingError < 0) return kWmaBadData;
        const bool rebuild = audio.skipFexRebuild == 0;
        if (fex.splitTransform != 0 && rebuild)
            fex_split_halves_in_place(state.coefficients, S, fex.rangeStartFull,
                                      record[kWmaExtWordSplitSaved]);
        int32_t* cursor = state.coefficients;
        // 3.4 Each block.
        for (int32_t k = 0; k < fex.tile.blockCount; ++k) {
            if (const int32_t rc = blockSetup(audio, state, position, k, 0, first, cursor); rc != kWmaOk)
                return rc;
            if (fex.version >= 2 && fex.bandCount > 0 && stateExt.fexBaseIndex != nullptr)
                *stateExt.fexBaseIndex =
                    wma_fex_base_index(state.coefficients, std::min(fex.rangeStart, S), fex.bandWidths[0],
                                       state.accumulatedShift - state.stepHeadroom, fex.gainFracAdjust,
                                       fex.limits.valueCodingMode);
            const int32_t shiftBefore = state.accumulatedShift;
            const int32_t rc = pathA ? walkA(context, state, ch, firstChannel, position, cursor, g)
                                     : walkB(context, state, first, ch, position, cursor, g);
            if (rc != kWmaOk) return rc;
            // A band too loud for its block lowered that block; the channel's other block follows, so
            // the whole subframe keeps one scale.
            const int32_t lowered = std::min(shiftBefore - state.accumulatedShift, 31);
            if (lowered > 0) {
                for (int32_t i = 0; i < S; ++i)
                    if (state.coefficients + i < cursor ||
                        state.coefficients + i >= cursor + fex.extensionEnd)
                        state.coefficients[i] >>= lowered;
            }
            cursor += fex.extensionEnd;
        }
        // 3.5 Back from the half blocks.
        if (fex.splitTransform != 0 && rebuild)
            fex_merge_halves(state.coefficients, S, fex.rangeStartFull, record[kWmaExtWordSplitSaved],
                             fex.mirrorMode);
        // The other channels of a channel-extension group take what the leader rebuilt.
        if (audio.chexActive != 0) {
            if (const int32_t rc = wma_fex_group_copy(audio, ch); rc != kWmaOk) return rc;
        }
    }
    return kWmaOk;
}

int32_t wma_fex_taking_part(WmaDecoderContext& context, int32_t* any) {
    const int32_t listed = context.audio != nullptr ? fex_list_coded_channels(*context.audio) : 0;
    if (any != nullptr) *any = listed;
    return kWmaOk;
}

int32_t wma_fex_group_copy(WmaAudioObject& audio, int32_t leader) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return kWmaBadData;
    const WmaFexState& fex = *ext.fex;
    if (fex.fromBase != 0 || audio.skipFexRebuild != 0) return kWmaOk;
    const int32_t channels = std::min<int32_t>(audio.channels, 32);
    if (leader < 0 || leader >= channels || audio.channelStates == nullptr || !ext.chexState ||
        ext.chexState->groupMasks == nullptr)
        return kWmaBadData;
    const uint32_t group = ext.chexState->groupMasks[leader];
    const int32_t* from = audio.channelStates[leader].coefficients;
    // With a split transform the lists count half-block positions, each covering two coefficients
    // once the halves are merged back; the range then starts at its full-length start.
    const int32_t scale = fex.splitTransform != 0 ? 2 : 1;
    const int32_t a = fex.splitTransform != 0 ? fex.rangeStartFull : fex.rangeStart;
    const int32_t b = audio.channelStates[leader].subframeSize;
    if (from == nullptr || a < 0 || b < a || b > audio.frameSize) return kWmaBadData;
    if (fex.bandCount < 0 || fex.bandCount > fex.maxBands ||
        (fex.bandCount > 0 && (fex.bandStarts == nullptr || fex.bandWidths == nullptr)))
        return kWmaBadData;
    // Every band and every member is checked before anything is written.
    for (int32_t i = 0; i < fex.bandCount; ++i) {
        const int64_t start = static_cast<int64_t>(fex.bandStarts[i]) * scale;
        const int64_t width = static_cast<int64_t>(fex.bandWidths[i]) * scale;
        if (start < 0 || width < 0 || start + width > b) return kWmaBadData;
    }
    auto member = [&](int32_t c) {
        const WmaChannelState& ch = audio.channelStates[c];
        return c != leader && ((group >> c) & 1u) != 0 && ch.derivedChannel == 0 && ch.coefficients != from;
    };
    for (int32_t c = 0; c < channels; ++c)
        if (member(c) && audio.channelStates[c].coefficients == nullptr) return kWmaBadData;
    for (int32_t c = 0; c < channels; ++c) {
        if (!member(c)) continue;
        int32_t* to = audio.channelStates[c].coefficients;
        std::copy(from + a, from + b, to + a);
        for (int32_t i = 0; i < fex.bandCount; ++i) {
            const int32_t start = fex.bandStarts[i] * scale;
            std::copy(from + start, from + start + fex.bandWidths[i] * scale, to + start);
        }
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
