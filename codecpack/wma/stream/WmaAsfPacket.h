// ASF data packets: the adapter takes one whole data packet per input and picks the payloads of its
// stream out of it. Only the subset the adapter knows is accepted (error-correction byte 0x82, and
// with several payloads two-byte payload lengths); every length field, replicated-data span and
// payload must lie inside the packet, and nothing past the packet size is read.
#pragma once

#include <cstdint>

namespace codecpack::wma {

// Refusals of the packet parser.
inline constexpr int32_t kAsfBadErrorCorrection = -1;
inline constexpr int32_t kAsfLengthAboveSize = -3;
inline constexpr int32_t kAsfBadLayout =
    -4;  // header longer than the packet, or payload lengths of another size
inline constexpr int32_t kAsfFieldsTooLong = -5;
inline constexpr int32_t kAsfOutOfPacket = -6;  // input shorter than the packet, or a span leaving it

struct AsfPayloadSpan {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int32_t index = -1;  // its place among all payloads of the packet
};

// Looks for payload `wantedIndex` of the packet: 1 when it exists and belongs to `streamNumber` (its
// span goes to `span`), 0 when not, negative when the packet is refused. `payloadCount` receives
// the packet's payload count whenever the header could be read.
int32_t wma_parse_data_packet(const uint8_t* packet, uint32_t inputLength, uint32_t packetSize,
                              uint32_t streamNumber, int32_t wantedIndex, AsfPayloadSpan* span,
                              int32_t* payloadCount);

// The first payload at or after `fromIndex` that belongs to `streamNumber`, passing over the
// payloads of other streams; same results as wma_parse_data_packet.
int32_t wma_find_stream_payload(const uint8_t* packet, uint32_t inputLength, uint32_t packetSize,
                                uint32_t streamNumber, int32_t fromIndex, AsfPayloadSpan* span,
                                int32_t* payloadCount);

}  // namespace codecpack::wma
