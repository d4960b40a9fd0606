// Pure-lossless subframes of lossy version-3 streams: time-domain samples as Rice-coded residues
// (or raw PCM) with a first-order predictor or LPC, scaled by a step and shifted to the common
// scale; and the reset of the lossless filters that runs after every such subframe's header.
#include <algorithm>
#include <cstring>

#include "WmaBandLayout.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaHeaderMachine.h"
#include "WmaLossless.h"
#include "WmaSubframeDecoder.h"

namespace codecpack::wma {
namespace {

// Decodes lossless subframes inside lossy streams, from header to PCM scale.
// wma_pure_lossless_header reads the parameters and hands over to the scale-factor states;
// wma_pure_lossless_begin clears the parse state, which has to happen before
// wma_pure_lossless_channels starts on a subframe. That function takes each coded channel through
// wma_pure_lossless_read, which yields residues or raw values, and wma_pure_lossless_reconstruct,
// which scales, predicts and shifts them. wma_pure_lossless_overlap then removes the shift and
// leaves the second half waiting for the next subframe. Progress lives in the context and in
// audio.sampleIndex, so parsing can stop at a failed read and resume.
enum PureStep : int32_t {
    kPureLosslessLpcCoefs = 0,
    kPureLosslessRice,
    kPureLosslessFirst,
    kPureLosslessValues,
    kPureLosslessRead
};

// Sums, products and left shifts on samples go through these casts so that an overflow wraps
// modulo 2^32 instead of being undefined signed arithmetic.
inline uint32_t pureLosslessU32(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t pureLosslessS32(uint32_t v) { return static_cast<int32_t>(v); }

// The subframe's length: the first subframe channel's size.
int32_t subframeLength(const WmaAudioObject& audio) {
    // With no channels the length is 0, which the callers reject as bad data.
    if (audio.subframeChannelCount <= 0) return 0;
    return audio.channelStates[audio.subframeChannels.data()[0]].subframeSize;
}

// The reader and the reconstruction must agree on this buffer. The scratch is shared by the
// channels, so one channel's values have to be copied out before the next is read.
int32_t* valuesOf(WmaAudioObject& audio, WmaChannelState& channel) {
    return audio.reducedTransform != 0 && !audio.reducedScratch.empty() ? audio.reducedScratch.data()
                                                                        : channel.samples;
}

// Needed before each channel: a leftover channelParseState of kPureLosslessRead or a full
// sampleIndex would make the next read return without taking a bit. riceParameter needs no reset,
// as its state sets it before use.
void pureLosslessClearChannelParse(WmaAudioObject& audio, WmaDecoderContext& context) {
    context.channelParseState = kPureLosslessLpcCoefs;
    context.pureLosslessBlock = 0;
    context.lpcLoopIndex = 0;
    context.residueState = 0;
    context.residueQuotient = 0;
    context.residueRemainder = 0;
    context.firstSampleState = 0;
    context.firstSampleHighBit = 0;
    audio.sampleIndex = 0;
}

// x >> n and x << n on the 32-bit pattern (n in 0..31): no undefined shift of a negative value.
inline int32_t shiftRight(int32_t x, int32_t n) { return x >> std::clamp(n, 0, 31); }
// Shift counts outside 0..31 are clamped: a negative count leaves the value alone, and 40 acts as
// 31.
inline int32_t shiftLeft(int32_t x, int32_t n) {
    return pureLosslessS32(pureLosslessU32(x) << std::clamp(n, 0, 31));
}

}  // namespace

// True for the states that wma_pure_lossless_header handles. Its exit state, kWmaHeaderScaleFlag,
// is not among them, so a caller can tell when that header is finished.
bool wma_is_pure_lossless_header_state(int32_t state) {
    switch (state) {
        case kWmaPureHeaderArithmetic:
        case kWmaPureHeaderRaw:
        case kWmaPureHeaderCoded:
        case kWmaPureHeaderLpcOn:
        case kWmaPureHeaderOrder:
        case kWmaPureHeaderLpcScaling:
        case kWmaPureHeaderLpcIntBits:
        case kWmaPureHeaderStep:
            return true;
        default:
            return false;
    }
}

// The states run in one fixed order, and a field that does not apply still has its state, which
// then just moves on. A read that fails returns with the state unchanged, so the same field is
// tried again on the next call.
int32_t wma_pure_lossless_header(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaLosslessState& lossless = wma_lossless_state(audio);
    WmaBitReader& r = context.bitReader;
    const bool lpc = audio.encodeOption100 != 0;
    for (;;) {
        uint32_t v = 0;
        int32_t rc = kWmaOk;
        switch (context.tileHeaderState) {
            case kWmaPureHeaderArithmetic:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                // Arithmetic-coded residues are not part of this format's decoders.
                if (v != 0) return kWmaBadData;
                lossless.losslessArithmetic = 0;
                context.tileHeaderState = kWmaPureHeaderRaw;
                break;
            case kWmaPureHeaderRaw:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.rawPcmTile = static_cast<int32_t>(v);
                context.tileHeaderState = kWmaPureHeaderCoded;
                break;
            case kWmaPureHeaderCoded: {
                // The flags are secured as a group because the loop keeps its index in a local
                // variable; a stop halfway would, on resuming, assign later bits to the first
                // channels and carry their scale factors twice.
                if ((rc = wma_bits_ensure(r, audio.subframeChannelCount)) != kWmaOk) return rc;
                const int16_t* list = audio.subframeChannels.data();
                for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
                    WmaChannelState& channel = audio.channelStates[list[k]];
                    if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                    channel.coded = static_cast<int32_t>(v);
                    if ((rc = wma_carry_scale_factors(audio, channel)) != kWmaOk) return rc;
                }
                audio.noiseSubstitution = 0;
                context.tileHeaderState = kWmaPureHeaderLpcOn;
                break;
            }
            case kWmaPureHeaderLpcOn:
                if (lpc) {
                    if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                    lossless.lpcOn = static_cast<int32_t>(v);
                } else {
                    // Without the option the stream has no flag bit, so a value left from an
                    // earlier subframe has to be cleared.
                    lossless.lpcOn = 0;
                }
                context.tileHeaderState = kWmaPureHeaderOrder;
                break;
            case kWmaPureHeaderOrder:
                // One state serves two predictors. With LPC it reads an order of 1 to 32;
                // otherwise a seekable, residue-coded subframe sends a 6-bit coefficient in 64ths,
                // so 48 stands for a factor of 0.75.
                if (lpc && lossless.lpcOn != 0) {
                    if ((rc = wma_bits_get(r, 5, &v)) != kWmaOk) return rc;
                    lossless.lpcOrder = static_cast<int32_t>(v) + 1;
                } else if (lossless.seekableTile != 0 && lossless.rawPcmTile == 0) {
                    if ((rc = wma_bits_get(r, 6, &v)) != kWmaOk) return rc;
                    lossless.acFilterCoefs[0] = static_cast<int32_t>(v);
                }
                context.tileHeaderState = kWmaPureHeaderLpcScaling;
                break;
            case kWmaPureHeaderLpcScaling:
                if (lpc && lossless.lpcOn != 0) {
                    if ((rc = wma_bits_get(r, 4, &v)) != kWmaOk) return rc;
                    if (v > 12) return kWmaBadData;
                    lossless.lpcScaling = static_cast<int32_t>(v);
                }
                context.tileHeaderState = kWmaPureHeaderLpcIntBits;
                break;
            case kWmaPureHeaderLpcIntBits:
                if (lpc && lossless.lpcOn != 0) {
                    if ((rc = wma_bits_get(r, 3, &v)) != kWmaOk) return rc;
                    lossless.lpcIntBits = static_cast<int32_t>(v) + 1;
                }
                context.tileHeaderState = kWmaPureHeaderStep;
                break;
            case kWmaPureHeaderStep:
                // The step, 1 to 256, scales residues, so raw subframes do not send it and the
                // former value stays.
                if (lossless.rawPcmTile == 0 && lossless.seekableTile != 0) {
                    if ((rc = wma_bits_get(r, 8, &v)) != kWmaOk) return rc;
                    lossless.pureLosslessStep = static_cast<int16_t>(v + 1);
                }
                // The channels' scale-factor flags (and any scale factors) follow, as in a lossy
                // subframe: later lossy subframes of the frame carry them over.
                context.tileHeaderState = kWmaHeaderScaleFlag;
                return kWmaOk;
            default:
                return kWmaBadData;
        }
    }
}

// Call once per subframe, after the channel list is set, and not again when parsing resumes: it
// moves channelLoopIndex and the sample position back to the start.
void wma_pure_lossless_begin(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    audio.codedLimit = audio.highCutoff;
    wma_reset_lossless_filters(audio, audio.channelStates);
    pureLosslessClearChannelParse(audio, context);
    context.channelLoopIndex = 0;
}

int32_t wma_pure_lossless_channels(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    const int16_t* list = audio.subframeChannels.data();
    // The index is not initialised here but taken from the context, so that a resumed call goes on
    // with the channel it stopped in.
    for (; context.channelLoopIndex < audio.subframeChannelCount; ++context.channelLoopIndex) {
        WmaChannelState& channel = audio.channelStates[list[context.channelLoopIndex]];
        channel.accumulatedShift = audio.pureLosslessShift;
        const int32_t words = std::max<int32_t>(channel.curSubframeSize, 0);
        if (channel.samples == nullptr) return kWmaBadData;
        if (channel.coded != 0) {
            // On a failed read the return bypasses the clearing at the end of the loop, which
            // preserves the sample index and the partial residue of this channel.
            if (const int32_t rc = wma_pure_lossless_read(audio, context, channel); rc != kWmaOk) return rc;
            if (const int32_t rc = wma_pure_lossless_reconstruct(audio, context, channel); rc != kWmaOk)
                return rc;
            // The reconstruction left its result in the shared scratch; it is copied out before
            // the next channel overwrites it, bounded by the smaller of the subframe and the
            // scratch.
            if (audio.reducedTransform != 0 && !audio.reducedScratch.empty()) {
                const size_t n = std::min<size_t>(static_cast<size_t>(words), audio.reducedScratch.size());
                std::memcpy(channel.samples, audio.reducedScratch.data(), sizeof(int32_t) * n);
            }
            // In other startup states a coded channel's flag keeps its previous value.
            if (audio.startupState == 3)
                channel.hasNonZero =
                    std::any_of(channel.samples, channel.samples + words, [](int32_t x) { return x != 0; })
                        ? 1
                        : 0;
        } else {
            // A channel that is not coded has no bits in the subframe and is silent, so its
            // samples are written as zeros and not left from earlier.
            std::memset(channel.samples, 0, sizeof(int32_t) * static_cast<size_t>(words));
            channel.hasNonZero = 0;
        }
        pureLosslessClearChannelParse(audio, context);
    }
    return kWmaOk;
}

int32_t wma_pure_lossless_overlap(WmaAudioObject& audio) {
    const int16_t* list = audio.subframeChannels.data();
    const int32_t g = audio.coefficientGuardBits;
    // The samples carry the output shift and are at twice the PCM scale (a raw sample is 2v, a first
    // sample has one bit more than the PCM): one shift brings them to PCM.
    const int32_t down = audio.pureLosslessShift + 1;
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) {
        WmaChannelState& ch = audio.channelStates[list[k]];
        // Negative indexes reach the samples just before this subframe, where the second half of
        // the previous one lies.
        int32_t* x = ch.samples;
        if (x == nullptr) continue;
        // The previous subframe's second half waited for this one's overlap; nothing overlaps it.
        for (int32_t j = -std::max<int32_t>(ch.prevSubframeSize, 0) / 2; j < 0; ++j)
            x[j] = shiftRight(x[j], g);
        const int32_t n = std::max<int32_t>(ch.curSubframeSize, 0);
        // The first half is final at PCM scale. With pureLosslessShift 3, a raw sample of 100 was
        // stored as (2 * 100) << 3 = 1600, and 1600 >> 4 gives 100 again.
        for (int32_t j = 0; j < n / 2; ++j) x[j] = shiftRight(x[j], down);
        // The second half waits, like a lossy subframe's, for the next subframe (lossless or not).
        for (int32_t j = n / 2; j < n; ++j) x[j] = shiftLeft(shiftRight(x[j], down), g);
    }
    return kWmaOk;
}

