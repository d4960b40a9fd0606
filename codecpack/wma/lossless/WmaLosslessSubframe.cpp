// The lossless tile driver: the header, each channel's residues (adaptive Rice code with an escape,
// transients, raw first samples) through its cascade, then the inter-channel and sample stages; and
// the delivery of the decoded samples as interleaved PCM.
#include <algorithm>
#include <bit>

#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaLossless.h"

namespace codecpack::wma {

// Reads a field of up to 32 bits. More than 24 bits are taken as a high part and a 24-bit low
// part, so n = 32 reads 8 bits, then 24, and joins them.
int32_t wma_lossless_read_bits(WmaBitReader& r, int32_t n, uint32_t* out) {
    if (n <= 24) return wma_bits_get(r, n, out);
    // All n bits are asked for before the first part is taken. The high part lives in a local, so
    // a shortage between the two reads would lose it and the caller could not repeat the call.
    if (const int32_t rc = wma_bits_ensure(r, n); rc != kWmaOk) return rc;
    uint32_t high = 0;
    uint32_t low = 0;
    if (const int32_t rc = wma_bits_get(r, n - 24, &high); rc != kWmaOk) return rc;
    if (const int32_t rc = wma_bits_get(r, 24, &low); rc != kWmaOk) return rc;
    *out = (high << 24) | low;
    return kWmaOk;
}

namespace {

// Resume points of the tile, kept in the context's subframeState. A step that returns early leaves
// its value there, so the next call enters the same step again.
enum TileStep : int32_t { kHeader = 0, kChannels, kStages, kFinish, kTileDone };
// Resume points within one channel, kept in channelParseState; kFirst and kResidues also rely on
// the audio object's sampleIndex.
enum ChannelStep : int32_t { kStart = 0, kTransientFlag, kTransientPosition, kAverage, kFirst, kResidues };
// Resume points within one residue, kept in residueState along with the quotient and escape length
// gathered so far.
enum ResidueStep : int32_t { kUnary = 0, kEscapeLength, kEscapeValue, kRemainder };

// The longest frame this decoder reads: a unary run longer than that is damage.
constexpr uint32_t kLongestUnary = 1u << 24;

inline uint32_t losslessSubframeU32(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t losslessSubframeS32(uint32_t v) { return static_cast<int32_t>(v); }

// Counts 1-bits up to the next 0-bit (consumed) into q; a shortage keeps the count for the next call.
int32_t readUnary(WmaBitReader& r, uint32_t& q, uint32_t limit) {
    for (;;) {
        wma_bits_top_up(r, 32);
        // An empty cache means damage if the input has ended, otherwise a request for more data.
        // The ones counted so far are already in q.
        if (r.cacheBits == 0) return r.endOfInput != 0 ? kWmaBadData : kWmaNoMoreData;
        const uint32_t width = std::min<uint32_t>(r.cacheBits, 32);
        const uint32_t ones = static_cast<uint32_t>(std::countl_one(wma_bits_held(r)));
        // The terminating 0 counts only if it lies among the held bits. Held bits 1110 add 3 to q
        // and consume 4.
        if (ones < width) {
            q += ones;
            wma_bits_consume(r, static_cast<int>(ones + 1));
            return kWmaOk;
        }
        // Every held bit is a 1, so the run may go on in the next bits: count them all and refill.
        q += width;
        wma_bits_consume(r, static_cast<int>(width));
        if (q > limit) return kWmaBadData;
    }
}

// The Rice parameter the moving average gives.
inline int32_t riceBits(uint32_t average, int32_t s) {
    // The average settles near 2^s times the coded value, so m is about half that value, rounded,
    // and the result is log2 of m rounded up. With s = 4 and average 320, m = 336 >> 5 = 10 and
    // the parameter is 4. An m of 0 or 1 is taken apart, as m - 1 would wrap for 0.
    const uint32_t m = ((1u << s) + average) >> (s + 1);
    return m <= 1 ? 0 : std::bit_width(m - 1);
}

// Maps an index within the tile to the channel state it stands for; a tile may carry fewer
// channels than the stream, so the two indexes can differ.
WmaChannelState& losslessSubframeTileChannel(WmaAudioObject& audio, int32_t i) {
    return audio.channelStates[audio.subframeChannels.data()[i]];
}

// Puts the resumable parse back to its beginning. It must run before each channel, since the
// sample loops continue from whatever sampleIndex holds.
void losslessSubframeClearChannelParse(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    context.channelParseState = kStart;
    context.residueState = kUnary;
    context.residueQuotient = 0;
    context.escapeBits = 0;
    context.residueRemainder = 0;
    context.firstSampleState = 0;
    context.firstSampleHighBit = 0;
    audio.sampleIndex = 0;
}

// Turns a mean and difference pair back into two channels, in place. x = 10, y = -3 gives x = 10 -
// (-2) = 12, then y = -3 + 12 = 9. The second line needs the new x, so the order matters; unsigned
// arithmetic makes overflow wrap.
void decorrelate(WmaAudioObject& audio) {
    WmaChannelState& a = losslessSubframeTileChannel(audio, 0);
    WmaChannelState& b = losslessSubframeTileChannel(audio, 1);
    int32_t* x = a.samples + *a.tile->position;
    int32_t* y = b.samples + *b.tile->position;
    for (int32_t i = 0; i < a.subframeSize; ++i) {
        x[i] = losslessSubframeS32(losslessSubframeU32(x[i]) - losslessSubframeU32(y[i] >> 1));
        y[i] = losslessSubframeS32(losslessSubframeU32(y[i]) + losslessSubframeU32(x[i]));
    }
}

// Runs the tile-wide stages once every channel's residues have been through its cascade. Each
// stage rewrites the samples in place and feeds the next, so their order is part of the format.
int32_t runStages(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaLosslessState& lossless = wma_lossless_state(audio);
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        WmaChannelState& ch = losslessSubframeTileChannel(audio, i);
        // No residues were read for an uncoded channel, so its stretch still holds old data; the
        // stages below would take that as input.
        if (ch.coded == 0) {
            std::fill_n(ch.samples + *ch.tile->position, ch.subframeSize, 0);
            ch.hasNonZero = 0;
        }
    }
    if (lossless.mclmsOn != 0) {
        // The inter-channel filter works across all channels of the stream, so a tile that carries
        // just some of them is refused.
        if (audio.subframeChannelCount != audio.channels) return kWmaBadData;
        int32_t position = 0;
        wma_mclms_run(audio, lossless.mclms, losslessSubframeTileChannel(audio, 0).subframeSize, &position);
    }
    if (lossless.interChannelDecorrelation != 0 && audio.subframeChannelCount == 2) decorrelate(audio);
    if (lossless.acFilterOn != 0) wma_ac_filter(audio);
    if (lossless.losslessQuantStep != 1) wma_lossless_apply_quant_step(audio);
    if (audio.encodeOption100 != 0 && lossless.lpcOn != 0) {
        for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
            WmaChannelState& ch = losslessSubframeTileChannel(audio, i);
            WmaLosslessChannel& filters = wma_lossless_channel(lossless, audio, ch);
            wma_lpc_reconstruct(audio, ch.samples + *ch.tile->position, filters.lpcHistory, filters.lpcCoefs,
                                ch.subframeSize, lossless.lpcOrder);
        }
    }
    return kWmaOk;
}

// Closes the tile for raw and predicted samples alike: restores the low zero bits, then moves each
// channel's position and decoded count on. The position must move last, because the earlier stages
// find the tile's samples through it.
void finishTile(WmaAudioObject& audio) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    const int32_t pad = lossless.paddingZeroes;
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        const int32_t c = audio.subframeChannels.data()[i];
        WmaChannelState& ch = audio.channelStates[c];
        // With 2 padding zeroes, a decoded 5 becomes 20.
        if (pad > 0) {
            int32_t* x = ch.samples + *ch.tile->position;
            for (int32_t j = 0; j < ch.subframeSize; ++j)
                x[j] = losslessSubframeS32(losslessSubframeU32(x[j]) << pad);
        }
        *ch.tile->position = static_cast<int16_t>(*ch.tile->position + ch.tile->sizes[ch.subframeIndex]);
        audio.channelSamplesDecoded.data()[c] += ch.subframeSize;
    }
}

}  // namespace

