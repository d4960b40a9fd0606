// Reconstruction and output of extension tiles: the base decoder's output collects in each channel's
// extension input buffer; every ready tile is windowed, folded and transformed forward again, handed
// to the frequency and channel extensions, transformed back and overlap-added into output samples,
// which the PCM pull converts in multiples of 16 per channel.
#include <algorithm>
#include <cstring>

#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaExt.h"
#include "WmaExtension.h"
#include "WmaFraction.h"
#include "WmaOverlap.h"
#include "WmaTransform.h"

namespace codecpack::wma {
namespace {

// A ring whose tiles were not allocated counts as no ring, so callers have one null test for both.
WmaExtTileRing* extReconRingOf(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    return ext.extTileRing && ext.extTileRing->tiles != nullptr ? ext.extTileRing.get() : nullptr;
}

// The ready parts of a tile pair: p's second half and t's first half, as [begin, end) offsets.
struct ReadyParts {
    int32_t pBegin, pEnd, tBegin, tEnd;
};
ReadyParts readyParts(const WmaExtTile& p, const WmaExtTile& t) {
    ReadyParts r;
    // The valid range is cut to the half in question, and each end is held at or above its begin,
    // so the lengths are never negative. A p of 256 samples, all valid, gives 128 to 256. A t of
    // 128 samples with validStart 100 gives 64 to 64, an empty part.
    r.pBegin = std::max(p.validStart, p.size / 2);
    r.pEnd = std::max(r.pBegin, std::max(p.validEnd, p.size / 2));
    r.tBegin = std::min(t.size / 2, t.validStart);
    r.tEnd = std::max(r.tBegin, std::min(t.size / 2, t.validEnd));
    return r;
}

// Copies the tile's input window of channel ch into the block (2 x size words, index 0 at
// start - size/2); missing input at the end of the stream reads as silence.
int32_t loadTileInput(WmaAudioObject& audio, WmaExtTileRing& ring, const WmaExtTile& t, int32_t ch,
                      int32_t* block) {
    // The window reaches half of the smaller neighbour beyond each edge. With start 1024, size
    // 256, prevSize 128 and nextSize 512 it covers 960 to 1408. Block index 0 stands for 896, so
    // position 960 lands at index 64 and the words before it stay zero.
    const int32_t begin = t.start - std::min(t.size, t.prevSize) / 2;
    const int32_t end = t.start + t.size + std::min(t.size, t.nextSize) / 2;
    // wma_ext_reconstruct_tile writes its output over the same buffer, so input before outputPos
    // no longer exists.
    if (begin < ring.outputPos) return kWmaBadData;
    // Input that has not arrived is an error in the middle of a stream; for the last tile or an
    // ending ring the zeros of the block stand in for it.
    if (ring.channelInputPos[ch] < end && (t.flags & kExtTileLast) == 0 && ring.ending == 0)
        return kWmaBadData;
    std::fill(block, block + 2 * t.size, 0);
    const int32_t bufferPos = ring.channelBufferPos[ch];
    const int32_t from = std::max(bufferPos, begin);
    const int32_t to = std::min(end, ring.channelInputPos[ch]);
    const int32_t limit = bufferPos + ring.inputWords;  // the buffer's end
    if (to > limit) return kWmaBadData;
    const int32_t* input = wma_ext_channel(audio, audio.channelStates[ch]).extInput;
    for (int32_t pos = from; pos < to; ++pos) {
        const int32_t index = t.size / 2 + pos - t.start;
        if (index >= 0 && index < 2 * t.size) block[index] = input[pos - bufferPos];
    }
    return kWmaOk;
}

// Without active chex each channel is its own group. Otherwise the result is the lowest channel in
// the mask that contains ch: mask 0b0110 gives 1 for channels 1 and 2. A channel in no mask gives
// -1, which the caller refuses.
int32_t groupOf(const WmaAudioObject& audio, const WmaExtTile& t, int32_t ch) {
    if (audio.chexActive == 0) return ch;
    for (int32_t g = 0; g < t.groupCount && t.groupMasks != nullptr; ++g) {
        const uint32_t mask = t.groupMasks[g];
        if ((mask >> ch) & 1u) {
            for (int32_t c = 0; c < 32; ++c) {
                if ((mask >> c) & 1u) return c;  // the group's first channel
            }
        }
    }
    return -1;
}

}  // namespace

// Takes 2 x size samples and leaves size coefficients in the same buffer. The samples are scaled
// up to use the free bits before windowing and transforming, and scaled back at the end, which
// keeps precision for quiet input.
int32_t wma_ext_forward_transform(WmaAudioObject& audio, int32_t* buffer, int32_t prevSize, int32_t size,
                                  int32_t nextSize) {
    if (wma_dct_log2_size(size) < 0 || audio.transformDctIV == nullptr) return kWmaBadData;
    uint32_t any = 0;
    for (int32_t i = 0; i < 2 * size; ++i) {
        const int32_t v = buffer[i];
        // The OR of the magnitudes has the same bit length as the largest one: 5 | 8 = 13 needs
        // four bits, as 8 does. Negating as unsigned keeps the most negative value from
        // overflowing.
        any |= v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    }
    // The size's bit length is taken off as well, to leave room for the growth of the sums in the
    // transform. A silent block is not shifted.
    const int32_t b = any == 0 ? 0 : 30 - wma_bit_length(static_cast<uint32_t>(size)) - wma_bit_length(any);
    wma_restore_headroom_shift(buffer, 2 * size, b);
    // The shift is visible to the steps below only while the block is scaled, and is reset before
    // returning.
    wma_ext(audio).headroomShift = b;
    wma_window_block(audio, buffer, prevSize, size, nextSize, 0);
    wma_fold_block(buffer, 2 * size);
    audio.transformDctIV(buffer, 0x40000000, nullptr, size, audio.fft, 0);
    wma_restore_headroom_shift(buffer, size, -b);
    wma_ext(audio).headroomShift = 0;
    return kWmaOk;
}

int32_t wma_ext_inverse_transform(WmaAudioObject& audio, WmaChannelState& channel, int32_t* buffer,
                                  int32_t prevSize, int32_t size, int32_t* out) {
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    if (wma_dct_log2_size(size) < 0 || audio.transformDctIV == nullptr || channelExt.extOverlap == nullptr)
        return kWmaBadData;
    // The scale is 2 / size of the forward transform's 0x40000000: for size 256 it is 2^30 / 256 *
    // 2 = 2^23.
    audio.transformDctIV(buffer, 2 * (0x40000000 / size), nullptr, size, audio.fft, channel.subframeIndex);
    // The overlap stored by the previous tile is used up here, so it may be replaced only
    // afterwards.
    wma_window_overlap_inplace(audio, channelExt.extOverlap, prevSize, buffer, size, out, 0);
    // After the reversal the second half holds the tile's aliased second half, which the next tile's
    // first half overlaps.
    std::memcpy(channelExt.extOverlap, buffer + size / 2, sizeof(int32_t) * static_cast<size_t>(size / 2));
    return kWmaOk;
}

// Finishes the base decoder's subframe for the extension: the cross-faded samples become tile
// input, and each channel's input position moves up to show how far they reach.
int32_t wma_ext_base_subframe_done(WmaAudioObject& audio) {
    WmaExtTileRing* ring = extReconRingOf(audio);
    // The base cross-fade keeps the guard bits here: the tiles are transformed again from these
    // samples, and their output drops the guard bits once.
    const int32_t guard = audio.coefficientGuardBits;
    audio.coefficientGuardBits = 0;
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        const int32_t ch = audio.subframeChannels.data()[i];
        WmaChannelState& channel = audio.channelStates[ch];
        // A derived channel has no coded samples of its own to collect.
        if (channel.derivedChannel != 0) continue;
        if (ring != nullptr && channel.samples != nullptr) wma_overlap_channel(audio, channel);
        // The overlap completes the span from the middle of the previous subframe to the middle of
        // this one: sizes 512 and 256 add 384 samples. The position moves even when the channel
        // has no sample buffer.
        if (ring != nullptr)
            ring->channelInputPos[ch] += (channel.curSubframeSize + channel.prevSubframeSize) / 2;
    }
    audio.coefficientGuardBits = guard;
    // If the layout has a different channel count than the source, the positions of the other
    // channels are taken from channel 0 and so stay in step with it.
    if (ring != nullptr && audio.layoutChannels > 1 && audio.layoutChannels != audio.sourceChannels) {
        for (int32_t c = 1; c < ring->channels; ++c) {
            ring->channelInputPos[c] = ring->channelInputPos[0];
            ring->channelBufferPos[c] = ring->channelBufferPos[0];
        }
    }
    return kWmaOk;
}