// Returns the filters to a state that does not depend on earlier subframes: no sent cascade
// coefficients, a first-order predictor, and the filters of the current subframe's channels reset.
// With null channels just the two stream-wide fields are set.
int32_t wma_reset_lossless_filters(WmaAudioObject& audio, WmaChannelState* channels) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    lossless.cdlmsSendCoefs = 0;
    lossless.acFilterOrder = 1;
    if (channels == nullptr) return kWmaOk;
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i)
        lossless_reset_channel_filters(
            audio, wma_lossless_channel(lossless, audio, channels[audio.subframeChannels.data()[i]]));
    return kWmaOk;
}

// Fills the channel's value buffer up to the subframe's length. A failed read returns at once with
// the position saved in the context and audio.sampleIndex; calling again with the same channel
// continues there.
int32_t wma_pure_lossless_read(WmaAudioObject& audio, WmaDecoderContext& context, WmaChannelState& channel) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    WmaBitReader& r = context.bitReader;
    const int32_t length = subframeLength(audio);
    const int32_t bps = audio.bitsPerSample;
    int32_t* x = valuesOf(audio, channel);
    if (x == nullptr || length <= 0 || length > audio.frameSize) return kWmaBadData;
    uint32_t v = 0;
    int32_t rc = kWmaOk;
    // Raw samples need no parse states, as sampleIndex alone records the progress. They are stored
    // doubled and shifted, matching the scale of reconstructed residues: at 16 bits, 0xFFFE is -2,
    // doubled -4, and with a shift of 1 it is stored as -8.
    if (lossless.rawPcmTile != 0) {
        while (audio.sampleIndex < length) {
            if ((rc = wma_lossless_read_bits(r, bps, &v)) != kWmaOk) return rc;
            x[audio.sampleIndex++] =
                pureLosslessS32((2u * pureLosslessU32(wma_sign_extend(v, bps))) << audio.pureLosslessShift);
        }
        return kWmaOk;
    }
    for (;;) {
        switch (context.channelParseState) {
            case kPureLosslessLpcCoefs:
                // Once the values are complete the block flag is set, and an entry at the first
                // state then ends without reading the channel a second time.
                if (context.pureLosslessBlock != 0) {
                    context.channelParseState = kPureLosslessRead;
                    break;
                }
                if (audio.encodeOption100 != 0 && lossless.lpcOn != 0) {
                    const int32_t bits = lossless.lpcScaling + lossless.lpcIntBits;
                    // The cap bounds the writes into lpcCoefs; the header itself yields orders of
                    // 1 to 32.
                    while (context.lpcLoopIndex < std::min<int32_t>(lossless.lpcOrder, 40)) {
                        if ((rc = wma_bits_get(r, bits, &v)) != kWmaOk) return rc;
                        wma_lossless_channel(lossless, audio, channel).lpcCoefs[context.lpcLoopIndex++] =
                            wma_sign_extend(v, bits);
                    }
                }
                context.channelParseState = kPureLosslessRice;
                break;
            case kPureLosslessRice:
                if ((rc = wma_bits_get(r, 5, &v)) != kWmaOk) return rc;
                // The parameter is the number of low bits sent plainly per residue, so one wider
                // than the sample is rejected.
                if (static_cast<int32_t>(v) > bps) return kWmaBadData;
                context.riceParameter = static_cast<uint16_t>(v);
                context.firstSampleState = 0;
                context.channelParseState = kPureLosslessFirst;
                break;
            case kPureLosslessFirst:
                // The predictor needs a starting point, so a seekable subframe sends its first
                // sample whole and the residues begin at index 1. The test on sampleIndex keeps
                // the sample from being read twice.
                if (lossless.seekableTile != 0 && audio.sampleIndex == 0) {
                    if ((rc = wma_lossless_first_sample_wide(context, r, bps, &x[0])) != kWmaOk) return rc;
                    audio.sampleIndex = 1;
                }
                context.residueState = 0;
                context.residueQuotient = 0;
                context.channelParseState = kPureLosslessValues;
                break;
            case kPureLosslessValues: {
                const int32_t k = context.riceParameter;
                // A count past what a sample of bps + 1 bits could need is damage, not data.
                const uint32_t limit = 1u << std::min(bps + 1, 31);
                while (audio.sampleIndex < length) {
                    // State 0 means the unary quotient is still being counted, state 1 that it is
                    // complete and the low bits are due. The count is kept in the context, so a
                    // long run of ones may span several calls.
                    if (context.residueState == 0) {
                        for (;;) {
                            if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                            if (v == 0) break;
                            if (++context.residueQuotient >= limit) return kWmaBadData;
                        }
                        context.residueState = 1;
                    }
                    if ((rc = wma_lossless_read_bits(r, k, &v)) != kWmaOk) return rc;
                    // The quotient supplies the high bits and the k plain bits the low ones: with
                    // k = 3, the bits 110 and then 101 give (2 << 3) + 5 = 21.
                    const uint32_t u = (context.residueQuotient << k) + v;
                    // The lowest bit holds the sign, so that small magnitudes get small codes: 0,
                    // 1, 2, 3 become 0, -1, 1, -2, and 21 becomes -(22 >> 1) = -11.
                    x[audio.sampleIndex++] =
                        (u & 1u) != 0 ? -pureLosslessS32((u + 1) >> 1) : pureLosslessS32(u >> 1);
                    // Cleared only after the sample is stored; a failed read of the low bits
                    // therefore keeps the quotient for the retry.
                    context.residueState = 0;
                    context.residueQuotient = 0;
                }
                context.pureLosslessBlock = 1;
                context.channelParseState = kPureLosslessRead;
                break;
            }
            default:
                return kWmaOk;
        }
    }
}

