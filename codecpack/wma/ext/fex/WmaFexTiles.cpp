// The tiled frequency extension's frame step, tile hook, tile scale values and tile channel rebuild.
#include "WmaFexTiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexConfig.h"
#include "WmaFexInit.h"
#include "WmaFexPrepare.h"
#include "WmaFexScale.h"
#include "WmaFexTileFlags.h"
#include "WmaFexWalk.h"
#include "WmaTables.h"

namespace codecpack::wma {
namespace {

// The most values one channel's tile record takes (the scratch the run-length coder sorts in).
constexpr int32_t kMaxTileValues = 4096;
// Index modes that wma_fex_tile_scale_values stores in a record: running adds each band's index to
// the previous one, direct takes it as it stands.
constexpr int32_t kNormRunning = 1;
constexpr int32_t kNormDirect = 5;
// Gain modes of a tile record (how its gain indexes are read back, WmaFexGains.h).
constexpr int32_t kWmaFexGainFromBase = 0;
// Chosen when the value reader reports first values and the channel has no offset bit set.
constexpr int32_t kWmaFexGainFromZero = 1;
// Chosen by the offset bit, which is read for channel positions above 0 and not for the first
// record.
constexpr int32_t kWmaFexGainFromFirstRecord = 4;

// The groups of a tile's stored values: the tile's own, or one group of `count`; never past `capacity`.
int32_t tileGroups(const WmaFexState& fex, int32_t count, int32_t capacity, WmaFexScaleValues& s) {
    // Without groups of its own the tile is one group of `count` values; the count is not checked
    // here, so a caller must have held it against the capacity already.
    if (fex.tileGroupCount <= 0) {
        s.groupCount = 1;
        s.groupSizes[0] = count;
        return kWmaOk;
    }
    if (fex.tileGroupCount > kWmaFexMaxValueGroups) return kWmaBadData;
    int32_t total = 0;
    s.groupCount = fex.tileGroupCount;
    for (int32_t g = 0; g < s.groupCount; ++g) {
        const int32_t size = fex.tileGroupSizes[g];
        // Comparing with the room that is left avoids an overflowing sum: with a capacity of 32
        // and sizes 20 and 15, the second is refused because 15 is more than 12.
        if (size < 0 || size > capacity - total) return kWmaBadData;
        s.groupSizes[g] = size;
        total += size;
    }
    return kWmaOk;
}

// The same indexing as in the flag reader, so position i names the same tile in both.
WmaExtTile& fexTilesWaiting(WmaExtTileRing& ring, int32_t i) {
    return ring.tiles[wma_ext_wrap(ring, ring.fexIndex + i)];
}

// Without decoder tables the result is null, and the callers hand it on to the value reader as it
// is.
const WmaFexCodeTables* fexTables(const WmaDecoderContext& context) {
    return context.tables != nullptr
               ? static_cast<const WmaFexCodeTables*>(context.tables->frequencyExtension)
               : nullptr;
}

// The channel fields a tile record lends its arrays and words to: where a rebuild points them, what it
// puts back, in one list (the record side in the same order, below).
constexpr WmaFraction* WmaExtChannel::*kFractionSlices[] = {
    &WmaExtChannel::fexNormGain, &WmaExtChannel::fexGain, &WmaExtChannel::fexGainB};
// The order has to match the record's list in RecordSlices::of below. All entries have the same
// type, so the compiler would not notice two that are swapped.
constexpr int32_t* WmaExtChannel::*kWordSlices[] = {
    &WmaExtChannel::fexNormIndex,  &WmaExtChannel::fexGainIndex,  &WmaExtChannel::fexValuesA,
    &WmaExtChannel::fexValuesB,    &WmaExtChannel::fexBandMode,   &WmaExtChannel::fexBandParam1,
    &WmaExtChannel::fexBandParam2, &WmaExtChannel::fexBandParam3, &WmaExtChannel::fexBaseIndex,
    &WmaExtChannel::fexGainMode,   &WmaExtChannel::fexNormMode};
constexpr size_t kFractionSliceCount = std::size(kFractionSlices);
constexpr size_t kWordSliceCount = std::size(kWordSlices);

// Holds pointers, not values: taking or applying the slices moves no parameter data, it changes
// which arrays a channel reads and writes.
struct RecordSlices {
    std::array<WmaFraction*, kFractionSliceCount> fractions{};
    std::array<int32_t*, kWordSliceCount> words{};

