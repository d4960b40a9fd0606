// The engine's own reader of ASF files, for the WMA decoder, which takes whole ASF data packets (which
// libavformat does not hand out) and a head record made from the ASF header. It reads through the
// source by position: the header once, then any data packet by its index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "decoder_api.h"

namespace trill {

class AsfReader {
public:
    explicit AsfReader(ByteSource& source) : source_(source) {}

    // Reads the header: File Properties, the audio stream numbered `streamNumber` (the first audio
    // stream when it has none of that number; streams described inside the header extension count
    // too) and where the data packets start. False with `error` when the file is no ASF file this
    // reader understands.
    bool open(int streamNumber, std::string& error);

    const WmaHeadData& headRecord() const { return head_; }
    uint32_t packetSize() const { return packetSize_; }
    // Data packets the file holds (as far as its size says; the header's count where that is less).
    uint64_t packetCount() const { return packetCount_; }

    // Reads data packet `index` into `packet` (packetSize() bytes). False when it cannot be read whole.
    bool readPacket(uint64_t index, std::vector<uint8_t>& packet);

    // Presentation time (ms, from the stream's start) of the first payload of the audio stream in
    // `packet`, or -1 when it has none; `damaged`, when given, says whether the packet's headers could
    // not be read.
    int64_t firstObjectTimeMs(const std::vector<uint8_t>& packet, bool* damaged = nullptr) const;

    // The last packet whose first media object of the audio stream starts at or before `ms` (0 when
    // none does); found by bisection over the packets' times.
    uint64_t packetAt(int64_t ms);

private:
    bool readAt(int64_t offset, uint8_t* data, size_t size);

    ByteSource& source_;
    WmaHeadData head_{};
    uint32_t packetSize_ = 0;
    uint64_t packetCount_ = 0;
    int64_t dataStart_ = 0;
    int64_t prerollMs_ = 0;
    int streamNumber_ = 0;
    std::vector<uint8_t> scratch_;
};

}  // namespace trill
