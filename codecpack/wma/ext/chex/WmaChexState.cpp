// Channel-extension state: set-up and release, band layouts of parameter sets, speaker groups and
// their leaders, and how a newly read parameter set reaches the tiles it covers.
#include <algorithm>
#include <bit>

#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaChexLayout.h"
#include "WmaChexMath.h"
#include "WmaChexMix.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtension.h"

namespace codecpack::wma {
namespace {

// The chained successor of a tile in the ring, or null.
WmaExtTile* chainNext(const WmaExtTileRing& ring, const WmaExtTile* tile) {
    // The tile has to be an element of ring.tiles, because its slot comes from pointer
    // subtraction. The slot after the last one is slot 0.
    int32_t slot = static_cast<int32_t>(tile - ring.tiles) + 1;
    if (slot >= ring.capacity) slot = 0;
    WmaExtTile* next = &ring.tiles[slot];
    // Slots are reused, so being next in memory proves nothing; the sequence number has to be
    // exactly one higher. In a ring of 8, a tile in slot 7 with sequence 41 is followed by slot 0
    // only while that slot holds sequence 42.
    return next->sequence == tile->sequence + 1 ? next : nullptr;
}

// Per-frame coding words the parameter reading uses, given at set-up.
void setCodingWords(WmaChexState& s) {
    s.configIndexBits = 3;
    s.gainIndexBits = 2;
    s.normIndexBits = 2;
    s.phaseBitModeCount = 3;
    s.valueIndexBits = 2;
    s.extraBits2ModeCount = 5;
    s.extraIndexCount = 4;
}

}  // namespace

// The state object must already exist. A failed allocation returns at once and leaves the earlier
// buffers in place; they stay owned by the state, and wma_chex_free releases them.
int32_t wma_chex_init(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.chexState) return kWmaInvalidArg;
    WmaChexState& s = *ext.chexState;
    s.audio = &audio;
    const ChexLayoutTables& t = wma_chex_layout_tables(audio.extensionMode);
    s.bandCountTable = t.bandCounts;
    s.baseCountTable = t.baseCounts;
    s.baseSizeTable = t.baseSizes;
    // At least one channel is assumed for the buffer sizes, while codedChannels uses the real
    // count rounded down, so 5 channels give 2.
    const int32_t channels = std::max<int32_t>(audio.channels, 1);
    s.codedChannels = audio.channels / 2;
    s.maxBands = wma_chex_max_bands(audio.extensionMode, static_cast<uint32_t>(audio.advancedEncodeOptions2));
    s.historyPerChannel = 1;
    setCodingWords(s);
    const int32_t b = s.maxBands;
    // Per channel: group masks and list; per band: three layout arrays, five per-band indexes of the
    // previous tile and the 12-word coefficient records.
    const size_t words = 2 * static_cast<size_t>(channels) + 8 * static_cast<size_t>(b) +
                         static_cast<size_t>(b) * kChexCoefWords;
    if (wmaAllocate(s.wordStore, words) != kWmaOk) return kWmaOutOfMemory;
    if (wmaAllocate(s.energyStore, static_cast<size_t>(b)) != kWmaOk) return kWmaOutOfMemory;
    // One block is cut into consecutive arrays: two of one word per channel, then eight of one
    // word per band, and the coefficient records take what is left. With 6 channels, 4 bands and
    // 12-word records that is 12 + 32 + 48 = 92 words. Another array needs both a pointer in the
    // list and a larger factor in the size above.
    int32_t* w = s.wordStore.data();
    s.groupMasks = reinterpret_cast<uint32_t*>(w);
    s.groupList = reinterpret_cast<uint32_t*>(w + channels);
    w += 2 * channels;
    int32_t** arrays[] = {&s.bandWidths, &s.prevBandWidths, &s.bandStarts, &s.bandLevelB,
                          &s.bandRatioB, &s.bandPhase,      &s.bandGainA1, &s.bandGainA2};
    for (int32_t** a : arrays) {
        *a = w;
        w += b;
    }
    s.bandCoefs = w;
    s.bandEnergy = s.energyStore.data();
    s.historyStore = wmaNew<WmaChexHistory>();
    if (!s.historyStore) return kWmaOutOfMemory;
    s.history = s.historyStore.get();
    return kWmaOk;
}

