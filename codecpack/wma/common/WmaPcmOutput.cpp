// PCM out of the lossy path: the complete samples of a frame written as interleaved clipped PCM, the
// overlap tail's move, and the output chain after the writer (mixing, up-sampling, resampling).
#include "WmaPcmOutput.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaChannelState.h"
#include "WmaCodes.h"
#include "WmaDecoderContext.h"
#include "WmaKernels.h"
#include "WmaOverlap.h"
#include "WmaProKernels.h"
#include "WmaVersion.h"

namespace codecpack::wma {
namespace {

// Window geometry: M the frame size at the window rate, E the output frame size.
int32_t windowFrame(const WmaAudioObject& audio) { return wma_to_window_size(audio, audio.frameSize); }

// Each channel has 3M/2 words in the shared buffer, and its window is placed so that window word
// E/2 is word M/2 of that area, whatever E is. With M = 2048 and E = 1024, channel 1 starts at
// 3072 + 1024 - 512 = 3584. An empty buffer or a start outside it gives null, which callers must
// test before adding an offset.
int32_t* windowStart(WmaAudioObject& audio, int32_t channel) {
    const int32_t m = windowFrame(audio);
    const int64_t at = static_cast<int64_t>(channel) * (3 * m / 2) + m / 2 - audio.outputFrameSize / 2;
    if (audio.reconBuffer.empty() || at < 0 || at >= audio.reconTotalLength) return nullptr;
    return audio.reconBuffer.data() + at;
}

// Words [from, from + count) of a channel's window stay inside its buffer.
bool windowHolds(WmaAudioObject& audio, int32_t channel, int64_t from, int64_t count) {
    // The base repeats the sum in windowStart but has no test of its own for a negative start, so
    // callers ask windowStart first. The limit is the end of the buffer that the channels share,
    // and a negative count is refused here, before it can reach a memmove as a huge size.
    const int32_t m = windowFrame(audio);
    const int64_t base = static_cast<int64_t>(channel) * (3 * m / 2) + m / 2 - audio.outputFrameSize / 2;
    return count >= 0 && from >= 0 && base + from + count <= audio.reconTotalLength;
}

}  // namespace

// A container size set on the context overrides the source's. This is the width of the finished
// samples, while the stages in between still work at audio.containerBytes.
int32_t wma_output_sample_bytes(const WmaDecoderContext& context) {
    return context.outputContainerBytes > 0 ? context.outputContainerBytes : context.audio->containerBytes;
}

// Bytes per frame while the output chain works in place: source-width samples, and the larger of
// the channel counts before and after mixing. Six channels of 3 bytes mixed down to two need 18
// bytes, not 6. The lower bounds of 1 keep the result usable as a divisor.
uint32_t wma_output_work_bytes(const WmaDecoderContext& context) {
    const WmaAudioObject& audio = *context.audio;
    const uint32_t outChannels = context.outputChannels > 0 ? context.outputChannels : audio.layoutChannels;
    return static_cast<uint32_t>(std::max(1, audio.containerBytes)) *
           std::max<uint32_t>(1, std::max<uint32_t>(audio.layoutChannels, outChannels));
}

int64_t wma_output_frames_for_room(const WmaDecoderContext& context, uint32_t room, uint32_t perFrame) {
    // A perFrame of 0 counts as 1, so the division is always defined.
    int64_t c = room / std::max<uint32_t>(1, perFrame);
    if (context.audio->transformRate != static_cast<int32_t>(context.outputSampleRate) &&
        context.resampleNum > 0 && context.resampleDen > 0)
        c = std::min<int64_t>(c, c * context.resampleDen / context.resampleNum);
    // wma_upsample2 writes two frames for each one it reads, so only half as many source frames
    // fit the room.
    if (context.rateDoubled != 0) c /= 2;
    return c;
}

// Finds how many frames from the read position on are final in every channel, which the channel
// with the shortest finished stretch decides. Samples still inside the transition to the next
// subframe do not count, as the next overlap will change them. A channel without a tile record or
// without tiles makes the answer 0.
int32_t frame_samples_ready(WmaAudioObject& audio) {
    if (audio.channelStates == nullptr) return 0;
    const int32_t e = audio.outputFrameSize;
    int32_t c = 0x7FFF;
    for (int32_t i = 0; i < audio.channels; ++i) {
        const WmaTileRecord* tile = audio.channelStates[i].tile;
        if (tile == nullptr || tile->count < 1) return 0;
        const int32_t f = wma_to_output_rate(audio, tile->sizes[tile->count - 1]);
        int32_t g;
        if (audio.version >= 3) {
            // Here the last subframe is final up to its middle, whatever size follows.
            g = e - f / 2;
        } else {
            // The entry just past the last tile is read as the size of the subframe that follows,
            // so the size list must hold one more entry than count.
            const int32_t h = wma_to_output_rate(audio, tile->sizes[tile->count]);
            int32_t a = 0;
            int32_t end = 0;
            wma_overlap_right_bounds(audio, 0, f, h, f, &a, &end);
            // A shorter next subframe makes the transition start later and frees more samples.
            // With e = f = 2048 and h = 512, a is 2048 + 768 = 2816 and g is 1792, so 2816 frames
            // are final; with h = 2048, g is 1024 and only 2048 are.
            g = a + e - 3 * f / 2;
        }
        c = std::min(c, e / 2 + g);
    }
    // The minimum is measured from the window's start, so what was already handed out comes off.
    return c - audio.pcmReadPosition;
}

// Moves the unread part of every window down by count words to make room at its end, and both
// positions with it so that they keep pointing at the same samples.
void shift_windows(int32_t count, WmaAudioObject& audio) {
    if (audio.extTilesOn != 1) {
        const int32_t e = audio.outputFrameSize;
        // The moved stretch runs from the read position to e/2 + count and so ends at e/2
        // afterwards. With e = 2048 and both count and the read position 512, the 1024 words from
        // 512 on land at 0.
        const int32_t words = e / 2 + count - audio.pcmReadPosition;
        for (int32_t i = 0; i < audio.channels; ++i) {
            int32_t* w = windowStart(audio, i);
            // A channel is left alone if the stretch would leave the buffer or its target would
            // lie before the window's start.
            if (w == nullptr || !windowHolds(audio, i, audio.pcmReadPosition, words) ||
                audio.pcmReadPosition - count < 0)
                continue;
            // Source and target overlap whenever count is smaller than words, hence memmove.
            std::memmove(w + audio.pcmReadPosition - count, w + audio.pcmReadPosition,
                         sizeof(int32_t) * static_cast<size_t>(words));
        }
    }
    // The positions belong to all channels together, so they change once, after the loop; with
    // extTilesOn at 1 they are all that changes.
    audio.pcmReadPosition -= count;
    audio.pcmWritePosition -= count;
}

// Drops one whole frame once it has been read: the half frame behind it, which holds the overlap
// tail, becomes the window's start. Before the read position reaches e nothing happens, so it may
// be called at any time.
void frame_consume(WmaAudioObject& audio) {
    const int32_t e = audio.outputFrameSize;
    if (audio.pcmReadPosition < e) return;
    if (audio.extTilesOn != 1) {
        for (int32_t i = 0; i < audio.channels; ++i) {
            int32_t* w = windowStart(audio, i);
            if (w == nullptr || !windowHolds(audio, i, 0, e + e / 2)) continue;
            std::memmove(w, w + e, sizeof(int32_t) * static_cast<size_t>(e / 2));
        }
    }
    // Both drop by the same amount, which keeps the count of unread frames: a read position of e +
    // 100 becomes 100.
    audio.pcmReadPosition -= e;
    audio.pcmWritePosition -= e;
}

// The most channels the 16-bit kernel takes at once; more go through the sample routine.
constexpr int32_t kRowsAtOnce = 8;

// Works channel by channel, stepping over the other channels' words in the output. The shift comes
// before the clip, so values wider than 16 bits are judged at their final scale.
void wma_interleave16_plain(uint8_t* out, const int32_t* const* rows, int32_t channels, int32_t frames,
                            int32_t shift) {
    for (int32_t i = 0; i < channels; ++i) {
        const int32_t* from = rows[i];
        for (int32_t j = 0; j < frames; ++j) {
            const uint32_t v = static_cast<uint32_t>(std::clamp(from[j] >> shift, -32768, 32767));
            // Frame 3 of channel 1 in stereo goes to byte 2 * (3 * 2 + 1) = 14. Writing single
            // bytes, low one first, fixes the byte order and asks no alignment of out.
            uint8_t* p =
                out + 2 * (static_cast<size_t>(j) * static_cast<size_t>(channels) + static_cast<size_t>(i));
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        }
    }
}

// Writes `frames` frames from each channel's outputCursor, which the caller must have set. The
// cursors are read but not advanced.
int32_t emit_pcm_clipped(WmaAudioObject* audio, uint8_t* out, int32_t frames) {
    // 16-bit output of every channel at once through the decoder's kernel.
    if (audio->pcmFormatCode == kWmaPcm16In2 && audio->bitsPerSample == 16 && audio->kernels != nullptr &&
        audio->channels <= kRowsAtOnce) {
        const int32_t* rows[kRowsAtOnce];
        bool all = true;
        // The kernel reads every row, so one null cursor sends all channels to the sample loop
        // below.
        for (int32_t i = 0; i < audio->channels; ++i) {
            rows[i] = audio->channelStates[i].outputCursor;
            all = all && rows[i] != nullptr;
        }
        if (all) {
            audio->kernels->interleave16(out, rows, audio->channels, frames, 0);
            return kWmaOk;
        }
    }
    const int32_t bits = audio->bitsPerSample;
    // Computed in 64 bits so that a width of 32 does not overflow: 24 bits give 8388607 and
    // -8388608.
    const int32_t high = static_cast<int32_t>((int64_t{1} << (bits - 1)) - 1);
    const int32_t low = -high - 1;
    const int32_t channels = audio->channels;
    for (int32_t i = 0; i < channels; ++i) {
        const int32_t* from = audio->channelStates[i].outputCursor;
        // A channel without a cursor is skipped, and its places in the output keep what they held.
        if (from == nullptr) continue;
        for (int32_t j = 0; j < frames; ++j)
            audio->putSample(std::clamp(from[j], low, high), out, audio, i + j * channels);
    }
    return kWmaOk;
}

// Joins the clip and the final shift to 16 bits in one kernel call. False means that nothing was
// written, so the caller can still use the ordinary writer.
bool emit_pcm_at_16(WmaDecoderContext& context, uint8_t* out, int32_t frames) {
    // Only where the chain would do nothing but the shift: the clip to the source width and the shift
    // down give the same word as a clip of the shifted value to 16 bits.
    WmaAudioObject& audio = *context.audio;
    // Mixing and rate conversion need samples at the source width, so they rule this path out, as
    // does a writer other than emit_pcm_clipped, whose result could differ. The bounds on the
    // width keep the shift within 1 to 16.
    if (context.to16Bits == 0 || context.channelConvert != 0 || context.rateDoubled != 0 ||
        context.rateConvert != 0 || audio.floatOutput != 0 || audio.bitsPerSample <= 16 ||
        audio.bitsPerSample > 32 || audio.emitPcm != emit_pcm_clipped || audio.kernels == nullptr ||
        audio.channels > kRowsAtOnce)
        return false;
    const int32_t* rows[kRowsAtOnce];
    for (int32_t i = 0; i < audio.channels; ++i) {
        rows[i] = audio.channelStates[i].outputCursor;
        if (rows[i] == nullptr) return false;
    }
    // For a 24-bit source the shift is 8: 9000000 becomes 35156 and clips to 32767, the same word
    // as clipping to 8388607 first and shifting then.
    audio.kernels->interleave16(out, rows, audio.channels, frames, audio.bitsPerSample - 16);
    return true;
}

// A hook that changes nothing: the frame count stays as it is, and the result lets
// audio_object_get_pcm carry on.
int32_t wma_pcm_hook(WmaDecoderContext*, int32_t*, int32_t, int32_t) { return kWmaOk; }

// Hands out the next frames of PCM through one of three routes: the extension ring, the lossless
// path, or the lossy windows here. On the lossy route it points the cursors into the windows, lets
// one writer run, then advances the read position and wraps the window after a full frame.
int32_t audio_object_get_pcm(WmaAudioObject& audio, WmaDecoderContext* context, int32_t* count,
                             uint8_t** buffer, uint32_t bytes, int32_t outChannels) {
    const uint32_t perFrame = static_cast<uint32_t>(std::max(1, audio.containerBytes)) *
                              std::max<uint32_t>(1, audio.layoutChannels);
    const int32_t capacity = static_cast<int32_t>(std::min<uint32_t>(bytes / perFrame, 0x7FFFFFFF));
    const bool swap = audio.channelMask != audio.layoutChannelMask || audio.channels != audio.layoutChannels;
    // The routes below see the layout's channels in place of the coded ones. The saved values go
    // back at the end, so no path in between may return early.
    if (swap) {
        audio.savedChannels = audio.channels;
        audio.savedChannelMask = audio.channelMask;
        audio.layoutActive = 1;
        audio.channels = audio.layoutChannels;
        audio.channelMask = audio.layoutChannelMask;
    }
    // Cleared on each call, since wma_output_postprocess uses these flags to leave out work the
    // writer has already done.
    if (context != nullptr) context->mixedAtEmit = context->emittedAt16 = 0;
    int32_t result = kWmaOk;
    const int32_t e = audio.outputFrameSize;
    // The smallest of what is asked for, what fits and what is complete. A read position past the
    // write position gives a negative n, which ends below as zero frames and no error.
    int32_t n = std::min(
        {*count, capacity, 0x7FFF,
         static_cast<int32_t>(static_cast<int16_t>(audio.pcmWritePosition - audio.pcmReadPosition))});
    if (audio.extTilesOn == 1 && audio.stages->extensionRingMade(audio)) {
        result = audio.stages->extensionPcm(
            audio, count, *buffer, static_cast<int32_t>(std::min<uint32_t>(bytes, 0x7FFFFFFF)), outChannels);
    } else if (audio.lossless != 0 && audio.extTilesOn == 0) {
        result = audio.stages->losslessPcm(audio, context, count, *buffer, capacity);
        if (result != kWmaOk) *count = 0;
    } else if (n <= 0 || audio.lossless != 0 || audio.extTilesOn != 0) {
        *count = 0;
    } else {
        // All cursors are set and checked before anything is written, so a window that does not
        // hold n words fails the call with the output untouched.
        for (int32_t i = 0; i < audio.channels; ++i) {
            int32_t* w = windowStart(audio, i);
            if (w == nullptr || !windowHolds(audio, i, audio.pcmReadPosition, n)) {
                result = kWmaFail;
                break;
            }
            audio.channelStates[i].outputCursor = w + audio.pcmReadPosition;
        }
        if (result == kWmaOk && audio.pcmHook != nullptr) {
            // The hook gets n by pointer, so the writers below use the count it leaves there.
            const int32_t rc = audio.pcmHook(context, &n, 0, 0);
            if (rc < 0) result = rc;
        }
        if (result == kWmaOk) {
            const uint16_t keep = audio.channels;
            // The writers take their channel count from the audio object, so outChannels stands in
            // for it during the call and is taken out again even when the writer fails.
            audio.channels = static_cast<uint16_t>(outChannels);
            int32_t rc = kWmaOk;
            // The order matters: a writer that mixes or narrows by itself is tried first, and the
            // general one runs only if both decline.
            if (context != nullptr && audio.version == 3 && audio.stages->mixAtEmit(*context, *buffer, n))
                context->mixedAtEmit = 1;
            else if (context != nullptr && emit_pcm_at_16(*context, *buffer, n))
                context->emittedAt16 = 1;
            else
                rc = audio.emitPcm != nullptr ? audio.emitPcm(&audio, *buffer, n) : kWmaFail;
            audio.channels = keep;
            if (rc < 0) result = rc;
        }
        if (result == kWmaOk) {
            audio.pcmReadPosition += n;
            *count = n;
            if (audio.pcmReadPosition >= e) {
                audio.pcmWritePosition -= e;
                audio.pcmReadPosition -= e;
                // Only e/2 words lie behind the frame just finished, so a read position beyond
                // them would point at samples that do not exist.
                if (audio.pcmReadPosition < 0 || audio.pcmReadPosition >= e / 2) {
                    result = kWmaFail;
                } else {
                    // Words already read need not move. With e = 2048 and a read position that
                    // went from 2148 to 100, the 924 words at 2148 go to 100.
                    const int32_t words = e / 2 - audio.pcmReadPosition;
                    for (int32_t i = 0; i < audio.channels; ++i) {
                        int32_t* w = windowStart(audio, i);
                        if (w == nullptr || !windowHolds(audio, i, audio.pcmReadPosition + e, words))
                            continue;
                        std::memmove(w + audio.pcmReadPosition, w + audio.pcmReadPosition + e,
                                     sizeof(int32_t) * static_cast<size_t>(words));
                    }
                }
            }
        }
    }
    if (audio.startupState == 3) audio.startupState = 1;
    // Reached on failure too, so the caller always gets the coded channel count and mask back.
    if (swap) {
        audio.channels = audio.savedChannels;
        audio.channelMask = audio.savedChannelMask;
        audio.layoutActive = 0;
    }
    return result;
}

// Runs the remaining stages in place on pcm. Mixing comes first, so the rate stages see the output
// channels; the shift to 16 bits comes last, because the others read samples at the source's
// container width. *frames is updated by each rate stage and read by the next.
int32_t wma_output_postprocess(WmaDecoderContext& context, int32_t* frames, uint8_t* pcm, uint32_t capacity) {
    WmaAudioObject& audio = *context.audio;
    const uint32_t outChannels = context.outputChannels > 0 ? context.outputChannels : audio.layoutChannels;
    // The product is taken in 64 bits so it cannot wrap. A negative count turns into a very large
    // unsigned one, and the second test below also covers a need of 0.
    const uint64_t need = static_cast<uint64_t>(wma_output_sample_bytes(context)) * outChannels *
                          static_cast<uint32_t>(*frames);
    if (capacity < need || capacity < static_cast<uint32_t>(*frames)) return kWmaFail;
    if (context.channelConvert != 0) {
        if (context.foldDownFilter != 0 || audio.floatOutput != 0) return kWmaFail;
        if (context.mixedAtEmit == 0) {
            if (const int32_t rc = wma_mix_channels(context, *frames, pcm); rc != kWmaOk) return rc;
        }
    }
    if (context.rateDoubled != 0) {
        if (const int32_t rc = wma_upsample2(context, frames, pcm, capacity); rc != kWmaOk) return rc;
    }
    if (context.rateConvert != 0) {
        if (const int32_t rc = wma_resample(context, frames, pcm, capacity); rc != kWmaOk) return rc;
    }
    if (context.to16Bits != 0 && context.emittedAt16 == 0) wma_shift_to_16(context, *frames, pcm);
    return kWmaOk;
}

// Each output channel is a weighted sum of all the input channels of its frame, written over the
// same buffer.
int32_t wma_mix_channels(WmaDecoderContext& context, int32_t frames, uint8_t* pcm) {
    WmaAudioObject& audio = *context.audio;
    const int32_t in = audio.layoutChannels;
    const int32_t out = static_cast<int32_t>(context.outputChannels);
    if (context.downmixMatrix == nullptr || out <= 0) return kWmaFail;
    const int32_t bytes = audio.containerBytes;
    int64_t values[32];
    if (in > 32) return kWmaFail;
    if (audio.pcmFormatCode == kWmaPcm16In2 && bytes == 2 && audio.proKernels != nullptr) {
        // 16-bit words read and written in place, without the per-sample accessors.
        audio.proKernels->mix16(pcm, frames, in, out, context.downmixMatrix, audio.validSampleMin,
                                audio.validSampleMax);
        return kWmaOk;
    }
    // The whole input frame is copied to values before any output is written, so a frame may
    // overwrite itself.
    auto frame = [&](int32_t f) {
        for (int32_t k = 0; k < in; ++k)
            values[k] =
                audio.getSample(pcm + static_cast<size_t>(f) * in * bytes, bytes, audio.bitsPerSample, k);
        for (int32_t j = 0; j < out; ++j) {
            int64_t sum = 0;
            for (int32_t k = 0; k < in; ++k) sum += values[k] * context.downmixMatrix[j][k];
            // The weights have 23 fraction bits: 1000 times 4194304 (one half) shifted right by 23
            // is 500. The sum stays in 64 bits until it is clipped.
            const int32_t v = static_cast<int32_t>(
                std::clamp<int64_t>(sum >> 23, audio.validSampleMin, audio.validSampleMax));
            audio.putSample(v, pcm + static_cast<size_t>(f) * out * bytes, &audio, j);
        }
    };
    // When frames grow, going backwards keeps unread input intact. From 2 to 6 channels, frame 0
    // writes samples 0 to 5, which would destroy frames 1 and 2 if it went first.
    if (in < out) {
        for (int32_t f = frames - 1; f >= 0; --f) frame(f);
    } else {
        for (int32_t f = 0; f < frames; ++f) frame(f);
    }
    return kWmaOk;
}

// Doubles the rate by putting the mean of two neighbours before each input sample. The last sample
// of the previous call serves as the first neighbour, so blocks join without a gap: after 0, the
// inputs 10 and 20 give 5, 10, 15, 20.
int32_t wma_upsample2(WmaDecoderContext& context, int32_t* frames, uint8_t* pcm, uint32_t capacity) {
    WmaAudioObject& audio = *context.audio;
    const int32_t channels =
        static_cast<int32_t>(context.outputChannels > 0 ? context.outputChannels : audio.layoutChannels);
    const int32_t bytes = audio.containerBytes;
    const int32_t n = *frames;
    if (static_cast<uint64_t>(2) * n * channels * bytes > capacity) return kWmaInvalidArg;
    if (context.resampleState1.size() < static_cast<size_t>(channels)) return kWmaInvalidArg;
    for (int32_t c = 0; c < channels; ++c) {
        // Taken now because the loop overwrites the last input frame.
        const int32_t last = audio.getSample(pcm, bytes, audio.bitsPerSample, (n - 1) * channels + c);
        // Backwards, since frame i is written to 2i and 2i + 1, which are never below the input
        // frames still to be read.
        for (int32_t i = n - 1; i >= 0; --i) {
            const int32_t x = audio.getSample(pcm, bytes, audio.bitsPerSample, i * channels + c);
            const int32_t before =
                i > 0 ? audio.getSample(pcm, bytes, audio.bitsPerSample, (i - 1) * channels + c)
                      : context.resampleState1.data()[c];
            audio.putSample(x, pcm, &audio, (2 * i + 1) * channels + c);
            // Each half is shifted before the addition so that the sum fits 32 bits; 5 and 3
            // therefore give 3, not 4.
            audio.putSample((x >> 1) + (before >> 1), pcm, &audio, 2 * i * channels + c);
        }
        if (n > 0) context.resampleState1.data()[c] = last;
    }
    *frames = 2 * n;
    return kWmaOk;
}

// Linear interpolation at positions counted in 1/c of an input frame, f apart. Position 0 is the
// last frame of the previous call, kept in state, and n * c is the last frame of this one.
int32_t wma_resample(WmaDecoderContext& context, int32_t* frames, uint8_t* pcm, uint32_t capacity) {
    WmaAudioObject& audio = *context.audio;
    const int32_t channels =
        static_cast<int32_t>(context.outputChannels > 0 ? context.outputChannels : audio.layoutChannels);
    const int32_t bytes = audio.containerBytes;
    const int64_t f = context.resampleNum;
    const int64_t c = context.resampleDen;
    const int64_t b = context.resamplePhase;
    const int64_t n = *frames;
    if (f <= 0 || c <= 0 || context.resampleState1.size() < static_cast<size_t>(channels))
        return kWmaInvalidArg;
    int32_t* state = context.resampleState1.data();
    auto input = [&](int64_t index, int32_t ch) {
        return index < 0 ? state[ch]
                         : audio.getSample(pcm, bytes, audio.bitsPerSample,
                                           static_cast<int32_t>(index * channels + ch));
    };
    // The next output lies beyond this block: nothing is written, and the phase is brought closer
    // by the block's length.
    if (n * c < b) {
        context.resamplePhase = static_cast<int32_t>(b - n * c);
        for (int32_t ch = 0; ch < channels && n > 0; ++ch) state[ch] = input(n - 1, ch);
        *frames = 0;
        return kWmaOk;
    }
    // The index of the last output at or before n * c. With f = 3, c = 2, b = 0 and n = 3 it is 2,
    // so three frames come out, at positions 0, 3 and 6.
    const int64_t d = (n * c - b) / f;
    // Checked before the samples, the state or the phase change, so a refused call leaves the
    // stream where it was.
    if (static_cast<uint64_t>(d + 1) * channels * bytes > capacity) return kWmaInvalidArg;
    // The output may outgrow the input: compute into a copy of the input frames.
    std::vector<int32_t> in(static_cast<size_t>(n * channels));
    for (int64_t i = 0; i < n; ++i)
        for (int32_t ch = 0; ch < channels; ++ch) in[static_cast<size_t>(i * channels + ch)] = input(i, ch);
    auto x = [&](int64_t index, int32_t ch) {
        return index < 0 ? state[ch] : in[static_cast<size_t>(index * channels + ch)];
    };
    for (int64_t j = 0; j <= d; ++j) {
        const int64_t p = b + j * f;
        const int64_t k = p / c;
        const int64_t o = p % c;
        for (int32_t ch = 0; ch < channels; ++ch) {
            const int64_t y = ((c - o) * x(k - 1, ch) + o * (k < n ? x(k, ch) : x(n - 1, ch))) / c;
            audio.putSample(static_cast<int32_t>(y), pcm, &audio, static_cast<int32_t>(j * channels + ch));
        }
    }
    // Read from the copy, as pcm holds output by now.
    for (int32_t ch = 0; ch < channels && n > 0; ++ch) state[ch] = x(n - 1, ch);
    // The first position not yet produced, counted from this block's last frame: in the example 0
    // + 3 * 3 - 2 * 3 = 3, so the next three frames give outputs at 3 and 6.
    context.resamplePhase = static_cast<int32_t>(b + (d + 1) * f - c * n);
    *frames = static_cast<int32_t>(d + 1);
    return kWmaOk;
}

// Narrows in place from front to back: with containers of two bytes or more, a written word never
// reaches a sample still to be read. Low bits are dropped without rounding, and no clip is needed
// for samples already within the source width.
void wma_shift_to_16(WmaDecoderContext& context, int32_t frames, uint8_t* pcm) {
    WmaAudioObject& audio = *context.audio;
    const int32_t channels =
        static_cast<int32_t>(context.outputChannels > 0 ? context.outputChannels : audio.layoutChannels);
    const int32_t shift = audio.bitsPerSample - 16;
    auto* out = reinterpret_cast<int16_t*>(pcm);
    for (int32_t i = 0; i < frames * channels; ++i) {
        const int32_t v = audio.getSample(pcm, audio.containerBytes, audio.bitsPerSample, i);
        const int16_t s = static_cast<int16_t>(v >> shift);
        std::memcpy(out + i, &s, sizeof s);
    }
}

int32_t wma_output_scratch_setup(WmaDecoderContext& context) {
    context.outputScratch.reset();
    const WmaAudioObject& audio = *context.audio;
    const uint32_t outChannels = context.outputChannels > 0 ? context.outputChannels : audio.layoutChannels;
    const uint64_t work = wma_output_work_bytes(context);
    const uint64_t out = static_cast<uint64_t>(wma_output_sample_bytes(context)) * outChannels;
    // The finished frame is as wide as the widest step and no stage adds frames, so the chain fits
    // the output itself and the scratch stays empty.
    if (work <= out && context.rateDoubled == 0 && context.rateConvert == 0) return kWmaOk;
    // Two frames of the source at its widest, grown by what the rate stages may add.
    uint64_t growth = context.rateDoubled != 0 ? 2 : 1;
    // The larger rate over the smaller, rounded down, plus 1 is at least the true ratio in either
    // direction: 48000 and 44100 give 1 + 1 = 2, or 4 together with doubling.
    if (context.rateConvert != 0 && context.resampleNum > 0 && context.resampleDen > 0)
        growth *= static_cast<uint64_t>(std::max(context.resampleNum, context.resampleDen) /
                                        std::min(context.resampleNum, context.resampleDen)) +
                  1;
    const uint64_t frames = 2 * static_cast<uint64_t>(std::max(audio.outputFrameSize, 2048));
    // For 3-byte stereo cut to 16 bits, work is 6 and growth 1, so 4096 frames take 24576 bytes
    // plus 24 spare.
    const uint64_t size = frames * work * growth + 4 * work;
    if (size > 0x7FFFFFFF) return kWmaOutOfMemory;
    return wmaAllocate(context.outputScratch, static_cast<size_t>(size));
}

}  // namespace codecpack::wma
