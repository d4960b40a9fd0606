// The MPEG audio table through the exported interface: the contract of its six operations, the frame
// search and its acceptance rules, the input ring, flush, refusals and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "MpaTestSupport.h"

namespace mpatest {
namespace {

// Exercises the decoder through the table of function pointers that a loaded library hands out,
// judging it by return codes, reported lengths and decoded samples. The fixture's helpers wrap
// single calls of that table, and the handles they make live until teardown. Many tests decode an
// untouched stream first, then a patched, cut or damaged copy, and compare frame counts and PCM.
// Tests that need control over single calls feed a handle themselves: input first, then repeated
// decodes, each overwriting the output of the one before.
class MpaAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib_.ok()); }
    const DecoderApi& api() const { return lib_.api(); }

    // The handle is recorded even when creation fails, because EXPECT does not stop the test. A
    // null in the list does no harm at teardown: destroy answers it with an error code.
    DecoderHandle create() {
        DecoderHandle h = nullptr;
        EXPECT_EQ(api().create(&h), 0);
        handles_.push_back(h);
        return h;
    }
    // Runs after an ASSERT has left a test early too, so handles are released on that path as
    // well. A test must not destroy a handle it got from create(), or it would be destroyed twice.
    void TearDown() override {
        for (DecoderHandle h : handles_) api().destroy(h);
    }
    // The decoder's input record holds a pointer to the client's bytes, so the buffer passed here
    // has to outlive the decode calls that read from it. The cast is needed because DecBuffer
    // serves input and output alike and its pointer is not const.
    int32_t setInput(DecoderHandle h, const uint8_t* data, size_t n) {
        DecBuffer in{};
        in.data = const_cast<uint8_t*>(data);
        in.length = static_cast<int32_t>(n);
        return api().set_input(h, &in);
    }
    // The capacity reaches the decoder unchanged, while the vector keeps at least one byte so that
    // the data pointer is not null even for capacity 0. The buffer is zeroed on each call, so
    // samples of an earlier frame cannot pass for new ones. `length` receives what the decoder
    // left in the buffer record, on failure as well.
    int32_t decode(DecoderHandle h, int32_t capacity, int32_t* length = nullptr, AudioFormat* f = nullptr) {
        out_.assign(static_cast<size_t>(capacity > 0 ? capacity : 1), 0);
        DecBuffer o{};
        o.data = out_.data();
        o.length = capacity;
        int32_t r = api().decode(h, &o, f);
        if (length) *length = o.length;
        return r;
    }

    MpaLibrary lib_;
    std::vector<DecoderHandle> handles_;
    std::vector<uint8_t> out_;
};

