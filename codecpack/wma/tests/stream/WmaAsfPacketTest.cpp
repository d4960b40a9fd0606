// The ASF data-packet parser: every layout the adapter takes, every refusal, and agreement with the
// test side's own parser on the fixtures and real files.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "AsfFile.h"
#include "WmaAsfPacket.h"
#include "WmaTestMedia.h"

namespace codecpack::wma {
namespace {

using test::AsfPacketShape;
using test::AsfPayloadParams;
using test::writeDataPacket;

// Bytes count up from the seed and wrap from 255 to 0. Payloads of one packet get seeds whose
// ranges do not meet, such as 1..30, 50..89 and 200..204, so a span taken from the wrong payload
// or off by one byte fails the comparison.
std::vector<uint8_t> bytesFrom(uint8_t seed, size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), seed);
    return v;
}

AsfPayloadParams payload(int stream, size_t n, uint8_t seed) {
    AsfPayloadParams p;
    p.stream = stream;
    p.data = bytesFrom(seed, n);
    // The object is as long as the payload, so each payload carries a complete object, not a
    // fragment of one.
    p.objectSize = static_cast<uint32_t>(n);
    return p;
}

// The packet size and input length are kept apart from the buffer so that a case can lie about
// either one while the bytes stay as written.
struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t packetSize = 0;
    uint32_t inputLength = 0;  // 0: the packet size
};

Packet packetOf(const AsfPacketShape& shape, const std::vector<AsfPayloadParams>& payloads, uint32_t size) {
    Packet p{writeDataPacket(shape, payloads, size), size, 0};
    // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns
    // a value. The test body stops on an empty packet itself.
    EXPECT_EQ(p.bytes.size(), size) << "the writer could not lay the packet out";
    return p;
}

// Length types 1, 2 and 3 give payload length fields of one, two and four bytes. The parser
// accepts the two-byte form and answers kAsfBadLayout to the other two, hence the default.
AsfPacketShape multipleShape(int lengthType = 2) {
    AsfPacketShape s;
    s.multiple = true;
    s.payloadLengthType = lengthType;
    return s;
}

struct ParseCase {
    const char* name;
    // A function, not a finished packet: the table is built before any test runs, and building the
    // packet inside the test ties a failure in packetOf to the case that caused it.
    std::function<Packet()> make;
    // 1 means found, 0 means the packet is well formed but has no such payload, and the kAsf codes
    // are refusals.
    int32_t result;  // of the search for stream 1 from payload 0
    int32_t index;   // of the payload found
    int32_t count;   // payloads in the packet, as its header says
    // The expected span: the payload's own bytes, shifted by `skip` (compressed payloads).
    std::function<std::vector<uint8_t>()> span;
};

// GoogleTest prints the parameter through this operator. Without it a failing case would be shown
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

class WmaAsfParser : public ::testing::TestWithParam<ParseCase> {};

TEST_P(WmaAsfParser, FindsTheStreamsPayloadOrRefuses) {
    const ParseCase& c = GetParam();
    const Packet p = c.make();
    ASSERT_FALSE(p.bytes.empty());
    const uint32_t input = p.inputLength != 0 ? p.inputLength : p.packetSize;
    AsfPayloadSpan span;
    int32_t count = -1;
    const int32_t rc = wma_find_stream_payload(p.bytes.data(), input, p.packetSize, 1, 0, &span, &count);
    EXPECT_EQ(rc, c.result);
    // The count is compared for accepted packets, including those where nothing was found. For a
    // refusal the table's count is a mere filler.
    if (c.result >= 0) {
        EXPECT_EQ(count, c.count);
    }
    // Cases that expect 0 or a refusal have a null span function, so the comparison below must not
    // be reached for them.
    if (rc != 1) return;
    EXPECT_EQ(span.index, c.index);
    const std::vector<uint8_t> expected = c.span();
    ASSERT_EQ(span.length, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(span.data, span.data + span.length), expected);
    // Equal bytes are not enough: the span has to point into the packet's own buffer, between its
    // start and the packet size.
    EXPECT_GE(span.data, p.bytes.data());
    EXPECT_LE(span.data + span.length, p.bytes.data() + p.packetSize);
    // The payload at that index, asked for by number.
    AsfPayloadSpan again;
    EXPECT_EQ(wma_parse_data_packet(p.bytes.data(), input, p.packetSize, 1, c.index, &again, nullptr), 1);
    EXPECT_EQ(again.data, span.data);
}