// The history's contents are released before the object that holds them. All pointers that were
// cut from the two stores are then nulled, so later code can test them instead of reading released
// memory.
void wma_chex_free(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.chexState) return;
    WmaChexState& s = *ext.chexState;
    if (s.history != nullptr) wma_chex_history_free(*s.history);
    s.historyStore.reset();
    s.history = nullptr;
    s.wordStore.reset();
    s.energyStore.reset();
    s.groupMasks = s.groupList = nullptr;
    s.bandWidths = s.prevBandWidths = s.bandStarts = nullptr;
    s.bandLevelB = s.bandRatioB = s.bandPhase = s.bandGainA1 = s.bandGainA2 = nullptr;
    s.bandCoefs = nullptr;
    s.bandEnergy = nullptr;
}

// Only the buffers and the pointers to their data go; counts and configuration fields of the set
// keep their values.
void wma_chex_params_free(WmaChexState&, WmaChexParams& p) {
    for (AlignedBuffer<int32_t>& v : p.values) v.reset();
    p.codedFlagStore.reset();
    p.levelB = p.ratioB = p.phase = p.gainA1 = p.gainA2 = nullptr;
    p.bandCodedFlags = nullptr;
}

// This relies on wma_chex_init having created the history. The starting configuration is written
// before that is checked, so it is in place even when the call fails.
int32_t wma_chex_after_ring_setup(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.chexState) return kWmaInvalidArg;
    WmaChexState& s = *ext.chexState;
    s.configIndex = wma_chex_initial_config(audio.extensionMode);
    s.configFlag = 0;
    s.secondValue = 0;
    if (s.history == nullptr) return kWmaInvalidArg;
    return wma_chex_history_init(audio, *s.history);
}

// The configuration comes from one of the tile's two parameter sets or, without a tile or set,
// from the stream state. The widths and starts land in arrays shared by the whole state, so each
// successful call replaces the layout of the one before it.
int32_t wma_chex_band_layout(WmaChexState& s, WmaExtTile* tile, int32_t useNext, int32_t size) {
    if (s.audio == nullptr || s.bandWidths == nullptr) return kWmaInvalidArg;
    WmaAudioObject& audio = *s.audio;
    WmaExtension& ext = wma_ext(audio);
    WmaChexParams* set = tile == nullptr ? nullptr : (useNext != 0 ? tile->chexParamsNext : tile->chexParams);
    // A size of zero or less asks for the default: the tile's own size or, without a tile, one
    // unit of the frame. A frame of 2048 with 4 units gives 512.
    if (size <= 0) {
        if (tile != nullptr) {
            size = tile->size;
        } else {
            const WmaExtTileRing* ring = ext.extTileRing.get();
            size = (ring != nullptr && ring->unitCount > 0) ? audio.frameSize / ring->unitCount
                                                            : audio.frameSize;
        }
    }
    const int32_t c = set != nullptr ? set->configIndex : s.configIndex;
    const int32_t b = set != nullptr ? set->configFlag : s.configFlag;
    int32_t baseCount = 0;
    const int16_t* baseSizes = nullptr;
    const int32_t n = wma_chex_layout_widths(audio.extensionMode, c, b, size, s.maxBands, s.bandWidths,
                                             &baseCount, &baseSizes);
    if (n < 0) return n;
    if (set != nullptr)
        set->bandCount = n;
    else
        s.bandCount = n;
    s.baseCount = baseCount;
    s.baseSizes = baseSizes;
    // Each start is the sum of the widths before it, so widths 4, 4, 8 give starts 0, 4, 8.
    int32_t start = 0;
    for (int32_t k = 0; k < n; ++k) {
        s.bandStarts[k] = start;
        start += s.bandWidths[k];
    }
    // The tile's next set supplies this value even when the layout was made from its current set.
    // The clamp keeps it a valid band index: with 5 bands, a value of 7 becomes 4.
    int32_t second = s.secondValue;
    if (tile != nullptr && tile->chexParamsNext != nullptr) second = tile->chexParamsNext->secondValue;
    second = std::clamp(second, 0, n - 1);
    s.codedStart = s.bandStarts[second];
    s.layoutTotal = size;
    return kWmaOk;
}