    static RecordSlices of(const WmaExtChannel& c) {
        RecordSlices s;
        for (size_t i = 0; i < kFractionSliceCount; ++i) s.fractions[i] = c.*kFractionSlices[i];
        for (size_t i = 0; i < kWordSliceCount; ++i) s.words[i] = c.*kWordSlices[i];
        return s;
    }
    static RecordSlices of(WmaFexTileChannel& r) {
        // The last three entries are the addresses of single words inside the record, so a mode or
        // base index written through the channel lands in the record and outlives the rebuild.
        return {{r.fexNormGain, r.fexGain, r.fexGainB},
                {r.fexNormIndex, r.fexGainIndex, r.fexValuesA, r.fexValuesB, r.fexBandMode, r.fexBandParam1,
                 r.fexBandParam2, r.fexBandParam3, &r.fexBaseIndex, &r.fexGainMode, &r.fexNormMode}};
    }
    void applyTo(WmaExtChannel& c) const {
        for (size_t i = 0; i < kFractionSliceCount; ++i) c.*kFractionSlices[i] = fractions[i];
        for (size_t i = 0; i < kWordSliceCount; ++i) c.*kWordSlices[i] = words[i];
    }
};

// What a tile's rebuild changes in a channel and in the state, put back when it ends.
struct TileChannelSave {
    int16_t subframeSize = 0;
    RecordSlices slices;
    int32_t* bandWidths = nullptr;
    int32_t* subBandWidths = nullptr;
    int32_t* thirdWidths = nullptr;
    int32_t bandCount = 0;
    int32_t subBandCount = 0;
    int32_t thirdCount = 0;
    int32_t rangeStart = 0;
    WmaExtTile* fexTile = nullptr;
    int32_t blockSize = 0;
    int32_t extensionEnd = 0;
    int32_t* blockCoefficients = nullptr;
    const int32_t* baseCoefficients = nullptr;
    const int32_t* spectrumCopy = nullptr;

    // Has to be built before the first field is changed, since it copies whatever the channel and
    // the state hold at that moment. A field that the rebuild newly changes needs an entry here
    // and in restore.
    TileChannelSave(const WmaChannelState& c, const WmaExtChannel& x, const WmaFexState& f)
        : subframeSize(c.subframeSize),
          slices(RecordSlices::of(x)),
          bandWidths(f.bandWidths),
          subBandWidths(f.subBandWidths),
          thirdWidths(f.thirdWidths),
          bandCount(f.bandCount),
          subBandCount(f.subBandCount),
          thirdCount(f.thirdCount),
          rangeStart(f.rangeStart),
          fexTile(f.fexTile),
          blockSize(f.blockSize),
          extensionEnd(f.extensionEnd),
          blockCoefficients(f.blockCoefficients),
          baseCoefficients(f.baseCoefficients),
          spectrumCopy(f.spectrumCopy) {}

