// ALAC over AlacLibrary: one packet per input; whole packets go straight into the client's output,
// and a packet too large for it is staged and handed out over several calls.
#pragma once

#include <cstdint>

#include "AlacLibrary.h"
#include "aligned_buffer.h"
#include "decoder_adapter.h"
#include "pcm_pack.h"

namespace codecpack::adapters {

class AlacDecoder {
public:
    CODECPACK_DECODER_OPERATIONS;

private:
    bool inputUsedUp() const { return bits_.byteSize == 0 || bits_.cur >= bits_.end; }
    Status deliverStaged(DecBuffer& out);
    int32_t decodePacket(uint8_t* dst, uint32_t* frames);
    Status setHeadData(const AlacHeadData& head);

    AlacLibrary library_;
    AlacHeadData head_{};  // the client's record, with `cookie` pointing at our own copy
    AlignedBuffer<uint8_t> cookie_;
    // Sizes come from the stream's own configuration, with the bytes of its real sample width.
    uint32_t packetBytes_ = 0;  // one full packet of PCM
    uint32_t frameBytes_ = 0;   // one sample frame of PCM
    HeldPcm staged_;            // a packet larger than the client's capacity, not yet handed out
    BitBuffer bits_{};
};

}  // namespace codecpack::adapters
