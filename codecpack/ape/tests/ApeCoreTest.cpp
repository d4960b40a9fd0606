// Stages of the APE decoder below the interface: frame header forms and the bounded reader.
#include <gtest/gtest.h>

#include "ApeEntropyDecoder.h"
#include "ApeWordReader.h"

namespace codecpack::ape {
namespace {

// Frame bytes in reading order, stored as little-endian words.
std::vector<uint8_t> asWords(std::vector<uint8_t> reading) {
    while (reading.size() % 4 != 0) reading.push_back(0);
    for (size_t i = 0; i < reading.size(); i += 4) {
        std::swap(reading[i], reading[i + 3]);
        std::swap(reading[i + 1], reading[i + 2]);
    }
    return reading;
}

TEST(ApeFrameHeader, FlagsWordFollowsASetTopBitFromVersion3821On) {
    const std::vector<uint8_t> bytes =
        asWords({0x81, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x04, 0x00, 0x10, 0, 0});
    struct Row {
        uint32_t version;
        uint32_t crc;
        uint32_t flags;
        size_t wordBytes;
    } rows[] = {{3820, 0x81020304u, 0, 4}, {3900, 0x01020304u, 4, 8}, {3990, 0x01020304u, 4, 8}};
    for (const Row& r : rows) {
        ApeEntropyDecoder d;
        d.setVersion(r.version);
        ApeWordReader in(bytes.data(), bytes.size(), 3);
        const ApeFrameHeader h = d.startFrame(in);
        EXPECT_EQ(h.crc, r.crc) << r.version;
        EXPECT_EQ(h.flags, r.flags) << r.version;
        EXPECT_EQ(in.wordBytesUsed(), r.wordBytes) << r.version;
        EXPECT_FALSE(in.overrun());
    }
}

TEST(ApeWordReader, ReadsWordsTopByteFirstAndNeverPastTheInput) {
    const uint8_t bytes[6] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77};
    ApeWordReader in(bytes, sizeof(bytes), 2);
    EXPECT_EQ(in.readByte(), 0x22);
    EXPECT_EQ(in.readByte(), 0x33);
    EXPECT_EQ(in.readByte(), 0x44);
    EXPECT_EQ(in.wordBytesUsed(), 4u);
    EXPECT_EQ(in.byteIndex(), 3);
    EXPECT_EQ(in.readByte(), 0);  // byte 3 of the second word lies past the input
    EXPECT_TRUE(in.overrun());
    EXPECT_EQ(in.readByte(), 0);
    EXPECT_EQ(in.readByte(), 0x77);
}

}  // namespace
}  // namespace codecpack::ape