    void restore(WmaChannelState& c, WmaExtChannel& x, WmaFexState& f) const {
        c.subframeSize = subframeSize;
        slices.applyTo(x);
        f.bandWidths = bandWidths;
        f.subBandWidths = subBandWidths;
        f.thirdWidths = thirdWidths;
        f.bandCount = bandCount;
        f.subBandCount = subBandCount;
        f.thirdCount = thirdCount;
        f.rangeStart = rangeStart;
        f.fexTile = fexTile;
        f.blockSize = blockSize;
        f.extensionEnd = extensionEnd;
        f.blockCoefficients = blockCoefficients;
        f.baseCoefficients = baseCoefficients;
        f.spectrumCopy = spectrumCopy;
        // Not put back to a saved value but cleared, so the state is off the tile path after the
        // rebuild, whatever it was before.
        f.fromBase = 0;
    }
};

// Decodes the parameters of `tile` (the `fexDecodeTile` slot) with every subframe channel standing in
// for it: the tile's size, all coded, nothing coded below the extension; the channels, the coded limit
// and the tile index are put back afterwards, on failure too (the frame step runs between the base
// layer's subframe steps).
int32_t decodeAsTile(WmaDecoderContext& context, WmaExtTile& tile, int32_t current) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    // The size is stored in the channels' 16-bit subframeSize, hence the upper limit of 0x7FFF.
    if (ext.extSlots.fexDecodeTile == nullptr || tile.size <= 0 || tile.size > 0x7FFF) return kWmaBadData;
    // The saved values live in arrays of 32, so the channel count is held to that; without channel
    // states nothing is swapped and the slot still runs.
    const int32_t count =
        audio.channelStates != nullptr
            ? std::clamp<int32_t>(audio.subframeChannelCount, 0, std::min<int32_t>(audio.channels, 32))
            : 0;
    int16_t savedSize[32];
    int32_t savedCoded[32];
    uint16_t savedLength[32];
    for (int32_t c = 0; c < count; ++c) {
        WmaChannelState& ch = audio.channelStates[c];
        savedSize[c] = ch.subframeSize;
        savedCoded[c] = ch.coded;
        savedLength[c] = ch.codedLength;
        ch.subframeSize = static_cast<int16_t>(tile.size);
        ch.codedLength = 0;
        ch.coded = 1;
    }
    const int32_t savedTileIndex = audio.tileIndex;
    const int32_t savedCodedLimit = audio.codedLimit;
    audio.tileIndex = current;
    // With the coded limit and the coded lengths at 0, the decode sees no base layer coefficients
    // below the extension.
    audio.codedLimit = 0;
    ext.fex->fexTile = &tile;
    // The result is kept instead of returned at once, because the channels and the two audio
    // fields must be put back on failure too.
    const int32_t rc = ext.extSlots.fexDecodeTile(context);
    ext.fex->fexSubframeDone = 0;
    for (int32_t c = 0; c < count; ++c) {
        WmaChannelState& ch = audio.channelStates[c];
        ch.subframeSize = savedSize[c];
        ch.coded = savedCoded[c];
        ch.codedLength = savedLength[c];
    }
    audio.tileIndex = savedTileIndex;
    audio.codedLimit = savedCodedLimit;
    return rc;
}

}  // namespace

// Gathers what the configuration readers need to know. Without extension state only the sample
// rate is filled in. The carry flag comes from the tile flags, so these have to be read before the
// inputs for a tile's configuration are built.
WmaFexHeaderInputs wma_fex_header_inputs(const WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    WmaFexHeaderInputs in;
    in.sampleRate = audio.sampleRate;
    if (ext.fex) {
        in.version = ext.fex->version;
        in.maxBands = ext.fex->maxBands;
        in.countBits = ext.fex->fexBandCountBits;
        in.fexCarryCoded = ext.fex->tileFlags.carryCoded;
    }
    return in;
}

int32_t wma_fex_read_base_config(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (!wma_ext(audio).fex) return kWmaBadData;
    WmaFexState& fex = *wma_ext(audio).fex;
    const WmaFexHeaderInputs in = wma_fex_header_inputs(audio);
    // The base layer and the tiles keep separate parameter sets; this one is the base set, and the
    // tile set is filled by the next method.
    WmaFexParamSet& set = fex.config.sets[kWmaFexBaseSet];
    if (fex.version == 2) return wma_fex_read_base_v2(context, in, set);
    if (fex.version > 2) return wma_fex_read_fields(context, in, false, WmaFexFieldKind::kFull, set);
    return kWmaOk;  // version 1 carries its configuration in the tile header
}

