// The extension tile ring: its set-up from the stream options, reset, the cutting of each frame into
// extension tiles (equal tiles, tiles from the base-tile sizes, tiles from unit flags), the frame
// information of the tiles, the per-frame commit and the position shift; and the parameter-set pools
// the tiles reference.
#include <algorithm>
#include <new>

#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtension.h"
#include "WmaSubframeSetup.h"

namespace codecpack::wma {
namespace {

// Tiles in use are numbered upward from 0, so an empty slot gets a number well below them: a
// capacity of 14 gives -56. The margin of four ring lengths matters when wma_ext_ring_shift lowers
// the numbers of the tiles in use.
int32_t emptySequence(const WmaExtTileRing& ring) { return -4 * ring.capacity; }

// The audio object switched to its full channel count and mask for a scope.
class FullChannels {
public:
    // The old count and mask are saved before anything changes. A layout count of 0 leaves the
    // object as it is, and a layout mask of 0 changes the count but keeps the old mask.
    explicit FullChannels(WmaAudioObject& audio)
        : audio_(audio), channels_(audio.channels), mask_(audio.channelMask) {
        if (audio.layoutChannels > 0) {
            audio.channels = audio.layoutChannels;
            if (audio.layoutChannelMask != 0) audio.channelMask = audio.layoutChannelMask;
        }
    }
    // Restoring in the destructor covers each early return of the scope that holds the object,
    // error returns included.
    ~FullChannels() {
        audio_.channels = channels_;
        audio_.channelMask = mask_;
    }
    // Copying is ruled out because a second destructor would write the saved values back once
    // more, at a time nobody chose.
    FullChannels(const FullChannels&) = delete;
    FullChannels& operator=(const FullChannels&) = delete;

private:
    WmaAudioObject& audio_;
    uint16_t channels_;
    uint32_t mask_;
};

int32_t allChannelsMask(int32_t channels) {
    // A shift by 32 is undefined for a 32-bit value, so 32 channels or more take the all-ones
    // value directly. Six channels give 0x3F.
    return channels >= 32 ? -1 : static_cast<int32_t>((1u << channels) - 1u);
}

// Clears the slot for reuse but leaves its start and its channelWords and groupMasks pointers
// alone; those pointers are set once at init and must survive. The caller sets the start where it
// matters.
void emptyTile(WmaExtTileRing& ring, WmaExtTile& t) {
    t.flags = 0;
    t.size = t.prevSize = t.nextSize = 0;
    t.validStart = t.validEnd = 0;
    t.sequence = emptySequence(ring);
    // Both references go back through the counted release, so the pool set's count drops. The
    // fexParams pointer below is simply dropped, since those sets carry no count and are handed
    // out anew for each frame.
    wma_chex_params_release(t.chexParams);
    wma_chex_params_release(t.chexParamsNext);
    t.fexParams = nullptr;
    t.paramAge = 0;
    t.chexCoded = 0;
    // The hook runs last, so it sees the tile already cleared.
    if (ring.releaseHook != nullptr) ring.releaseHook(ring.decoderContext, &t);
}

// Lays unitCount tiles of one size and returns their number, or an error code below zero. A frame
// of 2048 with 4 units gives tiles of 512 at offsets 0, 512, 1024 and 1536.
int32_t frameEqual(WmaExtTileRing& ring, int32_t frameSize) {
    const int32_t f = ring.unitCount;
    const int32_t size = frameSize / f;
    const uint32_t mask = static_cast<uint32_t>(allChannelsMask(ring.channels));
    // Counts the borders between neighbouring tiles: one with the tile before the frame, if that
    // slot is filled, and f - 1 inside the frame. Four tiles after a filled one add 4, and the
    // commit moves joinIndex on by that count.
    if ((ring.tiles[wma_ext_wrap(ring, ring.writeIndex - 1)].flags & kExtTileFilled) != 0) ++ring.joinCount;
    ring.joinCount += f - 1;
    for (int32_t i = 0; i < f; ++i) {
        if (const int32_t rc =
                wma_ext_tile_add(ring, i, wma_ext_wrap(ring, ring.writeIndex + i), size, i * size, mask, 1);
            rc != kWmaOk)
            return rc;
    }
    return f;
}

// Only the sum of the base-tile sizes counts, not their order. The sum is filled greedily, largest
// tile first, halving the size down to minTileSize. With a frame of 2048, 2 units and a smallest
// tile of 256, a sum of 1280 gives one tile of 1024 and one of 256. A rest below the smallest size
// gets no tile.
int32_t frameBySizes(WmaAudioObject& audio, WmaExtTileRing& ring) {
    int64_t total = 0;
    for (int32_t b = 0; b < audio.tileCount; ++b) total += wma_tile_entry(audio, b).size;
    const uint32_t mask = static_cast<uint32_t>(allChannelsMask(ring.channels));
    int32_t n = 0;
    int32_t offset = 0;
    for (int32_t s = audio.frameSize / ring.unitCount; s >= ring.minTileSize && s > 0; s /= 2) {
        while (total >= s) {
            // Without this stop the wrapped slot would come round to the frame's own first tile
            // and overwrite it. The tighter limit of maxTiles is checked by the caller once the
            // count is known.
            if (n >= ring.capacity) return kWmaBadData;
            if (const int32_t rc =
                    wma_ext_tile_add(ring, n, wma_ext_wrap(ring, ring.writeIndex + n), s, offset, mask, 0);
                rc != kWmaOk)
                return rc;
            total -= s;
            offset += s;
            ++n;
        }
    }
    return n;
}

// Each unit becomes one whole tile, or two halves when its flag is set. A frame of 2048 with 4
// units and flags 0, 1, 0, 0 gives sizes 512, 256, 256, 512, 512 at offsets 0, 512, 768, 1024,
// 1536.
int32_t frameByUnits(WmaAudioObject& audio, WmaExtTileRing& ring) {
    const int32_t f = ring.unitCount;
    const int32_t whole = audio.frameSize / f;
    const uint32_t mask = static_cast<uint32_t>(allChannelsMask(ring.channels));
    int32_t n = 0;
    int32_t offset = 0;
    for (int32_t u = 0; u < f; ++u) {
        const bool halves = ring.unitFlags[u] != 0;
        for (int32_t k = 0; k < (halves ? 2 : 1); ++k) {
            const int32_t s = halves ? whole / 2 : whole;
            if (n >= ring.capacity) return kWmaBadData;
            if (const int32_t rc =
                    wma_ext_tile_add(ring, n, wma_ext_wrap(ring, ring.writeIndex + n), s, offset, mask, 0);
                rc != kWmaOk)
                return rc;
            offset += s;
            ++n;
        }
    }
    return n;
}

// The base layer's output of the stream's first frame starts a whole frame before its first
// extension tile's start (positions -N to -N/2 are the first subframe's overlap with the silence
// before the stream). The ring's tiles start at -N/2, so a start trim below half a frame keeps output
// that no frame tile covers: equal tiles are laid before the first frame's, as many as that output
// needs. They carry no extension data (the stream never coded any there) and are set apart before the
// frame's own bookkeeping, so the frame's parameters, assignments and tiles read as before; the first
// reconstruction starts at them and the frame's count includes their output.
int32_t layLeadTiles(WmaAudioObject& audio, WmaExtTileRing& ring) {
    WmaExtension& ext = wma_ext(audio);
    ring.leadTiles = 0;
    // Lead tiles are laid only while the ring is still empty and only if a start trim ends before
    // the first tile. Otherwise the call succeeds with leadTiles at 0.
    if (ring.empty == 0 || ring.trimEnd == kWmaNoTrimEnd || ring.trimEnd >= ring.nextStart) return kWmaOk;
    const int32_t size = audio.frameSize / std::max(ring.unitCount, 1);
    if (size <= 0 || size > ring.maxTileSize) return kWmaOk;
    // Nothing lies before -N: the base input starts there.
    const int32_t reach = std::min(ring.nextStart - ring.trimEnd, audio.frameSize / 2);
    // Rounds up to whole tiles. With a frame of 2048, tiles of 512, nextStart at -1024 and trimEnd
    // at -1748, the reach is 724, so two tiles are laid, from -2048.
    const int32_t count = (reach + size - 1) / size;
    // With at most maxTiles tiles for the frame itself, this bound keeps lead and frame tiles
    // together one slot under the capacity of 3 * maxTiles / 2 + 2.
    if (count <= 0 || count > ring.maxTiles / 2 + 1) return kWmaOk;
    const uint32_t mask = static_cast<uint32_t>(allChannelsMask(ring.channels));
    const int32_t start = ring.nextStart - count * size;
    // In an empty ring wma_ext_tile_add keeps the start it finds in the slot, so it must be
    // written before the first add. The later tiles chain on from it.
    ring.tiles[ring.writeIndex].start = start;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slot = wma_ext_wrap(ring, ring.writeIndex + i);
        // The offsets are negative, here -1024 and -512 for two tiles of 512, so none of them is 0
        // and the frame's own first tile still restarts indexInFrame.
        if (const int32_t rc = wma_ext_tile_add(ring, i, slot, size, (i - count) * size, mask, 1);
            rc != kWmaOk)
            return rc;
        ring.tiles[slot].flags |= kExtTileChexMissing | kExtTileFexSkipped;
    }
    ring.reconPos = start;
    // The frame's parameters are handed on from its own first tile, as without these tiles.
    if (ext.chexState && ext.chexState->propagateTile == &ring.tiles[ring.writeIndex])
        ext.chexState->propagateTile = &ring.tiles[wma_ext_wrap(ring, ring.writeIndex + count)];
    // These indexes move past the lead tiles, so the frame's counts start at its own first tile.
    // reconIndex stays where it was, which is what makes reconstruction begin with the lead tiles.
    ring.writeIndex = wma_ext_wrap(ring, ring.writeIndex + count);
    ring.frameIndex = wma_ext_wrap(ring, ring.frameIndex + count);
    ring.fexIndex = ring.fexDoneIndex = ring.fexAssignIndex = wma_ext_wrap(ring, ring.fexIndex + count);
    ring.leadTiles = count;
    return kWmaOk;
}

}  // namespace

