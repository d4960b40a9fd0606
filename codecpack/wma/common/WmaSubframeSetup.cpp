// Subframe set-up and tile schedule.
#include "WmaSubframeSetup.h"

#include <algorithm>
#include <bit>

#include "WmaAudioObject.h"
#include "WmaBandLayout.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaOverlap.h"
#include "WmaVersion.h"

namespace codecpack::wma {
namespace {

// The channel's entry `index` of its size list, or 0 outside the list.
int32_t sizeAt(const WmaAudioObject& audio, const WmaChannelState& channel, int32_t index) {
    // Index -1 is allowed so that the first subframe can ask for the size before it. Likewise the
    // entry at maxSubframes can be read as the size after the last one.
    if (channel.tile == nullptr || channel.tile->sizes == nullptr || index < -1 || index > audio.maxSubframes)
        return 0;
    return channel.tile->sizes[index];
}

// a / b for a >= 0 and b > 0. Frame and subframe sizes are powers of two, so the quotients taken per
// subframe are shifts: no division on the way.
inline uint32_t sizeQuotient(uint32_t a, uint32_t b) {
    // For a = 2048 and b = 256 the shift is 8 and the result 8. b must not be 0.
    return (b & (b - 1)) == 0 ? a >> std::countr_zero(b) : a / b;
}

// The frame's cut-off `cut` scaled to a subframe of s words out of n: s * cut / n, truncated.
inline int32_t subframeCut(int32_t s, int32_t cut, int32_t n) {
    // The product is taken in 64 bits so that it cannot overflow. With s = 256, cut = 1500 and n =
    // 2048 it is 384000, and the result is 187. A negative product goes to the division, which
    // truncates toward zero where a shift would round down.
    const int64_t product = static_cast<int64_t>(s) * cut;
    if (product >= 0 && n > 0 && (n & (n - 1)) == 0)
        return static_cast<int32_t>(product >> std::countr_zero(static_cast<uint32_t>(n)));
    return static_cast<int32_t>(product / n);
}

}  // namespace

void audio_object_output_sizes(WmaAudioObject& audio, int32_t firstSubframeOutputSize) {
    // The clamp keeps the shifts below within the width of a 32-bit value.
    const int shift = std::clamp(audio.rateShift, 0, 30);
    if (audio.rateShiftDown != 0) {
        audio.outputWindowLength = audio.windowLength >> shift;
        audio.outputFrameSize = audio.frameSize >> shift;
        // Going down in rate, bins above the first subframe's output size cannot be kept. With a
        // high cut-off of 1500 and an output size of 1024 the cut-off becomes 1024. highCutoff
        // must already be scaled to the subframe, as subframe_setup does before it calls this.
        audio.outputCutoff =
            std::min<int32_t>(audio.highCutoff, static_cast<int16_t>(firstSubframeOutputSize));
    } else if (audio.rateShiftUp != 0) {
        // Shifting as unsigned avoids overflow of a signed value.
        audio.outputWindowLength = static_cast<int32_t>(static_cast<uint32_t>(audio.windowLength) << shift);
        audio.outputFrameSize = static_cast<int32_t>(static_cast<uint32_t>(audio.frameSize) << shift);
        audio.outputCutoff = audio.highCutoff;
    } else {
        audio.outputWindowLength = audio.windowLength;
        audio.outputFrameSize = audio.frameSize;
        audio.outputCutoff = audio.highCutoff;
    }
}

void channel_output_sizes(const WmaAudioObject& audio, WmaChannelState& channel) {
    const int shift = std::clamp(audio.rateShift, 0, 15);
    auto down = [&](int16_t v) { return static_cast<int16_t>(v >> shift); };
    auto up = [&](int16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v) << shift); };
    // The previous, current and next sizes are converted in place while subframeSize keeps the
    // coded size. A second call without fresh sizes would shift those three again, so
    // subframe_setup rewrites them from the size list each time.
    if (audio.rateShiftDown != 0) {
        channel.outputSubframeSize = channel.outputSubframeSize2 = down(channel.subframeSize);
        channel.prevSubframeSize = down(channel.prevSubframeSize);
        channel.curSubframeSize = down(channel.curSubframeSize);
        channel.nextSubframeSize = down(channel.nextSubframeSize);
    } else if (audio.rateShiftUp != 0) {
        channel.outputSubframeSize = channel.outputSubframeSize2 = up(channel.subframeSize);
        channel.prevSubframeSize = up(channel.prevSubframeSize);
        channel.curSubframeSize = up(channel.curSubframeSize);
        channel.nextSubframeSize = up(channel.nextSubframeSize);
    } else {
        channel.outputSubframeSize = channel.outputSubframeSize2 = channel.subframeSize;
    }
}

