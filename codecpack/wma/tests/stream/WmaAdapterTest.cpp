// The WMA adapter: head data, the payload loop over ASF data packets, output capacity, parameters
// and failures; through the exported table as the outside client uses it, and in-process over a
// stand-in decoder where the decoder's own output is needed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "FakeWmaCore.h"
#include "MediaDemuxer.h"
#include "TempDir.h"
#include "WmaAdapter.h"
#include "WmaCodes.h"
#include "WmaCore.h"
#include "WmaDecoderContext.h"
#include "WmaMemory.h"
#include "WmaTestMedia.h"
#include "decoder_adapter.h"

namespace codecpack::wma {
namespace {

using test::AsfFile;
using test::AsfPacketShape;
using test::AsfPayloadParams;
using test::FakeWmaCore;
using test::WmaMedia;

// Checks the adapter at two levels: ClientDecoder drives the exported function table with media
// files and hand-made head records, while FakeAdapter drives a WmaAdapter over a FakeWmaCore, so
// that call counts, capacities and sample values can be asserted exactly. The usual path is head
// data first, then a packet as input, then decode repeated until it reports that input is needed.
// The fake's samples carry the first byte of their block, which lets blockNames turn PCM back into
// the list of delivered blocks. A fake has to exist before the adapter that uses its operations
// and must outlive it.
int32_t code(Status s) { return toReturnCode(s); }

// An adapter made as the template makes it, over the given decoder entry points.
std::unique_ptr<WmaAdapter> makeAdapter(const WmaCoreOps& ops = wma_core_ops()) {
    auto adapter = std::make_unique<WmaAdapter>(ops);
    // The ASSERT macros need a function returning void, so a failed open is only recorded here and
    // the adapter is returned all the same.
    EXPECT_EQ(adapter->open(), Status::ok);
    return adapter;
}

// A decoder of the exported table, destroyed with the holder.
class ClientDecoder {
public:
    // A constructor cannot return the result of create, so it is kept for created(), which a test
    // checks before relying on the handle. The handle is already null from its member initializer
    // when create runs.
    ClientDecoder() : api_(test::wmaApi()) { created_ = api_.create(&handle_); }
    ~ClientDecoder() {
        // The handle stays null when create fails, and then there is nothing to destroy.
        if (handle_ != nullptr) api_.destroy(handle_);
    }
    ClientDecoder(const ClientDecoder&) = delete;
    ClientDecoder& operator=(const ClientDecoder&) = delete;