// ---- Parameter sets.

void wma_chex_params_release(WmaChexParams*& ref) {
    // Nothing is freed here, because the pool owns the set; the count only says how many
    // references are out. It stops at 0, so a reference let go after a reset has zeroed the counts
    // does not drive it negative.
    if (ref != nullptr && ref->refCount > 0) --ref->refCount;
    ref = nullptr;
}

// Moves a reference from one set to another, releasing the old one first. Taking the set already
// held returns early and is not counted twice, and a null set just releases.
void wma_chex_params_take(WmaChexParams*& ref, WmaChexParams* set) {
    if (ref == set) return;
    wma_chex_params_release(ref);
    ref = set;
    if (set != nullptr) ++set->refCount;
}

// Allocates the tables as rows times columns from the channel and band counts in the state, which
// must therefore be set beforehand. A count of 0 is raised to 1 so that each table has at least
// one entry.
int32_t wma_chex_params_init(const WmaChexState& state, WmaChexParams& set) {
    const int32_t rows = std::max(state.codedChannels, 1);
    const int32_t columns = std::max(state.maxBands, 1);
    set.rows = rows;
    set.columns = columns;
    for (AlignedBuffer<int32_t>& v : set.values) {
        if (const int32_t rc = wmaAllocate(v, static_cast<size_t>(rows) * columns); rc != kWmaOk) return rc;
    }
    if (const int32_t rc = wmaAllocate(set.codedFlagStore, static_cast<size_t>(columns)); rc != kWmaOk)
        return rc;
    set.levelB = set.values[0].data();
    set.ratioB = set.values[1].data();
    set.phase = set.values[2].data();
    // gainA1 shares its storage with levelB, and gainA2 with ratioB. A set can hold one pair or
    // the other, and writing one overwrites the other.
    set.gainA1 = set.values[0].data();
    set.gainA2 = set.values[1].data();
    set.bandCodedFlags = set.codedFlagStore.data();
    return kWmaOk;
}

