// The engine's ASF reader against the decoder library's own test reader on every real ASF file: the
// same head record for each audio stream, the same data packets, and packet times that find packets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "AsfFile.h"
#include "AsfReader.h"
#include "EngineHarness.h"
#include "FileSource.h"

namespace {

// Each case pairs a file with the number of one audio stream in it. pathOf turns the case into a
// real path, and the parameterised test runs two independent readers over that path and compares
// them packet by packet. A last test feeds the reader files of other formats.
struct AsfCase {
    const char* path;  // in the media cache, or in the build's media folder
    int stream;
};

// GoogleTest finds this overload by argument-dependent lookup and prints it as the parameter's
// text; the stream number tells apart two cases on the same file.
void PrintTo(const AsfCase& c, std::ostream* os) { *os << caseName(c.path) << "_" << c.stream; }

// The build's media folder wins over the cache; an empty result means the file is in neither, and
// the test skips.
std::string pathOf(const AsfCase& c) {
    if (std::filesystem::exists(media(c.path))) return media(c.path);
    const char* cache = std::getenv("CORVO_MEDIA_CACHE");
    // An empty variable counts as unset, since joining to an empty path would look in the working
    // directory.
    if (!cache || !*cache) return {};
    const std::filesystem::path p = std::filesystem::path(cache) / c.path;
    return std::filesystem::exists(p) ? p.string() : std::string();
}

class AsfFiles : public ::testing::TestWithParam<AsfCase> {};

TEST_P(AsfFiles, ReadAsTheDecoderLibrarysOwnClientReadsThem) {
    const std::string path = pathOf(GetParam());
    if (path.empty()) GTEST_SKIP() << GetParam().path << " not in the media cache";
    codecpack::wma::test::AsfFile file;
    std::string error;
    ASSERT_TRUE(codecpack::wma::test::readAsfFile(path, file, error)) << error;
    const codecpack::wma::test::AsfAudioStream* stream = file.stream(GetParam().stream);
    ASSERT_NE(stream, nullptr);
    const WmaHeadData expected = codecpack::wma::test::headRecordFor(file, *stream);

    trill::FileSource source;
    ASSERT_TRUE(source.open(path));
    trill::AsfReader reader(source);
    ASSERT_TRUE(reader.open(GetParam().stream, error)) << error;
    // The comparison covers every byte of the record, padding included.
    EXPECT_EQ(0, std::memcmp(&reader.headRecord(), &expected, sizeof(WmaHeadData)));
    // Fatal on a mismatch, because the loop below indexes file.packets by the reader's count.
    ASSERT_EQ(reader.packetCount(), file.packets.size());
    // One buffer serves the whole loop. The last check in each pass overwrites it with the packet
    // that packetAt found, so the comparison and the time must be taken before that.
    std::vector<uint8_t> packet;
    int64_t last = -1;
    for (uint64_t i = 0; i < reader.packetCount(); ++i) {
        ASSERT_TRUE(reader.readPacket(i, packet));
        ASSERT_EQ(packet, file.packets[i]) << "packet " << i;
        const int64_t t = reader.firstObjectTimeMs(packet);
        // Packets with a negative time take no part in the order and lookup checks, which also
        // lets last start at -1.
        if (t < 0) continue;
        // Equal times are allowed, so packetAt may find a different packet than i as long as it
        // has the same time.
        EXPECT_GE(t, last) << "packet " << i;  // audio packets come in time order
        last = t;
        // The packet found for a packet's own time starts at that time.
        EXPECT_EQ(reader.firstObjectTimeMs((reader.readPacket(reader.packetAt(t), packet), packet)), t);
    }
    // Indices run from 0 to the count less one, so the count itself must be refused.
    EXPECT_FALSE(reader.readPacket(reader.packetCount(), packet));
}

INSTANTIATE_TEST_SUITE_P(Files, AsfFiles,
                         ::testing::Values(AsfCase{"sweep.wma", 1},
                                           AsfCase{"libaudio-scan-perl/t/asf/wma92-32k.wma", 1},
                                           AsfCase{"libaudio-scan-perl/t/asf/wma92-48k-pro.wma", 1},
                                           AsfCase{"libaudio-scan-perl/t/asf/wma92-lossless.wma", 1},
                                           AsfCase{"libaudio-scan-perl/t/asf/wma92-mbr.wma", 1},
                                           AsfCase{"libaudio-scan-perl/t/asf/wma92-mbr.wma", 2},
                                           AsfCase{"libaudio-scan-perl/t/asf/wma92-vbr.wma", 1},
                                           AsfCase{"libaudio-scan-perl/t/asf/wmv92-with-audio.wmv", 1},
                                           AsfCase{"taglib/tests/data/lossless.wma", 1},
                                           AsfCase{"taglib/tests/data/silence-1.wma", 1}));

TEST(AsfReader, RefusesWhatIsNoAsfFile) {
    for (const char* file : {"sweep.mp3", "tone.wav"}) {
        trill::FileSource source;
        // Opening must succeed here, so that the refusal below comes from the content and not from
        // an absent file.
        ASSERT_TRUE(source.open(media(file)));
        trill::AsfReader reader(source);
        std::string error;
        EXPECT_FALSE(reader.open(1, error)) << file;
        // The string is new in each pass, so its text comes from this refusal.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
