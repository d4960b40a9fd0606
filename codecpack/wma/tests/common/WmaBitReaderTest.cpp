// The bit reader and packet input, and the stream layer's portions and decode steps.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "WmaAudioObject.h"
#include "WmaAudioSetup.h"
#include "WmaBitReader.h"
#include "WmaBitWriter.h"
#include "WmaCodes.h"
#include "WmaCore.h"
#include "WmaCoreRig.h"
#include "WmaDecodeDriver.h"
#include "WmaDecoderContext.h"
#include "WmaStreamLayer.h"

namespace codecpack::wma {
namespace {

using test::CallbackSource;
using test::CoreRig;
using test::FormatParams;
using test::sourceCallback;
using test::WmaBitWriter;

// A decoder context with just enough of an audio object for the input path, and portions that
// stay alive with the room the reader needs in front of them.
class ReaderRig {
public:
    ReaderRig(int32_t version, bool headers, int32_t offsetBits) {
        context_.audio = audio_object_new();
        WmaAudioObject& audio = *context_.audio;
        audio.version = version;
        audio.superframes = headers ? 1 : 0;
        audio.packetOffsetBits = offsetBits;
        wma_bits_init(context_.bitReader, &context_, audio);
    }
    WmaDecoderContext& context() { return context_; }
    WmaBitReader& reader() { return context_.bitReader; }
    int32_t feed(const std::vector<uint8_t>& bytes, bool newPacket = true) {
        std::vector<uint8_t>& buffer = portions_.emplace_back(kWmaPortionRoom + bytes.size() + 1, 0xEE);
        std::copy(bytes.begin(), bytes.end(), buffer.begin() + kWmaPortionRoom);
        WmaInputPacket packet;
        packet.data = buffer.data() + kWmaPortionRoom;
        packet.length = static_cast<uint32_t>(bytes.size());
        packet.newPacket = newPacket ? 1 : 0;
        return wma_input_packet(context_, packet);
    }
    uint32_t get(int n) {
        uint32_t v = 0;
        EXPECT_EQ(wma_bits_get(reader(), n, &v), kWmaOk) << n << " bits";
        return v;
    }

private:
    WmaDecoderContext context_;
    std::deque<std::vector<uint8_t>> portions_;
};

// A packet of `headerBits` header bits starting with sequence number `seq`, then the payload bits.
std::vector<uint8_t> packetWithHeader(uint32_t seq, int headerBits, uint32_t headerRest,
                                      const std::vector<uint8_t>& payload) {
    WmaBitWriter w;
    w.put(seq, 4);
    w.put(headerRest, headerBits - 4);
    for (uint8_t b : payload) w.put(b, 8);
    return w.bytes();
}

struct ContinuityCase {
    const char* name;
    int32_t version;
    uint32_t previous;
    uint32_t next;
    uint32_t nextHeaderRest;  // the header bits after the sequence number
    int32_t result;
};

std::ostream& operator<<(std::ostream& os, const ContinuityCase& c) { return os << c.name; }

class WmaPacketContinuity : public ::testing::TestWithParam<ContinuityCase> {};

TEST_P(WmaPacketContinuity, SequenceNumbersDecide) {
    const ContinuityCase& c = GetParam();
    // Version 3: a 16-bit header (10 offset bits + 6); versions 1 and 2: 11 + 11 = 22 bits.
    const int headerBits = c.version == 3 ? 16 : 22;
    ReaderRig rig(c.version, true, c.version == 3 ? 10 : 11);
    ASSERT_EQ(rig.feed(packetWithHeader(c.previous, headerBits, 0, {1, 2, 3})), kWmaOk);
    EXPECT_EQ(rig.context().discontinuity, 0);
    EXPECT_EQ(rig.feed(packetWithHeader(c.next, headerBits, c.nextHeaderRest, {4, 5, 6})), c.result);
    EXPECT_EQ(rig.context().discontinuity, c.result == kWmaPacketBreak ? 1 : 0);
    EXPECT_EQ(rig.context().firstFrame, c.result == kWmaPacketBreak ? 1 : 0);
    if (c.result == kWmaPacketBreak) {
        EXPECT_EQ(rig.context().audio->startupState, 6);
    }
}

const ContinuityCase kContinuity[] = {
    {"v2_14_then_15", 2, 14, 15, 0, kWmaOk},
    {"v2_15_then_0", 2, 15, 0, 0, kWmaOk},
    {"v2_3_then_5", 2, 3, 5, 0, kWmaPacketBreak},
    {"v2_7_then_7", 2, 7, 7, 0, kWmaPacketBreak},
    {"v3_3_then_4", 3, 3, 4, 0, kWmaOk},
    // Version 3: the sixth header bit marks a packet that does not continue the previous one.
    {"v3_3_then_4_marked_new", 3, 3, 4, 0x400, kWmaPacketBreak},
};

INSTANTIATE_TEST_SUITE_P(Cases, WmaPacketContinuity, ::testing::ValuesIn(kContinuity),
                         [](const ::testing::TestParamInfo<ContinuityCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WmaPacketInput, FirstPacketAfterInitOrResetIsAcceptedWhateverItsNumber) {
    ReaderRig rig(2, true, 11);
    EXPECT_EQ(rig.feed(packetWithHeader(9, 22, 0, {1})), kWmaOk);
    EXPECT_EQ(rig.reader().lastSequence, 9);
    // A reset restarts the reader with sequence -2 and takes the next packet as it comes.
    rig.reader().firstPacket = 1;
    rig.reader().lastSequence = -2;
    EXPECT_EQ(rig.feed(packetWithHeader(4, 22, 0, {1})), kWmaOk);
}

TEST(WmaPacketInput, LowBitsOfTheLastHeaderByteArePayload) {
    // 22 header bits: three header bytes, the last one's two low bits are the first payload bits.
    ReaderRig rig(2, true, 11);
    WmaBitWriter w;
    w.put(5, 4);
    w.put(0x2AAAA, 18);
    w.put(0x2, 2);  // payload starts here
    w.put(0xC3, 8);
    ASSERT_EQ(rig.feed(w.bytes()), kWmaOk);
    EXPECT_EQ(rig.get(2), 0x2u);
    EXPECT_EQ(rig.get(8), 0xC3u);
    EXPECT_EQ(rig.reader().headerWord, 0x5AAAAAFFu);
}

TEST(WmaPacketInput, ABrokenSequenceKeepsOnlyTheNewHeadersRemainingBits) {
    ReaderRig rig(2, true, 11);
    ASSERT_EQ(rig.feed(packetWithHeader(3, 22, 0, {0xFF, 0xFF, 0xFF})), kWmaOk);
    rig.get(12);
    WmaBitWriter w;
    w.put(5, 4);
    w.put(0, 18);
    w.put(0x1, 2);
    w.put(0x99, 8);
    EXPECT_EQ(rig.feed(w.bytes()), kWmaPacketBreak);
    // The old packet's bits are gone: the header's two remaining bits come first.
    EXPECT_EQ(rig.reader().cacheBits, 2u);
    EXPECT_EQ(rig.get(2), 0x1u);
    EXPECT_EQ(rig.get(8), 0x99u);
}

// The example of the reader's contract: 12 bits held and one byte left, 24 wanted.
TEST(WmaPacketInput, EnsureCarriesTheRestOfAPacketIntoTheNext) {
    struct Variant {
        bool headers;
        int32_t version;
        int32_t offsetBits;
    };
    for (const Variant v : {Variant{false, 2, 11}, Variant{true, 2, 11}, Variant{true, 3, 10}}) {
        SCOPED_TRACE(v.headers ? (v.version == 3 ? "v3 16-bit headers" : "v2 22-bit headers") : "no headers");
        ReaderRig rig(v.version, v.headers, v.offsetBits);
        const int h = v.headers ? (v.version == 3 ? 16 : 22) : 0;
        WmaBitWriter first;
        WmaBitWriter second;
        if (h != 0) {
            first.put(2, 4);
            first.put(0, h - 4);
            second.put(3, 4);
            second.put(0, h - 4);
        }
        // 40 payload bits in the first packet (two more with a 22-bit header, so that the packet ends
        // on a byte), then 24 in the second.
        const uint64_t firstBits = 0xA5C3F0961Eull;
        const int extra = (8 - (h + 40) % 8) % 8;
        first.put(static_cast<uint32_t>(firstBits >> 20), 20);
        first.put(static_cast<uint32_t>(firstBits & 0xFFFFF), 20);
        first.put(0x3, extra);
        second.put(0x7B2D4E, 24);
        ASSERT_EQ(rig.feed(first.bytes()), kWmaOk);
        EXPECT_EQ(rig.get(20), static_cast<uint32_t>(firstBits >> 20));
        EXPECT_EQ(rig.reader().cacheBits + 8 * rig.reader().bytesLeft, static_cast<uint32_t>(20 + extra));
        EXPECT_EQ(wma_bits_ensure(rig.reader(), 24), kWmaNoMoreData);
        const uint32_t carried = rig.reader().carryCount;
        EXPECT_GT(carried, 0u);
        EXPECT_EQ(rig.reader().bytesLeft, 0u);
        // Asking again without new input keeps the carry.
        EXPECT_EQ(wma_bits_ensure(rig.reader(), 24), kWmaNoMoreData);
        EXPECT_EQ(rig.reader().carryCount, carried);
        ASSERT_EQ(rig.feed(second.bytes()), kWmaOk);
        EXPECT_EQ(rig.get(20), static_cast<uint32_t>(firstBits & 0xFFFFF));
        if (extra != 0) {
            EXPECT_EQ(rig.get(extra), 0x3u);
        }
        EXPECT_EQ(rig.get(24), 0x7B2D4Eu);
        EXPECT_EQ(rig.reader().carryCount, 0u);
    }
}

TEST(WmaPacketInput, TheNoHeaderCarryHoldsExactlyTheUnreadByte) {
    ReaderRig rig(2, false, 0);
    ASSERT_EQ(rig.feed({0x12, 0x34, 0x56, 0x78, 0x9A}), kWmaOk);
    EXPECT_EQ(rig.get(20), 0x12345u);
    EXPECT_EQ(rig.reader().cacheBits, 12u);
    EXPECT_EQ(rig.reader().bytesLeft, 1u);
    EXPECT_EQ(wma_bits_ensure(rig.reader(), 24), kWmaNoMoreData);
    EXPECT_EQ(rig.reader().carryCount, 1u);
    EXPECT_EQ(rig.reader().carry[0], 0x9A);
    ASSERT_EQ(rig.feed({0xBC, 0xDE}), kWmaOk);
    EXPECT_EQ(rig.get(12), 0x678u);
    EXPECT_EQ(rig.get(8), 0x9Au);
    EXPECT_EQ(rig.get(16), 0xBCDEu);
    EXPECT_EQ(rig.reader().packetCounter, 2u);
}

TEST(WmaBitReads, ShortReadsConsumeNothingAndPastTheEndIsAnError) {
    ReaderRig rig(2, false, 0);
    ASSERT_EQ(rig.feed({0xF0, 0x0F}), kWmaOk);
    uint32_t v = 0;
    EXPECT_EQ(wma_bits_get(rig.reader(), 25, &v), kWmaInvalidArg);
    EXPECT_EQ(wma_bits_get(rig.reader(), 17, &v), kWmaNoMoreData);
    EXPECT_EQ(wma_bits_skip(rig.reader(), 17), kWmaNoMoreData);
    EXPECT_EQ(rig.get(4), 0xFu);
    EXPECT_EQ(wma_bits_peek(rig.reader(), 12, &v), kWmaOk);
    EXPECT_EQ(v >> 20, 0x00Fu);
    EXPECT_EQ(rig.reader().bitsConsumed, 4);
    // Once the input has ended, reads past the data fail as damaged data; peeks see zeros.
    rig.reader().endOfInput = 1;
    EXPECT_EQ(wma_bits_peek(rig.reader(), 23, &v), kWmaOk);
    EXPECT_EQ(v, 0x00F00000u);
    EXPECT_EQ(wma_bits_get(rig.reader(), 13, &v), kWmaBadData);
    EXPECT_EQ(wma_bits_ensure(rig.reader(), 100), kWmaOk);
    EXPECT_EQ(wma_bits_skip(rig.reader(), 12), kWmaOk);
    EXPECT_EQ(wma_bits_skip(rig.reader(), 1), kWmaBadData);
}

TEST(WmaBitReads, EnsureNeverCarriesMoreThanTheRoomInFrontOfAPortion) {
    ReaderRig rig(2, false, 0);
    ASSERT_EQ(rig.feed(std::vector<uint8_t>(60, 0x55)), kWmaOk);
    rig.get(8);
    EXPECT_EQ(wma_bits_ensure(rig.reader(), 8 * 70), kWmaBadData);
    EXPECT_EQ(rig.reader().carryCount, 0u);
    // 40 bytes are the most that can be carried.
    ReaderRig fits(2, false, 0);
    ASSERT_EQ(fits.feed(std::vector<uint8_t>(44, 0x55)), kWmaOk);
    fits.get(8);  // four bytes loaded, 40 left
    EXPECT_EQ(wma_bits_ensure(fits.reader(), 8 * 50), kWmaNoMoreData);
    EXPECT_EQ(fits.reader().carryCount, 40u);
}

TEST(WmaBitReads, CountOnesAcrossTheCache) {
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t ones;
        uint32_t nextBits;  // the 4 bits after the run's 0
    };
    const Case cases[] = {
        {{0x5F, 0xFF}, 0, 0xB},                           // 0 then 1011
        {{0xEF, 0xFF}, 3, 0xF},                           // 1110 then 1111
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xAB}, 39, 0xA},  // a run longer than the cache
    };
    for (const Case& c : cases) {
        ReaderRig rig(2, false, 0);
        ASSERT_EQ(rig.feed(c.bytes), kWmaOk);
        int32_t count = 0;
        EXPECT_EQ(wma_bits_count_ones(rig.reader(), count), kWmaOk);
        EXPECT_EQ(count, c.ones);
        EXPECT_EQ(rig.get(4), c.nextBits);
    }
    ReaderRig ends(2, false, 0);
    ASSERT_EQ(ends.feed({0xFF}), kWmaOk);
    int32_t count = 0;
    EXPECT_EQ(wma_bits_count_ones(ends.reader(), count), kWmaNoMoreData);
    EXPECT_EQ(count, 8);
}