int32_t subframe_setup(WmaAudioObject& audio) {
    const int16_t* list = audio.subframeChannels.data();
    const int32_t count = audio.subframeChannelCount;
    // Lossless value 1 needs only the sizes. Other nonzero values need nothing from here.
    if (audio.lossless == 1) {
        for (int32_t i = 0; i < count; ++i) {
            WmaChannelState& channel = audio.channelStates[list[i]];
            const int16_t s = static_cast<int16_t>(sizeAt(audio, channel, channel.subframeIndex));
            channel.curSubframeSize = channel.subframeSize = s;
        }
        return kWmaOk;
    }
    if (audio.lossless != 0) return kWmaOk;
    const int32_t n = audio.frameSize;
    int32_t result = kWmaOk;
    for (int32_t i = 0; i < count; ++i) {
        WmaChannelState& channel = audio.channelStates[list[i]];
        if (channel.tile == nullptr || channel.subframeIndex < 0 ||
            channel.subframeIndex > audio.maxSubframes)
            return kWmaBadData;
        const int32_t s = sizeAt(audio, channel, channel.subframeIndex);
        // With s between 1 and n, the quotient below has a nonzero divisor and is at least 1.
        if (s <= 0 || s > n) return kWmaBadData;
        channel.curSubframeSize = static_cast<int16_t>(s);
        channel.prevSubframeSize = static_cast<int16_t>(sizeAt(audio, channel, channel.subframeIndex - 1));
        channel.nextSubframeSize = static_cast<int16_t>(sizeAt(audio, channel, channel.subframeIndex + 1));

        // The level picks the band layout by how often the subframe fits into the frame. A frame
        // that is not split uses level 0. A level without a layout is refused before any table is
        // indexed with it.
        const int32_t level =
            channel.tile->count <= 1
                ? 0
                : wma_bit_length(sizeQuotient(static_cast<uint32_t>(n), static_cast<uint32_t>(s)));
        if (level >= audio.sizeLevelCount) return kWmaBadData;
        const size_t l = static_cast<size_t>(level);
        // These band values, like the cut-offs and noise values below, belong to the whole audio
        // object. Each listed channel overwrites them, so after the loop they describe the last
        // channel.
        audio.bandCount = audio.levelBandCounts.data()[l];
        audio.bandEdges = audio.levelBandEdges.data() + l * kWmaMaxBandEdges;
        audio.lowBin220 = audio.levelLowBins.data()[l];

        audio.lowCutoff = subframeCut(s, audio.frameLowCutoff, n);
        audio.highCutoff = subframeCut(s, audio.frameHighCutoff, n);
        channel.subframeSize = static_cast<int16_t>(s);
        // The coded span runs from the low to the high cut-off, and its length later sets the run
        // bits in wma_subframe_decode.
        channel.codedCount = audio.highCutoff - audio.lowCutoff;
        if (audio.noiseSubstitution == 1) {
            // The s bins span half the sample rate, and 0.5 rounds to the nearest bin. For s =
            // 512, 5000 Hz and a rate of 44100 Hz this gives 116.1 + 0.5, so bin 116. The minimum
            // keeps the start inside the subframe.
            const float bin = static_cast<float>(s) * audio.noiseStartFrequency * 2.0f /
                                  static_cast<float>(audio.sampleRate) +
                              0.5f;
            audio.noiseStartBin = std::min(static_cast<int32_t>(bin), s);
            audio.firstNoiseBand = audio.levelFirstNoiseBands.data()[l];
        }

        // Everything above works in coded sizes and the overlap bounds below in output sizes, so
        // the conversion has to sit between them.
        channel_output_sizes(audio, channel);
        // The inverse transform runs at the output rate.
        channel.transformLength = channel.outputSubframeSize2;
        // The object's output sizes follow the first listed channel only, and need the highCutoff
        // just computed for it.
        if (i == 0) audio_object_output_sizes(audio, channel.transformLength);

        int32_t start = 0;
        int32_t end = 0;
        wma_overlap_left_bounds(audio, channel.prevSubframeSize, channel.curSubframeSize, &start, &end);
        channel.leftOverlapStart = static_cast<int16_t>(start);
        channel.leftOverlapEnd = static_cast<int16_t>(end);
        wma_overlap_right_bounds(audio, 0, channel.curSubframeSize, channel.nextSubframeSize,
                                 channel.outputSubframeSize, &start, &end);
        channel.rightOverlapStart = static_cast<int16_t>(start);
        channel.rightOverlapEnd = static_cast<int16_t>(end);

        // The extension tile path places the channel's window in the ring's input buffer.
        if (audio.extTilesOn != 1) continue;
        // A negative code stops the set-up. Otherwise the value from the last channel placed is
        // what the function returns.
        result = audio.stages->placeExtensionChannel(audio, channel);
        if (result < 0) return result;
    }
    wma_init_window_rotation(audio);
    return result;
}