int32_t wma_fex_read_tile_set_config(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (!wma_ext(audio).fex) return kWmaBadData;
    WmaFexState& fex = *wma_ext(audio).fex;
    const WmaFexHeaderInputs in = wma_fex_header_inputs(audio);
    WmaFexParamSet& set = fex.config.sets[kWmaFexTileSet];
    if (fex.version == 2) return wma_fex_read_tile_v2(context, in, set);
    // Version 3 and up share one field reader for both sets, and the `true` here against `false`
    // for the base set tells it which one it is reading. Version 1 reads nothing.
    if (fex.version > 2) return wma_fex_read_fields(context, in, true, WmaFexFieldKind::kFull, set);
    return kWmaOk;
}

int32_t wma_fex_tile_taking_part(WmaDecoderContext& context, int32_t* any) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    *any = 0;
    if (!ext.fex) return kWmaBadData;
    *any = fex_list_tile_channels(audio);
    // The tile whose parameters the frame's step reads is the ring's first waiting one.
    if (*any != 0) ext.fex->fexTile = &ext.extTileRing->tiles[ext.extTileRing->fexIndex];
    return kWmaOk;
}

// The frame's step for the waiting tiles, in the order of the bits: the tile flags, then one
// update of the configuration and the parameters of the first waiting tile when the flags call for
// them. After that a pass without reading marks or clears the waiting tiles. The flags must come
// first, since both the need for parameters and the configuration inputs depend on them.
int32_t wma_read_fex_tiles(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (audio.tiledFex == 0) return kWmaOk;
    if (!ext.fex || !ext.extTileRing || ext.extTileRing->tiles == nullptr) return kWmaBadData;
    WmaFexState& fex = *ext.fex;
    WmaExtTileRing& ring = *ext.extTileRing;
    const int32_t n = ring.fexAssignedPending;
    if (n < 0 || n > ring.capacity || ring.fexIndex < 0 || ring.fexIndex >= ring.capacity) return kWmaBadData;

    // The switches are copied in afresh from the audio object and the extension, while the results
    // are zeroed here because versions other than 2 and 3 skip the flag reader and would otherwise
    // keep those of an earlier frame.
    WmaFexTileFlagState& st = fex.tileFlags;
    st.version = fex.version;
    st.stepTiledFex = audio.stepTiledFex;
    st.flagsCoded = fex.fexFlagsCoded;
    st.tilesBypassed = ext.fexTilesBypassed;
    st.bypassAllowed = audio.fexBypassAllowed;
    st.countCoded = ext.fexCountCoded;
    st.allSkipped = st.flagsRead = st.carryCoded = st.noParams = 0;
    if (fex.version == 2 || fex.version == 3) {
        const int32_t rc = wma_read_fex_tile_flags(context, ring, st);
        // Copied back before the result is checked, since version 3 can turn the flags off with
        // its first bit.
        fex.fexFlagsCoded = st.flagsCoded;
        if (st.noParams != 0) ext.fexNoParams = 1;
        if (rc != kWmaOk) return rc;
    }

    bool params = false;
    // Version 2 needs a coded tile, or bypassed tiles together with flags that were read; noParams
    // overrules both.
    if (fex.version == 2)
        params = ext.fexNoParams == 0 &&
                 (ring.fexChannelsCoded > 0 || (st.tilesBypassed != 0 && st.flagsRead != 0));
    else if (fex.version == 3)
        params = ring.fexChannelsCoded > 0 || st.carryCoded != 0;
    if (params) {
        // The parameters go into the first waiting tile, so there has to be one.
        if (ext.extSlots.fexDecodeTile == nullptr || n == 0) return kWmaBadData;
        WmaFexUpdate update;
        if (const int32_t rc = wma_fex_update_tile(context, wma_fex_header_inputs(audio), fex.config,
                                                   fex.takingPartCount, update);
            rc != kWmaOk)
            return rc;
        // New tile parameters start every channel's count of tiles anew: each channel reads its
        // counter again with the tile that carries them.
        wma_fex_reset_counters(audio);
        // The parameters are the first waiting tile's: its size lays out their bands, not the size
        // of the frame's last subframe.
        fex.fromBase = 1;
        ring.fexCurrent = 0;
        // Opens the readers of the tile's scale and gain values for this one decode. It is closed
        // again before the result is checked; otherwise a later decode through the tile hook would
        // read values from the bits too.
        fex.tileValuesCoded = 1;
        const int32_t rc = decodeAsTile(context, fexTilesWaiting(ring, 0), 0);
        fex.tileValuesCoded = 0;
        if (rc != kWmaOk) return rc;
    }

    // Each waiting tile: carried parameters only where the frame allows them; a skipped tile (or any
    // tile of a frame whose tiles take no parameters) is cleared, the others hold parameters.
    fex.limits.fexCarrySkipped = 0;
    const bool bypassed = st.tilesBypassed != 0;
    for (int32_t i = 0; i < n; ++i) {
        ring.fexCurrent = i;
        WmaExtTile& tile = fexTilesWaiting(ring, i);
        // Only version 3 carries parameters over; a carry mark of another version is stale.
        const bool carried = (tile.flags & kWmaTileFexCarried) != 0 && !bypassed && fex.version >= 3;
        if (!carried) tile.flags &= ~kWmaTileFexCarried;
        int32_t rc = kWmaOk;
        if ((tile.flags & kWmaTileFexSkipped) != 0) {
            // A tile can be both skipped and carried: the limits remember that the frame has one,
            // and the tile's own record is cleared all the same.
            if (carried) fex.limits.fexCarrySkipped = 1;
            rc = wma_clear_fex_tile(audio, tile);
        } else if (bypassed || ext.fexNoParams != 0) {
            rc = wma_clear_fex_tile(audio, tile);
        } else {
            tile.flags |= kWmaTileFexPresent;
        }
        if (rc != kWmaOk) return rc;
    }
    return kWmaOk;
}