TEST(WmaBitReads, AfterHeaderRestartsAtTheFirstPayloadBit) {
    ReaderRig rig(2, true, 11);
    WmaBitWriter w;
    w.put(1, 4);
    w.put(0, 18);
    w.put(0x3, 2);
    w.put(0x5A, 8);
    w.put(0x77, 8);
    ASSERT_EQ(rig.feed(w.bytes()), kWmaOk);
    rig.get(10);
    ASSERT_EQ(wma_bits_after_header(rig.reader()), kWmaOk);
    EXPECT_EQ(rig.get(10), 0x35Au);
    EXPECT_EQ(rig.get(8), 0x77u);
}

// The stream layer cuts a block into portions that fit its staging buffer.
TEST(WmaStreamPortions, ABlockOf2048BytesGoesOutAs984_984_80) {
    CallbackSource source;
    for (int i = 0; i < 2 * 2048; ++i) source.bytes.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    WmaStreamState stream;
    stream.blockAlign = 2048;
    stream.callback = sourceCallback;
    stream.callbackContext = &source;
    ASSERT_EQ(wmaAllocate(stream.stagingBuffer, kWmaStagingBytes), kWmaOk);
    struct Expected {
        int32_t result;
        uint32_t length;
        uint32_t from;
    };
    const Expected expected[] = {{kWmaPortionStartsBlock, 984, 0},  {kWmaPortionContinues, 984, 984},
                                 {kWmaPortionContinues, 80, 1968},  {kWmaPortionStartsBlock, 984, 2048},
                                 {kWmaPortionContinues, 984, 3032}, {kWmaPortionContinues, 80, 4016}};
    for (const Expected& e : expected) {
        ASSERT_EQ(wma_stream_parse_portion(stream), e.result) << e.from;
        ASSERT_EQ(stream.portionLength, e.length);
        EXPECT_EQ(stream.portionHasTime, e.result == kWmaPortionStartsBlock ? 1 : 0);
        const uint8_t* staged = stream.stagingBuffer.data() + kWmaStagingOffset;
        EXPECT_TRUE(std::equal(staged, staged + e.length, source.bytes.begin() + e.from)) << e.from;
    }
    EXPECT_EQ(wma_stream_parse_portion(stream), kWmaNoInput);
    EXPECT_EQ(source.spans, 2u);
}

