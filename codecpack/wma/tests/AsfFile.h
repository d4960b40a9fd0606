// ASF files as the tests see them, in both directions. The reader takes a file apart the way the
// decoder's client does: the packet size from File Properties, every audio stream's WAVEFORMATEX
// (also those described inside the header extension), the raw data packets, and the head record the
// client builds from them. The writer makes files around given payloads, with data packets in every
// shape the adapter takes or refuses; libavformat reads what it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoder_api.h"

namespace codecpack::wma::test {

struct AsfAudioStream {
    int number = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> extradata;
};

struct AsfFile {
    uint32_t packetSize = 0;
    std::vector<AsfAudioStream> streams;
    std::vector<std::vector<uint8_t>> packets;  // whole data packets, as stored

    const AsfAudioStream* stream(int number) const;
    const AsfAudioStream* firstAudio() const { return streams.empty() ? nullptr : &streams.front(); }
};

// False with a message when the bytes are not an ASF file this reader understands.
bool readAsf(const std::vector<uint8_t>& bytes, AsfFile& file, std::string& error);
bool readAsfFile(const std::string& path, AsfFile& file, std::string& error);

// The head record for one audio stream (see the folder's README for the mapping).
WmaHeadData headRecordFor(const AsfFile& file, const AsfAudioStream& stream);

// Every payload of every packet, split out by a parser independent of the decoder's: stream number
// and bytes.
struct AsfPayloadBytes {
    int stream = 0;
    std::vector<uint8_t> bytes;
};
std::vector<AsfPayloadBytes> payloadsOf(const std::vector<uint8_t>& packet, uint32_t packetSize);

// One payload for the writer: which stream, which media object (number, offset, full size) and its
// bytes. `compressed` writes the one-byte replicated data of a compressed payload.
struct AsfPayloadParams {
    int stream = 1;
    uint32_t objectNumber = 0;
    uint32_t objectOffset = 0;
    uint32_t objectSize = 0;
    uint32_t presentationTime = 0;
    bool compressed = false;
    std::vector<uint8_t> data;
};

// How a data packet is laid out: length-type codes are 0 absent, 1 byte, 2 word, 3 dword.
struct AsfPacketShape {
    bool multiple = false;
    int payloadLengthType = 2;  // only with several payloads
    int packetLengthType = 0;
    uint32_t explicitLength = 0;  // written when packetLengthType != 0 (0: the packet size)
    int sequenceType = 0;
    int paddingLengthType = 1;
    int replicatedLengthType = 1;
    int objectOffsetType = 3;
    int objectNumberType = 1;
    uint8_t errorCorrection = 0x82;
};

// One data packet of `packetSize` bytes (padding fills the rest); empty when the payloads do not fit.
std::vector<uint8_t> writeDataPacket(const AsfPacketShape& shape,
                                     const std::vector<AsfPayloadParams>& payloads, uint32_t packetSize);

// A whole file: header (File Properties, one Stream Properties per stream, an empty header
// extension) and the data object holding `packets` (each exactly `packetSize` bytes).
std::vector<uint8_t> writeAsf(const std::vector<AsfAudioStream>& streams,
                              const std::vector<std::vector<uint8_t>>& packets, uint32_t packetSize);

// Payload paramSets for a run of whole codec blocks of one stream: one media object per block.
std::vector<AsfPayloadParams> blocksAsPayloads(const std::vector<std::vector<uint8_t>>& blocks, int stream);

// Cuts a bit stream of WMA frames (one bit an element) into blocks of `blockAlign` bytes. Each block
// opens with its sequence number (4 bits), whether a frame starts in it, a clear flag and the offset of
// the first frame that starts in it (`offsetBits` wide). Frame k ends at `ends[k]`; its trailer bit, at
// `trailer[k]`, is set here when the next frame starts in the same block.
std::vector<std::vector<uint8_t>> packWmaFrames(std::vector<uint8_t>& bits,
                                                const std::vector<size_t>& trailer,
                                                const std::vector<size_t>& ends, uint32_t blockAlign,
                                                int32_t offsetBits);

// An ASF file of the one stream, each block in a data packet of its own.
std::vector<uint8_t> asfFileOfBlocks(const AsfAudioStream& stream,
                                     const std::vector<std::vector<uint8_t>>& blocks);

}  // namespace codecpack::wma::test
