// Band preparation, mask-group merge, taking-part lists and the tile-path switch of the frequency
// extension.
#include "WmaFexPrepare.h"

#include <algorithm>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaChex.h"
#include "WmaDecoderContext.h"
#include "WmaExtTypes.h"
#include "WmaExtension.h"
#include "WmaFexMaskRows.h"
#include "WmaFexMasks.h"

namespace codecpack::wma {
namespace {

// Decides which mask row applies to a band of the current channel and gets it ready, and builds
// the lists of channels the extension works on. Listing comes first: it fills the link and group
// words of the channel records and marks the listed channels. fex_prepare_band then reads those
// words, settles noGroup and maskedMode, merges the rows of grouped channels if needed, and
// selects and filters a row. The steps share the fex state, the 23-word records and the packed
// mask rows, where row r starts at bit r times the frame size.
constexpr int32_t kFexPrepareBadStream = static_cast<int32_t>(0x80040002u);
// Transform bands a channel group keeps an on/off flag for.
constexpr int32_t kGroupBands = 28;

// The smallest of the declared channels, the complete records and the fixed maximum, so an index
// below it has a full 23-word record. A trailing partial record is dropped by the integer
// division.
int32_t channelCount(const WmaAudioObject& audio) {
    const auto records = static_cast<int32_t>(audio.channelExtRecords.size() / kWmaExtRecordWords);
    return std::min({static_cast<int32_t>(audio.channels), records, kWmaMaxCodedChannels});
}

// A null result stands for a channel without a record. Loops bounded by channelCount can use the
// pointer without testing it.
const int32_t* fexPrepareRecordOf(const WmaAudioObject& audio, int32_t channel) {
    if (channel < 0 || channel >= channelCount(audio)) return nullptr;
    return audio.channelExtRecords.data() + static_cast<size_t>(channel) * kWmaExtRecordWords;
}
int32_t* fexPrepareRecordOf(WmaAudioObject& audio, int32_t channel) {
    if (channel < 0 || channel >= channelCount(audio)) return nullptr;
    return audio.channelExtRecords.data() + static_cast<size_t>(channel) * kWmaExtRecordWords;
}

const WmaChannelGroup* groupsOf(const WmaAudioObject& audio, int32_t& count) {
    count = std::clamp(audio.channelGroupCount, 0, kWmaMaxCodedChannels);
    return static_cast<const WmaChannelGroup*>(audio.channelGroups);
}

// Transform bands of the subframe a group's flags can speak for.
int32_t transformBands(const WmaAudioObject& audio) {
    // Zero when there are no edges, which keeps callers that loop over this count from touching
    // the null edge array. The upper clamp matches the size of a group's flag list.
    return audio.bandEdges == nullptr ? 0 : std::clamp(audio.bandCount, 0, kGroupBands);
}

// The transform band holding coefficient x, or the band count when x lies past the last edge.
int32_t transformBandOf(const WmaAudioObject& audio, int32_t x) {
    // With edges 0, 4, 8, 12 the position 5 falls in band 1, because 5 is not below 4 but is below
    // 8. Position 12 gives 3, the band count.
    const int32_t n = transformBands(audio);
    for (int32_t k = 0; k < n; ++k)
        if (x < audio.bandEdges[k + 1]) return k;
    return n;
}

bool groupBandOn(const WmaChannelGroup& g, int32_t first, int32_t end) {
    // The range is cut to the flags that exist, so callers may pass an end past the last band. An
    // empty range counts as off.
    for (int32_t k = std::max(first, 0); k < std::min(end, kGroupBands); ++k)
        if (g.bandOn[k] != 0) return true;
    return false;
}

bool fexPrepareMaskBit(const uint8_t* masks, int64_t bit) {
    // Bits are packed lowest first: bit 10 is bit 2 of byte 1. setMaskBit uses the same order.
    return ((masks[bit >> 3] >> (bit & 7)) & 1) != 0;
}
void setMaskBit(uint8_t* masks, int64_t bit, bool on) {
    const auto m = static_cast<uint8_t>(1u << (bit & 7));
    if (on)
        masks[bit >> 3] = static_cast<uint8_t>(masks[bit >> 3] | m);
    else
        masks[bit >> 3] = static_cast<uint8_t>(masks[bit >> 3] & ~m);
}

// Bits [lo, hi) of row `from` into row `to`: ORed in, or copied.
void moveBand(WmaAudioObject& audio, int32_t from, int32_t to, int32_t lo, int32_t hi, bool orInto) {
    uint8_t* masks = wma_ext(audio).fexMasks.data();
    // Kept in 64 bits so that row number times frame size is computed without 32-bit overflow.
    const int64_t F = audio.frameSize;
    for (int32_t i = lo; i < hi; ++i) {
        const bool v = fexPrepareMaskBit(masks, from * F + i);
        // ORing leaves bits already set in the target row alone, while copying also clears target
        // bits that are clear in the source row.
        if (orInto) {
            if (v) setMaskBit(masks, to * F + i, true);
        } else {
            setMaskBit(masks, to * F + i, v);
        }
    }
}

}  // namespace

int32_t wma_fex_channel_mask(WmaAudioObject& audio, int32_t channel, int32_t noGroup, int32_t half) {
    const int32_t* record = fexPrepareRecordOf(audio, channel);
    if (record == nullptr) return kFexPrepareBadStream;
    int32_t row = channel;
    if (audio.fexMode1 != 0) {
        // Row 0 is the row for channels without a group, so group g sits at row g + 1. A group id
        // of -1 leads to row 0 as well.
        row = noGroup != 0 ? 0 : record[kWmaExtWordGroupId] + 1;
    } else if (audio.chexOn != 0 && audio.freshStart == 0) {
        row = wma_chex_group_of_channel(audio, channel);
    }
    // The computed row is not checked here; wma_fex_select_mask reports a row the storage does not
    // hold, and its code is passed on.
    return wma_fex_select_mask(audio, row, half);
}

int32_t fex_band_alone(const WmaAudioObject& audio, int32_t first, int32_t end) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return 1;
    const int32_t* record = fexPrepareRecordOf(audio, ext.fex->channelIndex);
    int32_t count = 0;
    const WmaChannelGroup* groups = groupsOf(audio, count);
    // Without a record or any transform groups nothing ties the channel to others, so it counts as
    // alone.
    if (record == nullptr || groups == nullptr) return 1;
    const auto bits = static_cast<uint32_t>(record[kWmaExtWordGroups]);
    for (int32_t g = 0; g < count; ++g)
        if (((bits >> g) & 1u) != 0 && groupBandOn(groups[g], first, end)) return 0;
    return 1;
}

