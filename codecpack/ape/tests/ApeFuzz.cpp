// libFuzzer entry for the APE decoder: the first bytes choose the stream description (within what the
// head-data check lets through and beyond it), the rest are frames given one input at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ApeDecoder.h"

namespace {

// Turns a fuzzer's byte string into a decoder session driven through the decoder interface's
// function table. The bytes are consumed front to back: a shape word, two block counts, then a
// two-byte length ahead of each frame input. Header values go little-endian into a zeroed context
// record, which is handed over before the first input. When the bytes run out, the reading helper
// leaves the missing high bytes zero, so short inputs still make a session.
uint32_t take(const uint8_t*& p, size_t& n, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes && n > 0; ++i, --n) v |= static_cast<uint32_t>(*p++) << (8 * i);
    return v;
}

void put(std::vector<uint8_t>& c, size_t at, uint32_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) c[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    size_t n = size;
    static const uint16_t kVersions[] = {3800, 3820, 3900, 3950, 3970, 3980, 3990, 3999};
    static const uint16_t kLevels[] = {1000, 2000, 3000, 4000, 5000, 1500};
    static const uint16_t kBits[] = {8, 16, 24, 12};
    const uint32_t shape = take(p, n, 4);
    const uint32_t blocksPerFrame = 1 + take(p, n, 2) * 4;
    std::vector<uint8_t> context(codecpack::ape::kApeContextSize, 0);
    const uint32_t frames = 1 + (shape >> 20) % 4;
    // The remainder plus one keeps the last frame between 1 and blocksPerFrame blocks, so the
    // total written below agrees with the frame count.
    const uint32_t finalBlocks = 1 + take(p, n, 2) % blocksPerFrame;
    put(context, 8, blocksPerFrame * (frames - 1) + finalBlocks, 4);
    put(context, 16, kVersions[shape % 8], 2);
    put(context, 64, kLevels[(shape >> 3) % 6], 2);
    put(context, 68, blocksPerFrame, 4);
    put(context, 72, finalBlocks, 4);
    put(context, 76, frames, 4);
    put(context, 80, kBits[(shape >> 6) % 4], 2);
    put(context, 82, 1 + (shape >> 8) % 3, 2);
    put(context, 84, 44100, 4);

    DecoderApi api{};
    codecpack::fillDecoderApi<codecpack::ape::ApeDecoder>(&api);
    DecoderHandle h = nullptr;
    if (api.create(&h) != 0) return 0;
    // The result is not looked at: a refused header is followed by the same inputs and decode
    // calls as an accepted one.
    api.set_param(h, PARAM_HEAD_DATA, context.data());
    std::vector<uint8_t> out(4096 * 2 + ((shape >> 10) & 7));
    while (n > 0) {
        // Each input in a buffer of its own size so that any read past it is caught.
        const size_t length = std::min<size_t>(n, 1 + take(p, n, 2));
        std::vector<uint8_t> frame(p, p + std::min(length, n));
        p += frame.size();
        n -= frame.size();
        // With one byte left the length uses it up and the frame is empty; reserving gives it
        // storage, so its pointer is not null.
        frame.reserve(1);
        DecBuffer in{};
        in.data = frame.data();
        in.length = static_cast<int32_t>(frame.size());
        in.first_byte_index = static_cast<int32_t>((shape >> 12) & 3);
        in.time_ms = static_cast<int64_t>(shape >> 14);
        api.set_input(h, &in);
        // The cap ends an input whose decode calls report neither of the two codes below.
        for (int i = 0; i < 2000; ++i) {
            DecBuffer o{};
            o.data = out.data();
            o.length = static_cast<int32_t>(out.size());
            const int32_t rc = api.decode(h, &o, nullptr);
            if (rc == ERR_NEED_INPUT || rc == ERR_INVALID_ARG) break;
        }
        if ((shape >> 16) & 1) {
            const int32_t flush = 1;
            api.set_param(h, PARAM_FLUSH, &flush);
        }
    }
    api.destroy(h);
    return 0;
}