// Points fexGainIndex of each channel back at its own block in entry 0's word store, at the same
// place wma_fex_params_init gave it. The other pointers of the record are left as they are.
void wma_fex_params_rearm(const WmaFexState& fex, WmaFexTileParams* pool, int32_t index) {
    WmaFexTileParams& set = pool[index];
    const WmaFexTileParams& first = pool[0];
    if (set.channels == nullptr || first.wordStore.empty()) return;
    const size_t words = static_cast<size_t>(std::max(fex.tileParamWords, 1));
    for (int32_t i = 0; i < set.channelCount; ++i)
        if (static_cast<size_t>(i + 1) * 8 * words <= first.wordStore.size())
            set.channels[i].fexGainIndex =
                first.wordStore.data() + 8 * words * static_cast<size_t>(i) + words;
}

// Entry 0 must be set up before the others, since it allocates the arrays and the later entries
// copy their pointers from it. More than 16383 words per tile are refused before anything is
// allocated.
int32_t wma_fex_params_init(WmaAudioObject&, WmaFexState& fex, WmaFexTileParams* pool, int32_t index) {
    const int32_t n = fex.tileParamWords;
    const int32_t k = std::max(fex.fexMaxGroups, 1);
    if (n > 0x3FFF) return kWmaInvalidArg;
    WmaFexTileParams& set = pool[index];
    WmaFexTileParams& first = pool[0];
    if (index == 0) {
        const size_t words = static_cast<size_t>(std::max(n, 1));
        // Each store is one allocation cut into equal runs of words: three runs of widths, then
        // three fraction runs and eight integer runs per channel. Adding a field means raising the
        // factor here and in the offsets below, and the factor 8 in wma_fex_params_rearm as well.
        if (const int32_t rc = wmaAllocate(set.widthStore, 3 * words); rc != kWmaOk) return rc;
        if (const int32_t rc = wmaAllocate(set.channelStore, static_cast<size_t>(k)); rc != kWmaOk) return rc;
        if (const int32_t rc = wmaAllocate(set.fractionStore, 3 * words * k); rc != kWmaOk) return rc;
        if (const int32_t rc = wmaAllocate(set.wordStore, 8 * words * k); rc != kWmaOk) return rc;
        set.bandWidths = set.widthStore.data();
        set.subBandWidths = set.bandWidths + words;
        set.thirdWidths = set.subBandWidths + words;
        set.channels = set.channelStore.data();
        for (int32_t i = 0; i < k; ++i) {
            WmaFexTileChannel& c = set.channels[i];
            WmaFraction* fr = set.fractionStore.data() + 3 * words * i;
            int32_t* w = set.wordStore.data() + 8 * words * i;
            c.fexNormGain = fr;
            c.fexGain = fr + words;
            c.fexGainB = fr + 2 * words;
            c.fexNormIndex = w;
            c.fexGainIndex = w + words;
            c.fexBandMode = w + 2 * words;
            c.fexValuesA = w + 3 * words;
            c.fexValuesB = w + 4 * words;
            c.fexBandParam1 = w + 5 * words;
            c.fexBandParam2 = w + 6 * words;
            c.fexBandParam3 = w + 7 * words;
        }
    } else {
        // Later entries share entry 0's arrays but keep records of their own: clearing one tile's
        // record (no gains of its own) must not take the gains of the tiles beside it.
        set.bandWidths = first.bandWidths;
        set.subBandWidths = first.subBandWidths;
        set.thirdWidths = first.thirdWidths;
        if (const int32_t rc = wmaAllocate(set.channelStore, static_cast<size_t>(k)); rc != kWmaOk) return rc;
        set.channels = set.channelStore.data();
        // The record is copied by value, so its pointers still lead into entry 0's arrays, and
        // values written through one entry are seen through the others.
        for (int32_t i = 0; i < k; ++i) set.channels[i] = first.channels[i];
    }
    set.channelCount = k;
    return kWmaOk;
}

// ---- Set-up, release, reset.

void wma_ext_tile_counts(uint32_t advancedOptions, int32_t* maxTiles, int32_t* unitCount) {
    // The 4-bit value falls into groups that begin at 1, 3, 6, 10 and 15. The group sets maxTiles,
    // and the place within it sets unitCount. A value of 4 lies in the group from 3, so k is 2 and
    // the results are 8 tiles and 4 units; a value of 0 gives 2 and 2. unitCount does not exceed
    // maxTiles for any of the 16 values.
    const int32_t v = static_cast<int32_t>((advancedOptions >> 3) & 15u);
    int32_t k = 0;
    int32_t t = 0;
    for (int32_t tri : {1, 3, 6, 10, 15}) {
        if (tri <= v) {
            ++k;
            t = tri;
        }
    }
    *maxTiles = 1 << (k + 1);
    *unitCount = 1 << (v - t + 1);
}

