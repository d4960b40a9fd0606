// The lossless tile header: which channels form the next tile and which prediction stages it uses,
// with their parameters in seekable tiles. Resumable: every field is read whole or not at all, and
// the loops keep their indexes in the context.
#include <algorithm>
#include <bit>

#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaLossless.h"
#include "WmaSubframeSetup.h"

namespace codecpack::wma {
namespace {

// Parses the header at the start of a lossless tile as a state machine driven by
// context.tileHeaderState. selectTile first picks the tile's channels from their positions without
// reading a bit. Then wma_lossless_read_tile_header takes one field per state, stores it in the
// shared lossless state and names the next state, so a read that fails leaves the state on the
// field to be retried. Seekable tiles pass through the filter parameters, with readCdlms as a
// nested machine for one channel's cascade, while other tiles jump straight to kRawTile. The loops
// share coefLoopIndex and channelLoopIndex, so the state before a loop has to zero its index.
enum TileField : int32_t {
    kSelect = 0,
    kSeekable,
    kArithmetic,
    kAcOn,
    kDecorrelation,
    kMclmsOn,
    kAcOrder,
    kAcScaling,
    kAcCoefs,
    kMclmsOrder,
    kMclmsScaling,
    kMclmsSent,
    kMclmsCoefBits,
    kMclmsCoefs,
    kMclmsCross,
    kCdlmsSent,
    kCdlms,
    kMovingAverage,
    kQuantStep,
    kRawTile,
    kCodedFlags,
    kLpcOn,
    kLpcOrder,
    kLpcScaling,
    kLpcIntBits,
    kLpcCoefs,
    kPaddingPresent,
    kPaddingBits,
    kDone,
};

// Sub-steps of one channel's cascade parameters, and of one filter's sent coefficients.
enum CdlmsStep : int32_t { kCount = 0, kOrders, kScalings, kSentFilters, kChannelDone };
// This cycle repeats for each filter whose coefficients are sent; context.cdlmsCoefState holds the
// step and returns to kSentCount after a filter's last value.
enum CdlmsCoefStep : int32_t { kSentCount = 0, kSentBits, kSentValues };

// The bits b with 2^b >= n (0 for n <= 1).
int32_t ceilLog2(int32_t n) { return n <= 1 ? 0 : std::bit_width(static_cast<uint32_t>(n - 1)); }

// A transmitted filter coefficient: the coefBits-bit value sign-extended and scaled by
// 2^(scaling + 2 - coefBits).
int16_t sentValue(uint32_t v, int32_t coefBits, int32_t scaling) {
    // The shift puts the value's sign bit at bit 31, so the arithmetic shift back extends it. With
    // coefBits 4 and scaling 6, v = 15 gives -2^28, and >> 24 makes that -16, which is -1 * 2^(6 +
    // 2 - 4). A scaling of at most 12 keeps the right shift at 18 or more, so the result lies in
    // -8192..8191 and fits int16_t.
    const int32_t top = static_cast<int32_t>(v << (32 - coefBits));
    return static_cast<int16_t>(top >> (30 - scaling));
}

// Step 1: the channels whose next subframe starts first, with the same size.
int32_t selectTile(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    if (audio.version < 3) return kWmaBadData;
    // Starting from the frame size means that a channel positioned beyond the frame's end cannot
    // set the minimum.
    int32_t minimum = audio.frameSize;
    int32_t size = 0;
    bool found = false;
    for (int32_t c = 0; c < audio.channels; ++c) {
        const WmaChannelState& ch = audio.channelStates[c];
        if (ch.tile == nullptr) return kWmaBadData;
        const int32_t position = static_cast<int16_t>(*ch.tile->position);
        // A new lower position drops the size found so far; the size then comes from the first
        // channel at the final minimum. With channel 0 at 1024 and channel 1 at 0, the size is
        // channel 1's and channel 0 waits for a later tile.
        if (position < minimum) {
            minimum = position;
            found = false;
        }
        if (position == minimum && !found) {
            if (ch.subframeIndex < 0 || ch.subframeIndex > audio.maxSubframes) return kWmaBadData;
            size = ch.tile->sizes[ch.subframeIndex];
            found = true;
        }
    }
    // What the frame still lacks after this tile, summed over the channels: frameSize per channel,
    // less each position, less the size of each selected subframe. Two channels with frameSize
    // 2048 and sizes of 1024 give 4096 - 2048 = 2048 at position 0, and 4096 - 2048 - 2048 = 0 at
    // position 1024, which marks the last tile.
    int64_t remaining = static_cast<int64_t>(audio.frameSize) * audio.channels;
    audio.subframeChannelCount = 0;
    for (int32_t c = 0; c < audio.channels; ++c) {
        WmaChannelState& ch = audio.channelStates[c];
        const int32_t position = static_cast<int16_t>(*ch.tile->position);
        // Subtracted before the index check, so that a channel skipped below still counts towards
        // the frame's total.
        remaining -= position;
        const int32_t i = ch.subframeIndex;
        if (i < 0 || i > audio.maxSubframes) continue;
        // A channel at the same position but with another size stays out of this tile, since the
        // tile has a single length.
        if (position == minimum && ch.tile->sizes[i] == size) {
            if (audio.subframeChannelCount >= audio.channels) return kWmaBadData;
            audio.subframeChannels.data()[audio.subframeChannelCount++] = static_cast<int16_t>(c);
            // A subframe at the last table index has no successor, which is recorded as size 0.
            ch.nextSubframeSize = i + 1 <= audio.maxSubframes ? ch.tile->sizes[i + 1] : 0;
            ch.curSubframeSize = ch.tile->sizes[i];
            ch.prevSubframeSize = ch.tile->sizes[i - 1];
            remaining -= ch.tile->sizes[i];
        }
    }
    // A negative remainder means the positions and sizes overrun the frame, and a size of zero
    // would give a tile that makes no progress.
    if (audio.subframeChannelCount == 0 || remaining < 0 || size <= 0) return kWmaBadData;
    context.lastTileOfFrame = remaining == 0 ? 1 : 0;
    if (const int32_t rc = subframe_setup(audio); rc != kWmaOk) return rc;
    return wma_place_channel_windows(audio);
}

// The index i counts within the tile's channel list and is not a channel number: with
// subframeChannels = {1}, i = 0 yields channelStates[1].
WmaChannelState& losslessTileTileChannel(WmaAudioObject& audio, int32_t i) {
    return audio.channelStates[audio.subframeChannels.data()[i]];
}

// One channel's cascade parameters (field 16), resumable at every value.
int32_t readCdlms(WmaDecoderContext& context, WmaChannelState& channel) {
    WmaAudioObject& audio = *context.audio;
    WmaLosslessState& lossless = wma_lossless_state(audio);
    WmaLosslessChannel& ch = wma_lossless_channel(lossless, audio, channel);
    WmaBitReader& r = context.bitReader;
    uint32_t v = 0;
    int32_t rc = kWmaOk;
    // The loop runs until a read fails, a value is rejected or kChannelDone reaches the default
    // case. That last state is left in place, so the caller must set kCount before the next
    // channel.
    for (;;) {
        switch (context.cdlmsParseState) {
            case kCount:
                if ((rc = wma_bits_get(r, 3, &v)) != kWmaOk) return rc;
                // Three bits could announce up to eight filters, but a cascade has at most four: v
                // = 3 passes, v = 4 is rejected.
                if (v + 1 > 4) return kWmaBadData;
                ch.cdlmsCount = static_cast<int16_t>(v + 1);
                context.coefLoopIndex = 0;
                context.cdlmsParseState = kOrders;
                break;
            case kOrders:
                // Here coefLoopIndex counts filters, not coefficients. It advances only after a
                // successful read, so a resumed call continues with the filter whose order is
                // still due.
                while (context.coefLoopIndex < ch.cdlmsCount) {
                    if ((rc = wma_bits_get(r, 7, &v)) != kWmaOk) return rc;
                    // Orders are multiples of 8: v = 0 gives 8, v = 3 gives 32 and v = 31 gives
                    // 256.
                    const int32_t order = 8 * static_cast<int32_t>(v) + 8;
                    if (order > kCdlmsMaxOrder) return kWmaBadData;
                    ch.cdlms[context.coefLoopIndex++].order = order;
                }
                context.coefLoopIndex = 0;
                context.cdlmsParseState = kScalings;
                break;
            case kScalings:
                while (context.coefLoopIndex < ch.cdlmsCount) {
                    if ((rc = wma_bits_get(r, 4, &v)) != kWmaOk) return rc;
                    // The limit keeps the shift in sentValue valid and its result within 16 bits.
                    if (v > 12) return kWmaBadData;
                    ch.cdlms[context.coefLoopIndex++].scaling = static_cast<int32_t>(v);
                }
                context.coefLoopIndex = 0;
                // Both indexes of the coefficient loop must be at their start before kSentFilters
                // is entered, because that state cannot tell a fresh entry from a resumed one.
                context.cdlmsCoefState = kSentCount;
                context.cdlmsParseState = lossless.cdlmsSendCoefs != 0 ? kSentFilters : kChannelDone;
                break;
            case kSentFilters:
                while (context.coefLoopIndex < ch.cdlmsCount) {
                    CdlmsFilter& f = ch.cdlms[context.coefLoopIndex];
                    if (context.cdlmsCoefState == kSentCount) {
                        // The field's width follows from the filter's order, which is why the
                        // orders come first: order 16 takes ceilLog2(16) = 4 bits for a count of 1
                        // to 16.
                        if ((rc = wma_bits_get(r, ceilLog2(f.order), &v)) != kWmaOk) return rc;
                        f.sentCount = static_cast<int32_t>(v) + 1;
                        context.cdlmsCoefState = kSentBits;
                    }
                    if (context.cdlmsCoefState == kSentBits) {
                        // The width depends on the scaling read earlier: scaling 7 takes 3 bits,
                        // giving coefficients of 2 to 9 bits.
                        if ((rc = wma_bits_get(r, ceilLog2(f.scaling + 1), &v)) != kWmaOk) return rc;
                        f.coefBits = static_cast<int32_t>(v) + 2;
                        context.itemLoopIndex = 0;
                        context.cdlmsCoefState = kSentValues;
                    }
                    // The coefficient position has its own index because coefLoopIndex holds the
                    // filter. After an interruption in this loop, cdlmsCoefState is still
                    // kSentValues, so both steps above are skipped and their values kept.
                    while (context.itemLoopIndex < f.sentCount) {
                        if ((rc = wma_bits_get(r, f.coefBits, &v)) != kWmaOk) return rc;
                        f.sentCoefs.data()[context.itemLoopIndex++] = sentValue(v, f.coefBits, f.scaling);
                    }
                    context.cdlmsCoefState = kSentCount;
                    ++context.coefLoopIndex;
                }
                context.cdlmsParseState = kChannelDone;
                break;
            default:
                return kWmaOk;
        }
    }
}

}  // namespace

// Returns kWmaOk once the whole header is read; any other code from a bit read leaves the context
// ready to retry the same field. A new tile needs tileHeaderState set to kSelect by the caller:
// the state stays at kDone on return, and another call would finish at once without reading.
int32_t wma_lossless_read_tile_header(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaLosslessState& lossless = wma_lossless_state(audio);
    WmaBitReader& r = context.bitReader;
    MclmsState& m = lossless.mclms;
    const int32_t channels = audio.channels;
    uint32_t v = 0;
    int32_t rc = kWmaOk;
    for (;;) {
        switch (context.tileHeaderState) {
            case kSelect:
                if ((rc = selectTile(context)) != kWmaOk) return rc;
                // Advancing before the first bit is read keeps a resumed call from selecting the
                // channels a second time.
                context.tileHeaderState = kSeekable;
                break;
            case kSeekable:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.seekableTile = static_cast<int32_t>(v);
                // The inter-channel parameters of a seekable tile are sized by the stream's
                // channel count, so such a tile must hold all channels.
                if (v != 0 && audio.subframeChannelCount != channels) return kWmaBadData;
                // A tile that is not seekable skips the filter parameters and the channel reset at
                // kQuantStep, and so goes on with the values stored by earlier tiles.
                context.tileHeaderState = v != 0 ? kArithmetic : kRawTile;
                break;
            case kArithmetic:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.arithmeticCoding = static_cast<int32_t>(v);
                if (v != 0) return kWmaBadData;
                context.tileHeaderState = kAcOn;
                break;
            case kAcOn:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.acFilterOn = static_cast<int32_t>(v);
                context.tileHeaderState = kDecorrelation;
                break;
            case kDecorrelation:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.interChannelDecorrelation = static_cast<int32_t>(v);
                context.tileHeaderState = kMclmsOn;
                break;
            case kMclmsOn:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.mclmsOn = static_cast<int32_t>(v);
                // The flag just read is acted on later, in kMclmsOrder; the parameters of the
                // first filter come before it in the stream.
                context.tileHeaderState = lossless.acFilterOn != 0 ? kAcOrder : kMclmsOrder;
                break;
            case kAcOrder:
                if ((rc = wma_bits_get(r, 4, &v)) != kWmaOk) return rc;
                if (v + 1 > 4) return kWmaBadData;
                lossless.acFilterOrder = static_cast<int32_t>(v) + 1;
                context.tileHeaderState = kAcScaling;
                break;
            case kAcScaling:
                if ((rc = wma_bits_get(r, 4, &v)) != kWmaOk) return rc;
                if (v > 12) return kWmaBadData;
                lossless.acFilterScaling = static_cast<int16_t>(v);
                context.coefLoopIndex = 0;
                context.tileHeaderState = kAcCoefs;
                break;
            case kAcCoefs:
                while (context.coefLoopIndex < lossless.acFilterOrder) {
                    // The scaling is also the width of a coefficient, stored plus one: scaling 5
                    // gives values of 1 to 32.
                    if ((rc = wma_bits_get(r, lossless.acFilterScaling, &v)) != kWmaOk) return rc;
                    lossless.acFilterCoefs[context.coefLoopIndex++] = static_cast<int32_t>(v) + 1;
                }
                context.tileHeaderState = kMclmsOrder;
                break;
            case kMclmsOrder:
                // Both paths from kMclmsOn lead here, so this is where a tile without the filter
                // leaves its fields out. The order, scaling and mclmsSendCoefs then keep their
                // former values.
                if (lossless.mclmsOn == 0) {
                    context.tileHeaderState = kCdlmsSent;
                    break;
                }
                if ((rc = wma_bits_get(r, 4, &v)) != kWmaOk) return rc;
                // Orders are even, from 2 for v = 0 up to 32 for v = 15, as far as kMclmsMaxOrder
                // admits them.
                if (2 * v + 2 > kMclmsMaxOrder) return kWmaBadData;
                m.order = 2 * static_cast<int32_t>(v) + 2;
                // The history ring holds 128 entries: more channels at this order cannot fit.
                if (m.order * channels > kMclmsRing) return kWmaBadData;
                context.tileHeaderState = kMclmsScaling;
                break;
            case kMclmsScaling:
                if ((rc = wma_bits_get(r, 4, &v)) != kWmaOk) return rc;
                if (v > 12) return kWmaBadData;
                m.scaling = static_cast<int32_t>(v);
                context.tileHeaderState = kMclmsSent;
                break;
            case kMclmsSent:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.mclmsSendCoefs = static_cast<int32_t>(v);
                context.tileHeaderState = v != 0 ? kMclmsCoefBits : kCdlmsSent;
                break;
            case kMclmsCoefBits:
                if ((rc = wma_bits_get(r, ceilLog2(m.scaling + 1), &v)) != kWmaOk) return rc;
                // The width can carry more than the scaling permits: scaling 8 takes 4 bits, so 9
                // to 15 must be refused. The check keeps coefBits at or below scaling + 2, so that
                // sentValue scales by at least 1.
                if (static_cast<int32_t>(v) > m.scaling) return kWmaBadData;
                m.coefBits = static_cast<int32_t>(v) + 2;
                context.coefLoopIndex = 0;
                context.tileHeaderState = kMclmsCoefs;
                break;
            case kMclmsCoefs: {
                // One coefficient per order step for each pair of target and source channel: two
                // channels at order 8 send 2 * 2 * 8 = 32.
                const int32_t total = channels * channels * m.order;
                while (context.coefLoopIndex < total) {
                    if ((rc = wma_bits_get(r, m.coefBits, &v)) != kWmaOk) return rc;
                    m.sentCoefs.data()[context.coefLoopIndex++] = sentValue(v, m.coefBits, m.scaling);
                }
                // kMclmsCross runs on the same index and would otherwise start at the count
                // reached here.
                context.coefLoopIndex = 0;
                context.tileHeaderState = kMclmsCross;
                break;
            }
            case kMclmsCross: {
                // Pairs (i, j < i) in order, numbered i(i-1)/2 + j.
                const int32_t total = channels * (channels - 1) / 2;
                while (context.coefLoopIndex < total) {
                    // The pair is worked out anew from the one saved index, so no second index has
                    // to survive an interruption. Index 4 passes i = 1 (1 <= 4) and i = 2 (3 <=
                    // 4), stops at i = 3 (6 > 4) and gives j = 4 - 3 = 1. A single channel has no
                    // pairs and skips the loop.
                    int32_t i = 1;
                    while (i * (i + 1) / 2 <= context.coefLoopIndex) ++i;
                    const int32_t j = context.coefLoopIndex - i * (i - 1) / 2;
                    if ((rc = wma_bits_get(r, m.coefBits, &v)) != kWmaOk) return rc;
                    m.sentCrossCoefs.data()[i * channels + j] = sentValue(v, m.coefBits, m.scaling);
                    ++context.coefLoopIndex;
                }
                context.tileHeaderState = kCdlmsSent;
                break;
            }
            case kCdlmsSent:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.cdlmsSendCoefs = static_cast<int32_t>(v);
                context.channelLoopIndex = 0;
                // The nested machine is put at its first step here, once, and not in kCdlms, which
                // may be re-entered in the middle of a channel.
                context.cdlmsParseState = kCount;
                context.tileHeaderState = kCdlms;
                break;
            case kCdlms:
                while (context.channelLoopIndex < audio.subframeChannelCount) {
                    if ((rc = readCdlms(context, losslessTileTileChannel(audio, context.channelLoopIndex))) !=
                        kWmaOk)
                        return rc;
                    // readCdlms leaves the step at kChannelDone; without this the next channel
                    // would return at once with no parameters read.
                    context.cdlmsParseState = kCount;
                    ++context.channelLoopIndex;
                }
                context.tileHeaderState = kMovingAverage;
                break;
            case kMovingAverage:
                if ((rc = wma_bits_get(r, 3, &v)) != kWmaOk) return rc;
                lossless.movingAverageScaling = static_cast<int16_t>(v);
                context.tileHeaderState = kQuantStep;
                break;
            case kQuantStep:
                if ((rc = wma_bits_get(r, 8, &v)) != kWmaOk) return rc;
                lossless.losslessQuantStep = static_cast<int16_t>(v + 1);
                // Nothing after the read above can suspend, so the reset runs once per seekable
                // tile, with the filter parameters already in place.
                lossless_reset_channels(audio, audio.channelStates);
                context.tileHeaderState = kRawTile;
                break;
            case kRawTile:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.rawPcmTile = static_cast<int32_t>(v);
                // Cleared here because the raw path and streams without encodeOption100 never
                // reach kLpcOn, and a flag from an earlier tile would linger.
                lossless.lpcOn = 0;
                if (v != 0) {
                    // A raw tile carries no coded flags, so its channels are marked as coded.
                    for (int32_t i = 0; i < audio.subframeChannelCount; ++i)
                        losslessTileTileChannel(audio, i).coded = 1;
                    context.tileHeaderState = kPaddingPresent;
                } else {
                    context.tileHeaderState = kCodedFlags;
                }
                break;
            case kCodedFlags:
                // The loop's index is local, so the flags must be available together: stopping
                // halfway would restart at channel 0 with later bits.
                if ((rc = wma_bits_ensure(r, audio.subframeChannelCount)) != kWmaOk) return rc;
                for (int32_t i = 0; i < audio.subframeChannelCount; ++i) {
                    if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                    losslessTileTileChannel(audio, i).coded = static_cast<int32_t>(v);
                }
                context.tileHeaderState = audio.encodeOption100 != 0 ? kLpcOn : kPaddingPresent;
                break;
            case kLpcOn:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.lpcOn = static_cast<int32_t>(v);
                context.tileHeaderState = v != 0 ? kLpcOrder : kPaddingPresent;
                break;
            case kLpcOrder:
                if ((rc = wma_bits_get(r, 5, &v)) != kWmaOk) return rc;
                lossless.lpcOrder = static_cast<int16_t>(v + 1);
                context.tileHeaderState = kLpcScaling;
                break;
            case kLpcScaling:
                if ((rc = wma_bits_get(r, 4, &v)) != kWmaOk) return rc;
                if (v > 12) return kWmaBadData;
                lossless.lpcScaling = static_cast<int16_t>(v);
                context.tileHeaderState = kLpcIntBits;
                break;
            case kLpcIntBits:
                if ((rc = wma_bits_get(r, 3, &v)) != kWmaOk) return rc;
                lossless.lpcIntBits = static_cast<int16_t>(v + 1);
                context.channelLoopIndex = 0;
                context.lpcLoopIndex = 0;
                context.tileHeaderState = kLpcCoefs;
                break;
            case kLpcCoefs: {
                // Scaling 0 to 12 plus 1 to 8 integer bits gives signed coefficients of 1 to 20
                // bits.
                const int32_t bits = lossless.lpcScaling + lossless.lpcIntBits;
                while (context.channelLoopIndex < audio.subframeChannelCount) {
                    WmaLosslessChannel& ch = wma_lossless_channel(
                        lossless, audio, losslessTileTileChannel(audio, context.channelLoopIndex));
                    while (context.lpcLoopIndex < lossless.lpcOrder) {
                        if ((rc = wma_bits_get(r, bits, &v)) != kWmaOk) return rc;
                        ch.lpcCoefs[context.lpcLoopIndex++] = wma_sign_extend(v, bits);
                    }
                    // Zeroed before moving to the next channel, whose coefficients would otherwise
                    // start at the order and be skipped.
                    context.lpcLoopIndex = 0;
                    ++context.channelLoopIndex;
                }
                context.tileHeaderState = kPaddingPresent;
                break;
            }
            case kPaddingPresent:
                if ((rc = wma_bits_get(r, 1, &v)) != kWmaOk) return rc;
                lossless.paddingZeroes = 0;
                context.tileHeaderState = v != 0 ? kPaddingBits : kDone;
                break;
            case kPaddingBits:
                if ((rc = wma_bits_get(r, 5, &v)) != kWmaOk) return rc;
                // At least one significant bit must remain: 16-bit samples accept 0 to 15 padding
                // zeroes.
                if (v >= audio.bitsPerSample) return kWmaBadData;
                lossless.paddingZeroes = static_cast<uint8_t>(v);
                context.tileHeaderState = kDone;
                break;
            // Reached at kDone. The channel index is zeroed because the parameter loops above have
            // left it at the channel count.
            default:
                if (lossless.seekableTile != 0) context.seekableSeen = 1;
                context.channelLoopIndex = 0;
                return kWmaOk;
        }
    }
}

}  // namespace codecpack::wma