int32_t fex_member_band_alone(const WmaAudioObject& audio, int32_t channel, int32_t band) {
    WmaExtension& ext = wma_ext(audio);
    const int32_t* record = fexPrepareRecordOf(audio, channel);
    // A link word holding just the channel's own bit means it is rebuilt alone, for example 4 for
    // channel 2. This is settled before the groups are looked at.
    if (record == nullptr || record[kWmaExtWordLinks] == static_cast<int32_t>(1u << channel)) return 1;
    int32_t count = 0;
    const WmaChannelGroup* groups = groupsOf(audio, count);
    if (groups == nullptr || ext.fex == nullptr) return 1;
    // Transform groups beyond those the extension counted are left out, even if the channel's
    // group word has their bits.
    count = std::min(count, ext.fex->fexGroupCount);
    const auto bits = static_cast<uint32_t>(record[kWmaExtWordGroups]);
    for (int32_t g = 0; g < count; ++g)
        if (((bits >> g) & 1u) != 0 && groupBandOn(groups[g], band, band + 1)) return 0;
    return 1;
}

void fex_merge_masks(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return;
    WmaFexState& fex = *ext.fex;
    // The flag makes repeated calls from later bands cheap. The maskedMode of the first call that
    // gets here therefore decides which transform bands are merged.
    if (fex.fexMasksMerged != 0) return;
    const int32_t channels = channelCount(audio);
    const int32_t bands = transformBands(audio);
    const int32_t F = audio.frameSize;
    const int32_t rows = ext.fexMaskCount;
    // All rows must fit before a bit is touched: 3 rows of 2048 positions need 768 bytes. If they
    // do not fit, both passes are skipped.
    const bool haveRows = ext.fexMasks.data() != nullptr && F > 0 &&
                          static_cast<int64_t>(rows) * F / 8 <= static_cast<int64_t>(ext.fexMasks.size());
    const int32_t groups = std::clamp(fex.fexMaskGroupCount, 0, 32);
    // Each pass visits the members of every mask group whose row is not their own.
    auto pass = [&](bool gather) {
        for (int32_t m = 0; m < groups; ++m) {
            for (int32_t a = 0; a < channels; ++a) {
                const int32_t* record = fexPrepareRecordOf(audio, a);
                const int32_t id = record[kWmaExtWordGroupId];
                // A channel whose number equals the group id owns the target row, so it neither
                // gathers from itself nor is copied onto itself.
                if (((static_cast<uint32_t>(record[kWmaExtWordGroups]) >> m) & 1u) == 0 || id == a) continue;
                if (gather) {
                    // While the channel extension is active, a channel whose channel-extension
                    // group is already the target adds nothing from its own row. It still receives
                    // the merged row in the second pass.
                    const int32_t f = audio.chexActive != 0 ? wma_chex_group_of_channel(audio, a) : a;
                    if (f == id) continue;
                }
                if (id < 0 || id >= rows || a >= rows) continue;  // rows the storage does not hold
                for (int32_t k = 0; k < bands; ++k) {
                    // With maskedMode off, transform bands where the member stands alone keep
                    // their own bits. With it on, all bands are merged.
                    if (fex.maskedMode == 0 && fex_member_band_alone(audio, a, k) != 0) continue;
                    const int32_t lo = std::clamp(audio.bandEdges[k], 0, F);
                    // The lower bound of this clamp is lo, so edges out of order give an empty
                    // range instead of a negative one.
                    const int32_t hi = std::clamp(audio.bandEdges[k + 1], lo, F);
                    if (gather)
                        moveBand(audio, a, id, lo, hi, true);
                    else
                        moveBand(audio, id, a, lo, hi, false);
                }
            }
        }
    };
    // Gathering must finish for all members before anything is copied back, or early members would
    // miss the bits of later ones. With channels 0, 1 and 2 in group id 0, rows 1 and 2 are first
    // ORed into row 0, and then row 0 is copied to both.
    if (haveRows) {
        pass(true);
        pass(false);
    }
    // Set even when the rows were missing, so the attempt is not repeated for each band.
    fex.fexMasksMerged = 1;
}