// Moves the channel's input down so that extPosition stands outputLead words into the buffer. The
// channel must be an element of audio.channelStates, as its index is found from its address.
int32_t wma_ext_rebase_channel(WmaAudioObject& audio, WmaChannelState& channel) {
    WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
    WmaExtTileRing* ring = extReconRingOf(audio);
    if (ring == nullptr) return kWmaNotAvailable;
    const int32_t ch = static_cast<int32_t>(&channel - audio.channelStates);
    if (ch < 0 || ch >= ring->channels) return kWmaBadData;
    // With extPosition 5000, a buffer position of 3000 and outputLead 512 the wish is to move by
    // 1488. If outputPos is 4000 only 1000 words may go, and the buffer then begins at 4000.
    int32_t a = audio.extPosition - ring->channelBufferPos[ch];
    if (a == ring->outputLead) return kWmaOk;
    a -= ring->outputLead;
    // Samples from the output position on are still needed (tiles waiting for reconstruction and
    // output not yet handed out), so the buffer never moves past it.
    int32_t keep = ring->outputPos - ring->channelBufferPos[ch];
    // Samples that are ready but not yet pulled also hold the buffer back, at the read pointer.
    if (channelExt.extRead != nullptr && channelExt.extInput != nullptr && ring->channelReady[ch] > 0)
        keep = std::min<int32_t>(keep, static_cast<int32_t>(channelExt.extRead - channelExt.extInput));
    a = std::min(a, keep);
    // The frame's input must fit behind what stays.
    const int64_t need =
        static_cast<int64_t>(audio.extPosition) + audio.frameSize - ring->channelBufferPos[ch];
    // Tested before anything moves, so a refusal leaves buffer and positions as they were.
    if (need - std::max(a, 0) > ring->inputWords) return kWmaBadData;
    if (a <= 0) return kWmaOk;
    if (channel.derivedChannel == 0 && channelExt.extInput != nullptr) {
        const int32_t words = std::max(0, ring->inputWords - a);
        std::memmove(channelExt.extInput, channelExt.extInput + a,
                     sizeof(int32_t) * static_cast<size_t>(words));
        // The freed tail is zeroed, so later reads there do not find old samples.
        std::fill(channelExt.extInput + words, channelExt.extInput + ring->inputWords, 0);
        // The pointer moves along with its samples; one below the shift has nothing waiting behind
        // it and is left.
        if (channelExt.extRead != nullptr && channelExt.extRead >= channelExt.extInput + a)
            channelExt.extRead -= a;
    }
    // The position is advanced for derived channels too, although they have no words moved, so
    // that all channels share one time base.
    ring->channelBufferPos[ch] += a;
    return kWmaOk;
}

