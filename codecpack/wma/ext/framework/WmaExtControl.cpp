// The extension-data control layer: points the second bit reader at a subframe's extension bits,
// reads the frame- and tile-level extension headers and flags in their order, and calls the layers
// (channel extension, frequency extension, spectral peaks, enhancement layer) through their slots at
// the right moments of a subframe. A layer whose slot is empty cannot be decoded by this build: a
// header that switches it on is refused like damaged data.
#include <algorithm>

#include "WmaBitReader.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaExt.h"
#include "WmaExtension.h"
#include "WmaSubframeSetup.h"

namespace codecpack::wma {
namespace {

// The target is written before the return code is looked at, so a failed read still overwrites it.
// Callers that pass a field of the audio object directly must return on an error and not use the
// field.
int32_t readBit(WmaDecoderContext& context, int32_t* bit) {
    uint32_t v = 0;
    const int32_t rc = wma_ext_read_bits(context, 1, &v);
    *bit = static_cast<int32_t>(v);
    return rc;
}

bool bitsLeft(const WmaDecoderContext& context) { return wma_ext_bits_left(context) > 0; }

// The audio object switched to its layout channels for a scope.
class LayoutChannels {
public:
    // A layoutChannels of zero or less leaves the count as it is. The destructor puts the saved
    // count back on each return path of the scope, including the early error returns, which is why
    // wma_ext_frame_start and wma_ext_subframe_finish hold one of these instead of restoring by
    // hand.
    explicit LayoutChannels(WmaAudioObject& audio) : audio_(audio), channels_(audio.channels) {
        if (audio.layoutChannels > 0) audio.channels = audio.layoutChannels;
    }
    ~LayoutChannels() { audio_.channels = channels_; }
    // Copying is forbidden because a second object would restore the count at the end of its own
    // scope, while the first is still relying on the layout count.
    LayoutChannels(const LayoutChannels&) = delete;
    LayoutChannels& operator=(const LayoutChannels&) = delete;

private:
    WmaAudioObject& audio_;
    uint16_t channels_;
};

// Both wma_ext_frame_start and wma_ext_subframe_finish ask this first, so the two halves of a
// subframe are skipped or run under the same condition. A nonzero extensionStoreOff switches the
// steps off whatever the modes say.
bool extensionSteps(const WmaDecoderContext& context) {
    const WmaAudioObject& audio = *context.audio;
    return context.extensionStoreOff == 0 &&
           (audio.fexMode1 != 0 || audio.fexMode23 != 0 || audio.extTilesOn != 0);
}

// An empty slot counts as success here, unlike the slots that decode data: finding the leaders
// reads no bits in this layer, so nothing in the bit order depends on it.
int32_t groupLeaders(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (audio.chexOn == 0 || ext.extSlots.chexGroupLeaders == nullptr) return kWmaOk;
    return ext.extSlots.chexGroupLeaders(audio);
}

}  // namespace

// Without either fex mode or without a second reader the call leaves everything untouched.
// Otherwise the reader is restarted first and its cursor, lengths and end mark are then set over
// that state.
void wma_ext_point_reader(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if ((audio.fexMode1 == 0 && audio.fexMode23 == 0) || !context.secondBitReader) return;
    WmaBitReader& r = *context.secondBitReader;
    wma_bits_restart(r);
    // The bit length is rounded up to bytes and three bytes are added: 17 bits give (17 + 7) >> 3
    // = 3, plus 3 = 6 bytes. The sum is done in 64 bits so that a large length cannot overflow,
    // and the clamp keeps the reader inside the buffer.
    const int64_t wanted = ((static_cast<int64_t>(audio.extensionBitLength) + 7) >> 3) + 3;
    const int64_t bytes = std::clamp<int64_t>(wanted, 0, wma_ext(audio).extensionBitBuffer.size());
    r.cursor = r.dataStart = wma_ext(audio).extensionBitBuffer.data();
    r.bytesLeft = r.dataLength = static_cast<uint32_t>(bytes);
    r.hasPacketHeader = 0;
    // The extension bits of a subframe are complete: a shortage is damaged data, not a wait.
    r.endOfInput = 1;
}

// Version 3 starts in phase 4 and runs the reset hook if one is set; the other versions start in
// phase 0. The phase is stored before the hook runs, so the hook sees the new value.
void wma_ext_coefficient_phase(WmaDecoderContext& context) {
    if (context.audio->version == 3) {
        context.coefficientPhase = 4;
        if (context.proCoefficientReset != nullptr) context.proCoefficientReset(&context, nullptr);
    } else {
        context.coefficientPhase = 0;
    }
}

// The bits come in a fixed order: a presence bit, extLayerPendingA when the fex version is above
// 2, enhancementPresent, fexActive, the enhancement configuration, the fex configuration and then
// the tile header. Reading any of them out of turn would shift the rest. With no bits left or a
// zero presence bit the call succeeds early, and freshStart and fexNoParams keep their values.
int32_t wma_ext_read_frame_header(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    // These three are cleared before the first exit, so a subframe without a header does not
    // inherit them from an earlier one.
    ext.fexTilesBypassed = ext.fexCountCoded = ext.extTileHeaderRead = 0;
    if (!bitsLeft(context)) return kWmaOk;
    int32_t bit = 0;
    if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
    if (bit == 0) return kWmaOk;
    ext.fexCountCoded = 1;
    ext.fexNoParams = 0;
    if (ext.fex && ext.fex->version > 2) {
        if (const int32_t rc = readBit(context, &audio.extLayerPendingA); rc != kWmaOk) return rc;
    }
    if (const int32_t rc = readBit(context, &audio.enhancementPresent); rc != kWmaOk) return rc;
    // The refusal comes before the configuration is read. The slot for the tiles is tested
    // together with the slot for the configuration, so a stream is turned down at its header and
    // not halfway through a subframe.
    if (audio.enhancementPresent != 0 &&
        (audio.extensionLayer == 0 || ext.extSlots.enhReadConfig == nullptr ||
         ext.extSlots.enhTile == nullptr))
        return kWmaBadData;
    if (const int32_t rc = readBit(context, &audio.fexActive); rc != kWmaOk) return rc;
    if (audio.fexActive != 0 && audio.fexPresent == 0) return kWmaBadData;
    if (audio.enhancementPresent != 0) {
        if (const int32_t rc = ext.extSlots.enhReadConfig(context); rc != kWmaOk) return rc;
    }
    if (audio.fexActive != 0) {
        if (const int32_t rc = wma_fex_read_config(context); rc != kWmaOk) return rc;
    }
    if (audio.enhancementPresent != 0 || audio.fexActive != 0) {
        // The mark is set here so that wma_ext_frame_start does not read the tile header a second
        // time when the first tile is also the last one, as with a tileCount of 1.
        ext.extTileHeaderRead = 1;
        if (const int32_t rc = wma_ext_read_tile_header(context); rc != kWmaOk) return rc;
    }
    // Only a header whose presence bit was set and that was read without error ends the fresh
    // start. Until then wma_ext_subframe_finish returns early for streams without fexMode1, and
    // the group leaders are not set up.
    if (audio.freshStart != 0) {
        ext.fexTilesBypassed = 1;
        audio.freshStart = 0;
    }
    return kWmaOk;
}

// The frame-level configuration belongs to fromBase 0 with no tile selected, the tile-level one to
// fromBase 1. Version 1 does not use this switch, so its state is left alone. The fields must be
// set before the slot is called.
int32_t wma_fex_read_config(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (ext.extSlots.fexReadConfig == nullptr) return kWmaBadData;
    if (ext.fex && ext.fex->version != 1) {
        ext.fex->fromBase = 0;
        ext.fex->fexTile = nullptr;
    }
    return ext.extSlots.fexReadConfig(context);
}

int32_t wma_fex_read_tile_config(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (ext.extSlots.fexReadTileConfig == nullptr) return kWmaBadData;
    if (ext.fex && ext.fex->version != 1) ext.fex->fromBase = 1;
    return ext.extSlots.fexReadTileConfig(context);
}

// When fexCountCoded is 0 the two activity bits are not in the stream, and chexActive and
// tiledFexActive keep their earlier values; the configurations that follow are still read
// according to them.
int32_t wma_ext_read_tile_header(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (!bitsLeft(context)) return kWmaOk;
    if (ext.fexCountCoded != 0) {
        if (const int32_t rc = readBit(context, &audio.chexActive); rc != kWmaOk) return rc;
        // wma_chex_read_config calls chexFrameSetup without testing it again, so this test has to
        // stay ahead of it.
        if (audio.chexActive != 0 &&
            (audio.chexOn == 0 || !ext.chexState || !ext.extTileRing ||
             ext.extSlots.chexFrameSetup == nullptr || ext.extSlots.chexReadFrame == nullptr))
            return kWmaBadData;
        if (const int32_t rc = readBit(context, &audio.tiledFexActive); rc != kWmaOk) return rc;
        if (audio.tiledFexActive != 0 && (audio.tiledFex == 0 || !ext.extTileRing)) return kWmaBadData;
    }
    if (audio.chexActive != 0) {
        if (const int32_t rc = wma_chex_read_config(context); rc != kWmaOk) return rc;
    }
    if (audio.tiledFexActive != 0) {
        if (const int32_t rc = wma_fex_read_tile_config(context); rc != kWmaOk) return rc;
    }
    // The tiling mode is coded once for both users of the ring, after both configurations.
    if (audio.chexActive != 0 || audio.tiledFexActive != 0) {
        if (const int32_t rc = wma_ring_read_mode(context); rc != kWmaOk) return rc;
    }
    // This bit lies between the tiling mode and the per-unit flags, which is why the flags are not
    // read inside wma_ring_read_mode.
    if (const int32_t rc = readBit(context, &audio.extStepsDone); rc != kWmaOk) return rc;
    if ((audio.chexActive != 0 || audio.tiledFexActive != 0) && ext.extTileRing &&
        ext.extTileRing->tilingMode == 2) {
        if (const int32_t rc = wma_ring_read_tile_flags(context); rc != kWmaOk) return rc;
    }
    return kWmaOk;
}

// The fields depend on one another: the band count taken from the table decides whether configFlag
// and secondValue are coded, configWord decides about ratioIndex, and noPhase about phaseIndex. A
// field that is read straight into the state is changed even if a later read fails.
int32_t wma_chex_read_config(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (!ext.chexState || ext.chexState->bandCountTable == nullptr) return kWmaBadData;
    WmaChexState& s = *ext.chexState;
    uint32_t v = 0;
    if (s.configIndexBits < 0 || s.configIndexBits > 3) return kWmaBadData;  // the layout tables have 8 rows
    if (const int32_t rc = wma_ext_read_bits(context, s.configIndexBits, &v); rc != kWmaOk) return rc;
    s.configIndex = static_cast<int32_t>(v);
    s.bandCount = s.bandCountTable[s.configIndex];
    // Fields that may be absent get their default first. A band count below 16 has no configFlag
    // bit, and a single band needs no secondValue since 0 is its only possible value.
    s.configFlag = 0;
    if (s.bandCount >= 16) {
        if (const int32_t rc = readBit(context, &s.configFlag); rc != kWmaOk) return rc;
    }
    if (const int32_t rc = readBit(context, &s.configCoded); rc != kWmaOk) return rc;
    s.secondValue = 0;
    if (s.bandCount > 1) {
        if (const int32_t rc = wma_read_uniform(context, s.bandCount, &s.secondValue); rc != kWmaOk)
            return rc;
    }
    if (const int32_t rc = readBit(context, &s.secondCoded); rc != kWmaOk) return rc;
    if (const int32_t rc = readBit(context, &s.configWord); rc != kWmaOk) return rc;
    // The widths come from the state and not from the stream, so they are checked before use: one
    // outside 0 to 24 fails without reading a bit.
    auto field = [&](int32_t bits, int32_t* out) {
        if (bits < 0 || bits > 24) return kWmaBadData;
        uint32_t w = 0;
        const int32_t rc = wma_ext_read_bits(context, bits, &w);
        *out = static_cast<int32_t>(w);
        return rc;
    };
    if (const int32_t rc = field(s.gainIndexBits, &s.gainIndex); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_read_uniform(context, s.phaseBitModeCount, &s.phaseBitMode); rc != kWmaOk)
        return rc;
    if (const int32_t rc = field(s.normIndexBits, &s.normIndex); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_read_uniform(context, s.extraBits2ModeCount, &s.extraBits2Mode); rc != kWmaOk)
        return rc;
    s.noPhase = 0;
    if (audio.extensionMode == 3) {
        if (const int32_t rc = readBit(context, &s.noPhase); rc != kWmaOk) return rc;
    }
    // The three fields levelResolution, phaseIndex and ratioIndex share one width, valueIndexBits.
    // The second is left out when noPhase is set and the third when configWord is set; an omitted
    // one keeps its former value.
    if (const int32_t rc = field(s.valueIndexBits, &s.levelResolution); rc != kWmaOk) return rc;
    if (s.noPhase == 0) {
        if (const int32_t rc = field(s.valueIndexBits, &s.phaseIndex); rc != kWmaOk) return rc;
    }
    if (s.configWord == 0) {
        if (const int32_t rc = field(s.valueIndexBits, &s.ratioIndex); rc != kWmaOk) return rc;
    }
    if (const int32_t rc = wma_read_uniform(context, s.extraIndexCount, &s.extraIndexMode); rc != kWmaOk)
        return rc;
    // The setup runs last because it may only work from a complete configuration; its return code
    // becomes the result of the header.
    return ext.extSlots.chexFrameSetup(audio);
}

// This is a prefix code: the bit 0 gives mode 1, the bits 1 0 give mode 0, and 1 1 give mode 2.
// Mode 2 is the one that makes wma_ext_read_tile_header read a flag for each unit.
int32_t wma_ring_read_mode(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing) return kWmaBadData;
    int32_t bit = 0;
    if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
    if (bit == 0) {
        ext.extTileRing->tilingMode = 1;
        return kWmaOk;
    }
    if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
    ext.extTileRing->tilingMode = bit != 0 ? 2 : 0;
    return kWmaOk;
}