void wma_chex_copy_layout(WmaChexState& s, WmaChexParams& p) {
    // The count is looked up in the table, not taken from the last computed layout. The index is
    // held within the table's entries 0 to 7, and without a table there is one band. The second
    // value is then capped at the last band.
    const int32_t count = s.bandCountTable != nullptr ? s.bandCountTable[std::clamp(s.configIndex, 0, 7)] : 1;
    p.secondValue = std::min(s.secondValue, count - 1);
    p.bandCount = count;
    p.configIndex = s.configIndex;
    p.configFlag = s.configFlag;
    p.phaseFlagNot = s.phaseFlagNot;
    p.extraBits2 = s.extraBits2;
    p.extraIndex = s.extraIndex;
}

int32_t wma_chex_groups(WmaAudioObject& audio, uint32_t* out) {
    return wma_chex_groups_of_mask(audio.channelMask, out);
}

// For each group this picks the channel under which its mask is filed, and marks every member
// after the first as derived. With the extension off or no groups, nothing is touched and earlier
// marks remain.
int32_t wma_chex_group_leaders(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (audio.chexOn == 0 || !ext.chexState || ext.chexState->groupCount == 0) return kWmaOk;
    WmaChexState& s = *ext.chexState;
    WmaChannelState* channels = audio.channelStates;
    if (channels == nullptr) return kWmaInvalidArg;
    const int32_t count = audio.channels;
    std::fill(s.groupMasks, s.groupMasks + count, 0u);
    for (int32_t c = 0; c < count; ++c) channels[c].derivedChannel = 0;
    const bool fexFrame = audio.fexActive != 0 || audio.tiledFexActive != 0;
    int32_t leaders = 0;
    bool lastFound = false;
    for (int32_t g = 0; g < s.groupCount; ++g) {
        const uint32_t mask = s.groupList[g];
        int32_t leader = -1;
        int32_t first = -1;
        // A mask has 32 bits, so channels from 32 on cannot belong to a group, and shifting by 32
        // or more would be undefined.
        for (int32_t c = 0; c < count && c < 32; ++c) {
            if ((mask & (1u << c)) == 0) continue;
            WmaChannelState& ch = channels[c];
            WmaExtChannel& chExt = wma_ext_channel(audio, ch);
            if (first < 0) {
                first = c;
            } else {
                ch.derivedChannel = 1;
            }
            // In a frame with fex active, the first member with fexCoded set leads, and the flag
            // is cleared on the members after it, so at most one per group keeps it. Mask 7 with
            // flags 0, 1, 1 makes channel 1 the leader, clears channel 2's flag and marks channels
            // 1 and 2 as derived.
            if (leader < 0) {
                if (chExt.fexCoded != 0 || !fexFrame) leader = c;
            } else {
                chExt.fexCoded = 0;
            }
        }
        lastFound = leader >= 0;
        if (lastFound) ++leaders;
        // A group in which no member qualifies is still filed, under its first channel, so that
        // its members can be looked up.
        const int32_t at = leader >= 0 ? leader : first;
        if (at >= 0) s.groupMasks[at] = mask;
    }
    if (fexFrame && lastFound) s.leaderCount = leaders;
    return kWmaOk;
}