// Decodes or clears one tile when its turn in the reconstruction comes, reached through the hook
// below. A nonzero flag makes it do nothing. The value readers stay closed on this path, because
// tileValuesCoded is set by the frame step alone.
int32_t wma_decode_fex_tile(WmaAudioObject& audio, WmaExtTile& tile, int32_t flag) {
    WmaExtension& ext = wma_ext(audio);
    if (flag != 0) return kWmaOk;
    if (!ext.fex || !ext.extTileRing) return kWmaBadData;
    WmaFexState& fex = *ext.fex;
    fex.fexTile = &tile;
    // A skipped tile that is also carried goes on to the decode, since its parameters are taken
    // over from earlier ones; without the carry mark there is nothing to decode.
    if ((tile.flags & kWmaTileFexSkipped) != 0 && (tile.flags & kWmaTileFexCarried) == 0)
        return wma_clear_fex_tile(audio, tile);
    WmaExtTileRing& ring = *ext.extTileRing;
    // The ring's own decoder context comes first, and the audio object's owner stands in when the
    // ring has none.
    auto* context =
        ring.decoderContext != nullptr ? static_cast<WmaDecoderContext*>(ring.decoderContext) : audio.owner;
    if (context == nullptr) return kWmaBadData;
    // The tile index comes from fexCurrent, so the caller has to set that first, as
    // wma_fex_tile_channel does before it runs the hook.
    return decodeAsTile(*context, tile, ring.fexCurrent);
}

int32_t wma_fex_tile_hook(WmaAudioObject* audio, WmaExtTile* tile) {
    if (audio == nullptr || tile == nullptr) return kWmaBadData;
    return wma_decode_fex_tile(*audio, *tile, 0);
}

