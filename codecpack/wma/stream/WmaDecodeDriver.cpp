// Decode driver: input hand-over, packet synchronisation, the frame state machine and rate arithmetic.
#include "WmaDecodeDriver.h"

#include <algorithm>
#include <cstring>

#include "WmaAudioObject.h"
#include "WmaBitReader.h"
#include "WmaCodes.h"
#include "WmaContextSetup.h"
#include "WmaDecoderContext.h"
#include "WmaFrameHeader.h"
#include "WmaOverlap.h"
#include "WmaPcmOutput.h"
#include "WmaProFrame.h"
#include "WmaVersion.h"

namespace codecpack::wma {
namespace {

// frameState values.
constexpr int32_t kFrameSynced = 0;
constexpr int32_t kFrameSkipping = 1;  // the packet synchronisation is skipping to a frame start
constexpr int32_t kFrameStart = 2;
constexpr int32_t kFrameHeader = 3;
constexpr int32_t kSubframeStart = 4;
constexpr int32_t kSubframe = 5;
constexpr int32_t kFrameEndMarker = 6;
constexpr int32_t kFrameCount = 7;
constexpr int32_t kReconstruct = 8;
constexpr int32_t kSubframeEnd = 9;
// The frame's end after its length check: output range and size lists. Kept apart so that a frame
// end that must first hand out waiting samples resumes here without repeating the check.
constexpr int32_t kFrameOutput = 10;

// Bounds the retry loop in wma_decoder_decode, so that input answering kWmaBadData at every
// attempt cannot hold the caller there for good. Once the tries are used up, the bad data is
// answered like missing input.
constexpr int32_t kMaxResyncs = 1000001;
// extPosition is brought back by this amount as soon as it exceeds it, and the frameEnded stage is
// told, so that positions kept there can be moved by the same amount.
constexpr int32_t kExtPositionWrap = 10000000;
// The largest int16_t, used in pendingOverlap as the mark for "no overlap set" rather than as a
// length.
constexpr int16_t kNoOverlap = 0x7fff;
// A frame of any version is far shorter: the end-marker search gives up here when the frame carries
// no length of its own.
constexpr int32_t kLongestFrameBits = 1 << 24;

// Euclid's algorithm: (48000, 44100) goes through the remainders 3900, 1200, 300 and 0 and gives
// 300. With b = 0 the result is a, so it is 0 only when both are 0; wma_reduce_ratio relies on
// that when it uses 0 as its own "do not divide" mark.
uint32_t gcd(uint32_t a, uint32_t b) {
    while (b != 0) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The channels of the subframe being decoded (all coded channels in versions 1 and 2).
template <typename F>
void forTileChannels(WmaAudioObject& audio, F&& f) {
    if (audio.version <= 2) {
        for (int32_t c = 0; c < audio.channels; ++c) f(audio.channelStates[c]);
        return;
    }
    // From version 3 on a subframe may cover some of the channels only, so the states are reached
    // through the index list and not by counting up.
    const int16_t* list = audio.subframeChannels.data();
    for (int32_t k = 0; k < audio.subframeChannelCount; ++k) f(audio.channelStates[list[k]]);
}

void reportRefused(WmaDecoderContext& context, int32_t code) {
    if (context.observer != nullptr && context.observer->frameRefused != nullptr) {
        context.observer->frameRefused(context.observer->user, context, code);
    }
}

// Called by wma_sync_packet before its skip loop runs, so skipBits still holds the whole distance
// to the frame start when the observer sees it.
void reportSync(WmaDecoderContext& context) {
    if (context.observer == nullptr || context.observer->packetSynced == nullptr) return;
    WmaPacketSync sync;
    sync.framesStarting = context.packetFrames;
    sync.skipBits = context.skipBits;
    sync.discontinuity = context.discontinuity;
    sync.position = wma_bits_packet_position(context.bitReader);
    context.observer->packetSynced(context.observer->user, context, sync);
}

// The next header word the synchronisation has not used: the older one first.
bool takeHeaderWord(WmaBitReader& reader, uint32_t* word) {
    // Taking a word clears its flag, so each header word steers the synchronisation once. False
    // means that both are used up, and the callers then restart the reader and fetch the next
    // header.
    if (reader.packetCounterFresh != 0) {
        reader.packetCounterFresh = 0;
        *word = reader.packetCounter;
        return true;
    }
    if (reader.headerWordFresh != 0) {
        reader.headerWordFresh = 0;
        *word = reader.headerWord;
        return true;
    }
    return false;
}

// Version 3: reads packet headers until one holds a frame start (or input runs out); sets
// packetFrames and returns the offset of that frame start in *offset.
int32_t syncProPacket(WmaDecoderContext& context, int32_t* offset) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    const int32_t p = audio.packetOffsetBits;
    for (;;) {
        uint32_t w = 0;
        // Even a successful refill answers kWmaNoMoreData. wma_decoder_decode then leaves
        // firstFrame set, so its next call comes back here and finds the header word that has been
        // loaded meanwhile.
        if (!takeHeaderWord(reader, &w)) {
            wma_bits_restart(reader);
            const int32_t rc = wma_bits_refill(reader, reader.headerBits);
            return rc != kWmaOk ? rc : kWmaNoMoreData;
        }
        const uint32_t newFrame = (w >> 27) & 1u;
        context.packetNewFrameBit = static_cast<int16_t>(newFrame);
        // The offset field is the p bits below the top six: the left shift drops those six, the
        // right shift leaves p bits. With p = 10 and w = 0x08050000 the new-frame bit is 1 and d
        // is 5. The range check keeps the shift below 32 (p = 0 would make it 32) and the field
        // inside the word.
        const uint32_t d = p > 0 && p <= 26 ? (w << 6) >> (32 - p) : 0;
        // Position of the frame start counted with the six leading bits and the field itself: for
        // p = 10 and d = 5 it is 21. A value of packetBits or more lies outside this packet.
        const int64_t f = static_cast<int64_t>(p) + 6 + d;
        if (newFrame != 0) {
            context.packetFrames = 1;
            if (f >= audio.packetBits) return kWmaBadData;
        } else {
            // Without the new-frame bit the offset decides: if it points past the packet, the
            // packet holds nothing but the middle of one frame. Its time stamp is still worked off
            // here, because the loop moves on without reaching the call in wma_sync_packet.
            context.packetFrames = f < audio.packetBits ? 1 : 0;
            if (context.packetFrames == 0) wma_apply_time_stamp(context);
        }
        if (context.discontinuity == 0 && context.packetFrames == 0) continue;
        if (context.discontinuity != 0 && newFrame == 0) {
            // Nothing here starts a frame the decoder can take up: wait for a packet that does.
            reader.lastSequence = -2;
            wma_bits_restart(reader);
            reader.firstPacket = 1;
            // With both flags down the next pass finds no word and leaves through the refill
            // branch above, instead of judging a second header from the data being given up.
            reader.packetCounterFresh = reader.headerWordFresh = 0;
            wma_apply_time_stamp(context);
            continue;
        }
        if (f >= audio.packetBits) {
            if (context.discontinuity != 0) reader.lastSequence = -2;
            continue;
        }
        *offset = static_cast<int32_t>(d);
        return kWmaOk;
    }
}

// Frame step 2, after any samples of the previous frame have gone out.
int32_t startFrame(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    ++audio.frameIndex;
    context.lastTileOfFrame = 0;
    context.subframesDecoded = 0;
    audio.tileIndex = 0;
    audio.endTrim = 0;
    // bitsConsumed counts from the frame's start: readEndMarker measures its budget with it and
    // endFrame compares it with the frame length, so it must be zeroed before the header is read.
    context.bitReader.bitsConsumed = 0;
    audio.peakTablePending = 1;
    if (const int32_t rc = audio.stages->frameStarted(audio); rc != kWmaOk) return rc;
    if (audio.lossless != 0) {
        audio.losslessReadPosition = 0;
    } else if (audio.pcmReadPosition >= audio.outputFrameSize / 2) {
        // Nothing is lost by the rewind, since kFrameStart comes here only when no samples wait
        // between the two positions. It also keeps the read position in the first half of
        // outputFrameSize, which frameOutput insists on: with a size of 4096, a read position of
        // 2048 goes back to 0.
        audio.pcmReadPosition = audio.pcmWritePosition = 0;
    }
    for (int32_t c = 0; c < audio.channels; ++c) {
        audio.channelStates[c].subframeIndex = 0;
        if (audio.lossless != 0) audio.channelSamplesDecoded.data()[c] = 0;
    }
    return kWmaOk;
}

// Version 3: the frame's end marker, single bits up to a 1, never past the frame's bits.
int32_t readEndMarker(WmaDecoderContext& context) {
    const WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    // The budget is what ends the search when no 1 bit comes. With a length of 5000 and 4998 bits
    // consumed, two more bits are tried and then the frame is refused.
    const int32_t budget = audio.frameLengthPrefix != 0 ? audio.frameLength : kLongestFrameBits;
    for (;;) {
        if (reader.bitsConsumed >= budget) return kWmaBadData;
        uint32_t bit = 0;
        // When the input runs out here, frameState stays at kFrameEndMarker and the zero bits
        // already read stay consumed, so the next call goes on with the following bit.
        if (const int32_t rc = wma_bits_get(reader, 1, &bit); rc != kWmaOk) return rc;
        if (bit != 0) return kWmaOk;
    }
}

// Frame step 8: the subframe's reconstruction and the channels' move to their next subframe.
int32_t reconstructSubframe(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    // The stage runs first, while tileIndex and each channel's subframeIndex still name the
    // subframe just decoded. Moving them earlier would make it work on the wrong one.
    if (const int32_t rc = audio.stages->subframeFinished(audio); rc != kWmaOk) return rc;
    ++context.subframesDecoded;
    ++audio.subframeCount;
    audio.tileIndex = context.subframesDecoded;
    bool overrun = false;
    forTileChannels(audio, [&](WmaChannelState& channel) {
        // A channel with count 4 may move from index 3 to 4, which means that all its subframes
        // are done; one more subframe for it is an overrun. The other channels are still moved on,
        // and the frame is refused after the loop.
        if (channel.tile == nullptr || channel.subframeIndex >= channel.tile->count) {
            overrun = true;
        } else {
            ++channel.subframeIndex;
        }
    });
    return overrun ? kWmaBadData : kWmaOk;
}

// Frame end, first part: the extension position and the frame length check.
int32_t endFrame(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    audio.fexBypassAllowed = 0;
    // Added once a frame, so a frame must not pass through here twice. That is why the output part
    // is a state of its own, which can be entered again without this one.
    audio.extPosition += audio.frameSize;
    int32_t wrapped = 0;
    if (audio.extPosition > kExtPositionWrap) {
        // Example: 9999000 plus a frame of 2048 is 10001048, which becomes 1048, and the stage
        // receives 10000000 as the wrapped amount. A position of exactly 10000000 is left as it
        // is.
        audio.extPosition -= kExtPositionWrap;
        wrapped = kExtPositionWrap;
    }
    if (const int32_t rc = audio.stages->frameEnded(audio, wrapped); rc != kWmaOk) return rc;
    const int32_t bits = context.bitReader.bitsConsumed;
    // The check applies to frames that carry their length, except where that length equals
    // packetBits. A mismatch means that the bits were misread somewhere, so the frame is refused
    // before the observer hears of it.
    if (audio.frameLengthPrefix != 0 && audio.frameLength != audio.packetBits && audio.frameLength != bits)
        return kWmaBadData;
    if (context.observer != nullptr && context.observer->frameDecoded != nullptr) {
        context.observer->frameDecoded(context.observer->user, context, bits);
    }
    return kWmaOk;
}

// Frame end, second part: the samples the frame makes deliverable, the output counter, and the size
// lists carried into the next frame.
int32_t frameOutput(WmaDecoderContext& context, int32_t* count) {
    WmaAudioObject& audio = *context.audio;
    if (audio.lossless == 0) {
        if (audio.pcmWritePosition > audio.pcmReadPosition) {
            *count = audio.pcmWritePosition - audio.pcmReadPosition;
            return kWmaOk;
        }
        // The range is checked before wma_frame_output_range adds the new samples to the read
        // position; startFrame's rewind is what normally keeps it valid.
        if (audio.pcmReadPosition < 0 || audio.pcmReadPosition >= audio.outputFrameSize / 2) return kWmaFail;
        if (const int32_t rc = wma_frame_output_range(audio, frame_samples_ready(audio), count); rc != kWmaOk)
            return rc;
    } else {
        *count = std::max(0, audio.stages->losslessSamplesReady(audio));
    }
    // The flag is cleared when it is taken, so the overlap is counted once for each computed start
    // delay. This has to come before the size lists are shifted below, because it needs the sizes
    // of the frame just decoded and the one before it.
    if (audio.startDelayComputed != 0) {
        audio.startDelayComputed = 0;
        if (audio.version <= 2 && audio.channelStates[0].tile != nullptr) {
            const WmaTileRecord& tile = *audio.channelStates[0].tile;
            int32_t start = 0;
            int32_t end = 0;
            wma_overlap_left_bounds(audio, wma_to_output_rate(audio, tile.sizes[-1]),
                                    wma_to_output_rate(audio, tile.sizes[0]), &start, &end);
            // The clamp matters: a negative width cast to uint64_t would turn into a huge sample
            // count.
            context.outputSamples += static_cast<uint64_t>(std::max(0, end - start));
        }
    }
    if (audio.superframes != 0) {
        for (int32_t c = 0; c < audio.channels; ++c) {
            WmaTileRecord* tile = audio.channelStates[c].tile;
            // The count is used as an index in the lines below, so it is checked against 1 and
            // maxSubframes first.
            if (tile == nullptr || tile->count < 1 || tile->count > audio.maxSubframes) return kWmaBadData;
            // Slot -1 holds the size of the subframe before the frame. It must be saved before
            // slot 0 is overwritten, since with a count of 1 slot 0 is the last size. Example for
            // versions 1 and 2 with count 2 and sizes 1024, 512, 2048: slot -1 becomes 512, slot 0
            // becomes 2048 and the count becomes 1.
            tile->sizes[-1] = tile->sizes[tile->count - 1];
            if (audio.version <= 2) {
                tile->sizes[0] = tile->sizes[tile->count];
                *tile->position = 0;
                tile->count = 1;
            }
        }
    }
    context.frameState = kFrameStart;
    // A frame that follows another directly starts its header at this state; kFrameSynced picks
    // kWmaFrameHeaderStream instead for the first one after a synchronisation.
    context.frameHeaderState = kWmaFrameHeaderNext;
    if (audio.version >= 3) wma_clear_tile_layout(context);
    // The samples in *count are valid with kWmaNoFrameStart too: wma_decoder_decode hands them out
    // and has the next call synchronise first.
    return context.packetFrames <= 0 ? kWmaNoFrameStart : kWmaOk;
}

}  // namespace

// Hands one portion of input to the decoder. Null data is accepted with length 0 only, and the
// answer kWmaInvalidArg from these checks leaves *decodeStateOut unwritten. A result of 0 or more,
// kWmaPacketBreak included, opens the way for wma_decoder_decode; a negative one leaves the state
// idle.
int32_t wma_decoder_input(WmaDecoderContext* context, uint8_t* data, uint32_t length, int32_t newPacket,
                          int32_t endOfData, int32_t hasTime, uint32_t timeLow, uint32_t timeHigh,
                          WmaDecodeState* decodeStateOut) {
    if (context == nullptr || !context->audio || decodeStateOut == nullptr ||
        (data == nullptr && length != 0)) {
        return kWmaInvalidArg;
    }
    context->decodeState = WmaDecodeState::kIdle;
    WmaInputPacket packet;
    packet.data = data;
    packet.length = length;
    packet.newPacket = newPacket;
    packet.endOfData = endOfData;
    packet.hasTimeStamp = hasTime;
    // The halves are joined unsigned, so the top bit of timeHigh is shifted without signed
    // overflow: high 1 and low 2 give 4294967298.
    packet.timeStamp = static_cast<int64_t>(static_cast<uint64_t>(timeHigh) << 32 | timeLow);
    packet.skipBits = 0;
    const int32_t rc =
        context->inputPacket != nullptr ? context->inputPacket(*context, packet) : kWmaInvalidArg;
    if (rc >= 0) context->decodeState = WmaDecodeState::kReadyToDecode;
    *decodeStateOut = context->decodeState;
    return rc;
}

// One decoding step: synchronises if firstFrame asks for it, then runs the frame state machine. It
// must follow a successful input call or a wma_decoder_get_pcm that left the state at
// kReadyToDecode. Zero frames with kWmaOk is a normal answer; the returned state tells the caller
// whether to fetch input, decode again or collect samples.
int32_t wma_decoder_decode(WmaDecoderContext& context, int32_t* framesOut, WmaDecodeState* decodeStateOut) {
    if (!context.audio || framesOut == nullptr || decodeStateOut == nullptr) {
        context.decodeState = WmaDecodeState::kIdle;
        return kWmaInvalidArg;
    }
    *framesOut = 0;
    if (context.decodeState != WmaDecodeState::kReadyToDecode) {
        // A call out of turn also drops the state to idle. Samples that were waiting can then no
        // longer be fetched, as wma_decoder_get_pcm demands kFramesWaiting.
        context.decodeState = WmaDecodeState::kIdle;
        *decodeStateOut = WmaDecodeState::kIdle;
        return kWmaOutOfSequence;
    }
    WmaAudioObject& audio = *context.audio;
    context.decodeState = WmaDecodeState::kIdle;
    auto finish = [&](int32_t count, int32_t result) {
        *framesOut = count;
        *decodeStateOut = context.decodeState;
        return result;
    };
    if (audio.startupState == 2) return finish(0, kWmaOk);
    auto needInput = [&] {
        // After the end of input the state stays idle, so the caller is not asked for data that
        // will not come.
        context.decodeState =
            context.bitReader.endOfInput != 0 ? WmaDecodeState::kIdle : WmaDecodeState::kNeedsInput;
    };

    if (context.firstFrame != 0) {
        int32_t rc = wma_sync_packet(context);
        for (int32_t tries = 0; rc == kWmaBadData && tries < kMaxResyncs; ++tries) {
            // Reported before the reset, so that the observer sees the context as it was when the
            // data was refused.
            reportRefused(context, rc);
            wma_core_reset(&context);
            rc = wma_sync_packet(context);
        }
        if (rc == kWmaNoMoreData || rc == kWmaBadData) {
            needInput();
            return finish(0, kWmaOk);
        }
        if (rc != kWmaOk) {
            reportRefused(context, rc);
            return finish(0, rc);
        }
        // Cleared only after a synchronisation that succeeded. Every earlier return leaves it set,
        // and the next call takes the synchronisation up again.
        context.firstFrame = 0;
    }

    int32_t count = 0;
    int32_t rc = wma_decode_frame(context, &count);
    // The frame count comes at the transform rate, the caller expects it at the output rate. Only
    // the reported number is converted; pendingFrames keeps the figure from before.
    if (count > 0 && audio.transformRate != static_cast<int32_t>(context.outputSampleRate)) {
        count = wma_output_frame_count(context, count);
    }
    switch (rc) {
        case kWmaBadData:
            // The frame is dropped; the next input is searched for a frame start.
            reportRefused(context, rc);
            wma_core_reset(&context);
            return finish(0, kWmaOk);
        case kWmaNoFrameStart:
            // The frame is complete but its packet starts no other, so the samples go out now and
            // the next call looks for the next frame start.
            context.firstFrame = 1;
            audio.startupState = 6;
            return finish(count, kWmaOk);
        case kWmaNoMoreData:
            needInput();
            return finish(count, kWmaOk);
        default:
            audio.startupState = 7;
            // Negative codes are failures and drop the count. Other codes that have no case of
            // their own are answered as kWmaOk with the samples.
            if (rc < 0) {
                reportRefused(context, rc);
                context.decodeState = WmaDecodeState::kIdle;
                return finish(0, rc);
            }
            return finish(count, kWmaOk);
    }
}

// Brings the reader to the next frame start and can be called again after kWmaNoMoreData. Without
// a discontinuity it only reads the header, and decoding carries on across the packet border; with
// one it also skips to the frame start and resets what depends on the frame before.
int32_t wma_sync_packet(WmaDecoderContext& context) {
    WmaAudioObject& audio = *context.audio;
    WmaBitReader& reader = context.bitReader;
    // If the input ran out during the skip, the state is still kFrameSkipping. The header was used
    // up by the earlier call, so this one goes straight on with the skipBits that remain.
    if (context.frameState != kFrameSkipping) {
        context.frameState = kFrameSynced;
        context.packetFrames = 1;
        int32_t offset = 0;
        if (audio.version <= 2 && audio.superframes == 0) {
            // One frame a packet: a packet whose frame is done is passed over whole.
            context.discontinuity = 0;
            if (audio.frameCounter < 0) {
                audio.frameCounter = 0;
                // The discontinuity sends this packet down the path at the end, where the overlap
                // marks are set and startupState becomes 3. Without it the function would return
                // before that.
                context.discontinuity = 1;
            }
            const int32_t counter = static_cast<int32_t>(reader.packetCounter);
            if (counter == audio.frameCounter) {
                wma_bits_restart(reader);
                return kWmaNoMoreData;
            }
            // Remembered before the frame is decoded, so that a later synchronisation that still
            // finds this packet passes it over.
            audio.frameCounter = counter;
        } else if (audio.version >= 3) {
            // Without a discontinuity the decoder got here because the frame before said no further
            // frame starts in its packet: the header of an earlier packet, or of this one when the
            // reader stands past its frame start, is behind it. The next frame starts in a packet
            // still to come, and the rest of this one is padding.
            if (context.discontinuity == 0 && reader.headerWordFresh != 0) reader.packetCounterFresh = 0;
            if (const int32_t rc = syncProPacket(context, &offset); rc != kWmaOk) return rc;
            // With a header of 20 bits and an offset of 100, a reader at 120 stands on the frame
            // start and can use it; at 121 the start is already behind it.
            if (context.discontinuity == 0 && wma_bits_packet_position(reader) > reader.headerBits + offset)
                return kWmaNoMoreData;
        } else {
            uint32_t w = 0;
            if (!takeHeaderWord(reader, &w)) {
                wma_bits_restart(reader);
                const int32_t rc = wma_bits_refill(reader, reader.headerBits);
                return rc != kWmaOk ? rc : kWmaNoMoreData;
            }
            const int32_t p = audio.packetOffsetBits;
            // Bits 24 to 27 hold the number of frames, 0 to 15, and the p + 3 bits below them the
            // offset. With p = 8 the word 0x02006000 gives 2 frames and an offset of 3. The limit
            // of 21 for p keeps the field within the 24 bits that remain.
            context.packetFrames = static_cast<int16_t>((w >> 24) & 0xFu);
            offset = p >= 0 && p <= 21 ? static_cast<int32_t>((w << 8) >> (29 - p)) : 0;
        }
        context.skipBits = offset;
        if (offset == 0) {
            if (const int32_t rc = wma_bits_after_header(reader); rc != kWmaOk) return rc;
        }
        wma_apply_time_stamp(context);
        reportSync(context);
        if (context.discontinuity == 0) return kWmaOk;
        context.frameState = kFrameSkipping;
    }
    while (context.skipBits > 0) {
        // The skip goes in steps of at most 24 bits, 60 as 24, 24 and 12. Each step is subtracted
        // only after it succeeded, so a call that resumes neither repeats nor loses bits.
        const int32_t n = std::min(context.skipBits, 24);
        if (const int32_t rc = wma_bits_skip(reader, n); rc != kWmaOk) return rc;
        context.skipBits -= n;
    }
    // After a jump there is no preceding subframe to overlap with. The mark clears what the old
    // position left behind, and startupState 3 has the start delay computed at the end of the
    // subframes that follow.
    for (int32_t c = 0; c < audio.channels; ++c) audio.channelStates[c].pendingOverlap = kNoOverlap;
    audio.startupState = 3;
    context.frameState = kFrameSynced;
    return kWmaOk;
}

// Runs the frame's steps until samples are ready or a step answers something other than kWmaOk.
// All progress lives in the context, and a step names its successor only after succeeding, so a
// call after kWmaNoMoreData re-enters the step that stopped. A new step must keep to this and must
// not repeat its side effects when it is entered again.
int32_t wma_decode_frame(WmaDecoderContext& context, int32_t* framesOut) {
    WmaAudioObject& audio = *context.audio;
    int32_t count = 0;
    int32_t result = kWmaOk;
    bool running = true;
    while (running) {
        switch (context.frameState) {
            case kFrameSynced:
                context.frameState = kFrameStart;
                context.frameHeaderState = kWmaFrameHeaderStream;
                if (context.startupFrames > 0) --context.startupFrames;
                break;
            case kFrameStart:
                // Samples of the previous frame still waiting go out before the next frame starts.
                if (audio.lossless == 0 && audio.pcmWritePosition > audio.pcmReadPosition) {
                    // frameState stays at kFrameStart, so startFrame, which may rewind the
                    // positions, runs only after these samples have been taken.
                    count = audio.pcmWritePosition - audio.pcmReadPosition;
                    running = false;
                    break;
                }
                if ((result = startFrame(context)) != kWmaOk) {
                    running = false;
                    break;
                }
                context.frameState = kFrameHeader;
                break;
            case kFrameHeader:
                if (context.packetFrames == 0) {
                    result = kWmaNoFrameStart;
                    running = false;
                    break;
                }
                if ((result = wma_decode_frame_header(context)) != kWmaOk) {
                    running = false;
                    break;
                }
                for (int32_t c = 0; c < audio.channels; ++c) audio.channelStates[c].subframeCounter = 0;
                context.frameState = kSubframeStart;
                break;
            case kSubframeStart:
                forTileChannels(audio, [&](WmaChannelState& channel) {
                    if (context.lastTileOfFrame == 0) channel.pendingOverlap = kNoOverlap;
                    channel.codedLength = 1;
                });
                audio.codedLimit = 1;
                // The counters that decodeSubframe works with are reset in this step and not in
                // kSubframe, because kSubframe is entered again when input runs out and must find
                // them where it stopped.
                context.subframeState = 0;
                context.tileHeaderState = 0;
                context.channelLoopIndex = context.itemLoopIndex = 0;
                context.coefLoopIndex = context.lpcLoopIndex = 0;
                context.frameState = kSubframe;
                break;
            case kSubframe:
                result = audio.stages->decodeSubframe(context);
                if (result != kWmaOk) {
                    running = false;
                    break;
                }
                // The bits behind the last subframe's data are read before that subframe is
                // reconstructed; the others go to the reconstruction directly. Lossless frames
                // pass over the end marker.
                if (context.lastTileOfFrame == 0) {
                    context.frameState = kReconstruct;
                } else {
                    context.frameState = audio.lossless != 0 ? kFrameCount : kFrameEndMarker;
                }
                break;
            case kFrameEndMarker:
                if (audio.version >= 3 && (result = readEndMarker(context)) != kWmaOk) {
                    running = false;
                    break;
                }
                context.frameState = kFrameCount;
                break;
            case kFrameCount:
                if (audio.version <= 2) {
                    // Versions 1 and 2 count down the number from the packet header: 3 frames
                    // leave 2, 1 and 0, and at 0 frameOutput answers kWmaNoFrameStart. Version 3
                    // has a single bit per frame instead that says whether another one follows.
                    --context.packetFrames;
                } else {
                    uint32_t another = 0;
                    if ((result = wma_bits_get(context.bitReader, 1, &another)) != kWmaOk) {
                        running = false;
                        break;
                    }
                    context.packetFrames = static_cast<int16_t>(another);
                }
                context.frameState = kReconstruct;
                break;
            case kReconstruct:
                if ((result = reconstructSubframe(context)) != kWmaOk) {
                    running = false;
                    break;
                }
                context.frameState = kSubframeEnd;
                break;
            case kSubframeEnd:
                // startupState 3 lasts from a synchronisation with a discontinuity until
                // wma_decoder_decode sets another value, and waiting for input does not change it.
                if (audio.lossless == 0 && audio.startupState == 3) wma_compute_start_delay(audio, 0);
                if (context.lastTileOfFrame == 0) {
                    context.frameState = kSubframeStart;
                    break;
                }
                if ((result = endFrame(context)) != kWmaOk) {
                    running = false;
                    break;
                }
                context.frameState = kFrameOutput;
                break;
            case kFrameOutput:
                result = frameOutput(context, &count);
                running = false;
                break;
            default:
                result = kWmaBadData;
                running = false;
                break;
        }
    }
    if (count > 0) {
        // wma_decoder_get_pcm accepts a call in this state only and takes pendingFrames as the
        // upper limit of what it may hand out.
        context.decodeState = WmaDecodeState::kFramesWaiting;
        context.pendingFrames = count;
    } else {
        context.decodeState = WmaDecodeState::kReadyToDecode;
    }
    if (result >= 0) {
        if (const int32_t rc = audio.stages->deliveredFrames(context, &count); rc != kWmaOk) result = rc;
    }
    *framesOut = count;
    return result;
}

// Turns `ready` new samples into the range to deliver, with the start delay cut from its front
// and, from version 3 on, the end trim cut from its back. *count is written only on success.
int32_t wma_frame_output_range(WmaAudioObject& audio, int32_t ready, int32_t* count) {
    audio.pcmWritePosition = audio.pcmReadPosition + ready;
    int32_t* delay = audio.startDelay.empty() ? nullptr : audio.startDelay.data();
    if (delay != nullptr && delay[0] > 0) {
        // With 2048 samples ready, a delay of 500 moves the read position on by 500 and is then
        // used up. A delay of 3000 swallows all 2048 and leaves 952 for the next frame.
        if (delay[0] < ready) {
            audio.pcmReadPosition += delay[0];
            delay[0] = 0;
        } else {
            delay[0] -= ready;
            audio.pcmReadPosition = audio.pcmWritePosition;
        }
        frame_consume(audio);
        // When the trim reaches back past what the delay left, the frame yields nothing. From 500
        // to 600 with a trim of 200 the end would fall to 400, so all three values are zeroed;
        // otherwise the order check below would refuse the frame as bad data.
        if (audio.version >= 3 && audio.endTrim != 0 &&
            audio.pcmWritePosition - wma_to_output_rate(audio, audio.endTrim) < audio.pcmReadPosition) {
            audio.pcmReadPosition = audio.pcmWritePosition = audio.endTrim = 0;
        }
    }
    if (audio.version >= 3) audio.pcmWritePosition -= wma_to_output_rate(audio, audio.endTrim);
    if (audio.pcmWritePosition < audio.pcmReadPosition) return kWmaBadData;
    *count = audio.pcmWritePosition - audio.pcmReadPosition;
    return kWmaOk;
}

// Sets outputSamples from a waiting time stamp once a packet's frame start is settled. With one
// stamp waiting it is used up; with two, the older is applied now and the newer stays pending for
// the next call. In any other case nothing is applied and the pending mark is dropped.
void wma_apply_time_stamp(WmaDecoderContext& context) {
    auto rebase = [&] {
        const int64_t stamp = context.lastTimeStamp;
        const uint64_t rate = context.outputSampleRate;
        if (stamp <= 0) {
            context.outputSamples = 0;
        } else {
            const uint64_t t = static_cast<uint64_t>(stamp);
            // The stamp counts 10000000 units a second. Whole seconds and the rest are scaled
            // apart, so that the product cannot overflow for large stamps: 25000000 at 44100 Hz
            // gives 88200 + 22050 = 110250 samples.
            context.outputSamples = t / 10000000u * rate + t % 10000000u * rate / 10000000u;
        }
        context.timeStampApplied = 1;
    };
    if (context.timeStampPending != 0 && context.timeStampRun == 1) {
        rebase();
        context.timeStampPending = 0;
        context.timeStampRun = 0;
    } else if (context.timeStampPending != 0 && context.timeStampRun == 2) {
        rebase();
        context.lastTimeStamp = context.nextTimeStamp;
        context.timeStampRun = 1;
    } else {
        context.timeStampPending = 0;
        context.timeStampRun = 0;
    }
}

// Stores a/b in lowest terms, 48000 and 44100 as 160 and 147. If either value is not positive,
// both are stored as given.
void wma_reduce_ratio(WmaDecoderContext& context, int32_t a, int32_t b) {
    const uint32_t d = (a > 0 && b > 0) ? gcd(static_cast<uint32_t>(a), static_cast<uint32_t>(b)) : 0;
    if (d == 0) {
        context.resampleNum = a;
        context.resampleDen = b;
        return;
    }
    context.resampleNum = static_cast<int32_t>(static_cast<uint32_t>(a) / d);
    context.resampleDen = static_cast<int32_t>(static_cast<uint32_t>(b) / d);
}

int32_t wma_output_frame_count(const WmaDecoderContext& context, int32_t n) {
    if (context.rateDoubled != 0) return 2 * n;
    if (context.rateConvert != 0 && n > 0 && context.resampleNum > 0) {
        // The product is formed in 64 bits, since n times resampleDen may exceed an int32_t. With
        // a ratio of 2 to 1, phase 0 and n = 1000 the result is 500 + 1 = 501.
        const int64_t count =
            (static_cast<int64_t>(n) * context.resampleDen - context.resamplePhase) / context.resampleNum + 1;
        return static_cast<int32_t>(count);
    }
    return n;
}

int32_t wma_input_packet(WmaDecoderContext& context, const WmaInputPacket& packet) {
    if (!context.audio) return kWmaInvalidArg;
    if (packet.newPacket != 0 && packet.hasTimeStamp != 0) {
        // Makes room for a third stamp: the run falls from 2 to 1 and rises to 2 again below. If
        // 100, 200 and 300 arrive before one is applied, 100 stays first in line and 300 replaces
        // 200 as the next.
        if (context.timeStampRun > 1) --context.timeStampRun;
        if (packet.timeStamp != context.lastTimeStamp) {
            if (context.timeStampPending == 0) {
                context.lastTimeStamp = packet.timeStamp;
                context.timeStampPending = 1;
                context.timeStampRun = 1;
            } else {
                ++context.timeStampRun;
                context.nextTimeStamp = packet.timeStamp;
                if (context.timeStampRun != 2) {
                    context.timeStampPending = 0;
                    context.timeStampRun = 0;
                }
            }
        }
    }
    const int32_t rc =
        wma_bits_load_portion(context.bitReader, packet, context.audio->version, context.discontinuity);
    if (rc < 0) return rc;
    // The break is no failure: the data is loaded, but the next decode call must look for a frame
    // start before it decodes.
    if (rc == kWmaPacketBreak) {
        context.audio->startupState = 6;
        context.firstFrame = 1;
        return kWmaPacketBreak;
    }
    return kWmaOk;
}

int32_t wma_decoder_get_pcm(WmaDecoderContext& context, uint8_t* pcm, uint32_t capacity, int32_t frames,
                            int32_t* copied, WmaDecodeState* decodeStateOut) {
    if (copied != nullptr) *copied = 0;
    if (!context.audio || copied == nullptr || (frames != 0 && pcm == nullptr)) return kWmaInvalidArg;
    if (context.decodeState != WmaDecodeState::kFramesWaiting) return kWmaOutOfSequence;
    WmaAudioObject& audio = *context.audio;
    const int32_t available = context.pendingFrames;
    context.decodeState = WmaDecodeState::kIdle;
    if (context.frameState != 2 && context.frameState != 4 && context.frameState != 8) return kWmaFail;
    const uint32_t outChannels = context.outputChannels > 0 ? context.outputChannels : audio.layoutChannels;
    const int32_t bytes = wma_output_sample_bytes(context);
    // The writer runs at the source layout and width; leave room for what the chain makes of it.
    const uint32_t work = wma_output_work_bytes(context);
    // The smaller of what the caller asks for and what is waiting; the room in the buffers can
    // only lower it further.
    const int64_t wanted = std::min<int64_t>(frames, available);
    int64_t c = std::min(wma_output_frames_for_room(context, capacity, work), wanted);
    uint8_t* target = pcm;
    uint32_t room = capacity;
    if (c < wanted && !context.outputScratch.empty()) {
        // The caller's buffer may hold the frames at the output width and not at the source's: the
        // chain then runs beside it, so no size of buffer that fits the frames loses any of them.
        int64_t fit =
            wma_output_frames_for_room(context, capacity, static_cast<uint32_t>(bytes) * outChannels);
        if (context.rateConvert != 0) fit = std::max<int64_t>(0, fit - 1);  // one frame more may come out
        const int64_t spare =
            wma_output_frames_for_room(context, static_cast<uint32_t>(context.outputScratch.size()), work);
        // Three limits hold for the detour: the result must fit the caller's buffer, the
        // unconverted samples must fit the scratch buffer, and no more than the wanted frames are
        // taken.
        const int64_t beside = std::min({fit, spare, wanted});
        if (beside > c) {
            c = beside;
            target = context.outputScratch.data();
            room = static_cast<uint32_t>(context.outputScratch.size());
        }
    }
    int32_t n = 0;
    int32_t result = kWmaOk;
    int32_t delivered = 0;
    if (context.outputFailed == 0) {
        n = static_cast<int32_t>(c);
        uint8_t* cursor = target;
        result = audio_object_get_pcm(
            audio, &context, &n, &cursor,
            static_cast<uint32_t>(c) * static_cast<uint32_t>(audio.containerBytes) * audio.layoutChannels,
            audio.layoutChannels);
        if (result == kWmaBadData) {
            // A refusal by the writer is not passed on. The flag turns the frames into silence,
            // and it outlasts this call so that the rest of the same pending frames is silenced
            // too.
            context.outputFailed = 1;
            result = kWmaOk;
        }
        if (result != kWmaOk) return result;
        if (context.outputFailed == 0) {
            delivered = n;
            result = wma_output_postprocess(context, &delivered, target, room);
            if (result != kWmaOk) return result;
            if (target != pcm) {
                const uint64_t made =
                    static_cast<uint64_t>(delivered) * static_cast<uint32_t>(bytes) * outChannels;
                // The conversion may yield another number of frames than was estimated, so the
                // real size is checked before the copy.
                if (made > capacity) return kWmaFail;
                std::memcpy(pcm, target, static_cast<size_t>(made));
            }
        }
    }
    if (context.outputFailed != 0) {
        // The silence is measured at the output layout: 8192 bytes at 2 bytes and 2 channels take
        // 2048 frames, or fewer if fewer are waiting.
        n = std::min<int32_t>(available, static_cast<int32_t>(capacity / static_cast<uint32_t>(bytes) /
                                                              std::max<uint32_t>(1, outChannels)));
        std::memset(pcm, 0, capacity);
        delivered = n;
    }
    context.outputSamples += static_cast<uint64_t>(delivered);
    // pendingFrames counts frames before rate conversion, so n is subtracted here, while
    // outputSamples above advances by the converted number in `delivered`.
    int32_t remaining = available - n;
    remaining = audio.stages->framesLeft(audio, remaining);
    if (remaining <= 0 && context.outputFailed != 0) {
        context.outputFailed = 0;
        // The reset waits until the whole failed frame has been replaced by silence. The state is
        // written after it, so that the caller can go on with wma_decoder_decode.
        wma_core_reset(&context);
        context.decodeState = WmaDecodeState::kReadyToDecode;
    } else {
        // While frames are left the caller has to come back here; wma_decoder_decode would answer
        // kWmaOutOfSequence.
        context.decodeState =
            remaining <= 0 ? WmaDecodeState::kReadyToDecode : WmaDecodeState::kFramesWaiting;
    }
    context.pendingFrames = std::max(0, remaining);
    *copied = delivered;
    if (decodeStateOut != nullptr) *decodeStateOut = context.decodeState;
    return kWmaOk;
}

}  // namespace codecpack::wma