// An existing ring object is kept and its stores are allocated again. A failure returns at once
// and leaves the parts already made in place, for wma_ext_ring_free to drop. The chex and fex
// states must exist already when their options are on.
int32_t wma_ext_ring_init(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing) {
        ext.extTileRing = wmaNew<WmaExtTileRing>();
        if (!ext.extTileRing) return kWmaOutOfMemory;
    }
    WmaExtTileRing& ring = *ext.extTileRing;
    ring.audio = &audio;
    // The larger of the two counts is used, so the per-channel stores also hold the channels that
    // FullChannels switches in.
    const int32_t channels = std::max<int32_t>(audio.layoutChannels, audio.channels);
    if (channels <= 0 || audio.frameSize <= 0) return kWmaInvalidArg;
    ring.channels = channels;
    int32_t e = 0;
    int32_t f = 0;
    wma_ext_tile_counts(audio.advancedEncodeOptions, &e, &f);
    ring.maxTiles = e;
    ring.unitCount = f;
    ring.minTileSize = audio.frameSize / e;
    // Room for a full frame of tiles, half as many again still waiting, and two spare slots: a
    // maxTiles of 8 gives 14.
    ring.capacity = 3 * e / 2 + 2;
    ring.maxTileWindow = 2 * audio.frameSize / f;
    ring.maxTileSize = ring.maxTileWindow / 2;
    // Shorter tiles are refused, which also keeps the quarter-window and half-tile stores below
    // from coming out empty.
    if (ring.minTileSize < 4 || ring.maxTileSize < 4) return kWmaInvalidArg;
    const size_t m = static_cast<size_t>(ring.maxTileSize);
    if (const int32_t rc =
            wmaAllocate(ext.extTileHistory, channels * (static_cast<size_t>(ring.maxTileWindow) / 4));
        rc != kWmaOk)
        return rc;
    if (audio.chexOn != 0) {
        // Half of the channels, rounded up, get a tile of output each: 3 for five channels, 1 for
        // two.
        if (const int32_t rc = wmaAllocate(ext.chexOutput, (channels - channels / 2) * m); rc != kWmaOk)
            return rc;
    }
    if (const int32_t rc = wmaAllocate(ext.extTileBuffer, 2 * m); rc != kWmaOk) return rc;
    if (const int32_t rc = wmaAllocate(ext.extTileSpectrum, m); rc != kWmaOk) return rc;
    ring.tilingMode = audio.tiledFex != 0 ? 1 : 0;

    // Per channel: ready count, input and buffer positions; then each tile's channel words.
    const size_t perTile = static_cast<size_t>(channels);
    // For 2 channels and 14 tiles this is 6 words for the three per-channel runs and 28 for the
    // tiles, with tile 1's words starting at index 8.
    if (const int32_t rc = wmaAllocate(ring.channelWordStore, 3 * perTile + perTile * ring.capacity);
        rc != kWmaOk)
        return rc;
    ring.channelReady = ring.channelWordStore.data();
    ring.channelInputPos = ring.channelReady + channels;
    ring.channelBufferPos = ring.channelInputPos + channels;
    if (const int32_t rc = wmaAllocate(ring.tileStore, static_cast<size_t>(ring.capacity)); rc != kWmaOk)
        return rc;
    ring.tiles = ring.tileStore.data();
    // The tiles need null parameter references at this point, because the reset at the end of the
    // set-up releases whatever they hold.
    for (int32_t i = 0; i < ring.capacity; ++i) ring.tiles[i] = WmaExtTile{};

    if (audio.chexOn != 0) {
        if (!ext.chexState) return kWmaInvalidArg;
        WmaChexState& chex = *ext.chexState;
        const int32_t field = static_cast<int32_t>((audio.advancedEncodeOptions >> 10) & 3u);
        // The field gives 1, 2, 4 or 8, and the last doubles to 16 when there are more than 8
        // units. The pool then has twice that plus one set, so a field of 2 gives 9 sets.
        int32_t unit = 1 << field;
        if (f > 8 && field == 3) unit *= 2;
        chex.poolUnit = unit;
        ring.chexPoolSize = 2 * unit + 1;
        ring.chexPoolStore.reset(wmaAllocationAllowed(sizeof(WmaChexParams) * ring.chexPoolSize)
                                     ? new (std::nothrow) WmaChexParams[ring.chexPoolSize]
                                     : nullptr);
        if (!ring.chexPoolStore) return kWmaOutOfMemory;
        ring.chexPool = ring.chexPoolStore.get();
        for (int32_t i = 0; i < ring.chexPoolSize; ++i) {
            if (const int32_t rc = wma_chex_params_init(chex, ring.chexPool[i]); rc != kWmaOk) return rc;
        }
        // The hook finds the pool complete, but it runs before the tiles get their channelWords
        // and groupMasks pointers, so it cannot rely on those.
        if (ext.extSlots.chexAfterRingSetup != nullptr) {
            if (const int32_t rc = ext.extSlots.chexAfterRingSetup(audio); rc != kWmaOk) return rc;
        }
    }
    ring.fexPoolSize = e;
    if (audio.tiledFex != 0) {
        if (!ext.fex) return kWmaInvalidArg;
        ring.fexPoolStore.reset(wmaAllocationAllowed(sizeof(WmaFexTileParams) * e) ? new (std::nothrow)
                                                                                         WmaFexTileParams[e]
                                                                                   : nullptr);
        if (!ring.fexPoolStore) return kWmaOutOfMemory;
        ring.fexPool = ring.fexPoolStore.get();
        // The order matters: entry 0 allocates what the later entries point into.
        for (int32_t i = 0; i < e; ++i) {
            if (const int32_t rc = wma_fex_params_init(audio, *ext.fex, ring.fexPool, i); rc != kWmaOk)
                return rc;
        }
    }
    ring.sharedLength = ring.maxTileSize;
    if (const int32_t rc = wmaAllocate(ext.extTileShared, m); rc != kWmaOk) return rc;
    if (audio.chexOn != 0) {
        if (const int32_t rc = wmaAllocate(ring.groupMaskStore, perTile * ring.capacity); rc != kWmaOk)
            return rc;
    }
    for (int32_t i = 0; i < ring.capacity; ++i) {
        ring.tiles[i].channelWords = ring.channelBufferPos + channels + perTile * i;
        ring.tiles[i].groupMasks = audio.chexOn != 0 ? ring.groupMaskStore.data() + perTile * i : nullptr;
    }
    // With a frame of 2048 and tiles of at most 512, the lead is 768 + 1024 = 1792 and the span
    // 3840, so each channel's input buffer below holds 2 * 3840 + 512 = 8192 words.
    ring.outputLead = ring.maxTileSize * 3 / 2 + audio.frameSize / 2;
    ring.outputSpan = ring.outputLead + audio.frameSize;
    if (const int32_t rc = wmaAllocate(ring.unitFlagStore, 2 * static_cast<size_t>(e)); rc != kWmaOk)
        return rc;
    ring.unitFlags = ring.unitFlagStore.data();

    // The channels' input buffers (the output span and a tile of slack) and their overlap halves.
    // Two spans: the buffer moves only past samples already handed out (WmaExtRecon.cpp).
    const size_t inputWords = 2 * static_cast<size_t>(ring.outputSpan) + m;
    ring.inputWords = static_cast<int32_t>(inputWords);
    if (const int32_t rc = wmaAllocate(ext.extInputStore, channels * (inputWords + m / 2)); rc != kWmaOk)
        return rc;
    // The channels are bound before the reset, because the reset rewinds their read and output
    // pointers to extInput.
    wma_ext_bind_channels(audio, channels);
    wma_ext_ring_reset(audio);
    return kWmaOk;
}