int32_t wma_ring_read_tile_flags(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing) return kWmaBadData;
    WmaExtTileRing& ring = *ext.extTileRing;
    // One flag per unit; a unit of two halves counts two tiles, and the frame may not exceed maxTiles.
    int32_t tiles = 0;
    for (int32_t u = 0; u < ring.unitCount; ++u) {
        int32_t bit = 0;
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        // Each unit still to come, this one included, needs at least one tile, and the split adds
        // one more. With 4 units and maxTiles 5, a split at unit 0 gives 0 + 4 + 1 = 5 and passes;
        // a second at unit 1 gives 2 + 3 + 1 = 6 and is refused at once.
        if (bit != 0 && tiles + (ring.unitCount - u) + 1 > ring.maxTiles) return kWmaBadData;
        ring.unitFlags[u] = bit;
        tiles += bit != 0 ? 2 : 1;
    }
    // The count is stored only after the last flag was read, so an error part way leaves the old
    // count standing.
    ring.unitFlagCount = ring.unitCount;
    return kWmaOk;
}

// Order matters here: the reader is pointed at the new bits, the tiles are scheduled so that
// tileIndex and tileCount are right, then the headers are read, and only then are the steps chosen
// and the ring's frame laid out from what the headers said. wma_ext_subframe_finish continues from
// the reader position left here.
int32_t wma_ext_frame_start(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (!extensionSteps(context)) return kWmaOk;
    LayoutChannels layout(audio);
    wma_ext_point_reader(context);
    if (const int32_t rc = schedule_tiles(audio, 0); rc != kWmaOk) return rc;
    // The flag word of the current tile starts at 0; wma_ext_subframe_finish sets it once the fex
    // step has run. An index outside the list is skipped.
    if (audio.tileIndex >= 0 && audio.tileIndex < audio.tileCount)
        audio.tileList.data()[static_cast<size_t>(audio.tileIndex) * kWmaTileWords + kWmaTileFlagWord] = 0;
    ext.fexMissing = 0;
    if (audio.fexMode23 != 0) {
        if (audio.tileIndex == 0) {
            if (const int32_t rc = wma_ext_read_frame_header(context); rc != kWmaOk) return rc;
        }
        // The tile header goes with the last tile of the frame, unless the frame header on the
        // first tile already brought it.
        if (audio.tileIndex == audio.tileCount - 1 && ext.extTileHeaderRead == 0) {
            if (const int32_t rc = wma_ext_read_tile_header(context); rc != kWmaOk) return rc;
        }
    }
    select_extension_step(audio);
    if (audio.extTilesOn != 0 && ext.extTileRing) {
        if (const int32_t rc = wma_ext_tile_frame(audio, context.subframesDecoded); rc != kWmaOk) return rc;
    }
    // This test comes after the headers because wma_ext_read_frame_header may have cleared
    // freshStart a moment ago.
    if (audio.chexOn != 0 && audio.freshStart == 0) {
        if (const int32_t rc = groupLeaders(audio); rc != kWmaOk) return rc;
    }
    return kWmaOk;
}

