// Pure-lossless subframes of lossy version-3 streams: time-domain samples as Rice-coded residues
// (or raw PCM) with a first-order predictor or LPC, scaled by a step and shifted to the common
// scale; and the reset of the lossless filters that runs after every such subframe's header.
#include <algorithm>

#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaLossless.h"

namespace codecpack::wma {
namespace {

// Reads a channel's time-domain samples and rebuilds the output from them in two passes. The
// reading pass steps through predictor coefficients, Rice parameter, first sample and residues;
// its step, indices and half-read residue live in the context and the audio object, so a call that
// returns early leaves its progress there for the next one. The second pass works on the same
// value array: it scales, undoes the prediction and shifts, or just copies raw PCM. The filter
// reset is separate and clears the histories of the subframe's channels.
enum PureStep : int32_t { kLpcCoefs = 0, kRice, kFirst, kValues, kRead };

inline uint32_t u32(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t s32(uint32_t v) { return static_cast<int32_t>(v); }

// Moves the field's top bit to bit 31 and shifts back arithmetically: 13 in 4 bits becomes
// 0xD0000000, then -3. Widths of 0 and 32 are handled apart because a shift by 32 is undefined and
// a shift by 0 is needless.
int32_t signExtend(uint32_t v, int32_t bits) {
    if (bits <= 0) return 0;
    if (bits >= 32) return s32(v);
    return s32(v << (32 - bits)) >> (32 - bits);
}

int32_t readBits(WmaBitReader& r, int32_t n, uint32_t* out) {
    if (n <= 24) return wma_bits_get(r, n, out);
    // A wide field is read as n - 24 high bits and 24 low bits, so 32 bits split into 8 and 24.
    // The full width is requested first, so that a shortage shows before the high part has been
    // taken.
    if (const int32_t rc = wma_bits_ensure(r, n); rc != kWmaOk) return rc;
    uint32_t high = 0;
    uint32_t low = 0;
    if (const int32_t rc = wma_bits_get(r, n - 24, &high); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_bits_get(r, 24, &low); rc != kWmaOk) return rc;
    *out = (high << 24) | low;
    return kWmaOk;
}

// The subframe's length: the first subframe channel's size.
int32_t subframeLength(const WmaAudioObject& audio) {
    if (audio.subframeChannelCount <= 0) return 0;
    return audio.channelStates[audio.subframeChannels.data()[0]].subframeSize;
}

// Both passes must find the samples in the same place: the shared scratch when the reduced
// transform is on and the scratch exists, otherwise the channel's own samples.
int32_t* valuesOf(WmaAudioObject& audio, WmaChannelState& channel) {
    return audio.reducedTransform != 0 && !audio.reducedScratch.empty() ? audio.reducedScratch.data()
                                                                        : channel.samples;
}

}  // namespace

int32_t wma_reset_lossless_filters(WmaAudioObject& audio, WmaChannelState* channels) {
    audio.cdlmsSendCoefs = 0;
    audio.acFilterOrder = 1;
    // Without channel records the two audio-wide settings above are still reset.
    if (channels == nullptr) return kWmaOk;
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        WmaChannelState& ch = channels[audio.subframeChannels.data()[i]];
        std::fill(std::begin(ch.lpcHistory), std::end(ch.lpcHistory), 0);
        std::fill(std::begin(ch.acFilterHistory), std::end(ch.acFilterHistory), 0);
        // The clamp keeps the loop within four filters whatever count the channel holds.
        const int32_t count = std::clamp<int32_t>(ch.cdlmsCount, 0, 4);
        for (int32_t k = 0; k < count; ++k) cdlms_reset(audio, ch.cdlms[k]);
        ch.movingAverage = 0;
    }
    return kWmaOk;
}

int32_t wma_pure_lossless_read(WmaAudioObject& audio, WmaDecoderContext& context, WmaChannelState& channel) {
    WmaBitReader& r = context.bitReader;
    const int32_t length = subframeLength(audio);
    const int32_t bps = audio.bitsPerSample;
    int32_t* x = valuesOf(audio, channel);
    // The size check keeps every index below the frame size. sampleIndex is not reset here, so the
    // caller must have set it to 0 for a new subframe.
    if (x == nullptr || length <= 0 || length > audio.frameSize) return kWmaBadData;
    uint32_t v = 0;
    int32_t rc = kWmaOk;
    if (audio.rawPcmTile != 0) {
        while (audio.sampleIndex < length) {
            if ((rc = readBits(r, bps, &v)) != kWmaOk) return rc;
            // Raw samples are doubled and brought to the common scale at once: with 16 bits and no
            // shift, 0xFFFF is -1 and is stored as -2. The arithmetic is unsigned so that negative
            // values shift without undefined behaviour.
            x[audio.sampleIndex++] = s32((2u * u32(signExtend(v, bps))) << audio.pureLosslessShift);
        }
        return kWmaOk;
    }
    for (;;) {
        switch (context.channelParseState) {
            case kLpcCoefs:
                // The flag is set once the residues are in; starting from the first step with it
                // still set ends the pass without reading a bit.
                if (context.pureLosslessBlock != 0) {
                    context.channelParseState = kRead;
                    break;
                }
                if (audio.encodeOption100 != 0 && audio.lpcOn != 0) {
                    const int32_t bits = audio.lpcScaling + audio.lpcIntBits;
                    // The index lives in the context, so a repeated call goes on with the next
                    // coefficient. At most 40 are read, whatever order the stream gives.
                    while (context.lpcLoopIndex < std::min<int32_t>(audio.lpcOrder, 40)) {
                        if ((rc = wma_bits_get(r, bits, &v)) != kWmaOk) return rc;
                        channel.lpcCoefs[context.lpcLoopIndex++] = signExtend(v, bits);
                    }
                }
                context.channelParseState = kRice;
                break;
            case kRice:
                if ((rc = wma_bits_get(r, 5, &v)) != kWmaOk) return rc;
                // Five bits can say up to 31, but a remainder wider than the sample itself is
                // refused.
                if (static_cast<int32_t>(v) > bps) return kWmaBadData;
                context.riceParameter = static_cast<uint16_t>(v);
                context.firstSampleState = 0;
                context.channelParseState = kFirst;
                break;
            case kFirst:
                if (audio.seekableTile != 0 && audio.sampleIndex == 0) {
                    // The first sample is bps + 1 bits wide, sent as one high bit and then bps
                    // bits. The state records that the high bit is already taken, so a retry does
                    // not read it twice.
                    if (context.firstSampleState == 0) {
                        if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                        context.firstSampleHighBit = static_cast<int32_t>(v);
                        context.firstSampleState = 1;
                    }
                    if ((rc = readBits(r, bps, &v)) != kWmaOk) return rc;
                    // With 16 bits, a high bit of 1 and 0xFFFE join to 0x1FFFE, which is -2 as a
                    // 17-bit value.
                    x[0] = signExtend(v | (u32(context.firstSampleHighBit) << bps), bps + 1);
                    audio.sampleIndex = 1;
                }
                context.residueState = 0;
                context.residueQuotient = 0;
                context.channelParseState = kValues;
                break;
            case kValues: {
                const int32_t k = context.riceParameter;
                // A count past what a sample of bps + 1 bits could need is damage, not data.
                const uint32_t limit = 1u << std::min(bps + 1, 31);
                while (audio.sampleIndex < length) {
                    if (context.residueState == 0) {
                        // The quotient is a run of one bits ended by a zero. It is counted in the
                        // context, so an interrupted run continues where it stopped.
                        for (;;) {
                            if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                            if (v == 0) break;
                            if (++context.residueQuotient >= limit) return kWmaBadData;
                        }
                        context.residueState = 1;
                    }
                    if ((rc = readBits(r, k, &v)) != kWmaOk) return rc;
                    const uint32_t u = (context.residueQuotient << k) + v;
                    // Odd codes are negative and even ones positive. With k = 2, quotient 3 and
                    // remainder 1, u is 13 and the residue is -7; remainder 0 gives 12 and 6.
                    x[audio.sampleIndex++] = (u & 1u) != 0 ? -s32((u + 1) >> 1) : s32(u >> 1);
                    context.residueState = 0;
                    context.residueQuotient = 0;
                }
                context.pureLosslessBlock = 1;
                context.channelParseState = kRead;
                break;
            }
            default:
                return kWmaOk;
        }
    }
}

int32_t wma_pure_lossless_reconstruct(WmaAudioObject& audio, WmaDecoderContext&, WmaChannelState& channel) {
    const int32_t length = subframeLength(audio);
    int32_t* x = valuesOf(audio, channel);
    int32_t* out = audio.reducedTransform != 0 && !audio.reducedScratch.empty() ? x : channel.coefficients;
    if (x == nullptr || out == nullptr || length <= 0 || length > audio.frameSize) return kWmaBadData;
    if (audio.rawPcmTile == 0) {
        // A tile that is not seekable has no directly coded first sample, only residues, and is
        // refused.
        if (audio.seekableTile == 0) return kWmaBadData;
        scale_by_step(audio.kernels != nullptr ? *audio.kernels : wmaKernels(VectorLevel::plain), x, length,
                      audio.pureLosslessStep);
        if (audio.encodeOption100 != 0) {
            if (audio.lpcOn != 0)
                wma_lpc_reconstruct(audio, x, channel.lpcHistory, channel.lpcCoefs, length, audio.lpcOrder);
        } else {
            const uint32_t a = u32(audio.acFilterCoefs[0]);
            // x[0] is the seed and stays as it is. The coefficient has 6 fraction bits and 32
            // rounds: with a = 32 and a previous value of 10, (320 + 32) >> 6 adds 5. Each step
            // needs the sample already rebuilt before it, so the order must stay ascending.
            for (int32_t i = 1; i < length; ++i)
                x[i] = s32(u32(x[i]) + u32(s32(u32(x[i - 1]) * a + 32u) >> 6));
        }
        for (int32_t i = 0; i < length; ++i) out[i] = s32(u32(x[i]) << audio.pureLosslessShift);
    } else if (out != x) {
        std::copy_n(x, length, out);
    }
    if (audio.rateShiftUp != 0) {
        // Each value becomes two, so the output needs room for 2 * length. Going from the end
        // keeps unread values intact: with length 4, out[3] fills places 6 and 7 first. A value of
        // 1000 becomes 707 twice.
        for (int32_t i = length - 1; i >= 0; --i) {
            const int32_t c = static_cast<int32_t>(static_cast<float>(out[i]) / 1.414f);
            out[2 * i] = c;
            out[2 * i + 1] = c;
        }
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