// Produces the samples from the middle of p to the middle of t for each channel. p must still have
// its size and valid range, so wma_ext_release_before may run for t only after this call.
int32_t wma_ext_reconstruct_tile(WmaAudioObject& audio, WmaExtTile& t, WmaExtTile& p) {
    WmaExtension& ext = wma_ext(audio);
    WmaExtTileRing* ringPtr = extReconRingOf(audio);
    if (ringPtr == nullptr || (t.flags & kExtTileFilled) == 0 || t.size <= 0 || t.size > ringPtr->maxTileSize)
        return kWmaBadData;
    WmaExtTileRing& ring = *ringPtr;
    if (audio.chexOn != 0 && ext.chexState) {
        WmaChexState& chex = *ext.chexState;
        // Parameters that are absent or already taken have to be looked up along the chain.
        // Finding none is an error only while chex is active; otherwise the tile goes on with
        // noParams set. If another tile supplies them, the tile before that one becomes prevTile.
        if (t.chexParams == nullptr || t.chexParams->taken != 0) {
            WmaExtTile* r = wma_ext_find_param_tile(ring, &t);
            if (r == nullptr) {
                chex.currentTile = &t;
                chex.noParams = 1;
                if (audio.chexActive != 0) return kWmaBadData;
            } else {
                chex.currentTile = r;
                WmaExtTile* before = wma_ext_tile_prev(ring, r);
                if (r != &t) chex.prevTile = before;
            }
        }
    }
    const bool chexMix =
        (t.flags & kExtTileChexParams) != 0 && audio.chexActive != 0 && audio.skipChexMix == 0;
    if (chexMix && ext.extSlots.chexMixTileChannel == nullptr) return kWmaBadData;
    bool fexRun;
    // A tile whose parameters are present or carried over runs the fex. One that is marked
    // skipped, or any tile when tiled fex is off or the ring is ending, goes through without it.
    // What remains is a tile for which nothing was decided, and it is refused.
    if (audio.tiledFexActive != 0 && (t.flags & (kExtTileFexPresent | kExtTileFexCarried)) != 0) {
        fexRun = true;
    } else if ((t.flags & kExtTileFexSkipped) != 0 || audio.tiledFex == 0 || ring.ending != 0) {
        fexRun = false;
    } else {
        return kWmaBadData;
    }
    if (fexRun && ext.extSlots.fexTileChannel == nullptr) return kWmaBadData;

    // Sizes 256 for p and 128 for t give 192 samples: 128 from p's second half and 64 from t's
    // first.
    const int32_t half = (t.size + p.size) / 2;
    int32_t* buffer = ext.extTileBuffer.data();
    int32_t loadedFrom = -1;  // the channel whose coded spectrum extTileShared holds
    int32_t derivedIndex = 0;
    const ReadyParts parts = readyParts(p, t);
    for (int32_t c = 0; c < ring.channels; ++c) {
        const int32_t g = groupOf(audio, t, c);
        if (g < 0) return kWmaBadData;
        // A channel outside the tile's mask gets no output, and its ready count stays as it is.
        if (c < 32 && ((t.channelMask >> c) & 1u) == 0) continue;
        WmaChannelState& channel = audio.channelStates[c];
        WmaExtChannel& channelExt = wma_ext_channel(audio, channel);
        if (audio.chexOn != 0) {
            // A coded channel transforms its own input; a derived one starts from its group's first
            // channel's coded spectrum (channel 0's when the frame has no groups: a stereo stream).
            int32_t source = c;
            if (channel.derivedChannel != 0) source = audio.chexActive != 0 && g != c ? g : 0;
            if (source < 0 || source >= ring.channels) return kWmaBadData;
            if (source != loadedFrom) {
                if (const int32_t rc = loadTileInput(audio, ring, t, source, buffer); rc != kWmaOk) return rc;
                if (const int32_t rc =
                        wma_ext_forward_transform(audio, buffer, t.prevSize, t.size, t.nextSize);
                    rc != kWmaOk)
                    return rc;
                // The copy is taken before the slots below change the buffer, so a derived channel
                // that follows its source starts from the coded spectrum without a second
                // transform.
                std::memcpy(ext.extTileShared.data(), buffer, sizeof(int32_t) * static_cast<size_t>(t.size));
                loadedFrom = source;
            } else {
                std::memcpy(buffer, ext.extTileShared.data(), sizeof(int32_t) * static_cast<size_t>(t.size));
            }
        } else {
            if (const int32_t rc = loadTileInput(audio, ring, t, c, buffer); rc != kWmaOk) return rc;
            if (const int32_t rc = wma_ext_forward_transform(audio, buffer, t.prevSize, t.size, t.nextSize);
                rc != kWmaOk)
                return rc;
        }
        // Only the first channel of a group runs the fex. While chex is inactive each channel is
        // its own group, so all of them do.
        if (fexRun && c == g) {
            if (const int32_t rc = ext.extSlots.fexTileChannel(channel, audio, c, t, buffer, buffer,
                                                               ext.extTileSpectrum.data());
                rc != kWmaOk)
                return rc;
        }
        if (chexMix) {
            if (const int32_t rc =
                    ext.extSlots.chexMixTileChannel(t, audio, c, buffer, ext.extTileSpectrum.data());
                rc != kWmaOk)
                return rc;
        }
        int32_t* out;
        if (channel.derivedChannel != 0) {
            if (ext.chexOutput.empty()) return kWmaBadData;
            // Derived channels have no input buffer to write into; they use consecutive blocks of
            // maxTileSize words in chexOutput, in the order in which the loop meets them.
            out = ext.chexOutput.data() + static_cast<size_t>(ring.maxTileSize) * derivedIndex++;
            if (half > ring.maxTileSize) return kWmaBadData;
        } else {
            // A coded channel's output replaces its own input from outputPos on, which saves a
            // second buffer and is the reason for the lower limit in loadTileInput.
            const int32_t index = ring.outputPos - ring.channelBufferPos[c];
            if (index < 0 || index + half > ring.inputWords) return kWmaBadData;
            out = channelExt.extInput + index;
        }
        if (const int32_t rc = wma_ext_inverse_transform(audio, channel, buffer, t.prevSize, t.size, out);
            rc != kWmaOk)
            return rc;
        // The guard bits leave the samples here; wma_ext_base_subframe_done kept them in the input
        // for this.
        const int32_t g5 = audio.coefficientGuardBits;
        for (int32_t i = 0; i < half; ++i) out[i] >>= g5;

        // Ready samples: p's valid second half, then t's valid first half, moved to follow it.
        const int32_t pLength = parts.pEnd - parts.pBegin;
        const int32_t tLength = parts.tEnd - parts.tBegin;
        // out begins at p's middle, so offsets within p are reduced by half its size. With p of
        // 256 fully valid and t of 128 valid from 16, p gives 128 samples at out, t's 48 are moved
        // from out + 144 to out + 128, and 176 become ready. The move can overlap itself, hence
        // memmove.
        int32_t* first = out + (parts.pBegin - p.size / 2);
        if (pLength == 0) first = out + p.size / 2 + parts.tBegin;
        int32_t* tFrom = out + p.size / 2 + parts.tBegin;
        int32_t* tTo = first + pLength;
        if (tLength > 0 && tFrom != tTo)
            std::memmove(tTo, tFrom, sizeof(int32_t) * static_cast<size_t>(tLength));
        // The read pointer is set only if nothing earlier is waiting; otherwise the samples
        // already announced would be skipped.
        if (ring.channelReady[c] == 0 || channelExt.extRead == nullptr) channelExt.extRead = first;
        ring.channelReady[c] += pLength + tLength;
    }
    if (audio.chexOn == 0) {
        wma_ext_drop_fex_params(ring, &t);
        ++ring.reconCount;
    }
    // The positions count the time covered by the tiles and not the ready samples, so trimmed
    // samples advance them as well.
    ring.reconPos += half;
    ring.outputPos += half;
    return kWmaOk;
}