    int32_t created() const { return created_; }
    int32_t head(const WmaHeadData& h) { return api_.set_param(handle_, PARAM_HEAD_DATA, &h); }
    int32_t format(AudioFormat& f) { return api_.get_param(handle_, PARAM_AUDIO_FORMAT, &f); }
    int32_t input(uint8_t* data, int32_t length) {
        DecBuffer in{};
        in.data = data;
        in.length = length;
        return api_.set_input(handle_, &in);
    }
    // The length goes in as the size of the room in bytes and comes back as the bytes written. It
    // is copied to the caller on failure too, which lets tests check that a refused decode reports
    // zero bytes.
    int32_t decode(std::vector<uint8_t>& room, int32_t* written, AudioFormat* f = nullptr) {
        DecBuffer out{};
        out.data = room.data();
        out.length = static_cast<int32_t>(room.size());
        const int32_t rc = api_.decode(handle_, &out, f);
        *written = out.length;
        return rc;
    }
    const DecoderApi& api() const { return api_; }
    DecoderHandle handle() const { return handle_; }

private:
    DecoderApi api_;
    DecoderHandle handle_ = nullptr;
    int32_t created_ = 0;
};

// Gives a base record that tests then alter field by field. The version is 2 and the block size
// 743 whatever the tag is. The channel mask is 0x4 for one channel and 0x3 for every other count,
// so a six-channel record needs its mask set by the caller.
WmaHeadData headOf(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t bitRate, uint16_t options = 1) {
    WmaHeadData h{};
    h.packet_size = 3200;
    h.stream_number = 1;
    h.format_tag = tag;
    h.channels = channels;
    h.sample_rate = rate;
    h.bit_rate = bitRate;
    h.block_align = 743;
    h.bits_per_sample = 16;
    h.version = 2;
    h.channel_mask = channels == 1 ? 0x4 : 0x3;
    h.encode_options = options;
    return h;
}

// ---------------------------------------------------------------- every file through the table

std::vector<WmaMedia> adapterAllMedia() {
    std::vector<WmaMedia> all = test::wmaFixtures();
    for (const WmaMedia& m : test::wmaRealFiles()) all.push_back(m);
    return all;
}

class WmaFilesThroughTheTable : public ::testing::TestWithParam<WmaMedia> {};

// Each stream builds a decoder with the output its head record implies (or is refused where it
// must be), and every packet goes through set_input and decode without a crash. Each packet lives
// in its own block, freed once the next is given: nothing of an earlier input may be read again.
TEST_P(WmaFilesThroughTheTable, BuildsADecoderAndWalksEveryPacket) {
    const WmaMedia& m = GetParam();
    REQUIRE_WMA_MEDIA(path, m);
    AsfFile file;
    std::string error;
    ASSERT_TRUE(test::readAsfFile(*path, file, error)) << error;
    const test::AsfAudioStream* stream = file.stream(m.stream);
    ASSERT_NE(stream, nullptr);
    ClientDecoder d;
    ASSERT_EQ(d.created(), DEC_OK);
    ASSERT_EQ(d.head(test::headRecordFor(file, *stream)), m.headResult);
    // Starting from -1 proves that the read fills in the fields: after refused head data they must
    // come back as zeros, not stay as they were.
    AudioFormat f{-1, -1, -1};
    ASSERT_EQ(d.format(f), DEC_OK);
    // A refused stream has no decoder to feed, so the test ends once the format reads as zeros.
    if (m.headResult != DEC_OK) {
        EXPECT_EQ(f.sample_rate, 0);
        EXPECT_EQ(f.channels, 0);
        return;
    }
    EXPECT_EQ(f.sample_rate, m.sampleRate);
    EXPECT_EQ(f.channels, m.channels);
    EXPECT_EQ(f.bits_per_sample, 16);

    std::vector<uint8_t> room(1 << 16);
    std::unique_ptr<uint8_t[]> current;
    for (const std::vector<uint8_t>& packet : file.packets) {
        current.reset();
        // The allocation is exactly as long as the packet, so under a memory checker a read even
        // one byte past the end shows up.
        current = std::make_unique<uint8_t[]>(packet.size());
        std::memcpy(current.get(), packet.data(), packet.size());
        ASSERT_EQ(d.input(current.get(), static_cast<int32_t>(packet.size())), DEC_OK);
        int32_t rc = DEC_OK;
        // An error other than ERR_NEED_INPUT does not end the loop, since the adapter must still
        // run dry afterwards. The limit of 100 calls turns a decoder that never asks for input
        // into a failed check below instead of a hang.
        for (int calls = 0; calls < 100 && rc != ERR_NEED_INPUT; ++calls) {
            int32_t written = -1;
            rc = d.decode(room, &written);
            EXPECT_GE(written, 0);
            EXPECT_LE(written, static_cast<int32_t>(room.size()));
        }
        EXPECT_EQ(rc, ERR_NEED_INPUT);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WmaFilesThroughTheTable, ::testing::ValuesIn(adapterAllMedia()),
                         [](const ::testing::TestParamInfo<WmaMedia>& info) {
                             // The name becomes part of the test's name, so the names in the two
                             // media lists must be unique together and hold only characters that
                             // GoogleTest accepts there.
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- head data and parameters

TEST(WmaHeadData, RefusedFormatsGiveMinusFive) {
    struct Case {
        const char* name;
        WmaHeadData head;
    };
    WmaHeadData bandAdaptive = headOf(0x162, 2, 44100, 48000, 0x2000);
    bandAdaptive.channel_mask = 3;
    // The 96 kHz and zero-channel rows each change a single argument of headOf(0x161, 2, 44100,
    // 128000), a record that BeforeAndAfterHeadData sees accepted, so each refusal is pinned to
    // that one value.
    const Case cases[] = {
        {"tag 0x164", headOf(0x164, 2, 44100, 128000)},
        {"tag 0x165", headOf(0x165, 2, 44100, 128000)},
        {"tag 0x166", headOf(0x166, 2, 44100, 128000)},
        {"band-adaptive coefficient tables", bandAdaptive},
        {"version 1 with variable block sizes", headOf(0x160, 2, 44100, 128000, 0x7)},
        {"version 2 at 96 kHz", headOf(0x161, 2, 96000, 128000)},
        {"zero channels", headOf(0x161, 0, 44100, 128000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new decoder, so the checks after the refusal cannot be influenced by the
        // row before.
        ClientDecoder d;
        EXPECT_EQ(d.head(c.head), ERR_SETUP_FAILED);
        // Nothing was built: input is refused as before any head data, and decode wants input.
        uint8_t byte = 0x82;
        EXPECT_EQ(d.input(&byte, 1), ERR_INVALID_ARG);
        std::vector<uint8_t> room(64);
        int32_t written = -1;
        EXPECT_EQ(d.decode(room, &written), ERR_NEED_INPUT);
        EXPECT_EQ(written, 0);
    }
}

TEST(WmaHeadData, TheVersionFollowsTheTagNotTheRecord) {
    ClientDecoder d;
    WmaHeadData h = headOf(0x161, 2, 44100, 128000);
    // The record from headOf says 2. With 7 in its place the head data is still accepted, so this
    // field does not decide whether a decoder can be built.
    h.version = 7;
    EXPECT_EQ(d.head(h), DEC_OK);
}

TEST(WmaParameters, BeforeAndAfterHeadData) {
    ClientDecoder d;
    AudioFormat f{-1, -1, -1};
    EXPECT_EQ(d.format(f), DEC_OK);
    EXPECT_EQ(f.sample_rate, 0);
    EXPECT_EQ(f.channels, 0);
    EXPECT_EQ(f.bits_per_sample, 0);
    int32_t one = 1;
    // Before the head data: a flush has nothing to reset, input is refused, decode wants input.
    EXPECT_EQ(d.api().set_param(d.handle(), PARAM_FLUSH, &one), DEC_OK);
    uint8_t byte = 0;
    EXPECT_EQ(d.input(&byte, 1), ERR_INVALID_ARG);
    // Every identifier it does not handle is accepted and changes nothing; reads are refused.
    for (int32_t id :
         {PARAM_SAMPLE_RATE, PARAM_CHANNELS, PARAM_AUDIO_FORMAT, PARAM_AAC_OBJECT_TYPE, 0, 0x7FFFFFFF}) {
        EXPECT_EQ(d.api().set_param(d.handle(), id, &one), DEC_OK) << id;
        // This identifier can be read, but the read fills a whole AudioFormat, which would run
        // past the single int32_t that is passed here.
        if (id != PARAM_AUDIO_FORMAT) {
            EXPECT_EQ(d.api().get_param(d.handle(), id, &one), ERR_INVALID_ARG) << id;
        }
    }
    // A flush needs a value pointer even while there is no decoder to reset. The earlier flush
    // differs only in passing one, and it succeeds.
    EXPECT_EQ(d.api().set_param(d.handle(), PARAM_FLUSH, nullptr), ERR_INVALID_ARG);

    ASSERT_EQ(d.head(headOf(0x161, 2, 44100, 128000)), DEC_OK);
    EXPECT_EQ(d.format(f), DEC_OK);
    EXPECT_EQ(f.sample_rate, 44100);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.bits_per_sample, 16);
    EXPECT_EQ(d.api().set_param(d.handle(), PARAM_FLUSH, &one), DEC_OK);
    // A decoder exists by now and the data pointer is valid, so the refusal can only come from the
    // negative length, unlike the refused input before the head data.
    DecBuffer negative{};
    negative.data = &byte;
    negative.length = -1;
    EXPECT_EQ(d.api().set_input(d.handle(), &negative), ERR_INVALID_ARG);
}

TEST(WmaParameters, ASecondHeadRecordReplacesTheFirstDecoder) {
    ClientDecoder d;
    ASSERT_EQ(d.head(headOf(0x161, 2, 44100, 128000)), DEC_OK);
    // Tag, channel count and rate all differ from the first record, so a format left over from the
    // first decoder could not pass the checks below.
    WmaHeadData mono = headOf(0x160, 1, 22050, 32000);
    ASSERT_EQ(d.head(mono), DEC_OK);
    AudioFormat f{};
    ASSERT_EQ(d.format(f), DEC_OK);
    EXPECT_EQ(f.sample_rate, 22050);
    EXPECT_EQ(f.channels, 1);
    // A refused third record leaves no decoder at all.
    EXPECT_EQ(d.head(headOf(0x164, 2, 44100, 128000)), ERR_SETUP_FAILED);
    ASSERT_EQ(d.format(f), DEC_OK);
    EXPECT_EQ(f.sample_rate, 0);
}

TEST(WmaParameters, OutputMaskFollowsTheSourceUpToTwoChannels) {
    FakeWmaCore fake;
    std::unique_ptr<WmaAdapter> adapter = makeAdapter(fake.ops());
    ASSERT_TRUE(adapter);
    WmaHeadData h = headOf(0x161, 1, 22050, 32000);
    ASSERT_EQ(code(adapter->setParam(PARAM_HEAD_DATA, &h)), DEC_OK);
    EXPECT_EQ(adapter->format().outputChannelMask, 0x4u);
    EXPECT_EQ(adapter->format().outputOptions, 0x41);
    // The bit rate of 32000 divided by 8 gives 4000 bytes a second.
    EXPECT_EQ(adapter->format().bytesPerSecond, 4000u);
    h = headOf(0x162, 6, 48000, 256000);
    h.channel_mask = 0x3F;
    ASSERT_EQ(code(adapter->setParam(PARAM_HEAD_DATA, &h)), DEC_OK);
    // Above two channels the source mask is not carried over: 0x3F on the input side becomes 0x3
    // for the output, while channelMask keeps the source's value.
    EXPECT_EQ(adapter->format().outputChannelMask, 0x3u);
    EXPECT_EQ(adapter->format().channelMask, 0x3Fu);
    // Taking the second record released the decoder built for the first. The second one is still
    // in place, hence one release and not two.
    EXPECT_EQ(fake.releases, 1);
}

TEST(WmaAllocation, RunningOutOfMemoryGivesMinusFour) {
    FakeWmaCore fake;
    {
        // The inner scope takes the hook away again before the loop below makes its adapters,
        // whose open must succeed.
        WmaAllocationFaults faults;
        faults.failAt = 1;
        ScopedAllocationFaults hook(faults);
        WmaAdapter adapter(fake.ops());
        EXPECT_EQ(adapter.open(), Status::noMemory);
    }
    // The handle or the input record of the head data.
    for (int32_t failAt : {1, 2}) {
        std::unique_ptr<WmaAdapter> adapter = makeAdapter(fake.ops());
        ASSERT_TRUE(adapter);
        const WmaHeadData h = headOf(0x161, 2, 44100, 128000);
        WmaAllocationFaults faults;
        faults.failAt = failAt;
        // The hook is installed after makeAdapter, so what open allocates is not counted and the
        // numbers 1 and 2 fall on the allocations made by setParam.
        ScopedAllocationFaults hook(faults);
        EXPECT_EQ(code(adapter->setParam(PARAM_HEAD_DATA, &h)), ERR_NO_MEMORY) << failAt;
    }
    // Through the operation table: no handle, -4.
    DecoderApi api{};
    ASSERT_EQ(fillDecoderApi<WmaAdapter>(&api), DEC_OK);
    WmaAllocationFaults faults;
    faults.failAt = 1;
    ScopedAllocationFaults hook(faults);
    // The handle starts as a non-null value because a null start would pass the last check even if
    // create never wrote to it.
    DecoderHandle h = reinterpret_cast<DecoderHandle>(0x1);
    EXPECT_EQ(api.create(&h), ERR_NO_MEMORY);
    EXPECT_EQ(h, nullptr);
}

TEST(WmaAllocation, ARealDecoderThatCannotBeBuiltGivesMinusFive) {
    std::unique_ptr<WmaAdapter> adapter = makeAdapter();
    ASSERT_TRUE(adapter);
    const WmaHeadData h = headOf(0x161, 2, 44100, 128000);
    // The decoder's own allocations come after the adapter's two.
    WmaAllocationFaults faults;
    // Failures 1 and 2 hit the adapter's own allocations and give ERR_NO_MEMORY, as the test above
    // shows. The tenth falls while the decoder is being built, and that is reported as a failed
    // setup instead.
    faults.failAt = 10;
    ScopedAllocationFaults hook(faults);
    EXPECT_EQ(code(adapter->setParam(PARAM_HEAD_DATA, &h)), ERR_SETUP_FAILED);
    // The adapter must not keep a handle to a decoder that was only partly built.
    EXPECT_EQ(adapter->handle(), nullptr);
}

// ---------------------------------------------------------------- the payload loop

// Blocks of `blockAlign` bytes whose first byte names them.
std::vector<uint8_t> blocks(std::initializer_list<uint8_t> names, size_t blockAlign) {
    std::vector<uint8_t> out;
    for (uint8_t n : names) {
        // The filler differs from the name for every value, for example 0x5B in block 1, so a span
        // that starts inside a block instead of at its first byte yields a wrong name and is
        // noticed.
        std::vector<uint8_t> b(blockAlign, static_cast<uint8_t>(n ^ 0x5A));
        b[0] = n;
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

AsfPayloadParams payloadOf(int stream, std::vector<uint8_t> data) {
    AsfPayloadParams s;
    s.stream = stream;
    // The size has to be read before the next line moves the bytes out of data. It equals the
    // payload's own length, so each payload made here carries a complete object.
    s.objectSize = static_cast<uint32_t>(data.size());
    s.data = std::move(data);
    return s;
}

constexpr uint32_t kBlock = 40;
// The fullest packet built with this size holds payloads of 80, 40 and 60 bytes, 180 in all, which
// leaves 120 bytes for headers and padding.
constexpr uint32_t kPacket = 300;

// Couples a fake with an adapter that has already taken head data for stream 1, with 40-byte
// blocks in 300-byte packets, so a test can begin directly with input. Its decode also checks on
// each call that the buffer's end is respected and that the format and length agree with the
// result.
class FakeAdapter {
public:
    FakeAdapter() {
        adapter_ = makeAdapter(fake.ops());
        WmaHeadData h = headOf(0x161, 2, 44100, 128000);
        h.packet_size = kPacket;
        h.block_align = kBlock;
        EXPECT_EQ(code(adapter_->setParam(PARAM_HEAD_DATA, &h)), DEC_OK);
    }
    WmaAdapter& operator*() { return *adapter_; }
    WmaAdapter* operator->() { return adapter_.get(); }
    int32_t input(std::vector<uint8_t>& packet) {
        DecBuffer in{};
        in.data = packet.data();
        in.length = static_cast<int32_t>(packet.size());
        return code(adapter_->setInput(in));
    }
    // decode with `capacity` bytes; the PCM delivered goes to `pcm`.
    int32_t decode(int32_t capacity, std::vector<int16_t>& pcm, int32_t* written = nullptr) {
        // The room gets 16 bytes beyond the capacity, all 0xEE, and at least one byte of nominal
        // size, so that a capacity of 0 or -5 still comes with a valid pointer.
        std::vector<uint8_t> room(static_cast<size_t>(capacity > 0 ? capacity : 1) + 16, 0xEE);
        DecBuffer out{};
        out.data = room.data();
        out.length = capacity;
        AudioFormat f{};
        const int32_t rc = code(adapter_->decode(out, &f));
        // For a capacity of 12 this looks at byte 12, the first one out of bounds. For zero or
        // negative capacities it looks at byte 0, since nothing may be written at all.
        EXPECT_EQ(room[static_cast<size_t>(capacity > 0 ? capacity : 0)], 0xEE) << "wrote past the capacity";
        if (written != nullptr) *written = out.length;
        if (rc == DEC_OK) {
            EXPECT_EQ(f.channels, 2);
            EXPECT_EQ(f.sample_rate, 44100);
            EXPECT_EQ(f.bits_per_sample, 16);
            const int16_t* s = reinterpret_cast<const int16_t*>(room.data());
            pcm.insert(pcm.end(), s, s + out.length / 2);
        } else {
            // Every result other than success must report zero bytes, so a client that looks only
            // at the length never takes stale data for PCM.
            EXPECT_EQ(out.length, 0);
        }
        return rc;
    }
    // The first bytes of the blocks whose frames are in `pcm`, in order.
    static std::vector<uint8_t> blockNames(const std::vector<int16_t>& pcm, const FakeWmaCore& fake) {
        std::vector<uint8_t> names;
        const size_t perBlock = static_cast<size_t>(fake.framesPerBlock * fake.channels);
        // With the fake's defaults a block gives 4 frames of 2 channels, so the loop steps by 8
        // samples. An incomplete group at the end yields no name.
        for (size_t i = 0; i + perBlock <= pcm.size(); i += perBlock) {
            // The first sample of a block is its name times 256, so block 3 gives 0x0300 and the
            // high byte is the name. Names from 0x80 up make negative samples, and the unsigned
            // cast keeps the sign out of the shift.
            names.push_back(static_cast<uint8_t>(static_cast<uint16_t>(pcm[i]) >> 8));
            for (int32_t f = 0; f < fake.framesPerBlock; ++f) {
                for (int32_t c = 0; c < fake.channels; ++c) {
                    // Checking each sample catches lost, repeated or swapped frames that the name
                    // alone would not show. Block 3, frame 2, channel 1 must be 768 + 8 + 1 = 777.
                    EXPECT_EQ(pcm[i + static_cast<size_t>(f * fake.channels + c)],
                              FakeWmaCore::sample(names.back(), f, c));
                }
            }
        }
        return names;
    }

    // Being declared before adapter_, the fake is ready when the constructor body asks for its
    // operations. It is also destroyed after the adapter, so operations called during the
    // adapter's destruction still find it.
    FakeWmaCore fake;

private:
    std::unique_ptr<WmaAdapter> adapter_;
};

TEST(WmaPayloadLoop, PayloadsOfTheStreamOneAfterTheOtherAcrossDecodeCalls) {
    FakeAdapter a;
    AsfPacketShape shape;
    shape.multiple = true;
    // Two blocks, a payload of another stream, one block and a half (the half is dropped).
    std::vector<uint8_t> tail = blocks({3}, kBlock);
    // The payload becomes 60 bytes: block 3 and 20 bytes of value 9. A request for 40 bytes cannot
    // be met from the last 20, so no block named 9 may appear in the output.
    tail.resize(kBlock + kBlock / 2, 9);
    std::vector<uint8_t> packet = test::writeDataPacket(
        shape, {payloadOf(1, blocks({1, 2}, kBlock)), payloadOf(2, blocks({77}, kBlock)), payloadOf(1, tail)},
        kPacket);
    ASSERT_EQ(a.input(packet), DEC_OK);
    // The count covers all payloads in the packet, the other stream's included, while
    // payloadsLoaded below counts just the two of stream 1.
    EXPECT_EQ(a->payloadCount(), 3);
    std::vector<int16_t> pcm;
    // The limit makes a decode that keeps succeeding fail the test instead of looping forever.
    int calls = 0;
    while (a.decode(4096, pcm) == DEC_OK) ASSERT_LT(++calls, 20);
    EXPECT_EQ(FakeAdapter::blockNames(pcm, a.fake), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(a->payloadsLoaded(), 2);
    // The first payload after creation starts the decoder by itself; later ones are announced.
    EXPECT_EQ(a.fake.payloadStarts, 1);
    std::vector<int16_t> none;
    EXPECT_EQ(a.decode(4096, none), ERR_NEED_INPUT);

    // The next packet: its payload 0 is another stream's, payload 1 is ours.
    std::vector<uint8_t> next = test::writeDataPacket(
        shape, {payloadOf(2, blocks({78}, kBlock)), payloadOf(1, blocks({4}, kBlock))}, kPacket);
    ASSERT_EQ(a.input(next), DEC_OK);
    // The index already stands past payload 1 before any decode, so passing over the other
    // stream's payload and loading ours both happen during setInput.
    EXPECT_EQ(a->payloadIndex(), 2);
    pcm.clear();
    while (a.decode(4096, pcm) == DEC_OK) {
    }
    EXPECT_EQ(FakeAdapter::blockNames(pcm, a.fake), (std::vector<uint8_t>{4}));

    // A flush forgets the packet: decode wants input at once and the decoder is reset.
    ASSERT_EQ(a.input(next), DEC_OK);
    int32_t one = 1;
    EXPECT_EQ(code(a->setParam(PARAM_FLUSH, &one)), DEC_OK);
    EXPECT_EQ(a.fake.resets, 1);
    // An unchanged call count shows that the adapter answers by itself after the flush, without
    // asking the decoder.
    const int32_t before = a.fake.decodeCalls;
    EXPECT_EQ(a.decode(4096, none), ERR_NEED_INPUT);
    EXPECT_EQ(a.fake.decodeCalls, before);
}

TEST(WmaPayloadLoop, ADecoderErrorCostsOnlyItsPayload) {
    FakeAdapter a;
    a.fake.failingFirstByte = 0xEE;
    AsfPacketShape shape;
    shape.multiple = true;
    // The failing block comes first in its payload with block 5 behind it, which separates giving
    // up the payload from skipping only the damaged block. In the second case 5 would appear in
    // the output.
    std::vector<uint8_t> packet = test::writeDataPacket(
        shape, {payloadOf(1, blocks({0xEE, 5}, kBlock)), payloadOf(1, blocks({6}, kBlock))}, kPacket);
    ASSERT_EQ(a.input(packet), DEC_OK);
    std::vector<int16_t> pcm;
    // This loop stops at the first result that is not DEC_OK, so block 6 is reached only if the
    // adapter moves on to the next payload within the same call and does not return the decoder's
    // error.
    while (a.decode(4096, pcm) == DEC_OK) {
    }
    // The failing block's payload is left (block 5 goes with it); the next payload decodes.
    EXPECT_EQ(FakeAdapter::blockNames(pcm, a.fake), (std::vector<uint8_t>{6}));
}

TEST(WmaPayloadLoop, ARefusedPacketGivesNoPayloadAndNothingIsRead) {
    FakeAdapter a;
    std::vector<uint8_t> good =
        test::writeDataPacket(AsfPacketShape{}, {payloadOf(1, blocks({1}, kBlock))}, kPacket);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> badByte = good;
    badByte[0] = 0x90;
    // This gives 299 bytes where the head data announced packets of 300.
    std::vector<uint8_t> shortInput(good.begin(), good.end() - 1);
    AsfPacketShape byteLengths;
    byteLengths.multiple = true;
    byteLengths.payloadLengthType = 1;
    std::vector<uint8_t> oneByteLengths =
        test::writeDataPacket(byteLengths, {payloadOf(1, blocks({1}, kBlock))}, kPacket);
    // Each case is taken by value because the elements of an initializer list are const, while
    // input needs a packet it can point to as writable.
    for (Case c : {Case{"first byte not 0x82", badByte}, Case{"input shorter than the packet", shortInput},
                   Case{"one-byte payload lengths", oneByteLengths}}) {
        SCOPED_TRACE(c.name);
        const int32_t before = a.fake.decodeCalls;
        // Refused packets are still accepted as input. The refusal shows only in the next decode,
        // which wants input at once and does not call the decoder.
        EXPECT_EQ(a.input(c.bytes), DEC_OK);
        std::vector<int16_t> pcm;
        EXPECT_EQ(a.decode(4096, pcm), ERR_NEED_INPUT);
        EXPECT_EQ(a.fake.decodeCalls, before);
    }
}

// Frames that are ready but do not fit stay with the decoder; the next decode delivers them first.
TEST(WmaPayloadLoop, OutputCapacity) {
    struct Case {
        const char* name;
        int32_t capacity;
        bool fits;
    };
    // Four stereo 16-bit frames a block: 16 bytes.
    for (const Case& c :
         {Case{"one byte", 1, false}, Case{"one frame short", 12, false}, Case{"exact", 16, true},
          Case{"large", 1 << 14, true}, Case{"none", 0, false}, Case{"negative", -5, false}}) {
        SCOPED_TRACE(c.name);
        FakeAdapter a;
        std::vector<uint8_t> packet =
            test::writeDataPacket(AsfPacketShape{}, {payloadOf(1, blocks({7, 8}, kBlock))}, kPacket);
        ASSERT_EQ(a.input(packet), DEC_OK);
        std::vector<int16_t> pcm;
        int32_t written = -1;
        if (!c.fits) {
            EXPECT_EQ(a.decode(c.capacity, pcm, &written), ERR_OUTPUT_TOO_SMALL);
            EXPECT_EQ(written, 0);
            // Asking again with too little room changes nothing, and never spins.
            EXPECT_EQ(a.decode(c.capacity, pcm, &written), ERR_OUTPUT_TOO_SMALL);
        }
        // If the refused frames had been dropped, this call would deliver block 8, the next would
        // find no input, and 7 would be missing from the names at the end.
        EXPECT_EQ(a.decode(c.fits ? c.capacity : 16, pcm, &written), DEC_OK);
        EXPECT_EQ(written, 16);
        EXPECT_EQ(a.decode(1 << 14, pcm, &written), DEC_OK);
        EXPECT_EQ(a.decode(1 << 14, pcm, &written), ERR_NEED_INPUT);
        EXPECT_EQ(FakeAdapter::blockNames(pcm, a.fake), (std::vector<uint8_t>{7, 8}));
        // The decoder never got more room than the client's buffer or its own output buffer.
        for (uint32_t capacity : a.fake.capacities) {
            EXPECT_LE(capacity, a.fake.outputBufferBytes);
            // The limit comes to 16384 in each case, the largest buffer handed over here. A length
            // of -5 passed on as unsigned would be 4294967291 and break it.
            EXPECT_LE(capacity, static_cast<uint32_t>(std::max(c.capacity, 1 << 14)));
        }
    }
}

TEST(WmaPayloadLoop, TheInputCallbackHandsOutWholeSpansOnly) {
    const std::vector<uint8_t> bytes = blocks({1, 2}, 10);
    WmaInputRecord record{bytes.data(), 25, 0};
    uint32_t length = 10;
    const uint8_t* data = nullptr;
    uint32_t flag = 0;
    EXPECT_EQ(wma_input_callback(nullptr, 0, 0, &length, &data, &record, &flag), kWmaOk);
    EXPECT_EQ(data, bytes.data());
    EXPECT_EQ(record.position, 10u);
    EXPECT_EQ(wma_input_callback(nullptr, 0, 0, &length, &data, &record, &flag), kWmaOk);
    EXPECT_EQ(data, bytes.data() + 10);
    // Five bytes left, ten wanted: the payload is used up.
    EXPECT_EQ(wma_input_callback(nullptr, 0, 0, &length, &data, &record, &flag), kWmaStreamEnded);
    // The position goes from 20 straight to the end, so the five bytes left over are given up and
    // a later, smaller request cannot get them.
    EXPECT_EQ(record.position, 25u);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(flag, 0u);
    // A record that was never filled in answers like one that is used up.
    WmaInputRecord empty;
    EXPECT_EQ(wma_input_callback(nullptr, 0, 0, &length, &data, &empty, &flag), kWmaStreamEnded);
}

// ---------------------------------------------------------------- the real decoder in-process

TEST(WmaRealDecoder, AnExtensionModeProStreamIsBuiltForItsBaseLayer) {
    // The test relies on this stream being first in the list of real files. Putting another one in
    // front would break the expected options below.
    const WmaMedia& pro = test::wmaRealFiles().front();
    REQUIRE_WMA_MEDIA(path, pro);
    AsfFile file;
    std::string error;
    ASSERT_TRUE(test::readAsfFile(*path, file, error)) << error;
    const WmaHeadData h = test::headRecordFor(file, *file.firstAudio());
    EXPECT_EQ(h.encode_options, 0x60);
    EXPECT_EQ(h.advanced_encode_options, 0xC042);
    EXPECT_EQ(h.channel_mask, 0x3u);
    std::unique_ptr<WmaAdapter> adapter = makeAdapter();
    ASSERT_EQ(code(adapter->setParam(PARAM_HEAD_DATA, &h)), DEC_OK);
    // The adapter hands out its handle as pointer to const, but the lookup of the context takes a
    // mutable one.
    WmaDecoderContext* context = wma_core_context(const_cast<WmaDecoderHandle*>(adapter->handle()));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->audio->fexMode1, 1);
    EXPECT_EQ(context->extensionStoreOff, 1);
    // Its frames decode (their samples stay silent until the reconstruction stage exists).
    std::vector<uint8_t> room(1 << 16);
    int64_t delivered = 0;
    // The packet is copied because the input buffer takes a writable pointer. The copy lives until
    // the decodes for it have finished.
    for (std::vector<uint8_t> packet : file.packets) {
        DecBuffer in{};
        in.data = packet.data();
        in.length = static_cast<int32_t>(packet.size());
        ASSERT_EQ(code(adapter->setInput(in)), DEC_OK);
        int32_t rc = DEC_OK;
        // Unlike the walk through the table, this loop ends at any error, so the check after it
        // fails if a packet gives something other than a plain request for input.
        for (int calls = 0; calls < 100 && rc == DEC_OK; ++calls) {
            DecBuffer out{};
            out.data = room.data();
            out.length = static_cast<int32_t>(room.size());
            rc = code(adapter->decode(out, nullptr));
            if (rc == DEC_OK) delivered += out.length;
        }
        EXPECT_EQ(rc, ERR_NEED_INPUT);
    }
    // This holds only while each packet of the file carries one payload of the stream.
    EXPECT_EQ(adapter->payloadsLoaded(), static_cast<int32_t>(file.packets.size()));
    EXPECT_GT(delivered, 0);
}

// ---------------------------------------------------------------- the test side's ASF writer

// Files the writer makes around a fixture's blocks read back through libavformat block for block,
// and the adapter takes the same blocks out of them.
TEST(WmaAsfWriter, FilesInEveryPacketShapeCarryTheSameBlocks) {
    const WmaMedia& fixture = test::wmaFixtures().front();
    AsfFile source;
    std::string error;
    ASSERT_TRUE(test::loadMedia(fixture, source, error)) << error;
    const test::AsfAudioStream audio = *source.firstAudio();
    std::vector<std::vector<uint8_t>> blockList;
    for (const std::vector<uint8_t>& packet : source.packets) {
        for (const test::AsfPayloadBytes& p : test::payloadsOf(packet, source.packetSize)) {
            if (p.stream == 1) blockList.push_back(p.bytes);
        }
    }
    ASSERT_GT(blockList.size(), 20u);
    // Twenty blocks divide evenly by 1, 2 and 4 blocks a packet, giving 20, 10 and 5 packets, so
    // the last packet is as full as the others.
    blockList.resize(20);
    // The adapter hands the decoder whole blocks only, so a shorter one would be dropped and the
    // names at the end would not match.
    for (const std::vector<uint8_t>& b : blockList) ASSERT_EQ(b.size(), audio.blockAlign);

    struct Layout {
        const char* name;
        AsfPacketShape shape;
        size_t perPacket;
        uint32_t packetSize;
        bool otherStream;
    };
    AsfPacketShape several;
    several.multiple = true;
    AsfPacketShape explicitLength;
    explicitLength.packetLengthType = 3;
    // The stated length of 900 is less than the packet size of 1000 used with this shape, yet the
    // packet written must still take up all 1000 bytes, as checked below.
    explicitLength.explicitLength = 900;
    explicitLength.paddingLengthType = 2;
    explicitLength.sequenceType = 1;
    const Layout layouts[] = {
        {"one block a packet", AsfPacketShape{}, 1, 1000, false},
        {"four blocks a packet", several, 4, 3200, false},
        {"explicit length and word padding", explicitLength, 1, 1000, false},
        {"another stream beside it", several, 2, 1700, true},
    };
    testsupport::TempDir dir;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        std::vector<std::vector<uint8_t>> packets;
        for (size_t i = 0; i < blockList.size(); i += l.perPacket) {
            std::vector<AsfPayloadParams> payloads;
            for (size_t k = i; k < i + l.perPacket && k < blockList.size(); ++k) {
                AsfPayloadParams p = payloadOf(1, blockList[k]);
                // Object numbers and times follow the block's place in the whole list, not in the
                // packet, so they keep rising from packet to packet. Block 5 gets time 85.
                p.objectNumber = static_cast<uint32_t>(k);
                p.presentationTime = static_cast<uint32_t>(k * 17);
                payloads.push_back(p);
                // A payload of the other stream follows every block, so with two blocks a packet
                // there are four payloads and the reader has to step over every second one.
                if (l.otherStream)
                    payloads.push_back(payloadOf(2, std::vector<uint8_t>(31, static_cast<uint8_t>(k))));
            }
            packets.push_back(test::writeDataPacket(l.shape, payloads, l.packetSize));
            ASSERT_EQ(packets.back().size(), l.packetSize);
        }
        std::vector<test::AsfAudioStream> streams = {audio};
        if (l.otherStream) {
            test::AsfAudioStream other = audio;
            other.number = 2;
            streams.push_back(other);
        }
        const std::vector<uint8_t> bytes = test::writeAsf(streams, packets, l.packetSize);
        const std::string path = (dir / "written.wma").string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the demuxer opens it. Opening it again for the next layout discards the earlier content.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

        testsupport::MediaStream demuxed;
        ASSERT_TRUE(testsupport::MediaDemuxer::read(path, demuxed, &error)) << error;
        EXPECT_EQ(demuxed.codec_name, "wmav2");
        EXPECT_EQ(demuxed.extradata, audio.extradata);
        // Equality with the block list covers order, count and bytes, and also shows that nothing
        // of the second stream got mixed in.
        EXPECT_EQ(demuxed.packets, blockList);

        AsfFile reread;
        ASSERT_TRUE(test::readAsf(bytes, reread, error)) << error;
        EXPECT_EQ(reread.packetSize, l.packetSize);
        ASSERT_EQ(reread.streams.size(), streams.size());
        // The fixture's stream was written first, so index 0 is the one to set the adapter up for,
        // with or without the other stream.
        const WmaHeadData h = test::headRecordFor(reread, reread.streams[0]);
        EXPECT_EQ(h.packet_size, l.packetSize);

        // The failing byte keeps its default of -1, which no byte equals, so the fixture's blocks
        // decode whatever they start with.
        FakeWmaCore fake;
        std::unique_ptr<WmaAdapter> adapter = makeAdapter(fake.ops());
        ASSERT_EQ(code(adapter->setParam(PARAM_HEAD_DATA, &h)), DEC_OK);
        std::vector<int16_t> pcm;
        for (std::vector<uint8_t>& packet : reread.packets) {
            DecBuffer in{};
            in.data = packet.data();
            in.length = static_cast<int32_t>(packet.size());
            ASSERT_EQ(code(adapter->setInput(in)), DEC_OK);
            std::vector<uint8_t> room(4096);
            for (;;) {
                DecBuffer out{};
                out.data = room.data();
                out.length = static_cast<int32_t>(room.size());
                // An error ends the loop just like a request for input. It is not lost, because
                // the missing blocks make the comparison of names below fail.
                if (adapter->decode(out, nullptr) != Status::ok) break;
                const int16_t* s = reinterpret_cast<const int16_t*>(room.data());
                pcm.insert(pcm.end(), s, s + out.length / 2);
            }
        }
        // First bytes of real blocks may repeat, so they do not identify a block by themselves,
        // but the list still has to match in length and order.
        std::vector<uint8_t> expectedNames;
        for (const std::vector<uint8_t>& b : blockList) expectedNames.push_back(b[0]);
        EXPECT_EQ(FakeAdapter::blockNames(pcm, fake), expectedNames);
    }
}

}  // namespace
}  // namespace codecpack::wma