// Reads a signed sample of bps + 1 bits, the width a channel difference can need. With bps = 16, a
// high bit of 1 and then 0xFFFF give the 17-bit value -1.
int32_t wma_lossless_first_sample_wide(WmaDecoderContext& context, WmaBitReader& r, int32_t bps,
                                       int32_t* sample) {
    uint32_t v = 0;
    // The high bit is kept in the context, so if the second read runs short the next call does not
    // take it again. The state is cleared with the rest of the channel parse, not here.
    if (context.firstSampleState == 0) {
        if (const int32_t rc = wma_bits_get(r, 1, &v); rc != kWmaOk) return rc;
        context.firstSampleHighBit = static_cast<int32_t>(v);
        context.firstSampleState = 1;
    }
    if (const int32_t rc = wma_lossless_read_bits(r, bps, &v); rc != kWmaOk) return rc;
    *sample = wma_sign_extend(v | (losslessSubframeU32(context.firstSampleHighBit) << bps), bps + 1);
    return kWmaOk;
}

// Scales the tile's samples by the header's quantization step. It has to follow the filters that
// work on unscaled values and come before the LPC stage.
void wma_lossless_apply_quant_step(WmaAudioObject& audio) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
        WmaChannelState& ch = losslessSubframeTileChannel(audio, i);
        scale_by_step(*audio.kernels, ch.samples + *ch.tile->position, ch.subframeSize,
                      lossless.losslessQuantStep);
    }
}