int32_t fex_prepare_band(WmaAudioObject& audio, int32_t band) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return kFexPrepareBadStream;
    WmaFexState& fex = *ext.fex;
    const int32_t* record = fexPrepareRecordOf(audio, fex.channelIndex);
    if (record == nullptr) return kFexPrepareBadStream;
    fex.bandIndex = band;
    // The default answer comes from the group id. Version 1 outside the base path may replace it
    // below with an answer for this band alone.
    fex.noGroup = record[kWmaExtWordGroupId] == -1 ? 1 : 0;
    const int32_t split = fex.splitTransform != 0 ? 1 : 0;
    if (fex.version == 1 && fex.fromBase == 0 && ext.fexMasks.data() != nullptr &&
        transformBands(audio) > 0) {
        int64_t s = fex.bandStart;
        int64_t e = int64_t{fex.bandStart} + fex.bandWidth;
        // Band positions are at half resolution when the transform is split, while the transform
        // band edges are full positions. A band at 100 of width 20 thus covers 200 to 239.
        if (split != 0) {
            s *= 2;
            e *= 2;
        }
        const int32_t f = transformBandOf(audio, static_cast<int32_t>(std::clamp<int64_t>(s, 0, INT32_MAX)));
        // The last position of the band is e - 1, so l is the last transform band touched and l +
        // 1 the exclusive end passed on.
        const int32_t l =
            transformBandOf(audio, static_cast<int32_t>(std::clamp<int64_t>(e - 1, 0, INT32_MAX)));
        fex.noGroup = fex_band_alone(audio, f, l + 1);
    }
    const int32_t limit = fex.bands.ownStartLimit;
    // Bands below the limit use masks. With a split transform a band starting exactly at the limit
    // counts too: for limit 64, a start of 64 gives 1 when split and 0 otherwise.
    fex.maskedMode = (fex.bandStart < limit || (split != 0 && fex.bandStart == limit)) ? 1 : 0;
    // The base path and the fixed bands never use masks. This has to be settled before the merge,
    // which reads maskedMode.
    if (fex.fromBase != 0 || band < fex.bands.fixedBandCount) fex.maskedMode = 0;
    // The merge rewrites full rows, so it must come before a row is selected and filtered;
    // otherwise the filter would work on bits that lack the other members.
    if (fex.version >= 2 && (fex.maskedMode != 0 || fex.regionSplit != 0)) fex_merge_masks(audio);
    if (const int32_t rc = wma_fex_channel_mask(audio, fex.channelIndex, fex.noGroup, split); rc != 0)
        return rc;
    if (fex.maskedMode != 0)
        return wma_fex_build_mask(audio, fex.currentMaskIndex, fex.bands.regionMinRun, split, fex.blockSize);
    return 0;
}