// The steps consume the remaining bits in order: enhancement, chex, fex, tiled fex. With no bits
// left after the enhancement the other three are passed over, and the ring's tiles are still
// assigned and marked as missing their data.
int32_t wma_ext_subframe_finish(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (!extensionSteps(context)) return kWmaOk;
    if ((audio.freshStart != 0 || ext.fexNoParams != 0) && audio.fexMode1 == 0) return kWmaOk;
    LayoutChannels layout(audio);
    // No frame header is read for fexMode1 alone, so the activity flag is taken from fexPresent.
    if (audio.fexMode1 != 0) audio.fexActive = audio.fexPresent;
    if (const int32_t rc = wma_enh_step(context); rc != kWmaOk) return rc;
    // Both start at 1, which means that nothing was read. The steps set them to 0 only when data
    // arrived, and the marks at the end of the method rely on that.
    int32_t c = 1;
    int32_t t = 1;
    bool assigned = false;
    if (bitsLeft(context)) {
        if (const int32_t rc = wma_chex_tile_step(context, &c); rc != kWmaOk) return rc;
        int32_t f = 1;
        if (const int32_t rc = wma_fex_tile_step(context, &f); rc != kWmaOk) return rc;
        // f becomes 0 only if fexDecodeTile ran and left fexSubframeDone at 0; a step that stopped
        // earlier leaves the 1. The same result goes into the tile's flag word and into
        // fexMissing.
        if (audio.tileIndex >= 0 && audio.tileIndex < audio.tileCount)
            audio.tileList.data()[static_cast<size_t>(audio.tileIndex) * kWmaTileWords + kWmaTileFlagWord] =
                f == 0 ? 1 : 0;
        ext.fexMissing = f == 0 ? 1 : 0;
        // The frame's information is assigned before the tiled step reads its tiles, and assigned
        // keeps the branch below from doing it twice.
        if (ext.extTileRing) {
            wma_ext_assign_frame_info(audio);
            assigned = true;
        }
        if (const int32_t rc = wma_tiled_fex_step(context, &t); rc != kWmaOk) return rc;
    }
    if (ext.extTileRing && !assigned) wma_ext_assign_frame_info(audio);
    if (audio.chexOn != 0 && c != 0 && ext.extTileRing) wma_ext_mark_chex_missing(audio);
    if (audio.tiledFex != 0 && t != 0 && ext.extTileRing) wma_ext_mark_fex_missing(audio);
    return kWmaOk;
}