// Reads one channel's scale indexes straight into the tile's record and works out how they are to
// be read back. Off the tile path, or outside the frame step's own decode, it succeeds without
// taking a bit or touching the record.
int32_t wma_fex_tile_scale_values(WmaDecoderContext& context, WmaChannelState& channel, int32_t position) {
    WmaExtChannel& channelExt = wma_ext_channel(*context.audio, channel);
    WmaAudioObject& audio = *context.audio;
    if (!wma_ext(audio).fex) return kWmaBadData;
    WmaFexState& fex = *wma_ext(audio).fex;
    if (fex.fromBase == 0 || fex.tileValuesCoded == 0 || fex.fexTile == nullptr ||
        fex.fexTile->fexParams == nullptr)
        return kWmaOk;
    WmaFexTileParams& params = *fex.fexTile->fexParams;
    // A tile without third bands has no scale values in the bits, so the reader must not be
    // started and the record keeps its index mode.
    if (params.thirdCount == 0) return kWmaOk;
    if (context.secondBitReader == nullptr || params.channels == nullptr || position < 0 ||
        position >= params.channelCount)
        return kWmaBadData;
    WmaFexTileChannel& record = params.channels[position];
    // The record's arrays hold tileParamWords entries each; the values never pass them.
    const int32_t capacity = std::min({std::max(fex.tileParamWords, 1), fex.maxBands, kMaxTileValues});
    if (record.fexNormIndex == nullptr || params.thirdCount < 0 || params.thirdCount > capacity)
        return kWmaBadData;
    const int32_t mode = fex.config.sets[kWmaFexTileSet].secondRangeMode;
    // Modes 1 and 3 are the two that can be read here, with 3 turning on run lengths; others fail
    // with a code of their own, not as damaged data.
    if (mode != 1 && mode != 3) return kWmaFail;

    WmaFexScaleValues s;
    if (const int32_t rc = tileGroups(fex, params.thirdCount, capacity, s); rc != kWmaOk) return rc;
    s.capacity = capacity;
    s.tileFlag = 1;
    s.runLength = mode == 3 ? 1 : 0;
    // The reader's working space is on the stack, 4096 words or 16 KB, and the capacity above is
    // capped to the same number.
    int32_t scratch[kMaxTileValues];
    s.values = record.fexNormIndex;
    s.scratch = scratch;
    const int32_t rc = wma_fex_read_scale_values(*context.secondBitReader, fexTables(context), s);
    fex.firstValuesFlag = s.firstValuesFlag;
    if (rc != kWmaOk) return rc;
    // Values led by a first value run on from it (each band's index adds to the previous band's);
    // negated groups give each band's index directly.
    bool running = false;
    // One group with a first value is enough to make the whole record running, even when its other
    // groups have another mode.
    for (int32_t g = 0; g < s.groupCount; ++g) running = running || s.modes[g] == kWmaFexGroupFirstValue;
    record.fexNormMode = running ? kNormRunning : kNormDirect;
    // The channel's mode word may lie outside the record when its slices do not point there, so
    // both are written.
    if (channelExt.fexNormMode != nullptr) *channelExt.fexNormMode = record.fexNormMode;
    return kWmaOk;
}