// Cuts the input store into one buffer per channel, followed by the overlap halves of the
// channels. With 2 channels, 8192 input words and halves of 256, channel 1's input starts at 8192
// and its overlap at 16640. A count above the ring's channels is cut to them, and a negative one
// binds nothing.
void wma_ext_bind_channels(WmaAudioObject& audio, int32_t count) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing || audio.channelStates == nullptr || ext.extInputStore.empty()) return;
    const WmaExtTileRing& ring = *ext.extTileRing;
    const size_t inputWords = static_cast<size_t>(ring.inputWords);
    const size_t half = static_cast<size_t>(ring.maxTileSize / 2);
    const size_t channels = static_cast<size_t>(ring.channels);
    for (size_t c = 0; c < std::min(channels, static_cast<size_t>(std::max(count, 0))); ++c) {
        WmaChannelState& ch = audio.channelStates[c];
        WmaExtChannel& chExt = wma_ext_channel(audio, ch);
        chExt.extInput = ext.extInputStore.data() + inputWords * c;
        chExt.extOverlap = ext.extInputStore.data() + inputWords * channels + half * c;
        // Binding also rewinds both pointers to the start of the buffer, so a call in mid-stream
        // loses the channel's place.
        chExt.extRead = chExt.extOut = chExt.extInput;
    }
}

// Dropping the ring takes its tiles and both pools with it. The channels' extInput and extOverlap
// pointers are not cleared here, so they must not be used again until wma_ext_bind_channels has
// set them.
void wma_ext_ring_free(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    ext.extTileRing.reset();
    ext.extTileHistory.reset();
    ext.chexOutput.reset();
    ext.extTileBuffer.reset();
    ext.extTileSpectrum.reset();
    ext.extTileShared.reset();
    ext.extInputStore.reset();
}

// Returns the ring to the start of a stream without allocating. With a frame of 2048 and a lead of
// 1792, the input position becomes -2048, the first tile start -1024 and the buffer position
// -2816.
void wma_ext_ring_reset(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing || ext.extTileRing->tiles == nullptr) return;
    WmaExtTileRing& ring = *ext.extTileRing;
    const int32_t n = audio.frameSize;
    for (int32_t c = 0; c < ring.channels; ++c) {
        ring.channelInputPos[c] = -n;
        ring.channelReady[c] = 0;
        ring.channelBufferPos[c] = -n / 2 - ring.outputLead;
    }
    ring.nextStart = -n / 2;
    ring.nextEnd = 0;
    ring.trimEnd = kWmaNoTrimEnd;
    ring.reconPos = -n / 2;
    for (int32_t i = 0; i < ring.capacity; ++i) {
        WmaExtTile& t = ring.tiles[i];
        t.start = -n / 2;
        // The tiles must release their sets before the counts are zeroed further down; zeroing
        // clears any count still left by references held elsewhere.
        emptyTile(ring, t);
    }
    ring.outputPos = ring.channelBufferPos[0];
    for (int32_t i = 0; i < ring.chexPoolSize; ++i) ring.chexPool[i].refCount = 0;
    ring.chexPoolCursor = 0;
    // Tells the next wma_ext_tile_add to number its tile 0 and to keep the start of -n / 2 just
    // written into the slot.
    ring.empty = 1;
    ring.ending = ring.writeIndex = ring.frameIndex = ring.reconIndex = ring.joinIndex = 0;
    ring.fexAssignIndex = ring.fexDoneIndex = ring.fexIndex = ring.reconCount = ring.doneIndex = 0;
    ring.tilesAdded = ring.frameTileCount = ring.joinCount = ring.fexAssigned = 0;
    std::fill(std::begin(ring.tilesPerFrame), std::end(ring.tilesPerFrame), 0);
    ring.historyIndex = ring.fexAssignedSeen = ring.fexAssignedPending = 0;
    ring.doneCount = 0;
    ring.shiftTotal = 0;
    ring.frameTiled = 0;
    ring.outputAvailable = 0;
    ring.tilingError = 0;
    ring.leadTiles = 0;
    // The overlap halves lie in the same store, so this also gives the first tile silence to
    // overlap with.
    if (!ext.extInputStore.empty()) std::fill_n(ext.extInputStore.data(), ext.extInputStore.size(), 0);
    if (audio.channelStates != nullptr && ext.channels != nullptr) {
        for (int32_t c = 0; c < ring.channels; ++c) {
            WmaChannelState& ch = audio.channelStates[c];
            WmaExtChannel& chExt = wma_ext_channel(audio, ch);
            chExt.extRead = chExt.extOut = chExt.extInput;
        }
    }
    if (audio.chexOn != 0 && ext.chexState) {
        ext.chexState->intraTile = 1;
        if (!ext.extTileHistory.empty()) std::fill_n(ext.extTileHistory.data(), ext.extTileHistory.size(), 0);
        if (ext.extSlots.chexHistoryClear != nullptr) ext.extSlots.chexHistoryClear(audio);
        // A stereo stream codes one channel; the second comes from the channel extension.
        if (ring.channels == 2 && audio.channelStates != nullptr) audio.channelStates[1].derivedChannel = 1;
    }
}