// Parses one channel's residues and then runs its cascade over them. It may return at any read for
// lack of data; a repeated call recomputes the locals and continues from the states in the
// context.
int32_t wma_lossless_read_residues(WmaAudioObject& audio, WmaDecoderContext& context, WmaChannelState& ch) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    WmaLosslessChannel& filters = wma_lossless_channel(lossless, audio, ch);
    WmaBitReader& r = context.bitReader;
    const int32_t position = *ch.tile->position;
    const int32_t size = ch.subframeSize;
    const int32_t bps = audio.bitsPerSample;
    int32_t* x = ch.samples + position;
    uint32_t v = 0;
    int32_t rc = kWmaOk;
    for (;;) {
        switch (context.channelParseState) {
            case kStart:
                // Checked once per channel, before anything is written: the tile must fit in the
                // frame, and the cascade count must fit the four filters a channel has.
                if (position >= audio.frameSize || position + size > audio.frameSize ||
                    filters.cdlmsCount < 1 || filters.cdlmsCount > 4 || size <= 0)
                    return kWmaBadData;
                context.channelParseState = kTransientFlag;
                break;
            case kTransientFlag:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                if (v == 0) {
                    // -1 marks a tile without a transient, as 0 is a valid position.
                    filters.transientPosition = -1;
                    context.channelParseState = kAverage;
                } else {
                    context.channelParseState = kTransientPosition;
                }
                break;
            case kTransientPosition: {
                // The width follows from the tile size: 2048 samples give 11 bits, positions 0 to
                // 2047. The value read is below the size in any case.
                const int32_t bits = std::bit_width(static_cast<uint32_t>(size)) - 1;
                if ((rc = wma_bits_get(r, bits, &v)) != kWmaOk) return rc;
                filters.transientPosition = static_cast<int32_t>(v);
                context.channelParseState = kAverage;
                break;
            }
            case kAverage:
                // A seekable tile sends a new starting average; other tiles go on with the one the
                // previous tile left.
                if (lossless.seekableTile != 0) {
                    if ((rc = wma_lossless_read_bits(r, bps, &v)) != kWmaOk) return rc;
                    filters.movingAverage = v << 6;
                }
                audio.sampleIndex = 0;
                context.channelParseState = kFirst;
                break;
            case kFirst:
                // A seekable tile sends its first sample directly. Setting sampleIndex to 1 makes
                // the residue loop start at the second sample and keeps a repeated call from
                // reading the first one again.
                if (lossless.seekableTile != 0 && audio.sampleIndex == 0) {
                    if (lossless.interChannelDecorrelation != 0) {
                        if ((rc = wma_lossless_first_sample_wide(context, r, bps, &x[0])) != kWmaOk)
                            return rc;
                    } else {
                        if ((rc = wma_lossless_read_bits(r, bps, &v)) != kWmaOk) return rc;
                        x[0] = wma_sign_extend(v, bps);
                    }
                    audio.sampleIndex = 1;
                }
                context.residueState = kUnary;
                context.residueQuotient = 0;
                context.channelParseState = kResidues;
                break;
            case kResidues: {
                const int32_t s = lossless.movingAverageScaling;
                while (audio.sampleIndex < size) {
                    if (context.residueState == kUnary) {
                        if ((rc = readUnary(r, context.residueQuotient, kLongestUnary)) != kWmaOk) return rc;
                        // A quotient of 32 or more announces an escape: 5 bits give a length of 1
                        // to 32, and a value of that length is added to the quotient. 32 ones,
                        // length code 9 and the 10-bit value 100 make 132.
                        context.residueState = context.residueQuotient >= 32 ? kEscapeLength : kRemainder;
                    }
                    if (context.residueState == kEscapeLength) {
                        if ((rc = wma_bits_get(r, 5, &v)) != kWmaOk) return rc;
                        context.escapeBits = static_cast<int32_t>(v) + 1;
                        if (context.escapeBits > 32) return kWmaBadData;
                        context.residueState = kEscapeValue;
                    }
                    if (context.residueState == kEscapeValue) {
                        if ((rc = wma_lossless_read_bits(r, context.escapeBits, &v)) != kWmaOk) return rc;
                        context.residueQuotient += v;
                        context.residueState = kRemainder;
                    }
                    // The average changes only when a residue is complete, so a call resumed at
                    // the remainder arrives at the same k.
                    const int32_t k = riceBits(filters.movingAverage, s);
                    wma_bits_top_up(r, k);
                    if (k <= 24 && r.cacheBits >= static_cast<uint32_t>(k)) {
                        // The remainder is in the cache already (the usual case): take it here.
                        v = k == 0 ? 0u : wma_bits_held(r) >> (32 - k);
                        wma_bits_consume(r, k);
                    } else if ((rc = wma_lossless_read_bits(r, k, &v)) != kWmaOk) {
                        return rc;
                    }
                    // Quotient and remainder form the unsigned code: quotient 2, k = 4 and
                    // remainder 3 give 35.
                    const uint32_t u = (k < 32 ? context.residueQuotient << k : 0u) + v;
                    // The new value goes in and 1/2^s of the old average drops out. The average
                    // takes u before the sign is unfolded, so it follows magnitudes.
                    filters.movingAverage = filters.movingAverage + u - (filters.movingAverage >> s);
                    // Even codes are zero or positive, odd ones negative: 0, 1, 2, 3 stand for 0,
                    // -1, 1, -2, and 35 for -18.
                    x[audio.sampleIndex] =
                        (u & 1u) != 0 ? -losslessSubframeS32(u >> 1) - 1 : losslessSubframeS32(u >> 1);
                    ++audio.sampleIndex;
                    context.residueState = kUnary;
                    context.residueQuotient = 0;
                }
                // Set before the cascade runs, so that a seekable tile's filters use fast updates
                // over its whole length.
                if (lossless.seekableTile != 0) filters.highSpeedRemaining = size;
                return wma_cdlms_cascade(context, filters, x, size);
            }
            default:
                return kWmaBadData;
        }
    }
}