// The result is the channel under which wma_chex_group_leaders filed the mask, not the group's
// place in the list. With mask 7 stored at entry 1, channel 0 gives 1. While the extension is
// inactive each channel stands for itself, and -1 means no group was found.
int32_t wma_chex_group_of_channel(const WmaAudioObject& audio, int32_t channel) {
    const WmaExtension& ext = wma_ext(audio);
    if (audio.chexActive == 0) return channel;
    if (audio.channels == 0 || !ext.chexState || ext.chexState->groupMasks == nullptr) return -1;
    if (channel < 0 || channel >= 32) return -1;
    const WmaChexState& s = *ext.chexState;
    for (int32_t g = 0; g < audio.channels; ++g)
        if ((s.groupMasks[g] & (1u << channel)) != 0) return g;
    return -1;
}

int32_t wma_chex_propagate_params(WmaAudioObject& audio, WmaExtTile& tile) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.chexState || !ext.extTileRing) return kWmaInvalidArg;
    WmaChexState& s = *ext.chexState;
    const WmaExtTileRing& ring = *ext.extTileRing;
    WmaChexParams* set = tile.chexParamsNext;
    WmaExtTile* r = s.propagateTile;
    if (set == nullptr || r == nullptr) return kWmaBadData;
    const int32_t ahead = tile.sequence - r->sequence;
    if (ahead < 0) return kWmaBadData;
    // The new set covers as many tiles after this one as lie between the walk's start and it, less
    // one when the header bit is set. Starting at sequence 10 with this tile at 12, a clear bit
    // gives 5 tiles, 10 to 14, and a set bit gives 4.
    const int32_t n = 2 * ahead + (set->headerBit != 0 ? 0 : 1);
    int32_t seen = 0;
    WmaExtTile* at = r;
    WmaExtTile* reached = r;
    for (int32_t step = 0; step < n && at != nullptr; ++step) {
        if ((at->flags & kExtTileFilled) != 0) {
            if (at != &tile) {
                // Meeting the same set again is accepted without taking it twice. A different set
                // means two parameter sets claim one tile, which is damaged data.
                if (at->chexParamsNext != set) {
                    if (at->chexParamsNext != nullptr) return kWmaBadData;
                    wma_chex_params_take(at->chexParamsNext, set);
                }
                if (step < ahead && s.intraTile != 0) wma_chex_params_release(at->chexParams);
            }
            ++seen;
        }
        WmaExtTile* next = chainNext(ring, at);
        // The walk stops at the end of the chain; the slot reached is where later tiles continue.
        if (next == nullptr) {
            int32_t slot = static_cast<int32_t>(at - ring.tiles) + 1;
            reached = &ring.tiles[slot >= ring.capacity ? 0 : slot];
            break;
        }
        at = next;
        reached = at;
    }
    // Covered tiles that are not filled yet are owed the set, and wma_chex_inherit_params pays
    // them off one by one. If 5 tiles are covered and the chain ends after 3 filled ones, 2 stay
    // pending.
    s.pendingTiles = n - seen;
    s.propagateTile = reached;
    return kWmaOk;
}

// A tile starts with its predecessor's current set, unless that tile is flagged as missing its
// data or intraTile is set; then it starts with none.
void wma_chex_inherit_params(WmaChexState& s, WmaExtTile& tile, WmaExtTile& previous) {
    if ((previous.flags & kExtTileChexMissing) != 0 || s.intraTile != 0)
        wma_chex_params_release(tile.chexParams);
    else
        wma_chex_params_take(tile.chexParams, previous.chexParams);
    // The pending count drops even when the predecessor has no next set to pass on, so it follows
    // tiles and not sets handed over.
    if (s.pendingTiles > 0 && tile.chexParamsNext == nullptr) {
        if (previous.chexParamsNext != nullptr)
            wma_chex_params_take(tile.chexParamsNext, previous.chexParamsNext);
        --s.pendingTiles;
    }
    // The age restarts at 1 when noParams is set and otherwise grows by one per tile.
    tile.paramAge = s.noParams != 0 ? 1 : previous.paramAge + 1;
}

}  // namespace codecpack::wma