// Moves the origin of the time line forward by a, so that positions stay small in a long stream. A
// position added to the ring must be lowered here too, or it drifts against the others; sizes and
// offsets within a frame stay as they are.
int32_t wma_ext_ring_shift(WmaAudioObject& audio, int32_t a) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing || ext.extTileRing->tiles == nullptr) return kWmaOk;
    WmaExtTileRing& ring = *ext.extTileRing;
    // This comes before the return for a zero shift, so the numbers are lowered even when the
    // positions stay.
    if (ring.tiles[0].sequence > 0x0FFFFFFF) {
        for (int32_t i = 0; i < ring.capacity; ++i) {
            WmaExtTile& t = ring.tiles[i];
            // Lowering the tiles in use by one amount keeps their order: 0x10000005 becomes 5. In
            // a ring of 14, a tile 13 older than slot 0 can reach -13, still above the -56 of an
            // empty slot.
            t.sequence = t.flags != 0 ? t.sequence - 0x10000000 : emptySequence(ring);
        }
    }
    if (a == 0) return kWmaOk;
    ring.shiftTotal += a;
    for (int32_t c = 0; c < ring.channels; ++c) {
        ring.channelInputPos[c] -= a;
        ring.channelBufferPos[c] -= a;
    }
    for (int32_t i = 0; i < ring.capacity; ++i) ring.tiles[i].start -= a;
    ring.nextStart -= a;
    // The value for no trim must not be shifted, or it would read as a real position. A real trim
    // end stops at that value, where it no longer trims anything.
    if (ring.trimEnd != kWmaNoTrimEnd) ring.trimEnd = std::max(ring.trimEnd - a, kWmaNoTrimEnd);
    ring.nextEnd -= a;
    ring.reconPos -= a;
    ring.outputPos -= a;
    return kWmaOk;
}

// ---- Tiling.

int32_t wma_ext_tile_add(WmaExtTileRing& ring, int32_t indexInFrame, int32_t slot, int32_t size,
                         int32_t offsetInFrame, uint32_t channelMask, int32_t equalTiling) {
    (void)indexInFrame;
    // Links the tile to the slot before it, taking start, number and index from there, so tiles
    // must be added in ring order without gaps. It changes neither writeIndex nor the frame
    // counts; the callers and the commit do that.
    WmaAudioObject& audio = *ring.audio;
    WmaExtension& ext = wma_ext(audio);
    WmaExtTile& p = ring.tiles[wma_ext_wrap(ring, slot - 1)];
    WmaExtTile& t = ring.tiles[slot];
    p.nextSize = size;
    t.prevSize = p.size;
    t.size = size;
    t.offsetInFrame = offsetInFrame;
    t.channelMask = channelMask;
    t.frameFlag = audio.fexPresent;
    // An equal tile has no known follower yet. The add of the next tile fills in the size through
    // its own previous slot.
    if (equalTiling != 0) t.nextSize = 0;
    // The first tile of an empty ring has no predecessor to chain from, so its start stays as the
    // reset or layLeadTiles wrote it.
    if (ring.empty != 0) {
        t.sequence = 0;
    } else {
        t.start = p.start + t.prevSize;
        t.sequence = p.sequence + 1;
        p.flags |= kExtTileHasNext;
    }
    t.flags |= kExtTileFilled;
    t.indexInFrame = offsetInFrame == 0 ? 0 : p.indexInFrame + 1;
    t.groupCount = 0;
    if (audio.chexActive != 0 && ext.extSlots.chexGroups != nullptr && t.groupMasks != nullptr) {
        // The hook gets the audio object as it stands, which during framing means with the full
        // channel count set by FullChannels.
        t.groupCount = ext.extSlots.chexGroups(audio, t.groupMasks);
    }
    // The start trim drops the output before trimEnd (set when a frame carries a trim; a trim longer
    // than its frame's tiles goes on into the next frames' tiles, as the base layer's own drop does).
    const int64_t g = static_cast<int64_t>(ring.trimEnd) - t.start;
    t.validStart = static_cast<int32_t>(std::clamp<int64_t>(g, 0, size));
    t.validEnd = size;
    ring.endTrim = audio.endTrim;
    ring.ending = 0;
    if (audio.endTrimPresent != 0 && t.indexInFrame + 1 == ring.frameTileCount) {
        t.flags |= kExtTileLast;
        ring.ending = 1;
    }
    ring.empty = 0;
    ring.nextStart = ring.nextEnd = t.start + size;
    if ((p.flags & kExtTileLast) != 0 && ring.ending == 1) {
        t.flags |= kExtTileLast;
        if (equalTiling == 0) ring.tilingError = kWmaBadData;
    }
    return kWmaOk;
}

// Counts the tiles in a row from index whose end has been reached. Tiles of 512 from -1024 with
// the position at 0 give 2, as an end equal to the position counts. An empty first slot gives 0.
int32_t wma_ext_count_completed(const WmaExtTileRing& ring, int32_t position, int32_t index) {
    const WmaExtTile* t = &ring.tiles[wma_ext_wrap(ring, index)];
    if ((t->flags & kExtTileFilled) == 0) return 0;
    int32_t n = 0;
    // The limit on n stops the walk after one round when the ring is full.
    while (t != nullptr && n < ring.capacity && position >= t->start + t->size) {
        ++n;
        t = wma_ext_tile_next(ring, t);
    }
    return n;
}