void wma_fex_channel_links(WmaAudioObject& audio, int32_t channel) {
    WmaExtension& ext = wma_ext(audio);
    int32_t* record = fexPrepareRecordOf(audio, channel);
    if (record == nullptr) return;
    // Both words are cleared first because wma_fex_group_bits adds bits to what is there, and
    // links of an earlier subframe would survive.
    record[kWmaExtWordLinks] = 0;
    record[kWmaExtWordGroups] = 0;
    const int32_t layoutVersion = ext.fex != nullptr ? ext.fex->layoutVersion : 0;
    if (layoutVersion != 0) {
        int32_t count = 0;
        const WmaChannelGroup* groups = groupsOf(audio, count);
        if (groups != nullptr) wma_fex_group_bits(groups, count, audio.channelExtRecords.data(), channel);
        return;
    }
    // Layout version 0 has no use for transform groups: the subframe's channels are all linked and
    // the group word stays 0. Channels 0, 2 and 5 give 1 + 4 + 32 = 37.
    uint32_t all = 0;
    const int32_t n =
        std::min<int32_t>(audio.subframeChannelCount, static_cast<int32_t>(audio.subframeChannels.size()));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = audio.subframeChannels.data()[i];
        // Channel numbers outside 0 to 31 have no bit in the word, and shifting by them would be
        // undefined.
        if (x >= 0 && x < 32) all |= 1u << x;
    }
    record[kWmaExtWordLinks] = static_cast<int32_t>(all);
}

int32_t fex_takes_part(const WmaAudioObject& audio, int32_t channel) {
    WmaExtension& ext = wma_ext(audio);
    const int32_t* record = fexPrepareRecordOf(audio, channel);
    if (record == nullptr || ext.fex == nullptr) return 0;
    // The LFE channel joins only when the extension covers the full range and it is linked with
    // another channel. The link word must be up to date for this test.
    if (channel == audio.lfeChannel) {
        if (audio.fexFullRange == 0) return 0;
        if (record[kWmaExtWordLinks] == static_cast<int32_t>(1u << channel)) return 0;
    }
    // In layout version 0 a channel takes part whether or not it has coded data.
    if (ext.fex->layoutVersion == 0) return 1;
    if (audio.channelStates == nullptr) return 0;
    const auto links = static_cast<uint32_t>(record[kWmaExtWordLinks]);
    // One linked channel with coded data is enough, so a channel without data of its own can take
    // part through a partner. With the channel extension active, that partner must also be the
    // channel its group is named after.
    for (int32_t i = 0; i < channelCount(audio); ++i) {
        if (((links >> i) & 1u) == 0 || audio.channelStates[i].coded == 0) continue;
        if (audio.chexActive == 0 || wma_chex_group_of_channel(audio, i) == i) return 1;
    }
    return 0;
}