// The counterpart of the scale values for the gains: same conditions, same capacity, values
// straight into the record. It differs in the offset bit of later channels and in the gain mode,
// which depends on what the value reader found.
int32_t wma_fex_tile_gain_values(WmaDecoderContext& context, WmaChannelState& channel, int32_t position) {
    WmaExtChannel& channelExt = wma_ext_channel(*context.audio, channel);
    WmaAudioObject& audio = *context.audio;
    if (!wma_ext(audio).fex) return kWmaBadData;
    WmaFexState& fex = *wma_ext(audio).fex;
    if (fex.fromBase == 0 || fex.tileValuesCoded == 0 || fex.fexTile == nullptr ||
        fex.fexTile->fexParams == nullptr)
        return kWmaOk;
    WmaExtTile& tile = *fex.fexTile;
    WmaFexTileParams& params = *tile.fexParams;
    if (params.channels == nullptr || position < 0 || position >= params.channelCount) return kWmaBadData;
    WmaFexTileChannel& record = params.channels[position];
    // A skipped tile keeps the gain mode it has, such as the 6 that clearing sets; the values are
    // still read, so the bit reader stays in step.
    const bool keepMode = (tile.flags & kWmaTileFexSkipped) != 0;
    // Also the result for a tile without bands, where no bits are read.
    int32_t mode = kWmaFexGainFromBase;
    if (params.bandCount != 0) {
        if (context.secondBitReader == nullptr) return kWmaBadData;
        const int32_t capacity = std::min({std::max(fex.tileParamWords, 1), fex.maxBands, kMaxTileValues});
        if (record.fexGainIndex == nullptr || params.bandCount < 0 || params.bandCount > capacity)
            return kWmaBadData;
        const int32_t coder = fex.config.sets[kWmaFexTileSet].valueCodingMode;
        if (coder != 1 && coder != 3) return kWmaFail;
        WmaFexScaleValues s;
        if (const int32_t rc = tileGroups(fex, params.bandCount, capacity, s); rc != kWmaOk) return rc;
        s.capacity = capacity;
        s.runLength = coder == 3 ? 1 : 0;
        // The first channel has no earlier record to refer to, so the bit is absent for it and
        // reading one would shift everything after it.
        if (position > 0) {
            uint32_t bit = 0;
            if (const int32_t rc = wma_ext_read_bits(context, 1, &bit); rc != kWmaOk) return rc;
            s.offsetMode = static_cast<int32_t>(bit);
        }
        int32_t scratch[kMaxTileValues];
        s.values = record.fexGainIndex;
        s.scratch = scratch;
        const int32_t rc = wma_fex_read_scale_values(*context.secondBitReader, fexTables(context), s);
        fex.firstValuesFlag = s.firstValuesFlag;
        if (rc != kWmaOk) return rc;
        // The offset bit wins over first values: with both set the mode is 4, with first values
        // alone 1, and with neither 0.
        mode = s.offsetMode != 0        ? kWmaFexGainFromFirstRecord
               : s.firstValuesFlag != 0 ? kWmaFexGainFromZero
                                        : kWmaFexGainFromBase;
    }
    if (!keepMode) {
        record.fexGainMode = mode;
        if (channelExt.fexGainMode != nullptr) *channelExt.fexGainMode = mode;
    }
    return kWmaOk;
}

// Points the channel at the record's arrays and words. From then on writes through the channel
// change the tile's record, so a caller that lends them for a while must save the old slices
// first, as wma_fex_tile_channel does.
int32_t wma_fex_tile_slices(WmaFexTileParams& params, WmaExtChannel& channel, int32_t index) {
    if (params.channels == nullptr || index < 0 || index >= params.channelCount) return kWmaBadData;
    RecordSlices::of(params.channels[index]).applyTo(channel);
    return kWmaOk;
}