// This pairs with wma_enh_flag. If that left enhancementActive at 0, its bit is already consumed
// and the layer is called with 0; otherwise the bit is still in the reader and is read here. With
// the flag set but no bits left, the layer is not called.
int32_t wma_enh_step(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (audio.enhancementPresent == 0) return kWmaOk;
    if (ext.extSlots.enhTile == nullptr) return kWmaBadData;
    if (ext.enhancementActive == 0) return ext.extSlots.enhTile(context, 0);
    if (!bitsLeft(context)) return kWmaOk;
    int32_t bit = 0;
    if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
    return ext.extSlots.enhTile(context, bit);
}

void wma_enh_flag(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    wma_ext(audio).enhancementActive = 0;
    if (audio.enhancementPresent == 0 || !bitsLeft(context) || !context.secondBitReader) return;
    uint32_t held = 0;
    if (wma_bits_peek(*context.secondBitReader, 1, &held) != kWmaOk) return;
    // The peeked bit arrives at the top of the 32-bit word. A zero is consumed here, a one is
    // left, so the flag is taken from the reader once in either case.
    if ((held >> 31) != 0) {
        wma_ext(audio).enhancementActive = 1;  // the bit stays for the enhancement layer
    } else {
        uint32_t skipped = 0;
        wma_ext_read_bits(context, 1, &skipped);
    }
}