TEST(WmaStreamPortions, ALongerSpanIsCutIntoBlocksAndOnlyItsFirstCarriesATimeStamp) {
    CallbackSource source;
    source.bytes.assign(3 * 500, 0x11);
    WmaStreamState stream;
    stream.blockAlign = 500;
    stream.callbackContext = &source;
    // One span of three blocks per fetch.
    stream.callback = [](WmaStreamState*, uint32_t, uint32_t, uint32_t* length, const uint8_t** data,
                         void* context, uint32_t*) -> int32_t {
        CallbackSource& s = *static_cast<CallbackSource*>(context);
        if (s.served != 0) return 6;
        *length = static_cast<uint32_t>(s.bytes.size());
        *data = s.bytes.data();
        s.served = *length;
        return 0;
    };
    ASSERT_EQ(wmaAllocate(stream.stagingBuffer, kWmaStagingBytes), kWmaOk);
    for (int block = 0; block < 3; ++block) {
        ASSERT_EQ(wma_stream_parse_portion(stream), kWmaPortionStartsBlock);
        EXPECT_EQ(stream.portionLength, 500u);
        EXPECT_EQ(stream.portionHasTime, block == 0 ? 1 : 0);
    }
    EXPECT_EQ(wma_stream_parse_portion(stream), kWmaNoInput);
}