int32_t fex_list_coded_channels(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr || audio.channelStates == nullptr) return 0;
    WmaFexState& fex = *ext.fex;
    int32_t listed = 0;
    bool anyCoded = false;
    const int32_t n =
        std::min<int32_t>(audio.subframeChannelCount, static_cast<int32_t>(audio.subframeChannels.size()));
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = audio.subframeChannels.data()[i];
        if (a < 0 || a >= channelCount(audio)) continue;
        // The links are refreshed before the test below, since fex_takes_part decides from them.
        wma_fex_channel_links(audio, a);
        WmaChannelState& state = audio.channelStates[a];
        WmaExtChannel& stateExt = wma_ext_channel(audio, state);
        // Cleared before the test, so a channel that drops out does not keep the mark of an
        // earlier subframe.
        stateExt.fexCoded = 0;
        if (fex_takes_part(audio, a) == 0 || listed >= 32) continue;
        fex.fexChannelList[listed++] = a;
        stateExt.fexCoded = 1;
        anyCoded = anyCoded || state.coded != 0;
    }
    fex.takingPartCount = listed;
    // Listing and validity are separate answers: a later layout can list channels and still have
    // no valid tile when none of them is coded, while layout version 0 is valid even with an empty
    // list.
    fex.fexTileValid = (anyCoded || fex.layoutVersion == 0) ? 1 : 0;
    return listed > 0 ? 1 : 0;
}

int32_t fex_list_tile_channels(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr || audio.channelStates == nullptr) return 0;
    WmaFexState& fex = *ext.fex;
    // The list is emptied before the ring is checked, so a return without a waiting tile leaves no
    // channels from an earlier call.
    fex.takingPartCount = 0;
    fex.fexTileValid = 0;
    const WmaExtTileRing* ring = ext.extTileRing.get();
    if (ring == nullptr || ring->tiles == nullptr || ring->fexAssignedPending <= 0 || ring->fexIndex < 0 ||
        ring->fexIndex >= ring->capacity)
        return 0;
    const WmaExtTile& tile = ring->tiles[ring->fexIndex];
    int32_t listed = 0;
    for (int32_t j = 0; j < channelCount(audio); ++j) {
        if (((tile.channelMask >> j) & 1u) == 0) continue;
        int32_t* record = fexPrepareRecordOf(audio, j);
        // Each channel of the tile is linked to all of them and put in group id 0. With mask 11,
        // channels 0, 1 and 3 get the link word 11.
        record[kWmaExtWordLinks] = static_cast<int32_t>(tile.channelMask);
        record[kWmaExtWordGroups] = 0;
        record[kWmaExtWordGroupId] = 0;
        WmaChannelState& state = audio.channelStates[j];
        WmaExtChannel& stateExt = wma_ext_channel(audio, state);
        stateExt.fexCoded = 0;
        // The LFE channel gets its record words and a cleared mark like the others, but it is not
        // listed.
        if (j == audio.lfeChannel) continue;
        fex.fexChannelList[listed++] = j;
        stateExt.fexCoded = 1;
    }
    fex.takingPartCount = listed;
    fex.fexTileValid = listed != 0 ? 1 : 0;
    return listed > 0 ? 1 : 0;
}

int32_t fex_set_tile_path(WmaAudioObject& audio, int32_t on) {
    WmaExtension& ext = wma_ext(audio);
    if (ext.fex == nullptr) return 0;
    WmaFexState& fex = *ext.fex;
    if (fex.version == 1) return 0;
    // Switching on changes just the flag and leaves the tile pointers to other steps. Switching
    // off also drops the tiles, so the base path does not see pointers from the tile path.
    if (on != 0) {
        fex.fromBase = 1;
        return 0;
    }
    fex.fromBase = 0;
    fex.fexTile = nullptr;
    // The marks set by the listing functions select the channels here; a channel without a mark
    // keeps its source tile pointer.
    if (audio.channelStates != nullptr)
        for (int32_t c = 0; c < channelCount(audio); ++c)
            if (wma_ext_channel(audio, audio.channelStates[c]).fexCoded != 0)
                fex.channelSourceTiles[c] = nullptr;
    return 0;
}

}  // namespace codecpack::wma