// Reads a raw tile's samples for one channel. The padding zeroes are not in the stream: 16-bit
// audio with 2 of them is read as 14-bit values, and finishTile shifts them back up.
int32_t wma_lossless_read_raw(WmaChannelState& ch, WmaAudioObject& audio, WmaDecoderContext& context) {
    WmaLosslessState& lossless = wma_lossless_state(audio);
    // Leaves at least one bit to read per sample.
    if (lossless.paddingZeroes >= audio.bitsPerSample) return kWmaBadData;
    const int32_t bits = audio.bitsPerSample - lossless.paddingZeroes;
    const int32_t position = *ch.tile->position;
    if (position < 0 || position + ch.subframeSize > audio.frameSize) return kWmaBadData;
    int32_t* x = ch.samples + position;
    while (audio.sampleIndex < ch.subframeSize) {
        uint32_t v = 0;
        if (const int32_t rc = wma_lossless_read_bits(context.bitReader, bits, &v); rc != kWmaOk) return rc;
        x[audio.sampleIndex++] = wma_sign_extend(v, bits);
    }
    return kWmaOk;
}

// Decodes one tile as a resumable sequence of steps. Any result but kWmaOk leaves the step and
// channel index in place, so after a shortage the caller can call again with more input.
int32_t wma_lossless_decode_subframe(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaLosslessState& lossless = wma_lossless_state(audio);
    int32_t rc = kWmaOk;
    for (;;) {
        switch (context.subframeState) {
            case kHeader:
                if ((rc = wma_lossless_read_tile_header(context)) != kWmaOk) return rc;
                losslessSubframeClearChannelParse(context);
                context.channelLoopIndex = 0;
                context.subframeState = kChannels;
                break;
            case kChannels:
                // A predicted tile builds on filter state that a seekable tile sets up, so one
                // that comes before any seekable tile is refused. Raw tiles need no such state.
                if (lossless.rawPcmTile == 0 && context.seekableSeen == 0) return kWmaBadData;
                while (context.channelLoopIndex < audio.subframeChannelCount) {
                    WmaChannelState& ch = losslessSubframeTileChannel(audio, context.channelLoopIndex);
                    // A raw tile reads every channel it lists, whatever its coded flag says. In a
                    // predicted tile an uncoded channel reads nothing here and is zeroed in
                    // runStages.
                    if (lossless.rawPcmTile != 0) {
                        rc = wma_lossless_read_raw(ch, audio, context);
                    } else if (ch.coded != 0) {
                        rc = wma_lossless_read_residues(audio, context, ch);
                    }
                    if (rc != kWmaOk) return rc;
                    if (audio.sampleIndex > ch.subframeSize) return kWmaBadData;
                    losslessSubframeClearChannelParse(context);
                    ++context.channelLoopIndex;
                }
                // Raw samples are final apart from the padding, so they bypass the prediction
                // stages.
                context.subframeState = lossless.rawPcmTile != 0 ? kFinish : kStages;
                break;
            case kStages:
                if ((rc = runStages(context)) != kWmaOk) return rc;
                context.subframeState = kFinish;
                break;
            case kFinish:
                finishTile(audio);
                // Finishing twice would shift the samples and advance the positions again. In the
                // done state a further call just returns kWmaOk.
                context.subframeState = kTileDone;
                break;
            default:
                return kWmaOk;
        }
    }
}