TEST(WmaStreamSteps, ACallbackThatFailsAtOnceGives18AndChangesNothing) {
    CoreRig rig(FormatParams{});
    rig.source.failAfter = 0;
    ASSERT_EQ(rig.build(), kWmaOk);
    WmaStreamState& stream = *rig.handle.decoder->stream;
    ASSERT_EQ(stream.parseState, WmaParseState::kReady);
    int32_t frames = -1;
    EXPECT_EQ(wma_stream_decode_step(rig.handle.decoder, &frames), kWmaNoInput);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(stream.parseState, WmaParseState::kReady);
    EXPECT_EQ(stream.decodeState, WmaDecodeState::kNeedsInput);
    EXPECT_EQ(stream.context->decodeState, WmaDecodeState::kNeedsInput);
    rig.format.lastOutputFrames = 77;
    uint8_t pcm[64];
    EXPECT_EQ(wma_core_decode(&rig.handle, &rig.format, pcm, sizeof(pcm)), kWmaNoInput);
    EXPECT_EQ(rig.format.lastOutputFrames, 77u);
}

TEST(WmaStreamSteps, APacketReachesTheReaderAndTheFrameMachine) {
    CoreRig rig(FormatParams{});
    rig.source.bytes.assign(743, 0);
    rig.source.bytes[0] = 0x12;
    ASSERT_EQ(rig.build(), kWmaOk);
    WmaStreamState& stream = *rig.handle.decoder->stream;
    int32_t frames = 0;
    ASSERT_EQ(wma_stream_decode_step(rig.handle.decoder, &frames), kWmaOk);
    EXPECT_EQ(stream.parseState, WmaParseState::kPacket);
    EXPECT_EQ(stream.decodeState, WmaDecodeState::kReadyToDecode);
    EXPECT_EQ(stream.context->bitReader.bytesLeft, 743u);
    uint32_t v = 0;
    EXPECT_EQ(wma_bits_get(stream.context->bitReader, 8, &v), kWmaOk);
    EXPECT_EQ(v, 0x12u);
    // The frame starts at the packet's first bit whatever was read before: 0, 0, 0 = neither channel
    // coded, a silent frame. The packet holds no further frame, so the next step asks for input.
    EXPECT_EQ(wma_stream_decode_step(rig.handle.decoder, &frames), kWmaOk);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(stream.context->audio->frameIndex, 1);
    EXPECT_EQ(stream.decodeState, WmaDecodeState::kReadyToDecode);
    EXPECT_EQ(wma_stream_decode_step(rig.handle.decoder, &frames), kWmaOk);
    EXPECT_EQ(stream.decodeState, WmaDecodeState::kNeedsInput);
}