int32_t wma_ext_peak_flag(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    ext.extFrameFlag = 0;
    // The default start lies at the end of the frame, so no bin is at or above it. It is capped at
    // 0x7FFF because the field has 16 bits with a sign.
    ext.peakStartBin = static_cast<int16_t>(std::min(audio.frameSize, 0x7FFF));
    if (audio.fexMode23 == 0 || !ext.fex || ext.fex->version <= 2 || audio.extLayerPendingA == 0 ||
        audio.freshStart != 0 || !bitsLeft(context) || wma_no_coded_channel(audio) != 0)
        return kWmaOk;
    int32_t bit = 0;
    if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
    if (bit == 0) return kWmaOk;
    if (ext.extSlots.peaksRead == nullptr) return kWmaBadData;
    ext.extFrameFlag = 1;
    int32_t start = audio.codedLimit;
    if (ext.enhancementActive != 0 && ext.extSlots.enhPeakStartFromLeaders != nullptr &&
        ext.extSlots.enhPeakStartFromLeaders(audio) != 0) {
        // The start is the largest coded length among the channels that lead a group, and at least
        // 1. If channel 0 leads with length 300 and channel 1 follows with 420, the result is 300.
        // Without group masks each channel counts as a leader, and both lengths would give 420.
        start = 1;
        for (int32_t ch = 0; ch < audio.channels; ++ch) {
            const bool leads = ext.chexState && ext.chexState->groupMasks != nullptr
                                   ? ext.chexState->groupMasks[ch] != 0
                                   : true;
            if (leads) start = std::max<int32_t>(start, audio.channelStates[ch].codedLength);
        }
    }
    ext.peakStartBin = static_cast<int16_t>(std::clamp(start, 0, 0x7FFF));
    return kWmaOk;
}