// Runs once per base tile. The calls before the last one only refresh the group list and the count
// of completed tiles; the last one lays the frame's tiles and assigns their parameter sets.
// wma_ext_ring_commit must follow before the next frame, since the indexes move only there.
int32_t wma_ext_tile_frame(WmaAudioObject& audio, int32_t b) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing || ext.extTileRing->tiles == nullptr) return kWmaBadData;
    WmaExtTileRing& ring = *ext.extTileRing;
    FullChannels full(audio);
    const bool lastBase = b + 1 == audio.tileCount;
    if (lastBase) {
        ring.tilingError = 0;
        // The frame's first tile starts where the last one ended; its start trim counts from there.
        if (audio.startTrimPresent != 0)
            ring.trimEnd = ring.nextStart + std::max(0, audio.startTrim) - audio.frameSize / 2;
        // The lead tiles come first because they need the empty ring and move writeIndex to where
        // the frame's own tiles then begin.
        if (const int32_t rc = layLeadTiles(audio, ring); rc != kWmaOk) return rc;
        int32_t n;
        switch (ring.tilingMode) {
            case 0:
                n = frameEqual(ring, audio.frameSize);
                break;
            case 1:
                n = frameBySizes(audio, ring);
                break;
            case 2:
                n = frameByUnits(audio, ring);
                break;
            default:
                return kWmaBadData;
        }
        if (n < 0) return n;
        // A frame's tiles must fit the ring beside the tiles still waiting for reconstruction.
        if (n > ring.maxTiles) return kWmaBadData;
        ring.tilesAdded += n;
        // Keeps the tile counts of the last four frames; the mask with 3 wraps the index.
        ring.tilesPerFrame[ring.historyIndex] = n;
        ring.historyIndex = (ring.historyIndex + 1) & 3;
        if (ring.tilingError < 0) return kWmaBadData;
        // Each add clears the ending state, so the mark is set here, after the last tile, if the
        // stream ends in this frame.
        if (audio.endTrimPresent != 0 && ring.ending == 0 && n > 0) {
            ring.tiles[wma_ext_wrap(ring, ring.writeIndex + n - 1)].flags |= kExtTileLast;
            ring.ending = 1;
        }
    }
    if (audio.chexOn != 0 && ext.chexState) {
        WmaChexState& chex = *ext.chexState;
        chex.groupCount = ext.extSlots.chexGroups != nullptr && chex.groupList != nullptr
                              ? ext.extSlots.chexGroups(audio, chex.groupList)
                              : 0;
    }
    // Steps back one entry in the ring of four to the newest count: index 0 reads entry 3. Before
    // the last base tile that is still the previous frame's count, so frameTileCount stays 0 until
    // then.
    const int32_t n = ring.tilesPerFrame[(ring.historyIndex + 3) & 3];
    ring.frameTileCount = lastBase ? n : 0;
    if (b >= 0 && b < audio.tileCount) {
        const WmaTileEntry base = wma_tile_entry(audio, b);
        // Counted afresh from doneIndex at each base tile, not added up, because doneIndex itself
        // moves only at the commit.
        ring.doneCount =
            wma_ext_count_completed(ring, base.start + base.size + audio.extPosition, ring.doneIndex);
    }
    // The frameTiled flag lets the assignment run once per frame; the commit clears it.
    if (ring.frameTiled == 0 && lastBase) {
        int32_t covered = 0;
        int32_t taken = 0;
        ring.fexAssigned = 0;
        // Tiles of earlier frames lie before this frame's input end and are taken as they come; a
        // tile of this frame is taken while its window ends inside the input the frame delivered.
        for (int32_t k = 0; k < ring.capacity; ++k) {
            const int32_t slot = wma_ext_wrap(ring, ring.fexIndex + k);
            WmaExtTile& t = ring.tiles[slot];
            if ((t.flags & kExtTileFilled) == 0) break;
            // writeIndex still points at the frame's first tile here, so a wrapped distance below
            // n marks a tile of this frame.
            const bool current = wma_ext_wrap(ring, slot - ring.writeIndex) < n;
            if (current) {
                // A tile's window reaches half a tile past its end. With a frame of 2048 and tiles
                // of 512, the first ends at 768 and is taken; the second ends at 1280, past 1024,
                // and waits for the next frame with those behind it.
                if (audio.frameSize / 2 < t.size * 3 / 2 + t.offsetInFrame) break;
                ++covered;
            }
            // Sets are handed out from entry 0 again in each frame. When the pool runs out, the
            // tile is still counted but gets no new set.
            if (ring.fexPool != nullptr && ring.fexAssigned < ring.fexPoolSize) {
                t.fexParams = &ring.fexPool[ring.fexAssigned];
                t.fexParams->final = 0;
                if (ext.fex) wma_fex_params_rearm(*ext.fex, ring.fexPool, ring.fexAssigned);
            }
            ++ring.fexAssigned;
            ++taken;
        }
        ring.fexAssignedSeen = ring.fexAssignedPending = ring.fexAssigned;
        // When the stream ends, no later frame will bring data for the tiles left waiting, so they
        // are marked as skipped.
        if (ring.ending != 0) {
            for (int32_t k = 0; k < n - covered; ++k) {
                ring.tiles[wma_ext_wrap(ring, ring.fexIndex + taken + k)].flags |= kExtTileFexSkipped;
            }
        }
        if (taken > 0) {
            WmaExtTile& last = ring.tiles[wma_ext_wrap(ring, ring.fexIndex + taken - 1)];
            // The loop cleared this mark on each set it handed out, so just the last tile taken
            // carries it.
            if (last.fexParams != nullptr) last.fexParams->final = 1;
        }
        ring.frameTiled = 1;
        // Since this block runs on the last base tile, b == 0 limits the step to frames with a
        // single base tile.
        if (audio.chexOn != 0 && b == 0 && ext.chexState) ext.chexState->frameWord = 0;
    }
    return kWmaOk;
}