TEST_F(MpaAdapterTest, GetterAndOperationsRefuseNullArguments) {
    // Fetching the symbol by name lets the test pass a null table to the getter itself, which the
    // fixture's ready-made table gives no way to do.
    auto getter = reinterpret_cast<DecGetApiFn>(lib_.symbol("rbGetMP3DecAPI"));
    ASSERT_NE(getter, nullptr);
    EXPECT_EQ(getter(nullptr), ERR_INVALID_ARG);
    DecoderApi t{};
    EXPECT_EQ(getter(&t), 0);
    EXPECT_TRUE(t.create && t.set_input && t.decode && t.set_param && t.get_param && t.destroy);

    EXPECT_EQ(api().create(nullptr), ERR_INVALID_ARG);
    DecoderHandle h = create();
    ASSERT_NE(h, nullptr);
    uint8_t byte = 0;
    DecBuffer in{};
    in.data = &byte;
    in.length = 1;
    // Value initialisation leaves the data pointer null, so this buffer claims one byte without
    // having any.
    DecBuffer noData{};
    noData.length = 1;
    AudioFormat f{};
    int32_t value = 1;
    EXPECT_EQ(api().set_input(nullptr, &in), ERR_INVALID_ARG);
    EXPECT_EQ(api().set_input(h, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(api().set_input(h, &noData), ERR_INVALID_ARG);
    EXPECT_EQ(api().decode(nullptr, &in, &f), ERR_INVALID_ARG);
    EXPECT_EQ(api().decode(h, nullptr, &f), ERR_INVALID_ARG);
    EXPECT_EQ(api().decode(h, &noData, &f), ERR_INVALID_ARG);
    EXPECT_EQ(api().set_param(nullptr, PARAM_FLUSH, &value), ERR_INVALID_ARG);
    EXPECT_EQ(api().set_param(h, PARAM_FLUSH, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(api().set_param(h, PARAM_AUDIO_FORMAT, nullptr), ERR_INVALID_ARG);
    // Null is accepted for this parameter, unlike for the flush and the audio format above.
    EXPECT_EQ(api().set_param(h, PARAM_HEAD_DATA, nullptr), 0);
    EXPECT_EQ(api().get_param(nullptr, PARAM_BIT_RATE, &value), ERR_INVALID_ARG);
    EXPECT_EQ(api().get_param(h, PARAM_BIT_RATE, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(api().destroy(nullptr), ERR_INVALID_ARG);
}

TEST_F(MpaAdapterTest, AnswersOnlyItsParameters) {
    DecoderHandle h = create();
    int32_t value = 0;
    for (int32_t id : {PARAM_SAMPLE_RATE, PARAM_CHANNELS, PARAM_AAC_OBJECT_TYPE, 0x12345}) {
        EXPECT_EQ(api().set_param(h, id, &value), ERR_INVALID_ARG) << std::hex << id;
        EXPECT_EQ(api().get_param(h, id, &value), ERR_INVALID_ARG) << std::hex << id;
    }
    // Bit rate can be read but not set, and flush can be set but not read; each is refused in the
    // other direction.
    EXPECT_EQ(api().set_param(h, PARAM_BIT_RATE, &value), ERR_INVALID_ARG);
    EXPECT_EQ(api().get_param(h, PARAM_FLUSH, &value), ERR_INVALID_ARG);
    // The container's format is reported back until a frame header replaces it.
    AudioFormat given{22050, 1, 16};
    EXPECT_EQ(api().set_param(h, PARAM_AUDIO_FORMAT, &given), 0);
    AudioFormat got{};
    EXPECT_EQ(api().get_param(h, PARAM_AUDIO_FORMAT, &got), 0);
    EXPECT_EQ(got.sample_rate, 22050);
    EXPECT_EQ(got.channels, 1);
    EXPECT_EQ(got.bits_per_sample, 16);

    std::vector<uint8_t> bytes = readFile(mediaPath("l3_44_joint_128.mp3"));
    setInput(h, bytes.data(), bytes.size());
    AudioFormat f{};
    int32_t length = 0;
    ASSERT_EQ(decode(h, 4608, &length, &f), 0);
    // One frame is 1152 samples x 2 channels x 2 bytes = 4608 bytes, the capacity used for whole
    // frames throughout these tests.
    EXPECT_EQ(length, 4608);
    EXPECT_EQ(f.sample_rate, 44100);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.bits_per_sample, 16);
    EXPECT_EQ(api().get_param(h, PARAM_AUDIO_FORMAT, &got), 0);
    EXPECT_EQ(got.sample_rate, 44100);
    EXPECT_EQ(got.channels, 2);
    int32_t rate = 0;
    EXPECT_EQ(api().get_param(h, PARAM_BIT_RATE, &rate), 0);
    EXPECT_EQ(rate, 128000);
}

TEST_F(MpaAdapterTest, NeedsInputBeforeAnyAndKeepsInputAfterARefusedOne) {
    DecoderHandle h = create();
    int32_t length = 123;
    EXPECT_EQ(decode(h, 4608, &length), ERR_NEED_INPUT);
    // The helper sent 4608 in as the capacity, so a 0 coming back shows that the decoder itself
    // cleared the length.
    EXPECT_EQ(length, 0);

    std::vector<uint8_t> bytes = readFile(mediaPath("l2_48_a.mp2"));
    ASSERT_EQ(setInput(h, bytes.data(), bytes.size()), 0);
    uint8_t other = 0;
    DecBuffer bad{};
    bad.data = &other;
    // A negative length is refused although the pointer is valid, and the refusal must leave the
    // stream set before it in place for the next decode.
    bad.length = -1;
    EXPECT_EQ(api().set_input(h, &bad), ERR_INVALID_ARG);
    EXPECT_EQ(decode(h, 4608, &length), 0);
    EXPECT_EQ(length, 4608);
}

TEST_F(MpaAdapterTest, OutputTooSmallSkipsTheFrameAndTheNextDecodeGoesOn) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l2_48_a.mp2"));
    Decoded whole = decodeStream(api(), bytes);
    DecoderHandle h = create();
    setInput(h, bytes.data(), bytes.size());
    int32_t length = 99;
    // One byte less than the 4608 the frame needs.
    EXPECT_EQ(decode(h, 4607, &length), ERR_OUTPUT_TOO_SMALL);
    EXPECT_EQ(length, 0);
    int32_t frames = 0;
    while (decode(h, 4608, &length) == 0) {
        EXPECT_EQ(length, 4608);
        ++frames;
    }
    // Exactly one frame is missing: the refused one is consumed and not offered again, and the
    // frames behind it all arrive.
    EXPECT_EQ(frames, whole.frames - 1);
}

// Rewrites header bytes 1 and 2 of each frame as (old & and) | or; the pair 0xFF, 0x00 leaves a
// byte as it was. With 0x0F, 0xF0 a third byte of 0x92 becomes 0xF2, which changes the bit-rate
// index and keeps the low four bits.
std::vector<uint8_t> withHeaders(std::vector<uint8_t> bytes, uint8_t and1, uint8_t or1, uint8_t and2,
                                 uint8_t or2) {
    // The offsets are worked out once, before the first byte changes, so patched headers cannot
    // disturb the walk through the stream.
    for (size_t off : frameOffsets(bytes)) {
        bytes[off + 1] = static_cast<uint8_t>((bytes[off + 1] & and1) | or1);
        bytes[off + 2] = static_cast<uint8_t>((bytes[off + 2] & and2) | or2);
    }
    return bytes;
}

TEST_F(MpaAdapterTest, ReservedLayerValueDecodesAsLayerThree) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l3_44_joint_128.mp3"));
    Decoded normal = decodeStream(api(), bytes);
    // 0xF9 clears the two layer bits: 0xFB, layer III, becomes 0xF9, whose layer field is the
    // reserved 0.
    Decoded reserved = decodeStream(api(), withHeaders(bytes, 0xF9, 0x00, 0xFF, 0x00));
    EXPECT_EQ(reserved.frames, normal.frames);
    EXPECT_TRUE(reserved.pcm == normal.pcm);
}

TEST_F(MpaAdapterTest, ForbiddenHeaderFieldsAreNeverFrames) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l2_48_a.mp2"));
    struct Case {
        const char* what;
        uint8_t and1, or1, and2, or2;
    } cases[] = {
        {"bit-rate index 15", 0xFF, 0x00, 0x0F, 0xF0},
        {"sample-rate index 3", 0xFF, 0x00, 0xF3, 0x0C},
        {"version field 1", 0xE7, 0x08, 0xFF, 0x00},
    };
    // The masks touch one field each. For the version field, 0xE7 clears bits 3 and 4 and 0x08
    // sets the lower one, so 0xFD would become 0xED.
    for (const Case& c : cases) {
        Decoded d = decodeStream(api(), withHeaders(bytes, c.and1, c.or1, c.and2, c.or2));
        EXPECT_EQ(d.frames, 0) << c.what;
        EXPECT_EQ(d.otherErrors, 0) << c.what;
    }
}

TEST_F(MpaAdapterTest, FreeFormatDecodesLikeItsConstantRateTwin) {
    struct Case {
        const char* file;
        int32_t bitRate;
    } cases[] = {{"l3_48_stereo_320.mp3", 320000}, {"l2_48_a.mp2", 192000}, {"l2_44_b.mp2", 256000}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = readFile(mediaPath(c.file));
        Decoded normal = decodeStream(api(), bytes);
        // Bit-rate index 0 means free format: the header no longer gives the frame length, which
        // has to be found from the stream.
        std::vector<uint8_t> free = withHeaders(bytes, 0xFF, 0x00, 0x0F, 0x00);
        Decoded patched = decodeStream(api(), free);
        EXPECT_EQ(patched.frames, normal.frames) << c.file;
        EXPECT_TRUE(patched.pcm == normal.pcm) << c.file;
        Decoded cut = decodeStream(api(), free, {333, 1, 4000, 17});
        EXPECT_TRUE(cut.pcm == normal.pcm)
            << c.file << " frames " << cut.frames << " errors " << cut.frameErrors;

        DecoderHandle h = create();
        setInput(h, free.data(), free.size());
        ASSERT_EQ(decode(h, 4608), 0);
        int32_t rate = 0;
        api().get_param(h, PARAM_BIT_RATE, &rate);
        // Half a percent of slack, since a rate worked back from whole bytes is not exact. At
        // 256000 bit/s and 44100 Hz a frame is 835.9 bytes; 835 bytes give about 255719, well
        // within the 1280 allowed.
        EXPECT_NEAR(rate, c.bitRate, c.bitRate / 200) << c.file;
    }
}

TEST_F(MpaAdapterTest, EncoderFreeFormatStreamDecodesAndReportsItsRate) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l3_44_free_400.mp3"));
    Decoded d = decodeStream(api(), bytes);
    EXPECT_EQ(d.frameErrors, 0);
    EXPECT_GT(d.frames, 100);
    DecoderHandle h = create();
    setInput(h, bytes.data(), bytes.size());
    ASSERT_EQ(decode(h, 4608), 0);
    int32_t rate = 0;
    api().get_param(h, PARAM_BIT_RATE, &rate);
    // 400 kbit/s lies above the highest layer III table rate of 320, so the value cannot come from
    // the table. 2000 is again half a percent.
    EXPECT_NEAR(rate, 400000, 2000);
}

TEST_F(MpaAdapterTest, LastFrameDecodesOnlyAfterAGoodFrame) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l2_48_a.mp2"));
    std::vector<size_t> offs = frameOffsets(bytes);
    ASSERT_GT(offs.size(), 3u);
    // A single frame on its own: no later header confirms it and no earlier frame vouches for it.
    DecoderHandle lone = create();
    // The slice ends right where the third header would begin, so the frame is complete but
    // nothing follows it.
    setInput(lone, bytes.data() + offs[1], offs[2] - offs[1]);
    EXPECT_EQ(decode(lone, 4608), ERR_NEED_INPUT);
    // Behind a good frame it decodes: the whole stream yields every frame, the last one included.
    Decoded whole = decodeStream(api(), bytes);
    EXPECT_EQ(static_cast<size_t>(whole.frames), offs.size());
}