// Turns what the reader left into samples carrying the output shift. Residues are scaled,
// predicted and shifted, in that order; raw values already carry the shift and are at most copied.
int32_t wma_pure_lossless_reconstruct(WmaAudioObject& audio, WmaDecoderContext&, WmaChannelState& channel) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    const int32_t length = subframeLength(audio);
    int32_t* x = valuesOf(audio, channel);
    int32_t* out = audio.reducedTransform != 0 && !audio.reducedScratch.empty() ? x : channel.coefficients;
    if (x == nullptr || out == nullptr || length <= 0 || length > audio.frameSize) return kWmaBadData;
    if (lossless.rawPcmTile == 0) {
        // Residues depend on the step and predictor, which the header reads just for seekable
        // subframes, so others are refused here.
        if (lossless.seekableTile == 0) return kWmaBadData;
        // Scaling comes before prediction because the predictor works on the scaled samples.
        scale_by_step(*audio.kernels, x, length, lossless.pureLosslessStep);
        if (audio.encodeOption100 != 0) {
            if (lossless.lpcOn != 0) {
                WmaLosslessChannel& filters = wma_lossless_channel(lossless, audio, channel);
                wma_lpc_reconstruct(audio, x, filters.lpcHistory, filters.lpcCoefs, length,
                                    lossless.lpcOrder);
            }
        } else {
            const uint32_t a = pureLosslessU32(lossless.acFilterCoefs[0]);
            // Each sample builds on the one already restored before it, so the loop has to run
            // forwards, and x[0] is kept as sent. The 32 rounds the division by 64: with a = 48
            // and a previous sample of 100, (4800 + 32) >> 6 = 75, and a residue of 5 gives 80.
            for (int32_t i = 1; i < length; ++i)
                x[i] = pureLosslessS32(
                    pureLosslessU32(x[i]) +
                    pureLosslessU32(pureLosslessS32(pureLosslessU32(x[i - 1]) * a + 32u) >> 6));
        }
        // The shift is applied after prediction, so that the predictor's rounding happens at the
        // unshifted scale.
        for (int32_t i = 0; i < length; ++i)
            out[i] = pureLosslessS32(pureLosslessU32(x[i]) << audio.pureLosslessShift);
    } else if (out != x) {
        std::copy_n(x, length, out);
    }
    if (audio.rateShiftUp != 0) {
        // Doubles the number of samples in place, writing each one twice after dividing it by
        // 1.414: 1000 becomes 707, 707. Running backwards is essential, since going forwards would
        // overwrite out[1] while handling out[0]. The buffer must have room for 2 * length values.
        for (int32_t i = length - 1; i >= 0; --i) {
            const int32_t c = static_cast<int32_t>(static_cast<float>(out[i]) / 1.414f);
            out[2 * i] = c;
            out[2 * i + 1] = c;
        }
    }
    return kWmaOk;
}

}  // namespace codecpack::wma