// Nothing needs moving: delivery reads the samples from where the tiles wrote them.
int32_t wma_lossless_move_samples(WmaAudioObject&) { return kWmaOk; }

// Returns how many samples all channels can deliver, which is the lowest decoded count less what
// has been delivered already. It also takes the start delay off the stored counts; a repeat
// without new samples changes nothing, since by then either the delay or the count is 0.
int32_t lossless_samples_ready(WmaAudioObject& audio) {
    int32_t b = 0x7FFF;
    for (int32_t c = 0; c < audio.channels; ++c) {
        int32_t n = static_cast<int16_t>(audio.channelSamplesDecoded.data()[c]);
        int32_t& skip = audio.startDelay.data()[c];
        if (skip > 0) {
            // A decoded count of 2048 with a delay of 500 leaves 1548; with a delay of 3000 it
            // leaves 0, and 952 are still to be skipped.
            const int32_t e = std::min(n, skip);
            skip -= e;
            n -= e;
        }
        audio.channelSamplesDecoded.data()[c] = n;
        b = std::min(b, n);
    }
    return static_cast<int16_t>(std::min(b, audio.losslessFrameLimit) - audio.losslessReadPosition);
}

// Delivers up to *count samples per channel and returns the number delivered in *count. On failure
// neither *count nor the read position has changed, so the same samples remain pending.
int32_t wma_lossless_get_pcm(WmaAudioObject& audio, WmaDecoderContext* context, int32_t* count,
                             uint8_t* buffer, int32_t capacity) {
    // Must come before the channel loop, which reads the decoded counts this call trims.
    const int32_t ready = lossless_samples_ready(audio);
    int32_t wanted = *count;
    // A request for less than what is ready is rounded down to a multiple of 16: 100 becomes 96,
    // and anything below 16 delivers nothing.
    if (wanted < ready) {
        wanted &= ~15;
    } else {
        wanted = ready;
    }
    // Whole frames go out as they are; a delivery cut by the room left stops on a multiple of 16.
    const int32_t cap = capacity >= ready ? capacity : capacity & ~15;
    const int32_t start = audio.losslessReadPosition;
    // The ready count can be negative, so the result is held at 0 or above.
    int32_t n = std::max(0, std::min({wanted, cap, 0x7FFF}));
    for (int32_t c = 0; c < audio.channels; ++c) {
        WmaChannelState& ch = audio.channelStates[c];
        const int32_t decoded = audio.channelSamplesDecoded.data()[c];
        if (decoded > audio.frameSize) return kWmaFail;
        // The channel with the fewest decoded samples bounds the delivery, since the output
        // interleaves all of them.
        n = std::min(n, std::max(0, decoded - start));
        ch.outputCursor = ch.samples + start;
    }
    // The hook gets n by address and may change it, which is why n is tested again before the
    // samples are written.
    if (n > 0 && audio.pcmHook != nullptr) {
        if (const int32_t rc = audio.pcmHook(context, &n, 0, 0); rc < 0) return rc;
    }
    if (n > 0) {
        if (const int32_t rc = audio.emitPcm != nullptr ? audio.emitPcm(&audio, buffer, n) : kWmaFail;
            rc != kWmaOk)
            return rc;
    }
    // Advanced only after the output succeeded, by the count that was actually written.
    audio.losslessReadPosition += n;
    *count = n;
    return kWmaOk;
}

}  // namespace codecpack::wma