TEST_F(MpaAdapterTest, GarbageBetweenFramesIsSkipped) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l2_48_a.mp2"));
    std::vector<size_t> offs = frameOffsets(bytes);
    std::vector<uint8_t> dirty(bytes.begin(), bytes.begin() + static_cast<long>(offs[5]));
    // These bytes read as the start of an MPEG-1 layer III header with bit-rate index 1 and
    // sample-rate index 0, both permitted, so checking those fields alone does not rule them out.
    const uint8_t garbage[] = {0xFF, 0xFB, 0x12};  // even a false sync pair
    dirty.insert(dirty.end(), garbage, garbage + 3);
    dirty.insert(dirty.end(), bytes.begin() + static_cast<long>(offs[5]), bytes.end());
    Decoded clean = decodeStream(api(), bytes);
    Decoded d = decodeStream(api(), dirty);
    // The frame in front of the garbage starts where its predecessor ended and needs no follower; the
    // frame behind it is vouched for by its own follower: nothing is lost.
    EXPECT_EQ(d.frames, clean.frames);
    EXPECT_EQ(d.otherErrors, 0);
    EXPECT_TRUE(d.pcm == clean.pcm);
    Decoded dCut = decodeStream(api(), dirty, {100, 7, 1000});
    EXPECT_TRUE(dCut.pcm == d.pcm);
}