// Walks the base tiles and the frame's extension tiles side by side, with c holding the base
// samples not yet used up. It starts at frameIndex, so it must run after the tiling and before the
// commit moves that index.
void wma_ext_assign_frame_info(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing) return;
    WmaExtTileRing& ring = *ext.extTileRing;
    int32_t index = ring.frameIndex;
    if ((ring.tiles[index].flags & kExtTileFilled) == 0) return;
    int64_t c = 0;
    int32_t d = 1;
    int32_t h = audio.sampleRate / 2;
    int32_t assigned = 0;
    for (int32_t b = 0; b < audio.tileCount; ++b) {
        const int32_t* w = audio.tileList.data() + static_cast<size_t>(b) * kWmaTileWords;
        // A base tile without a cutoff of its own counts as reaching half the sample rate.
        const int32_t cutoff = w[kWmaTileCutoffWord] > 0 ? w[kWmaTileCutoffWord] : audio.sampleRate / 2;
        h = std::min(h, cutoff);
        c += w[2];
        while (assigned < ring.capacity) {
            WmaExtTile& t = ring.tiles[index];
            if ((t.flags & kExtTileFilled) == 0 || t.size <= 0 || c < t.size) break;
            // A tile spanning several base tiles gets the AND of their flags and the lowest
            // cutoff. Two base tiles of 256 with flags 1 and 0 under one tile of 512 give it flag
            // 0.
            t.frameFlag = w[kWmaTileFlagWord] & d;
            t.cutoffHz = h;
            c -= t.size;
            index = wma_ext_wrap(ring, index + 1);
            ++assigned;
        }
        // Samples left over belong to a tile that goes on into the next base tile, so flag and
        // cutoff carry over. When the borders meet, both start afresh.
        if (c != 0) {
            d &= w[kWmaTileFlagWord];
        } else {
            d = 1;
            h = audio.sampleRate / 2;
        }
    }
}

// Withdraws the frame's channel-extension parameters. It relies on frameTileCount and frameIndex,
// so it has an effect only between the tiling and the commit, which sets the count to 0.
void wma_ext_mark_chex_missing(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing) return;
    WmaExtTileRing& ring = *ext.extTileRing;
    for (int32_t k = 0; k < ring.frameTileCount; ++k) {
        WmaExtTile& t = ring.tiles[wma_ext_wrap(ring, ring.frameIndex + k)];
        t.flags = (t.flags & ~kExtTileChexParams) | kExtTileChexMissing;
    }
    if (ring.frameTileCount > 0 && ext.chexState) {
        // Puts the state back to the frame's first tile with nothing pending, so no half-read tile
        // is carried on.
        ext.chexState->currentTile = &ring.tiles[ring.frameIndex];
        ext.chexState->pendingTiles = 0;
    }
}

// Covers the tiles assigned in this frame, which can include tiles laid by earlier frames. The
// commit moves fexIndex on but keeps the count, so a later call would mark the wrong tiles.
void wma_ext_mark_fex_missing(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing) return;
    WmaExtTileRing& ring = *ext.extTileRing;
    for (int32_t k = 0; k < ring.fexAssignedPending; ++k) {
        WmaExtTile& t = ring.tiles[wma_ext_wrap(ring, ring.fexIndex + k)];
        t.flags = (t.flags & ~(kExtTileFexPresent | kExtTileFexCarried)) | kExtTileFexSkipped;
    }
}

int32_t wma_ext_ring_commit(WmaAudioObject& audio, int32_t) {
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing || ext.extTileRing->tiles == nullptr) return kWmaOk;
    WmaExtTileRing& ring = *ext.extTileRing;
    // A second call for the same frame stops here, so the indexes do not advance twice.
    if (ring.frameTiled == 0) return kWmaOk;
    for (int32_t k = 0; k < ring.frameTileCount; ++k) {
        WmaExtTile& t = ring.tiles[wma_ext_wrap(ring, ring.frameIndex + k)];
        // Tiles that got no parameters by now are marked as missing. This loop and the next count
        // from the old indexes, so both must come before the advance below.
        if ((t.flags & kExtTileChexParams) == 0) t.flags |= kExtTileChexMissing;
    }
    for (int32_t k = 0; k < ring.fexAssignedPending; ++k) {
        WmaExtTile& t = ring.tiles[wma_ext_wrap(ring, ring.fexIndex + k)];
        if ((t.flags & kExtTileFexPresent) == 0) t.flags |= kExtTileFexSkipped;
    }
    // Each index moves by its own count, because the stages lag behind one another. In a ring of
    // 14, writeIndex 12 with 4 tiles added becomes 2.
    ring.writeIndex = wma_ext_wrap(ring, ring.writeIndex + ring.tilesAdded);
    ring.frameIndex = wma_ext_wrap(ring, ring.frameIndex + ring.frameTileCount);
    ring.joinIndex = wma_ext_wrap(ring, ring.joinIndex + ring.joinCount);
    ring.fexAssignIndex = wma_ext_wrap(ring, ring.fexAssignIndex + ring.fexAssigned);
    ring.fexDoneIndex = wma_ext_wrap(ring, ring.fexDoneIndex + ring.fexAssignedSeen);
    ring.fexIndex = wma_ext_wrap(ring, ring.fexIndex + ring.fexAssignedPending);
    ring.doneIndex = wma_ext_wrap(ring, ring.doneIndex + ring.doneCount);
    // The frame's assignment counts stay readable until the next frame is tiled.
    ring.tilesAdded = ring.frameTileCount = ring.joinCount = ring.doneCount = 0;
    ring.reconCount = 0;
    ext.frameCommitted = 1;
    ring.frameTiled = 0;
    return kWmaOk;
}

}  // namespace codecpack::wma