// Gives up the parameters of t and recycles the tiles before it. t itself keeps its size and flags
// because the next tile needs it as predecessor. If t's fex parameters are not final yet, the
// earlier tiles stay.
void wma_ext_release_before(WmaAudioObject& audio, WmaExtTile& t) {
    WmaExtTileRing* ring = extReconRingOf(audio);
    if (ring == nullptr) return;
    wma_chex_params_release(t.chexParams);
    wma_chex_params_release(t.chexParamsNext);
    if (audio.tiledFex != 0 && t.fexParams != nullptr && t.fexParams->final == 0) return;
    WmaExtTile* q = wma_ext_tile_prev(*ring, &t);
    for (int32_t n = 0; q != nullptr && n < ring->capacity; ++n) {
        // The predecessor is fetched first: the sequence written below breaks the link through
        // which wma_ext_tile_prev would find it.
        WmaExtTile* before = wma_ext_tile_prev(*ring, q);
        q->flags = 0;
        q->size = q->prevSize = q->nextSize = 0;
        // A value this far from the running numbers makes the slot fail the neighbour test until
        // it is used again.
        q->sequence = -4 * ring->capacity;
        wma_chex_params_release(q->chexParams);
        wma_chex_params_release(q->chexParamsNext);
        q->fexParams = nullptr;
        // The hook is called once per recycled tile, after its fields have been reset.
        if (ring->releaseHook != nullptr) ring->releaseHook(ring->decoderContext, q);
        q = before;
    }
    t.fexParams = nullptr;
}