TEST_F(MpaAdapterTest, LayerTwoCrcRefusesACorruptedFrameThatDecodesWithoutProtection) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l2_44_joint_crc.mp2"));
    std::vector<size_t> offs = frameOffsets(bytes);
    ASSERT_GT(offs.size(), 10u);
    // A clear lowest bit in the second header byte means that a CRC word follows the header.
    ASSERT_EQ(bytes[offs[0] + 1] & 1, 0) << "fixture carries CRC words";
    std::vector<uint8_t> flipped = bytes;
    flipped[offs[4] + 6] ^= 0x80;  // first allocation bit behind header and CRC word
    Decoded d = decodeStream(api(), flipped);
    EXPECT_EQ(d.frameErrors, 1);
    EXPECT_EQ(static_cast<size_t>(d.frames), offs.size() - 1);

    std::vector<uint8_t> unprotected = flipped;
    // Setting the bit declares the frame unprotected, but the two CRC bytes stay and now count as
    // frame data. Its sound therefore differs from the source, and the test compares counts
    // instead of samples.
    unprotected[offs[4] + 1] |= 1;
    Decoded u = decodeStream(api(), unprotected);
    EXPECT_EQ(u.frameErrors, 0);
    EXPECT_EQ(static_cast<size_t>(u.frames), offs.size());
}