WmaTileEntry wma_tile_entry(const WmaAudioObject& audio, int32_t index) {
    // Entries lie kWmaTileWords (8) words apart, of which the schedule fills six. The index is not
    // checked, so it must be below tileCount.
    const int32_t* w = audio.tileList.data() + static_cast<size_t>(index) * kWmaTileWords;
    return WmaTileEntry{w[0], w[1], w[2], w[3], w[4], w[5]};
}

int32_t schedule_tiles(WmaAudioObject& audio, int32_t row) {
    if (row != 0 || audio.channelStates == nullptr) return kWmaBadData;
    const int32_t channels =
        std::min<int32_t>(audio.sourceChannels, static_cast<int32_t>(audio.tileChannelEnd.size()));
    const int32_t n = audio.frameSize;
    int32_t* end = audio.tileChannelEnd.data();
    int32_t* next = audio.tileChannelIndex.data();
    for (int32_t c = 0; c < channels; ++c) end[c] = next[c] = 0;
    const size_t capacity = audio.tileList.size() / kWmaTileWords;
    // Work left is counted in words over all channels, and each channel joining a tile takes off
    // its size. Two channels with n = 2048 start at 4096. If channel 0 has one subframe of 2048
    // and channel 1 two of 1024, the tiles are 2048 at 0 (mask 1), 1024 at 0 (mask 2) and 1024 at
    // 1024 (mask 2), which brings it to 0.
    int64_t remaining = static_cast<int64_t>(channels) * n;
    size_t count = 0;
    while (remaining > 0) {
        // Starting the search at n leaves out channels that have already filled the frame.
        int32_t start = n;
        int32_t size = n;
        for (int32_t c = 0; c < channels; ++c) {
            if (end[c] < start) {
                start = end[c];
                size = sizeAt(audio, audio.channelStates[c], next[c]);
            }
        }
        // A size of 0 means a size list ended before its channel filled the frame. The capacity
        // test keeps the writes below inside tileList.
        if (size <= 0 || count >= capacity) return kWmaBadData;
        int32_t members = 0;
        uint32_t mask = 0;
        uint32_t bit = 1;
        int32_t last = -1;
        int32_t lastIndex = 0;
        for (int32_t c = 0; c < channels; ++c) {
            if (end[c] == start && next[c] <= audio.maxSubframes &&
                sizeAt(audio, audio.channelStates[c], next[c]) == size) {
                // Advancing end and next here is what moves the channel on for the following pass.
                // lastIndex takes the index before the increment, so it names the subframe in this
                // tile.
                remaining -= size;
                end[c] = start + size;
                last = c;
                lastIndex = next[c]++;
                ++members;
                mask |= bit;
            }
            // The bit moves on for channels outside the tile too, so that its position keeps
            // matching the channel number.
            bit = std::rotl(bit, 1);
        }
        if (members == 0) return kWmaBadData;
        int32_t* w = audio.tileList.data() + count * kWmaTileWords;
        w[0] = last;
        w[1] = lastIndex;
        w[2] = size;
        w[3] = start;
        w[4] = members;
        w[5] = static_cast<int32_t>(mask);
        ++count;
    }
    // The count is stored only on success; after a failure tileCount keeps its earlier value
    // although tileList has been partly rewritten.
    audio.tileCount = static_cast<int32_t>(count);
    return kWmaOk;
}