// In normal running the tiles up to fexIndex are reconstructed. When the ring is ending, all tiles
// up to writeIndex are passed over without producing samples, and the indices and histories are
// brought to that point.
int32_t wma_ext_reconstruct_pending(WmaAudioObject& audio) {
    WmaExtension& ext = wma_ext(audio);
    WmaExtTileRing* ringPtr = extReconRingOf(audio);
    if (audio.extTilesOn == 0 || ringPtr == nullptr || ringPtr->empty != 0) return kWmaOk;
    WmaExtTileRing& ring = *ringPtr;
    int32_t end = ring.fexIndex;
    bool discard = false;
    if (ring.ending != 0) {
        end = ring.writeIndex;
        ring.fexIndex = ring.fexDoneIndex = end;
        ring.tilesPerFrame[0] = ring.tilesPerFrame[1] = 0;
        if (ext.extSlots.chexHistoryClear != nullptr) ext.extSlots.chexHistoryClear(audio);
        if (audio.chexOn != 0) {
            WmaExtTile& before = ring.tiles[wma_ext_wrap(ring, end - 1)];
            wma_chex_params_release(before.chexParams);
            before.paramAge = 0;
        }
        if (!ext.extTileShared.empty()) std::fill_n(ext.extTileShared.data(), ext.extTileShared.size(), 0);
        discard = true;
    }
    if (audio.chexOn != 0 && ext.chexState) wma_running_max(*ext.chexState);
    for (int32_t n = 0; ring.reconIndex != end && n < ring.capacity; ++n) {
        WmaExtTile& t = ring.tiles[ring.reconIndex];
        WmaExtTile& a = ring.tiles[wma_ext_wrap(ring, ring.reconIndex - 1)];
        // A slot that was never filled inside the range means the indices and the tiles disagree,
        // and the run stops with reconIndex still on it.
        if ((t.flags & kExtTileFilled) == 0) return kWmaBadData;
        if (discard) {
            if (audio.tiledFex != 0 && audio.chexOn != 0) {
                t.flags |= kExtTileFexDropped;
                if (WmaExtTile* next = wma_ext_tile_next(ring, &t)) next->flags |= kExtTileFexDropped;
                wma_ext_drop_fex_params(ring, &t);
            } else if (audio.chexOn == 0) {
                wma_ext_drop_fex_params(ring, &t);
            }
            // The reconstruction position moves as if the tile had been produced, but outputPos
            // does not, since no samples were written.
            ring.reconPos += (a.size + t.size) / 2;
        } else {
            if (const int32_t rc = wma_ext_reconstruct_tile(audio, t, a); rc != kWmaOk) return rc;
        }
        // Must follow the use of a: the release sets the sizes of the earlier tiles to zero.
        wma_ext_release_before(audio, t);
        ring.reconIndex = wma_ext_wrap(ring, ring.reconIndex + 1);
    }
    ring.reconIndex = end;
    return kWmaOk;
}