// peaksClear runs whenever the channel got no peaks: the frame flag is off, the bits have run out
// or peaksRead found none. Fex versions up to 2 leave before that.
int32_t wma_ext_peak_channel(WmaDecoderContext& context, int32_t channel) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (audio.fexMode23 == 0 || !ext.fex || ext.fex->version <= 2) return kWmaOk;
    if (audio.extLayerPendingA != 0 && ext.extFrameFlag != 0 && audio.freshStart == 0 && bitsLeft(context)) {
        if (ext.extSlots.peaksRead == nullptr) return kWmaBadData;
        int32_t found = 0;
        if (const int32_t rc = ext.extSlots.peaksRead(context, channel, &found); rc != kWmaOk) return rc;
        if (found != 0) return kWmaOk;
    }
    if (ext.extSlots.peaksClear != nullptr) ext.extSlots.peaksClear(context, channel);
    return kWmaOk;
}

int32_t wma_chex_tile_step(WmaDecoderContext& context, int32_t* flag) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (audio.chexActive == 0 || !ext.extTileRing) return kWmaOk;
    // The fex steps set up the group leaders themselves, so it is done here only when neither of
    // them will run.
    if (audio.fexActive == 0 && audio.tiledFexActive == 0) {
        if (const int32_t rc = groupLeaders(audio); rc != kWmaOk) return rc;
    }
    if (!bitsLeft(context)) return kWmaOk;
    // A nonzero stepChex implies the step and no bit is coded for it; otherwise one bit decides.
    // The caller's flag stays at 1 on each path except a completed read.
    int32_t go = audio.stepChex;
    if (go == 0) {
        if (const int32_t rc = readBit(context, &go); rc != kWmaOk) return rc;
    }
    if (go == 0) return kWmaOk;
    if (ext.extSlots.chexReadFrame == nullptr) return kWmaBadData;
    if (const int32_t rc = ext.extSlots.chexReadFrame(context); rc != kWmaOk) return rc;
    *flag = 0;
    return kWmaOk;
}