TEST(WmaStreamSteps, ALosslessPacketOfZerosIsDroppedNotDecoded) {
    // A Lossless stream whose packet header says a frame starts right after it, followed by zeros:
    // the frame cannot be decoded (no seekable tile came first), so it is dropped and the decoder
    // waits for the next packet without delivering anything.
    FormatParams pro;
    pro.tag = 0x163;
    pro.bytesPerSecond = 6000;
    pro.blockAlign = 2230;
    pro.encodeOptions = 0x40;  // frame lengths, one subframe a frame
    CoreRig rig(pro);
    rig.source.bytes.assign(2230, 0);
    rig.source.bytes[0] = 0x08;
    ASSERT_EQ(rig.build(), kWmaOk);
    int32_t frames = 0;
    ASSERT_EQ(wma_stream_decode_step(rig.handle.decoder, &frames), kWmaOk);
    EXPECT_EQ(wma_stream_decode_step(rig.handle.decoder, &frames), kWmaOk);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(rig.context()->audio->losslessReadPosition, 0);
}

// Frames an earlier call could not deliver go out before anything is decoded: no step runs, so a
// decoder left waiting can never spin on a step that does nothing.
TEST(WmaStreamSteps, FramesWaitingGoOutBeforeAnythingIsDecoded) {
    CoreRig rig(FormatParams{});
    ASSERT_EQ(rig.build(), kWmaOk);
    WmaStreamState& stream = *rig.stream();
    stream.decodeState = WmaDecodeState::kFramesWaiting;
    stream.framesReady = 100;  // 400 bytes of stereo 16-bit PCM
    std::vector<uint8_t> pcm(400);
    EXPECT_EQ(wma_core_decode(&rig.handle, &rig.format, pcm.data(), 399), kWmaOutputTooSmall);
    EXPECT_EQ(stream.decodeState, WmaDecodeState::kFramesWaiting);
    EXPECT_EQ(stream.framesReady, 100);
    EXPECT_EQ(rig.source.calls, 0u);
    // With room for them they are copied out; the retrieval stage is not built yet, so the copy-out
    // fails, the decoder restarts and nothing is delivered.
    rig.format.lastOutputFrames = 7;
    EXPECT_EQ(wma_core_decode(&rig.handle, &rig.format, pcm.data(), 400), kWmaOk);
    EXPECT_EQ(rig.format.lastOutputFrames, 0u);
    EXPECT_EQ(stream.framesReady, 0);
    EXPECT_EQ(stream.decodeState, WmaDecodeState::kNeedsInput);
    EXPECT_EQ(stream.parseState, WmaParseState::kFetching);
    EXPECT_EQ(rig.source.calls, 0u);
}

}  // namespace
}  // namespace codecpack::wma