// Each tile is counted together with its predecessor, as p's second half and t's first half, which
// matches what wma_ext_reconstruct_tile makes ready and counts no half twice. The result is also
// stored, and wma_ext_pull_pcm hands out no more than that.
int32_t wma_ext_output_available(WmaAudioObject& audio) {
    WmaExtTileRing* ringPtr = extReconRingOf(audio);
    if (ringPtr == nullptr) return 0;
    WmaExtTileRing& ring = *ringPtr;
    int64_t sum = 0;
    // The frame's assigned tiles: from fexIndex while the frame is open, ending there once committed.
    const int32_t first =
        ring.frameTiled != 0 ? ring.fexIndex : wma_ext_wrap(ring, ring.fexIndex - ring.fexAssignedPending);
    // The leading tiles before the frame's first are included; slots that are not filled add
    // nothing.
    for (int32_t k = -ring.leadTiles; k < ring.fexAssignedPending; ++k) {
        const WmaExtTile& t = ring.tiles[wma_ext_wrap(ring, first + k)];
        if ((t.flags & kExtTileFilled) == 0) continue;
        const WmaExtTile& p = ring.tiles[wma_ext_wrap(ring, first + k - 1)];
        const ReadyParts r = readyParts(p, t);
        sum += (r.pEnd - r.pBegin) + (r.tEnd - r.tBegin);
    }
    int64_t total = sum;
    if (ring.ending != 0) {
        // Everything the base decoder delivered, less the end trim: the valid ends of the chain are
        // lowered so that no tile hands out a sample past that end.
        const int64_t endPos = static_cast<int64_t>(ring.channelInputPos[0]) - ring.endTrim;
        total = endPos - ring.reconPos;
        // The walk begins one tile early because that tile's second half is put out together with
        // the first counted tile. If it is not filled, the walk begins at the first counted tile.
        WmaExtTile* t = &ring.tiles[wma_ext_wrap(ring, first - ring.leadTiles - 1)];
        if ((t->flags & kExtTileFilled) == 0) t = &ring.tiles[wma_ext_wrap(ring, first - ring.leadTiles)];
        for (int32_t n = 0; t != nullptr && n < ring.capacity && (t->flags & kExtTileFilled) != 0; ++n) {
            // With endPos 10000 and a tile starting at 9900, validEnd is lowered from 256 to 100.
            // It never falls below validStart, so a tile wholly past the end becomes empty.
            const int64_t limit = endPos - t->start;
            if (limit < t->validEnd)
                t->validEnd = static_cast<int32_t>(std::max<int64_t>(t->validStart, limit));
            t = wma_ext_tile_next(ring, t);
        }
    }
    ring.outputAvailable = static_cast<int32_t>(std::clamp<int64_t>(total, 0, 0x7FFFFFFF));
    return ring.outputAvailable;
}

