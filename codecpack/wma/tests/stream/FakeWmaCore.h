// A stand-in decoder behind the adapter, for the adapter's payload loop and output-capacity rules:
// it pulls one block per decode through the adapter's input callback and turns it into frames whose
// samples say which block they came from (first byte of the block, frame index).
#pragma once

#include <cstdint>
#include <vector>

#include "WmaAdapter.h"

namespace codecpack::wma::test {

struct FakeWmaCore {
    int32_t framesPerBlock = 4;
    int32_t channels = 2;
    uint32_t outputBufferBytes = 1 << 16;
    int32_t createResult = 0;
    // Decoder errors: a block whose first byte is this value fails like damaged data.
    int32_t failingFirstByte = -1;

    // What the adapter did to it.
    int32_t creates = 0;
    int32_t resets = 0;
    int32_t payloadStarts = 0;
    int32_t releases = 0;
    int32_t decodeCalls = 0;
    std::vector<uint32_t> capacities;  // capacity of every decode call

    std::vector<int16_t> waiting;  // frames decoded but not delivered (interleaved samples)
    uint32_t blockAlign = 0;

    // The sample value of frame f, channel c of a block starting with byte b.
    static int16_t sample(uint8_t b, int32_t f, int32_t c) {
        return static_cast<int16_t>(b * 256 + f * 4 + c);
    }

    // Operations bound to this instance while it is installed (one fake per thread at a time).
    const WmaCoreOps& ops();
    FakeWmaCore();
    ~FakeWmaCore();
    FakeWmaCore(const FakeWmaCore&) = delete;
    FakeWmaCore& operator=(const FakeWmaCore&) = delete;
};

}  // namespace codecpack::wma::test