int32_t wma_fex_tile_step(WmaDecoderContext& context, int32_t* flag) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (audio.fexActive == 0) return kWmaOk;
    if (!ext.fex || ext.extSlots.fexTakingPart == nullptr || ext.extSlots.fexDecodeTile == nullptr)
        return kWmaBadData;
    WmaFexState& fex = *ext.fex;
    fex.layoutVersion = 3;
    int32_t any = 0;
    if (const int32_t rc = ext.extSlots.fexTakingPart(context, &any); rc != kWmaOk) return rc;
    if (const int32_t rc = groupLeaders(audio); rc != kWmaOk) return rc;
    if (any == 0 || !bitsLeft(context)) return kWmaOk;
    int32_t bit = 0;
    // In fexMode1 a bit precedes the data and must be 0; a 1 is refused.
    if (audio.fexMode1 != 0) {
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        if (bit != 0) return kWmaBadData;
    }
    // The go-ahead bit is left out of the stream only when stepFex is set and extensionMode is not
    // 1.
    if (!(audio.stepFex != 0 && audio.extensionMode != 1)) {
        if (const int32_t rc = readBit(context, &bit); rc != kWmaOk) return rc;
        if (bit == 0) return kWmaOk;
    }
    fex.fromBase = 0;
    // Cleared before decoding because the result flag is taken from it afterwards.
    fex.fexSubframeDone = 0;
    if (const int32_t rc = ext.extSlots.fexDecodeTile(context); rc != kWmaOk) return rc;
    *flag = fex.fexSubframeDone != 0 ? 1 : 0;
    return kWmaOk;
}

int32_t wma_tiled_fex_step(WmaDecoderContext& context, int32_t* flag) {
    WmaAudioObject& audio = *context.audio;
    WmaExtension& ext = wma_ext(audio);
    if (audio.tiledFexActive == 0) return kWmaOk;
    if (!ext.fex || ext.extSlots.fexTileTakingPart == nullptr || ext.extSlots.fexReadTiles == nullptr)
        return kWmaBadData;
    WmaFexState& fex = *ext.fex;
    int32_t any = 0;
    if (const int32_t rc = ext.extSlots.fexTileTakingPart(context, &any); rc != kWmaOk) return rc;
    fex.fexFlagsCoded = any != 0 ? 1 : 0;
    if (const int32_t rc = groupLeaders(audio); rc != kWmaOk) return rc;
    // fexReadTiles is called even without bits or participating channels; fexFlagsCoded tells it
    // whether there is anything coded. The flag is read again after the call, so a change made
    // there counts in the result.
    if (!bitsLeft(context)) fex.fexFlagsCoded = 0;
    if (fex.version != 1) fex.fromBase = 1;
    if (const int32_t rc = ext.extSlots.fexReadTiles(context); rc != kWmaOk) return rc;
    *flag = fex.fexFlagsCoded == 0 ? 1 : 0;
    return kWmaOk;
}

}  // namespace codecpack::wma