// On entry count is the number of samples wanted per channel, on return the number delivered,
// which is also set when an error ends the loop after some output. The loop alternates between
// converting ready samples and reconstructing the next tile.
int32_t wma_ext_pull_pcm(WmaAudioObject& audio, int32_t* count, uint8_t* output, int32_t bytes,
                         int32_t channels) {
    WmaExtension& ext = wma_ext(audio);
    WmaExtTileRing* ringPtr = extReconRingOf(audio);
    const int32_t asked = *count;
    *count = 0;
    if (ringPtr == nullptr || audio.emitPcm == nullptr || channels <= 0) return kWmaBadData;
    WmaExtTileRing& ring = *ringPtr;
    const int32_t layout = std::max<int32_t>(audio.layoutChannels, 1);
    // The room is counted in samples per layout channel: 4096 bytes with 2-byte containers and 2
    // channels are 1024.
    int32_t wanted = bytes / std::max(audio.containerBytes, 1) / layout;
    int32_t n = std::min({asked, wanted, ring.outputAvailable, 0x7FFF});
    if (audio.chexOn != 0 && ext.chexState) wma_running_max(*ext.chexState);
    const int32_t outChannels = std::min(channels, ring.channels);
    int32_t produced = 0;
    int32_t result = kWmaOk;
    for (int32_t guard = 0; n > 0 && guard <= ring.capacity; ++guard) {
        int32_t ready = 0x7FFFFFFF;
        // The channel with the fewest ready samples sets the limit, so the channels stay aligned.
        for (int32_t c = 0; c < outChannels; ++c) ready = std::min(ready, ring.channelReady[c]);
        int32_t k = std::min(n, ready);
        int32_t take = k;
        if (k % 16 != 0) {
            // 100 samples round up to 112. If the room is 104, only 96 are taken and the rest wait
            // for the next call. If 112 fit, 112 are converted but 100 counted, and the following
            // 12 are converted again later.
            const int32_t up = (k + 15) / 16 * 16;
            if (up > wanted && k == ring.outputAvailable) {
                // Everything announced goes out whole, however few: a count the caller was given
                // and never received would leave it waiting (and at the end nothing follows).
            } else if (up > wanted) {
                k = take = up - 16;
                n = std::min(n, take);
            } else {
                // The conversion may run past the ready samples (the caller's room allows it; the
                // next conversion overwrites them) but never past a channel's buffer.
                bool fits = true;
                for (int32_t c = 0; c < outChannels; ++c) {
                    const WmaChannelState& ch = audio.channelStates[c];
                    WmaExtChannel& chExt = wma_ext_channel(audio, ch);
                    fits = fits && chExt.extInput != nullptr && chExt.extRead >= chExt.extInput &&
                           chExt.extRead + up <= chExt.extInput + ring.inputWords;
                }
                if (fits) k = up;
            }
        }
        if (k > 0) {
            const uint16_t saved = audio.channels;
            // The conversion sees the number of output channels through the audio object; the old
            // count is put back before the result is examined.
            audio.channels = static_cast<uint16_t>(outChannels);
            for (int32_t c = 0; c < outChannels; ++c) {
                WmaChannelState& ch = audio.channelStates[c];
                WmaExtChannel& chExt = wma_ext_channel(audio, ch);
                chExt.pcmSource = chExt.extRead;
                ch.outputCursor = chExt.extRead;
            }
            result = audio.emitPcm(&audio, output, k);
            audio.channels = saved;
            if (result < 0) break;
            for (int32_t c = 0; c < outChannels; ++c) {
                WmaExtChannel& chExt = wma_ext(audio).channels[c];
                // The counters move by take and not by k, so the samples converted only to fill up
                // a block of 16 remain unread.
                ring.channelReady[c] -= take;
                chExt.extRead += take;
                chExt.pcmSource = chExt.extRead;
            }
            ring.outputAvailable -= take;
            produced += take;
        }
        // The request is met. When nothing was ready, take is 0 and n is still positive, so
        // control goes on to make another tile.
        if (take >= n) break;
        if (ring.reconIndex == ring.writeIndex) break;
        WmaExtTile& t = ring.tiles[ring.reconIndex];
        WmaExtTile& p = ring.tiles[wma_ext_wrap(ring, ring.reconIndex - 1)];
        if ((result = wma_ext_reconstruct_tile(audio, t, p)) != kWmaOk) break;
        // The index moves on only after the tile succeeded, so a failed tile remains the next one
        // to be done.
        ring.reconIndex = wma_ext_wrap(ring, ring.reconIndex + 1);
        wma_ext_release_before(audio, t);
        output += static_cast<size_t>(outChannels) * audio.containerBytes * take;
        n -= take;
        wanted -= take;
    }
    // Every tile reconstructed and nothing ready: nothing more can come, whatever was announced.
    if (ring.reconIndex == ring.writeIndex) {
        int32_t ready = 0x7FFFFFFF;
        for (int32_t c = 0; c < outChannels; ++c) ready = std::min(ready, ring.channelReady[c]);
        ring.outputAvailable = std::min(ring.outputAvailable, std::max(ready, 0));
    }
    // Nothing is left to announce, yet tiles before fexIndex are still waiting: the announced
    // count and the chain do not agree, and a stream that is not ending reports this as damaged
    // data.
    if (result == kWmaOk && ring.outputAvailable == 0 && ring.reconIndex != ring.fexIndex && ring.ending == 0)
        result = kWmaBadData;
    *count = produced;
    return result;
}