TEST_F(MpaAdapterTest, FlushForgetsInputAndHistory) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l2_48_a.mp2"));
    std::vector<size_t> offs = frameOffsets(bytes);
    std::vector<uint8_t> tail(bytes.begin() + static_cast<long>(offs[20]), bytes.end());
    Decoded fresh = decodeStream(api(), tail);

    DecoderHandle h = create();
    setInput(h, bytes.data(), offs[10] + 100);  // ten frames and the start of another
    // Runs until the input is used up, which leaves the 100 bytes of the eleventh frame pending
    // for the flush to drop.
    while (decode(h, 4608) == 0) {
    }
    int32_t zero = 0;
    EXPECT_EQ(api().set_param(h, PARAM_FLUSH, &zero), 0);  // no effect
    int32_t one = 1;
    EXPECT_EQ(api().set_param(h, PARAM_FLUSH, &one), 0);
    int32_t length = 5;
    EXPECT_EQ(decode(h, 4608, &length), ERR_NEED_INPUT);
    EXPECT_EQ(length, 0);
    setInput(h, tail.data(), tail.size());
    std::vector<int16_t> pcm;
    while (decode(h, 4608, &length) == 0) {
        size_t old = pcm.size();
        pcm.resize(old + static_cast<size_t>(length) / 2);
        // Copied out at once because the next decode clears the buffer. The length is in bytes,
        // hence the halving for 16-bit samples.
        std::memcpy(pcm.data() + old, out_.data(), static_cast<size_t>(length));
    }
    // Equality needs both parts of the flush: leftover bytes would precede the new input, and
    // leftover synthesis history would colour its first samples.
    EXPECT_TRUE(pcm == fresh.pcm);
}

