// Whole-file decoding of ADTS fixtures through the library.
#include "AacWholeFile.h"

#include <gtest/gtest.h>

#include "AacStreams.h"
#include "CodecLibrary.h"
#include "DecoderSession.h"

namespace aac_test {

// Sets the channel mode, the mask if there is one and the ADTS format, hands over the fixture in a
// single input, then calls decode until it answers ERR_NEED_INPUT. The checks are EXPECTs, so a
// failed one still lets the loop finish and the caller gets everything collected.
WholeFile decodeWholeFile(const std::string& fixture, int32_t channelMode, int32_t channelMask) {
    constexpr int32_t kRoomy = 8 * 2 * 2048 * 2;
    WholeFile out;
    codecpack_test::DecoderSession s(codecpack_test::CodecLibrary::instance().table("rbGetAACDecAPI"));
    EXPECT_EQ(s.setParam(PARAM_AAC_CHANNEL_MODE, &channelMode), DEC_OK);
    if (channelMask != 0) {
        EXPECT_EQ(s.setParam(PARAM_AAC_CHANNEL_MASK, &channelMask), DEC_OK);
    }
    int32_t adts = 1;
    EXPECT_EQ(s.setParam(PARAM_AAC_STREAM_FORMAT, &adts), DEC_OK);
    const std::vector<uint8_t> file = readFile(fixture);
    EXPECT_EQ(s.setInput(file), DEC_OK);
    std::vector<uint8_t> room(kRoomy);
    // An error does not end the loop, so the guard bounds a decoder that would answer errors
    // forever.
    for (int guard = 0; guard < 100000; ++guard) {
        DecBuffer buf{};
        buf.data = room.data();
        // The length goes in as capacity and comes back as bytes delivered, so it is set again for
        // every call.
        buf.length = kRoomy;
        AudioFormat fmt{};
        const int32_t rc = s.api().decode(s.handle(), &buf, &fmt);
        if (rc == ERR_NEED_INPUT) break;
        if (rc != DEC_OK) {
            out.errors.push_back(rc);
            continue;
        }
        // The reported format describes exactly the bytes delivered.
        EXPECT_EQ(buf.length, fmt.channels * 2 * 1024) << fixture << " mode " << channelMode;
        EXPECT_EQ(fmt.bits_per_sample, 16);
        // Zero means no unit has arrived yet; from the second unit on, the channel count must not
        // change.
        if (out.channels != 0) {
            EXPECT_EQ(fmt.channels, out.channels);
        }
        out.channels = fmt.channels;
        out.rate = fmt.sample_rate;
        const auto* p = reinterpret_cast<const int16_t*>(room.data());
        // Bytes to samples: a stereo unit of 4096 bytes appends 2048 interleaved values.
        out.pcm.insert(out.pcm.end(), p, p + buf.length / 2);
        AudioFormat asked{};
        EXPECT_EQ(s.getParam(PARAM_AUDIO_FORMAT, &asked), DEC_OK);
        EXPECT_EQ(asked.channels, fmt.channels);
        EXPECT_EQ(asked.sample_rate, fmt.sample_rate);
    }
    return out;
}

}  // namespace aac_test