void wma_ext_apply_start_trim(WmaAudioObject& audio) {
    WmaExtTileRing* ringPtr = extReconRingOf(audio);
    if (ringPtr == nullptr) return;
    WmaExtTileRing& ring = *ringPtr;
    // The history has four entries and historyIndex points past the newest, so adding 3 and
    // masking steps back by one: index 0 gives entry 3.
    const int32_t n = ring.tilesPerFrame[(ring.historyIndex + 3) & 3];
    if (n <= 0) return;
    const WmaExtTile& first = ring.tiles[wma_ext_wrap(ring, ring.writeIndex + ring.tilesAdded - n)];
    // With a first tile at 1024, offset 0, a trim of 1500 and a frame of 2048, trimEnd is 1024 +
    // 1500 - 1024 = 1500. A negative trim counts as 0.
    ring.trimEnd = first.start - first.offsetInFrame + std::max(0, audio.startTrim) - audio.frameSize / 2;
    for (int32_t k = 1; k <= n; ++k) {
        WmaExtTile& t = ring.tiles[wma_ext_wrap(ring, ring.writeIndex + ring.tilesAdded - k)];
        // In that example a tile of 256 at 1024 gets validStart 256 and gives no samples, while
        // the next one at 1280 begins at 220.
        t.validStart = static_cast<int32_t>(
            std::clamp<int64_t>(static_cast<int64_t>(ring.trimEnd) - t.start, 0, t.size));
    }
}

// The distance from the base decoder's position, with half of the largest first subframe added,
// back to the first sample still to be put out. Without a usable ring, or when the walk meets an
// unfilled tile, it is 0.
int32_t wma_ext_output_delay(const WmaAudioObject& audio) {
    const WmaExtension& ext = wma_ext(audio);
    if (!ext.extTileRing || ext.extTileRing->tiles == nullptr) return 0;
    const WmaExtTileRing& ring = *ext.extTileRing;
    int32_t largest = 0;
    for (int32_t c = 0; c < audio.channels; ++c) {
        const WmaChannelState& ch = audio.channelStates[c];
        const int32_t first = ch.tile != nullptr && ch.tile->sizes != nullptr ? ch.tile->sizes[0] : 0;
        largest = std::max(largest, first);
    }
    const int32_t b = largest / 2 + audio.extPosition;
    const WmaExtTile* r = &ring.tiles[ring.reconIndex];
    for (int32_t n = 0; r != nullptr && n < ring.capacity; ++n) {
        if ((r->flags & kExtTileFilled) == 0) return 0;
        // Tiles that are trimmed away completely give no samples, so the walk goes on to the next.
        if (r->validStart != r->validEnd) {
            int32_t c = r->start + r->validStart;
            if (const WmaExtTile* q = wma_ext_tile_prev(ring, r)) {
                // The predecessor's valid second half is put out before r, so its length is taken
                // off: a q of 256, all valid, adds 128 - 256 = -128. With r at 3072 and b at 5120,
                // c becomes 2944 and the delay 2176.
                c += std::max(q->validStart, q->size / 2) - std::max(q->validEnd, q->size / 2);
            }
            return b - c;
        }
        r = wma_ext_tile_next(ring, r);
    }
    return 0;
}

}  // namespace codecpack::wma