TEST_F(MpaAdapterTest, AFrameCutAtAnyByteDecodesLikeTheUncutStream) {
    for (const char* file : {"l3_44_joint_128.mp3", "l2_48_a.mp2", "l3_22_joint.mp3"}) {
        std::vector<uint8_t> bytes = readFile(mediaPath(file));
        std::vector<size_t> offs = frameOffsets(bytes);
        ASSERT_GT(offs.size(), 8u);
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(offs[5]));
        Decoded whole = decodeStream(api(), part);
        // Every byte around the headers (where the search and the ring meet), every 11th elsewhere.
        auto nearHeader = [&](size_t pos) {
            // The 12 is added to the position instead of being taken from the offset, because the
            // offset is unsigned and would wrap for a header at 0.
            for (size_t k = 0; k < 4; ++k)
                if (pos + 12 >= offs[k] && pos <= offs[k] + 12) return true;
            return false;
        };
        for (size_t cut = 1; cut < offs[3]; ++cut) {
            if (!nearHeader(cut) && cut % 11 != 0) continue;
            // The first piece ends at the cut; the second size is the length of the whole stream,
            // enough for whatever remains.
            Decoded two = decodeStream(api(), part, {cut, part.size()});
            ASSERT_EQ(two.frames, whole.frames) << file << " cut at " << cut;
            ASSERT_TRUE(two.pcm == whole.pcm) << file << " cut at " << cut;
        }
    }
}

TEST_F(MpaAdapterTest, StreamJoinedMidwayWaitsForTheReservoirThenMatchesTheWholeDecode) {
    std::vector<uint8_t> joint = readFile(mediaPath("l3_44_joint_128.mp3"));
    std::vector<size_t> offs = frameOffsets(joint);
    ASSERT_GT(offs.size(), 40u);
    // Find a frame whose main data begin before it (main_data_begin, the first 9 bits of side info).
    size_t start = 0;
    // Nine bits span two bytes: 0x40 and 0x80 give 128 + 1 = 129. Reading at offset 4 presumes no
    // CRC word after the header. The search starts at frame 20, so 0 can stand for "not found".
    for (size_t k = 20; k < offs.size() && !start; ++k)
        if (((joint[offs[k] + 4] << 1) | (joint[offs[k] + 5] >> 7)) > 0) start = k;
    ASSERT_GT(start, 0u);
    Decoded whole = decodeStream(api(), joint);
    std::vector<uint8_t> tail(joint.begin() + static_cast<long>(offs[start]), joint.end());
    Decoded late = decodeStream(api(), tail);
    EXPECT_GE(late.frameErrors, 1);
    // Each frame from the joining point on is either decoded or reported as an error; none
    // vanishes silently.
    EXPECT_EQ(late.frames + late.frameErrors, static_cast<int32_t>(offs.size() - start));
    // Two frames on, every state the decoder keeps has been rebuilt from the stream alone.
    const size_t frameSamples = 1152 * 2;
    ASSERT_GT(late.frames, 2);
    // Needs the check for more than two frames above, or the iterator arithmetic below would have
    // nothing left to compare.
    size_t skip = 2 * frameSamples;
    std::vector<int16_t> lateTail(late.pcm.begin() + static_cast<long>(skip), late.pcm.end());
    // Both decodes end on the same frame, so lining them up from the end avoids having to know how
    // many frames the late start lost.
    std::vector<int16_t> wholeTail(whole.pcm.end() - static_cast<long>(lateTail.size()), whole.pcm.end());
    EXPECT_TRUE(lateTail == wholeTail);
}