// A single payload: header (3 + 2 + 1 padding byte + 6) and payload header (1 + 1 + 4 + 1 + 8).
constexpr size_t kSingleHeader = 12 + 15;

// In the first case the payload has no length field, so its length is what remains: 200 bytes less
// 27 of headers and 73 of padding gives 100.
const ParseCase kParse[] = {
    {"single_to_packet_size_minus_padding",
     [] { return packetOf(AsfPacketShape{}, {payload(1, 100, 1)}, 200); }, 1, 0, 1,
     [] { return bytesFrom(1, 100); }},
    {"single_without_padding_field_runs_to_the_end",
     [] {
         AsfPacketShape s;
         s.paddingLengthType = 0;
         return packetOf(s, {payload(1, 100, 1)}, 200);
     },
     1, 0, 1,
     [] {
         // The payload's bytes, then zeros to the packet's end.
         std::vector<uint8_t> v(200 - (kSingleHeader - 1), 0);
         std::iota(v.begin(), v.begin() + 100, uint8_t{1});
         return v;
     }},
    {"explicit_length_100_short_adds_to_padding",
     [] {
         AsfPacketShape s;
         s.packetLengthType = 2;
         // The header claims 200 bytes of a 300-byte packet. The missing 100 must be dropped along
         // with the padding field's own amount, or the span would run 100 bytes past the payload's
         // 50.
         s.explicitLength = 300 - 100;
         return packetOf(s, {payload(1, 50, 7)}, 300);
     },
     1, 0, 1, [] { return bytesFrom(7, 50); }},
    {"explicit_length_equal_to_size",
     [] {
         AsfPacketShape s;
         s.packetLengthType = 3;
         return packetOf(s, {payload(1, 50, 7)}, 300);
     },
     1, 0, 1, [] { return bytesFrom(7, 50); }},
    {"explicit_length_above_size",
     [] {
         AsfPacketShape s;
         s.packetLengthType = 2;
         Packet p = packetOf(s, {payload(1, 50, 7)}, 300);
         // The length word follows three error correction bytes and two flag bytes, low byte
         // first: 0x012D is 301, one more than the packet size.
         p.bytes[5] = 0x2D;  // 301
         p.bytes[6] = 0x01;
         return p;
     },
     kAsfLengthAboveSize, 0, 0, nullptr},
    {"padding_word_and_sequence_byte",
     [] {
         AsfPacketShape s;
         s.paddingLengthType = 2;
         s.sequenceType = 1;
         return packetOf(s, {payload(1, 40, 3)}, 400);
     },
     1, 0, 1, [] { return bytesFrom(3, 40); }},
    {"padding_dword_sequence_dword_length_byte",
     [] {
         AsfPacketShape s;
         s.paddingLengthType = 3;
         s.sequenceType = 3;
         s.packetLengthType = 1;
         // Five bytes short of the 255-byte packet, so the shortfall counts as padding here too,
         // now with a one-byte length field.
         s.explicitLength = 250;
         return packetOf(s, {payload(1, 40, 3)}, 255);
     },
     1, 0, 1, [] { return bytesFrom(3, 40); }},
    {"object_fields_of_every_width",
     [] {
         AsfPacketShape s = multipleShape();
         // Four bytes for the object number, one for the offset and two for the replicated length:
         // a parser with fixed field widths would miss the data. Both payloads are stream 1, and
         // the search must return the first.
         s.objectNumberType = 3;
         s.objectOffsetType = 1;
         s.replicatedLengthType = 2;
         return packetOf(s, {payload(1, 30, 9), payload(1, 20, 90)}, 200);
     },
     1, 0, 2, [] { return bytesFrom(9, 30); }},
    {"not_error_correction_0x82",
     [] {
         AsfPacketShape s;
         s.errorCorrection = 0x81;
         return packetOf(s, {payload(1, 10, 1)}, 100);
     },
     kAsfBadErrorCorrection, 0, 0, nullptr},
    {"several_payloads_two_byte_lengths",
     [] {
         return packetOf(multipleShape(), {payload(1, 30, 1), payload(1, 40, 50), payload(1, 5, 200)}, 300);
     },
     1, 0, 3, [] { return bytesFrom(1, 30); }},
    {"several_payloads_one_byte_lengths", [] { return packetOf(multipleShape(1), {payload(1, 30, 1)}, 300); },
     kAsfBadLayout, 0, 0, nullptr},
    {"several_payloads_four_byte_lengths",
     [] { return packetOf(multipleShape(3), {payload(1, 30, 1)}, 300); }, kAsfBadLayout, 0, 0, nullptr},
    {"header_longer_than_the_packet",
     [] {
         Packet p = packetOf(AsfPacketShape{}, {payload(1, 10, 1)}, 100);
         // The buffer still holds 100 bytes, but the headers before the payload need 12, more than
         // the 9 declared.
         p.packetSize = 9;
         return p;
     },
     kAsfBadLayout, 0, 0, nullptr},
    {"padding_longer_than_the_packet",
     [] {
         Packet p = packetOf(AsfPacketShape{}, {payload(1, 10, 1)}, 100);
         // With no packet length or sequence field, the padding byte comes right after the flags,
         // at offset 5. Its 250 exceeds the whole 100-byte packet.
         p.bytes[5] = 250;
         return p;
     },
     kAsfOutOfPacket, 0, 0, nullptr},
    {"payload_length_past_the_packet",
     [] {
         Packet p = packetOf(multipleShape(), {payload(2, 30, 1), payload(1, 10, 60)}, 200);
         // The second payload's length field sits right before its data.
         const size_t at = 12 + 1 + (15 + 2 + 30) + 15;
         // Offset 75 is the low byte of the length. It turns 10 into 255, so data starting at 77
         // would end at 332 in a 200-byte packet. The damaged payload is the second one, which the
         // search reaches after passing over stream 2.
         p.bytes[at] = 0xFF;
         return p;
     },
     kAsfOutOfPacket, 0, 0, nullptr},
    {"replicated_data_past_the_packet",
     [] {
         Packet p = packetOf(AsfPacketShape{}, {payload(1, 10, 1)}, 100);
         // The length byte follows stream number, object number and four offset bytes. 200 bytes
         // from offset 19 would end at 219, beyond the packet's 100.
         p.bytes[12 + 6] = 200;  // replicated-data length
         return p;
     },
     kAsfOutOfPacket, 0, 0, nullptr},
    {"payload_zero_of_another_stream",
     [] {
         return packetOf(multipleShape(), {payload(2, 30, 1), payload(1, 40, 50), payload(2, 5, 200)}, 300);
     },
     1, 1, 3, [] { return bytesFrom(50, 40); }},
    {"only_other_streams",
     [] {
         return packetOf(multipleShape(), {payload(2, 30, 1), payload(3, 40, 50)}, 300);
     },
     0, 0, 2, nullptr},
    {"no_payloads", [] { return packetOf(multipleShape(), {}, 100); }, 0, 0, 0, nullptr},
    {"input_shorter_than_the_packet",
     [] {
         Packet p = packetOf(AsfPacketShape{}, {payload(1, 100, 1)}, 200);
         // The payload ends at byte 127, well inside the input, yet one missing byte of padding is
         // enough to refuse the packet.
         p.inputLength = 199;
         return p;
     },
     kAsfOutOfPacket, 0, 0, nullptr},
    // A compressed payload (one byte of replicated data) is taken one byte further on.
    {"compressed_payload",
     [] {
         AsfPayloadParams p = payload(1, 40, 20);
         p.compressed = true;
         return packetOf(multipleShape(), {p}, 200);
     },
     1, 0, 1,
     [] {
         // The payload holds 20..59. The span keeps its length of 40 but starts one byte later, so
         // it gives 21..59 and then one byte from beyond the payload.
         std::vector<uint8_t> v = bytesFrom(21, 39);
         v.push_back(0);  // the byte after the payload
         return v;
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, WmaAsfParser, ::testing::ValuesIn(kParse),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, so a new case's name must keep to that.
                             return std::string(info.param.name);
                         });

TEST(WmaAsfParserIndex, PayloadsAreNumberedAcrossStreams) {
    const Packet p =
        packetOf(multipleShape(), {payload(2, 30, 1), payload(1, 40, 50), payload(1, 5, 200)}, 300);
    AsfPayloadSpan span;
    int32_t count = 0;
    // Payload 0 belongs to stream 2. Asking by number does not move on to the next match as the
    // search does, but the count is still filled in.
    EXPECT_EQ(wma_parse_data_packet(p.bytes.data(), 300, 300, 1, 0, &span, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(wma_parse_data_packet(p.bytes.data(), 300, 300, 1, 2, &span, &count), 1);
    EXPECT_EQ(span.length, 5u);
    // An index one past the last payload gives 0, not a refusal, which lets a caller step through
    // a packet until nothing is left.
    EXPECT_EQ(wma_parse_data_packet(p.bytes.data(), 300, 300, 1, 3, &span, &count), 0);
    // The starting index is itself included in the search.
    EXPECT_EQ(wma_find_stream_payload(p.bytes.data(), 300, 300, 1, 2, &span, &count), 1);
    EXPECT_EQ(span.index, 2);
    EXPECT_EQ(wma_find_stream_payload(p.bytes.data(), 300, 300, 0x81, 0, &span, &count),
              1);  // 7 bits compared
    EXPECT_EQ(span.index, 1);
}

// The parser agrees with the test side's on every packet of every file it can read.
class WmaAsfFiles : public ::testing::TestWithParam<test::WmaMedia> {};

TEST_P(WmaAsfFiles, PayloadsAgreeWithAnIndependentParse) {
    REQUIRE_WMA_MEDIA(path, GetParam());
    test::AsfFile file;
    std::string error;
    ASSERT_TRUE(test::readAsfFile(*path, file, error)) << error;
    ASSERT_FALSE(file.packets.empty());
    size_t found = 0;
    size_t whole = 0;
    for (const std::vector<uint8_t>& packet : file.packets) {
        const uint32_t input = static_cast<uint32_t>(packet.size());
        whole += input >= file.packetSize ? 1 : 0;
        if (input < file.packetSize) {
            // A file cut inside its last packet: that packet is refused, nothing past it is read.
            EXPECT_EQ(wma_find_stream_payload(packet.data(), input, file.packetSize, GetParam().stream, 0,
                                              nullptr, nullptr),
                      kAsfOutOfPacket);
            continue;
        }
        const std::vector<test::AsfPayloadBytes> expected = test::payloadsOf(packet, file.packetSize);
        // Searching again from one past the last hit visits the stream's payloads in packet order.
        // The test side's list must come out in the same order.
        int32_t next = 0;
        for (const test::AsfPayloadBytes& e : expected) {
            if (e.stream != GetParam().stream) continue;
            AsfPayloadSpan span;
            ASSERT_EQ(wma_find_stream_payload(packet.data(), input, file.packetSize, GetParam().stream, next,
                                              &span, nullptr),
                      1);
            EXPECT_EQ(std::vector<uint8_t>(span.data, span.data + span.length), e.bytes);
            next = span.index + 1;
            ++found;
        }
        // After the last expected payload the search must come back empty, which catches payloads
        // the parser reports beyond the test side's list. Null outputs are passed since the return
        // code is all that matters.
        EXPECT_EQ(wma_find_stream_payload(packet.data(), input, file.packetSize, GetParam().stream, next,
                                          nullptr, nullptr),
                  0);
    }
    // A file cut inside its first packet has no whole packet to find audio in.
    if (whole > 0) {
        EXPECT_GT(found, 0u);
    }
}

// Fixtures and real files share one list, so both go through the same test.
std::vector<test::WmaMedia> asfPacketAllMedia() {
    std::vector<test::WmaMedia> all = test::wmaFixtures();
    for (const test::WmaMedia& m : test::wmaRealFiles()) all.push_back(m);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Files, WmaAsfFiles, ::testing::ValuesIn(asfPacketAllMedia()),
                         [](const ::testing::TestParamInfo<test::WmaMedia>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace codecpack::wma
