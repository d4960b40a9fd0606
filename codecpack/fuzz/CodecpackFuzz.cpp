// Drives one codec's table with arbitrary bytes: the first byte picks the codec and the output
// capacity, then come head data and inputs, each behind a 16-bit length. No input may crash,
// hang or leak, whatever the codec answers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder_api.h"

namespace {

using Getter = int32_t (*)(DecoderApi*);
const Getter kGetters[8] = {rbGetAACDecAPI, rbGetALACDecAPI, rbGetAMRDecAPI, rbGetAPEDecAPI,
                            rbGetDTSDecAPI, rbGetFLACDecAPI, rbGetMP3DecAPI, rbGetWMADecAPI};
// Output capacities from tiny to generous, so the too-small paths are reached as well.
const int32_t kCapacities[8] = {1, 3, 319, 320, 4095, 16384, 65536, 1 << 20};
// Room behind head data copied from the input, for codecs whose head records are large.
constexpr size_t kHeadRoom = 1 << 16;
constexpr int kMaxCallsPerInput = 64;

struct Reader {
    const uint8_t* p;
    size_t left;

    // The next chunk behind a 16-bit little-endian length (cut to what is left).
    std::vector<uint8_t> chunk() {
        if (left < 2) {
            left = 0;
            return {};
        }
        size_t n = static_cast<size_t>(p[0] | p[1] << 8);
        p += 2;
        left -= 2;
        if (n > left) n = left;
        std::vector<uint8_t> out(p, p + n);
        p += n;
        left -= n;
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    DecoderApi api{};
    if (kGetters[data[0] & 7](&api) != DEC_OK) return 0;
    const int32_t capacity = kCapacities[(data[0] >> 3) & 7];
    const bool flushes = (data[0] & 0x40) != 0;
    Reader in{data + 1, size - 1};

    DecoderHandle h = nullptr;
    if (api.create(&h) != DEC_OK) return 0;

    // Head data in every form a codec takes: a pointer record for AAC and ALAC, the bytes
    // themselves (zero-padded) for the others.
    const std::vector<uint8_t> headBytes = in.chunk();
    std::vector<uint8_t> record(kHeadRoom, 0);
    if (!headBytes.empty()) std::memcpy(record.data(), headBytes.data(), headBytes.size());
    const int codec = data[0] & 7;
    if (codec == 0) {
        AacHeadData head{headBytes.data(), static_cast<uint32_t>(headBytes.size())};
        api.set_param(h, PARAM_HEAD_DATA, &head);
    } else if (codec == 1) {
        AlacHeadData head{};
        std::memcpy(&head, record.data(), sizeof(head));
        head.cookie = headBytes.data();
        head.cookie_size = static_cast<uint32_t>(headBytes.size());
        api.set_param(h, PARAM_HEAD_DATA, &head);
    } else {
        api.set_param(h, PARAM_HEAD_DATA, record.data());
    }

    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    // Inputs stay valid to the end, as a client keeps them: a codec may keep using an input after
    // the client moves on (FLAC keeps the previous input when given an empty one).
    std::vector<std::vector<uint8_t>> inputs;
    while (in.left > 0) {
        inputs.push_back(in.chunk());
        std::vector<uint8_t>& chunk = inputs.back();
        // Never hand a null pointer for an empty input: that is a refused call, not a stream.
        chunk.reserve(1);
        DecBuffer buf{};
        buf.data = chunk.data();
        buf.length = static_cast<int32_t>(chunk.size());
        if (api.set_input(h, &buf) != DEC_OK) continue;
        for (int i = 0; i < kMaxCallsPerInput; ++i) {
            DecBuffer o{};
            o.data = out.data();
            o.length = capacity;
            AudioFormat fmt{};
            const int32_t rc = api.decode(h, &o, &fmt);
            if (o.length < 0 || o.length > capacity) __builtin_trap();
            if (rc == ERR_NEED_INPUT || rc == ERR_NO_FRAMES || rc == ERR_INVALID_ARG) break;
        }
        if (flushes) {
            int32_t one = 1;
            api.set_param(h, PARAM_FLUSH, &one);
        }
    }
    AudioFormat fmt{};
    api.get_param(h, PARAM_AUDIO_FORMAT, &fmt);
    api.destroy(h);
    return 0;
}