TEST_F(MpaAdapterTest, HandlesOnDifferentThreadsDecodeIndependently) {
    const char* files[] = {"l3_44_joint_128.mp3", "l2_44_joint_crc.mp2", "l3_22_joint.mp3",
                           "l3_44_attacks.mp3"};
    std::vector<std::vector<uint8_t>> streams;
    std::vector<Decoded> alone;
    for (const char* f : files) {
        streams.push_back(readFile(mediaPath(f)));
        alone.push_back(decodeStream(api(), streams.back()));
    }
    // Sized before any thread starts, so each thread writes to its own element and the vector does
    // not reallocate under them.
    std::vector<Decoded> together(streams.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < streams.size(); ++i)
        threads.emplace_back([&, i] { together[i] = decodeStream(api(), streams[i], {311, 2048}); });
    // The results may be read only after the joins, and destroying a thread that is still joinable
    // would end the program.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < streams.size(); ++i) EXPECT_TRUE(together[i].pcm == alone[i].pcm) << files[i];
}

TEST_F(MpaAdapterTest, FullScaleSquareWaveSaturatesWithoutWrapping) {
    std::vector<uint8_t> bytes = readFile(mediaPath("l3_44_square.mp3"));
    Decoded d = decodeStream(api(), bytes);
    ASSERT_GT(d.frames, 0);
    int clippedHigh = 0, clippedLow = 0, wraps = 0;
    for (size_t i = 0; i < d.pcm.size(); ++i) {
        clippedHigh += d.pcm[i] == 32767;
        clippedLow += d.pcm[i] == -32768;
        // A wrap shows as a jump across the whole range between neighbouring samples of a channel.
        if (i >= 2 && std::abs(d.pcm[i] - d.pcm[i - 2]) > 60000) ++wraps;
    }
    // Both limits have to be reached, or the absence of wraps would prove nothing about
    // saturation.
    EXPECT_GT(clippedHigh, 0);
    EXPECT_GT(clippedLow, 0);
    EXPECT_EQ(wraps, 0);
}

TEST_F(MpaAdapterTest, MalformedInputIsRefusedWithoutHarm) {
    // The fixed seed makes the sequence repeatable. All cases below draw from this one generator,
    // so an added or removed draw changes the data of every later one.
    std::mt19937 rng(42);
    // Pure garbage, with and without sync-like bytes.
    std::vector<uint8_t> garbage(1 << 16);
    for (auto& b : garbage) b = static_cast<uint8_t>(rng());
    Decoded g = decodeStream(api(), garbage, {1000, 3, 65536});
    EXPECT_EQ(g.otherErrors, 0);
    std::vector<uint8_t> syncs(1 << 14);
    // Each even byte is 0xFF and each odd one has its top three bits set, so the eleven sync bits
    // appear at every pair and the search meets a candidate there.
    for (size_t i = 0; i < syncs.size(); ++i)
        syncs[i] = (i & 1) ? static_cast<uint8_t>(0xE0 | (rng() & 0x1F)) : 0xFF;
    Decoded s = decodeStream(api(), syncs, {777});
    EXPECT_EQ(s.otherErrors, 0);

    // Truncated streams and random corruption of every layer's frames.
    for (const char* file :
         {"l3_44_joint_128.mp3", "l3_22_joint.mp3", "l2_44_joint_crc.mp2", "l2_22_lsf.mp2"}) {
        std::vector<uint8_t> bytes = readFile(mediaPath(file));
        std::vector<uint8_t> truncated(bytes.begin(),
                                       bytes.begin() + static_cast<long>(bytes.size() / 3 + 17));
        Decoded t = decodeStream(api(), truncated, {513});
        EXPECT_GT(t.frames, 0) << file;
        EXPECT_EQ(t.otherErrors, 0) << file;
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> bad = bytes;
            // Between 1 and 400 single-bit flips, which may fall anywhere, headers included.
            // Frames can be lost that way, so the rounds check the error kind and not the frame
            // count.
            size_t flips = 1 + rng() % 400;
            for (size_t k = 0; k < flips; ++k)
                bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            Decoded b = decodeStream(api(), bad, {static_cast<size_t>(1 + rng() % 3000)});
            EXPECT_EQ(b.otherErrors, 0) << file;
        }
    }
}

}  // namespace
}  // namespace mpatest
