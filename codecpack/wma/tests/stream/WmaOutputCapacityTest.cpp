// Output capacities through the exported table: whatever room a client gives, as long as it grows the
// room when told "output too small", it gets the PCM a large buffer gets. The decoder's own work may
// be wider than what it delivers (24-bit sources to 16 bits, 5.1 down-mixed to stereo), which is
// where a buffer of exactly one frame used to lose the rest of the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "WmaCoreRig.h"
#include "WmaProWriter.h"
#include "WmaTestMedia.h"
#include "decoder_api.h"

namespace codecpack::wma {
namespace {

struct SourceCase {
    const char* name;
    uint16_t channels;
    uint32_t mask;
    uint16_t bits;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

test::ProStreamParams paramsOf(const SourceCase& c) {
    test::ProStreamParams p;
    p.name = c.name;
    p.channels = c.channels;
    p.channelMask = c.mask;
    p.bitsPerSample = c.bits;
    // One subframe a frame: every decode has a whole 2048-sample frame ready.
    p.encodeOptions = 0xC0;
    p.seed = 67;
    p.frames = 12;
    p.spectra = true;
    p.escapes = false;
    p.extension = false;
    p.postMatrix = false;
    p.sharedTiles = c.channels > 2;
    p.bytesPerSecond = 12000u * c.channels;
    p.blockAlign = c.channels > 2 ? 8192 : 4096;
    return p;
}

class WmaOutputCapacity : public ::testing::TestWithParam<SourceCase> {};

TEST_P(WmaOutputCapacity, EveryRoomGivesThePcmOfALargeBuffer) {
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(test::writeProStream(paramsOf(GetParam()), stream, error)) << error;

    test::Decoded large;
    ASSERT_TRUE(test::decodeAsf(stream.asf, large, error)) << error;
    ASSERT_EQ(large.channels, 2);
    // Every frame but the decoder's start-up delay comes out.
    ASSERT_GE(large.pcm.size(), static_cast<size_t>(2 * 2048 * (stream.frames.size() - 2)));

    // The adapter delivers 16-bit stereo: one 2048-sample frame is 8192 bytes.
    const size_t oneFrame = 2048 * 2 * 2;
    struct Room {
        const char* name;
        size_t bytes;
    };
    for (const Room room : {Room{"one frame", oneFrame}, Room{"one frame less 4 bytes", oneFrame - 4},
                            Room{"4096 bytes", 4096}, Room{"large", size_t{1} << 17}}) {
        SCOPED_TRACE(room.name);
        test::DecodeOptions options;
        options.room = room.bytes;
        test::Decoded got;
        ASSERT_TRUE(test::decodeAsf(stream.asf, got, error, &options)) << error;
        EXPECT_EQ(got.pcm.size(), large.pcm.size());
        EXPECT_TRUE(got.pcm == large.pcm) << "the PCM differs";
        // A room too small is said ("output too small"), never a failure.
        for (const int32_t rc : options.answers) {
            EXPECT_TRUE(rc == DEC_OK || rc == ERR_OUTPUT_TOO_SMALL || rc == ERR_NEED_INPUT) << rc;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, WmaOutputCapacity,
                         ::testing::Values(SourceCase{"stereo_16_bit", 2, 0x3, 16},
                                           SourceCase{"stereo_24_bit", 2, 0x3, 24},
                                           SourceCase{"five_one_down_mixed", 6, 0x3F, 16}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                             return std::string(info.param.name);
                         });

// A stream decoded at half its rate and doubled on the way out (half-rate decoding, output at the
// stream's rate): each frame's ready count is at the transform's rate, its output twice that. Through
// the core entry points, the room grown whenever the decoder says it is too small.
TEST(WmaOutputCapacityDoubled, RoomForTheReadyFramesGivesThePcmOfALargeBuffer) {
    test::ProStreamParams params = paramsOf(SourceCase{"stereo_16_bit", 2, 0x3, 16});
    test::ProStream stream;
    std::string error;
    ASSERT_TRUE(test::writeProStream(params, stream, error)) << error;
    auto decode = [&](uint32_t room, std::vector<uint8_t>& out, std::vector<int32_t>& answers) {
        test::FormatParams format = test::proFormat(params);
        format.outputOptions = 0x41 | 0x18;  // 16-bit output, the transform at half the rate
        test::CoreRig rig(format);
        if (rig.build() != kWmaOk) return false;
        if (rig.context() == nullptr || rig.context()->rateDoubled == 0) return false;
        rig.source.bytes = stream.bytes;
        std::vector<uint8_t> pcm(room);
        for (int calls = 0; calls < 100000; ++calls) {
            const int32_t rc =
                wma_core_decode(&rig.handle, &rig.format, pcm.data(), static_cast<uint32_t>(pcm.size()));
            answers.push_back(rc);
            if (rc == kWmaNoInput) return true;
            if (rc == kWmaOutputTooSmall) {
                pcm.resize(2 * pcm.size());
                continue;
            }
            if (rc != kWmaOk) return false;
            const size_t bytes = static_cast<size_t>(rig.format.lastOutputFrames) * 4;
            if (bytes > pcm.size()) return false;
            out.insert(out.end(), pcm.begin(), pcm.begin() + static_cast<long>(bytes));
        }
        return false;
    };
    std::vector<uint8_t> large;
    std::vector<int32_t> answers;
    ASSERT_TRUE(decode(1u << 18, large, answers));
    // Most of the stream's frames come out, each 1024 samples at the transform's rate doubled.
    ASSERT_GE(large.size(), size_t{4} * 2048 * (stream.frames.size() - 3));
    // 1024 frames at the transform's rate are ready after each frame: room for them at 4 bytes a
    // frame, for half of them, and for one output frame less.
    for (const uint32_t room : {1024u * 4, 512u * 4, 2048u * 4 - 4, 2048u * 4}) {
        SCOPED_TRACE(room);
        std::vector<uint8_t> got;
        answers.clear();
        ASSERT_TRUE(decode(room, got, answers));
        EXPECT_EQ(got.size(), large.size());
        EXPECT_TRUE(got == large) << "the PCM differs";
    }
}

}  // namespace
}  // namespace codecpack::wma
