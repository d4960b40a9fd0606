// The adapters' PCM against the recorded digests (PcmHashes.h): every FLAC, ALAC, DTS and AMR fixture,
// fed as the adapter tests feed it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CodecLibrary.h"
#include "DecoderSession.h"
#include "Fixtures.h"
#include "MediaDemuxer.h"
#include "PcmHashes.h"

using codecpack_test::CodecLibrary;
using codecpack_test::DecoderSession;
using Bytes = std::vector<uint8_t>;

namespace {

// Decodes each listed fixture through the decoder table of its codec and compares the whole PCM
// with a recorded digest. The demuxer supplies packets and stream properties, and decode() picks
// by kind the table, the head data and the way the input is cut. The test body then hands the file
// and its PCM to checkPcm, where an empty string means agreement. Every fixture gets a session of
// its own, so no decoder state passes from one case to the next.
enum class Kind { Flac, Alac, Dts, Amr };

struct HashCase {
    const char* name;  // fixture file; also the case's name
    Kind kind;
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failure
// would show the struct as raw bytes, pointer included.
void PrintTo(const HashCase& c, std::ostream* os) { *os << c.name; }

// The PCM of one fixture as a client gets it: head data from the container, one input per packet
// (FLAC: the metadata first; AMR: every frame behind the magic in one input).
Bytes decode(const HashCase& c, const Bytes& file) {
    // A fatal ASSERT_ cannot be used in a function that returns a value, so a failure here is
    // recorded and the function carries on.
    testsupport::MediaStream stream;
    std::string error;
    EXPECT_TRUE(testsupport::MediaDemuxer::read(codecpack_test::fixturePath(c.name), stream, &error))
        << error;
    Bytes pcm;
    switch (c.kind) {
        case Kind::Flac: {
            DecoderSession s(CodecLibrary::instance().table("rbGetFLACDecAPI"));
            FlacHeadData head{};
            head.sample_rate = stream.sample_rate;
            head.channels = stream.channels;
            head.bits_per_sample = stream.bits_per_raw_sample;
            EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, &head), DEC_OK);
            // Everything in front of the first packet's position, signature and metadata, becomes
            // an input of its own ahead of the frames.
            std::vector<Bytes> inputs{Bytes(file.begin(), file.begin() + stream.positions.at(0))};
            inputs.insert(inputs.end(), stream.packets.begin(), stream.packets.end());
            EXPECT_TRUE(s.feedAll(inputs, 1 << 20, pcm).empty());
            break;
        }
        case Kind::Alac: {
            DecoderSession s(CodecLibrary::instance().table("rbGetALACDecAPI"));
            AlacHeadData head{};
            // The head data points into the extradata instead of owning a copy; the stream is
            // declared outside the switch and so outlives the session.
            head.cookie = stream.extradata.data();
            head.cookie_size = static_cast<uint32_t>(stream.extradata.size());
            head.sample_rate = stream.sample_rate;
            head.channels_per_frame = static_cast<uint32_t>(stream.channels);
            head.bits_per_channel = static_cast<uint32_t>(stream.bits_per_raw_sample);
            EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, &head), DEC_OK);
            EXPECT_TRUE(s.feedAll(stream.packets, 1 << 20, pcm).empty());
            break;
        }
        case Kind::Dts: {
            DecoderSession s(CodecLibrary::instance().table("rbGetDTSDecAPI"));
            EXPECT_TRUE(s.feedAll(stream.packets, 1 << 16, pcm).empty());
            break;
        }
        case Kind::Amr: {
            DecoderSession s(CodecLibrary::instance().table("rbGetAMRDecAPI"));
            AmrHeadData head{};
            head.samples_per_frame = 160;
            EXPECT_EQ(s.setParam(PARAM_HEAD_DATA, &head), DEC_OK);
            // Skips the six bytes of "#!AMR\n"; what follows is one run of frames, which the
            // adapter hands out one per call.
            EXPECT_TRUE(s.feedAll({Bytes(file.begin() + 6, file.end())}, 4096, pcm).empty());
            break;
        }
    }
    return pcm;
}

class AdapterPcm : public testing::TestWithParam<HashCase> {};

TEST_P(AdapterPcm, IsTheRecordedPcm) {
    const Bytes file = testsupport::readFileBytes(codecpack_test::fixturePath(GetParam().name));
    // Stops before decode(), which forms iterators into the file's bytes.
    ASSERT_FALSE(file.empty()) << GetParam().name;
    const Bytes pcm = decode(GetParam(), file);
    ASSERT_FALSE(pcm.empty());
    // The digest's key is the prefix plus the fixture name, such as "adapters/flac16.flac", so
    // renaming a fixture changes the key it is looked up by.
    EXPECT_EQ(codecpack_test::checkPcm(std::string("adapters/") + GetParam().name, file, pcm), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, AdapterPcm,
    testing::Values(HashCase{"flac16.flac", Kind::Flac}, HashCase{"flac24.flac", Kind::Flac},
                    HashCase{"alac16.m4a", Kind::Alac}, HashCase{"alac24.m4a", Kind::Alac},
                    HashCase{"dts_stereo.dts", Kind::Dts}, HashCase{"dts_51.dts", Kind::Dts},
                    HashCase{"amr_mode0.amr", Kind::Amr}, HashCase{"amr_mode1.amr", Kind::Amr},
                    HashCase{"amr_mode2.amr", Kind::Amr}, HashCase{"amr_mode3.amr", Kind::Amr},
                    HashCase{"amr_mode4.amr", Kind::Amr}, HashCase{"amr_mode5.amr", Kind::Amr},
                    HashCase{"amr_mode6.amr", Kind::Amr}, HashCase{"amr_mode7.amr", Kind::Amr}));

}  // namespace