// Rebuilds one channel of a tile. The first channel runs the hook that fills the tile's record;
// the record's layout and slices then replace the channel's and the state's own while the rebuild
// runs, and are put back afterwards. `buffer` gets the result, `base` is the base signal and
// `copy` takes the spectrum as it was on entry; the code uses tile.size coefficients of `buffer`
// and `copy`.
int32_t wma_fex_tile_channel(WmaChannelState& channel, WmaAudioObject& audio, int32_t index, WmaExtTile& tile,
                             int32_t* buffer, int32_t* base, int32_t* copy) {
    WmaExtension& ext = wma_ext(audio);
    if (!wma_ext(audio).fex || !ext.extTileRing || buffer == nullptr || base == nullptr || copy == nullptr)
        return kWmaBadData;
    WmaFexState& fex = *wma_ext(audio).fex;
    WmaExtTileRing& ring = *ext.extTileRing;
    if (tile.size <= 0 || tile.size > ring.maxTileSize || tile.size > 0x7FFF) return kWmaBadData;

    // The tile's parameters are decoded once, at its first channel.
    if (ring.fexTileHook != nullptr && (fex.hookedTile != &tile || fex.hookedSequence != tile.sequence)) {
        if (fex.version != 1) fex.fromBase = 1;
        // Both the address and the sequence are kept, because a ring entry is used again for later
        // tiles: the same address with a new sequence is a new tile. They are set before the hook
        // runs, so a tile whose hook fails is not decoded again for its other channels.
        fex.hookedTile = &tile;
        fex.hookedSequence = tile.sequence;
        ring.fexCurrent = tile.indexInFrame;
        if (const int32_t rc = ring.fexTileHook(&audio, &tile); rc != kWmaOk) return rc;
    }
    WmaFexTileParams* params = tile.fexParams;
    if (params == nullptr || params->channels == nullptr) return kWmaBadData;
    if (fex.version == 3) {
        // With the range starting at the tile's end, the fill below clears nothing and the
        // channel's spectrum stays as it is.
        if ((tile.flags & kWmaTileFexSkipped) != 0) {
            params->bandCount = params->subBandCount = 0;
            params->rangeStart = tile.size;
            if (index >= 0 && index < params->channelCount) params->channels[index].fexGainMode = 6;
        }
        // The third bands count in version 3 only for a carried tile; a count left in the record
        // would otherwise reach the rebuild.
        if ((tile.flags & kWmaTileFexCarried) == 0) params->thirdCount = 0;
    }
    // With the channel extension active this is the leader of the channel's group, otherwise the
    // channel itself; a negative answer means there is no usable group and is refused below.
    const int32_t leader = audio.chexActive != 0 ? wma_chex_group_of_channel(audio, index) : index;
    if (leader < 0 || params->rangeStart < 0 || params->rangeStart > tile.size) return kWmaBadData;
    // The reconstruction hands a group's members its leader's rebuilt spectrum itself.
    if (leader != index) return kWmaOk;
    if (index >= fex.fexMaxGroups || index >= params->channelCount) return kWmaBadData;
    const int32_t B = fex.maxBands;
    // The counts index width lists and band arrays sized by the band capacity, so they are checked
    // before any state is changed and nothing needs putting back on this return.
    if (params->bandCount < 0 || params->bandCount > B || params->subBandCount < 0 ||
        params->subBandCount > B || params->thirdCount < 0 || params->thirdCount > B)
        return kWmaBadData;

    WmaExtChannel& slots = wma_ext_channel(audio, channel);
    // Taken before the first change. From here to the restore there must be no early return, or
    // the channel would keep pointing into the tile's record.
    const TileChannelSave saved(channel, slots, fex);
    channel.subframeSize = static_cast<int16_t>(tile.size);
    fex.bandWidths = params->bandWidths;
    fex.subBandWidths = params->subBandWidths;
    fex.thirdWidths = params->thirdWidths;
    fex.bandCount = params->bandCount;
    fex.subBandCount = params->subBandCount;
    fex.thirdCount = params->thirdCount;
    fex.rangeStart = params->rangeStart;
    // The channel's own slices for what a tile record does not hold (the running noise positions),
    // then the record's.
    int32_t rc = wma_fex_channel_slices(audio, channel, index);
    // Runs second because it overwrites the slices that the record does hold; the other way round,
    // the channel's own arrays would hide the tile's parameters.
    if (rc == kWmaOk) rc = wma_fex_tile_slices(*params, slots, index);
    if (rc == kWmaOk) {
        // The copy has to come before the fill, which wipes the range being rebuilt. With a size
        // of 512 and a start of 300, the copy keeps all 512 coefficients while 300 to 511 become 0
        // in the buffer. When the rebuild is left out, the buffer keeps them as well.
        std::memmove(copy, buffer, sizeof(int32_t) * static_cast<size_t>(tile.size));
        fex.spectrumCopy = copy;
        if (audio.skipFexRebuild == 0) std::fill(buffer + params->rangeStart, buffer + tile.size, 0);
        fex.baseCoefficients = base;
        fex.blockCoefficients = buffer;
        fex.fexTile = &tile;
        fex.fromBase = 1;
        fex.blockSize = fex.extensionEnd = tile.size;
        const WmaFexParamSet& set = fex.config.sets[kWmaFexTileSet];
        // The coding modes come from the tile's parameter set, not the base set, as the indexes in
        // the record were read with them; the alternative gain switch is shared by both.
        const WmaFexGainSteps steps{set.valueCodingMode, set.secondRangeMode, fex.config.altGainActive};
        rc = fex_rebuild_channel(audio, channel, index, WmaFraction{30, 0x40000000}, steps);
    }
    // Reached on success and on failure alike, so the next channel and the base layer find the
    // sizes, widths and slices they had before.
    saved.restore(channel, slots, fex);
    return rc;
}

}  // namespace codecpack::wma