void subframe_start_positions(WmaAudioObject& audio, int32_t count, const int16_t* channels) {
    const int64_t n = audio.frameSize;
    for (int32_t i = 0; i < count; ++i) {
        WmaChannelState& channel = audio.channelStates[channels[i]];
        int64_t sum = 0;
        for (int32_t k = 0; k < channel.subframeIndex && k <= audio.maxSubframes; ++k)
            sum += sizeAt(audio, channel, k);
        // Together with the n added below, the position is n * frameIndex - 3n / 2 plus the sizes
        // of the frame's earlier subframes. With n = 2048, frameIndex 2 and 1024 words before it,
        // the result is 2048. In frame 1 the first subframe starts at -1024.
        sum += n * (audio.frameIndex - 1) - 3 * n / 2;
        channel.subframeStartPosition = static_cast<int32_t>(sum + n);
    }
}

void select_extension_step(WmaAudioObject& audio) {
    // All flags are cleared first and each branch sets just one, so at most one step is selected.
    audio.stepChex = audio.stepFex = audio.stepTiledFex = audio.stepLayerA = audio.stepLayerB = 0;
    if (audio.extStepsDone != 0) return;
    // On the frame's last tile the order is tiled fex, fex, chex. On earlier tiles only fex can be
    // chosen. The layer flags are reached when none of these applies, with the pending layer A
    // ahead of layer B.
    if (audio.tileCount == audio.tileIndex + 1) {
        if (audio.tiledFexActive != 0) {
            audio.stepTiledFex = 1;
            return;
        }
        if (audio.fexActive != 0) {
            audio.stepFex = 1;
            return;
        }
        if (audio.chexActive != 0) {
            audio.stepChex = 1;
            return;
        }
    } else if (audio.fexActive != 0) {
        audio.stepFex = 1;
        return;
    }
    if (audio.extLayerPendingA != 0) {
        audio.stepLayerA = 1;
    } else if (audio.enhancementPresent != 0) {
        audio.stepLayerB = 1;
    }
}

int32_t wma_chain_subframe_size(WmaDecoderContext& context, int32_t next) {
    WmaAudioObject& audio = *context.audio;
    if (next == 0) {
        context.lastTileOfFrame = 1;
        return kWmaOk;
    }
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& channel = audio.channelStates[list[k]];
        WmaTileRecord* tile = channel.tile;
        const int32_t i = channel.subframeIndex;
        if (tile == nullptr || i < 0 || i + 1 > audio.maxSubframes) return kWmaBadData;
        // The size is entered before the end-of-frame test, so it is also there after the frame's
        // last subframe, where subframe_setup can read it as the next size for the right overlap.
        tile->sizes[i + 1] = static_cast<int16_t>(next);
        // For a frame of 2048 at position 1024, with current and next sizes of 512, the position
        // moves to 1536 and the next subframe ends exactly at 2048, which is accepted. One call
        // later 1536 + 512 is no longer below 2048, so that subframe is marked the last.
        if (*tile->position + tile->sizes[i] < audio.frameSize) {
            *tile->position = static_cast<int16_t>(*tile->position + tile->sizes[i]);
            if (*tile->position + tile->sizes[i + 1] > audio.frameSize) return kWmaBadData;
            ++tile->count;
        } else {
            context.lastTileOfFrame = 1;
        }
    }
    return kWmaOk;
}

int32_t wma_place_channel_windows(WmaAudioObject& audio) {
    if (audio.lossless != 0 || audio.extTilesOn != 0) return kWmaOk;
    const int32_t f = wma_to_window_size(audio, audio.frameSize);
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        const int32_t c = list[k];
        WmaChannelState& channel = audio.channelStates[c];
        const int64_t p = channel.subframeCounter;
        // With f = 2048, channel 1 at position 512 starts at 3072 + 1024 + 512 = 4608.
        const int64_t start = static_cast<int64_t>(c) * (3 * f / 2) + f / 2 + p;
        // The larger of the transform and output lengths has to fit, since both use this window.
        const int64_t length = std::max<int32_t>(channel.transformLength, channel.outputSubframeSize);
        if (p < 0 || p + channel.outputSubframeSize > f || start + length > audio.reconTotalLength)
            return kWmaBadData;
        // Samples and coefficients share the same memory, so writing one overwrites the other.
        channel.samples = channel.coefficients = audio.reconBuffer.data() + start;
        // The position moves on with every call, so this must run once per subframe. When a later
        // channel fails, the channels before it in the list have already been advanced.
        channel.subframeCounter = static_cast<int16_t>(p + channel.outputSubframeSize);
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
