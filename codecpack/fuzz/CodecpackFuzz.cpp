// Drives one codec's table with arbitrary bytes, as an outside client would: each codec's target is
// this file built with CODECPACK_FUZZ_CODEC naming the codec and CODECPACK_FUZZ_GETTER its getter, so
// mutation stays within one codec's parsers. No input may crash, hang or leak, and no answer may claim more
// PCM than the output holds.
//
// Input layout:
//   byte 0: bits 0-2 the output capacity (kCapacities), bit 3 a flush after every input, bit 4 the
//           container's format set with PARAM_AUDIO_FORMAT (rate from bits 5-7);
//   byte 1: the codec's own choices: AAC bits 0-2 the stream format (raw, ADTS, ADIF, LATM, LOAS, and
//           values no format has), bits 3-5 the channel mode, bit 6 SBR off, bit 7 PS off; APE bits
//           0-1 the first input's first-byte index and bits 2-7 its time in seconds; others unused;
//   then the head data and every input, each behind a 16-bit little-endian length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder_api.h"

#if !defined(CODECPACK_FUZZ_CODEC) || !defined(CODECPACK_FUZZ_GETTER)
#error "CODECPACK_FUZZ_CODEC and CODECPACK_FUZZ_GETTER name the codec this target drives"
#endif

namespace {

enum class Codec { aac, alac, amr, ape, dts, flac, mp3, wma };

constexpr Codec kCodec = Codec::CODECPACK_FUZZ_CODEC;

// Output capacities from tiny to generous, so the too-small paths are reached as well.
const int32_t kCapacities[8] = {1, 3, 319, 320, 4095, 16384, 65536, 1 << 20};
const int32_t kRates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 0};
// Room behind head data copied from the input, for codecs whose head records are large.
constexpr size_t kHeadRoom = 1 << 16;
constexpr int kMaxCallsPerInput = 64;

struct Reader {
    const uint8_t* p;
    size_t left;

    uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *p++;
    }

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

void setCodecChoices(const DecoderApi& api, DecoderHandle h, uint8_t choices) {
    if constexpr (kCodec == Codec::aac) {
        static const int32_t kAacChannelModes[8] = {49, 0, 1, 2, 17, 18, 33, 3};
        const int32_t values[][2] = {{PARAM_AAC_STREAM_FORMAT, choices & 7},
                                     {PARAM_AAC_CHANNEL_MODE, kAacChannelModes[(choices >> 3) & 7]},
                                     {PARAM_AAC_DISABLE_SBR, (choices >> 6) & 1},
                                     {PARAM_AAC_DISABLE_PS, (choices >> 7) & 1}};
        for (const auto& v : values) api.set_param(h, v[0], &v[1]);
    } else {
        (void)api;
        (void)h;
        (void)choices;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t control = in.byte();
    const uint8_t choices = in.byte();
    DecoderApi api{};
    if (CODECPACK_FUZZ_GETTER(&api) != DEC_OK) return 0;
    const int32_t capacity = kCapacities[control & 7];
    const bool flushes = (control & 8) != 0;

    DecoderHandle h = nullptr;
    if (api.create(&h) != DEC_OK) return 0;
    setCodecChoices(api, h, choices);

    // Head data in every form a codec takes: a pointer record for AAC and ALAC, the bytes
    // themselves (zero-padded) for the others.
    const std::vector<uint8_t> headBytes = in.chunk();
    std::vector<uint8_t> record(kHeadRoom, 0);
    if (!headBytes.empty()) std::memcpy(record.data(), headBytes.data(), headBytes.size());
    AacHeadData aacHead{headBytes.data(), static_cast<uint32_t>(headBytes.size())};
    AlacHeadData alacHead{};
    std::memcpy(&alacHead, record.data(), sizeof(alacHead));
    alacHead.cookie = headBytes.data();
    alacHead.cookie_size = static_cast<uint32_t>(headBytes.size());
    const void* head = kCodec == Codec::aac    ? static_cast<const void*>(&aacHead)
                       : kCodec == Codec::alac ? static_cast<const void*>(&alacHead)
                                               : static_cast<const void*>(record.data());
    api.set_param(h, PARAM_HEAD_DATA, head);
    if ((control & 0x10) != 0) {
        // ALAC takes its stream description here; every other codec an AudioFormat.
        AudioFormat format{kRates[control >> 5], 1 + (choices & 1), 16};
        api.set_param(h, PARAM_AUDIO_FORMAT,
                      kCodec == Codec::alac ? static_cast<const void*>(&alacHead) : &format);
    }

    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    // Inputs stay valid to the end, as a client keeps them: a codec may keep using an input after
    // the client moves on (FLAC keeps the previous input when given an empty one).
    std::vector<std::vector<uint8_t>> inputs;
    bool first = true;
    while (in.left > 0) {
        inputs.push_back(in.chunk());
        std::vector<uint8_t>& chunk = inputs.back();
        // Never hand a null pointer for an empty input: that is a refused call, not a stream.
        chunk.reserve(1);
        DecBuffer buf{};
        buf.data = chunk.data();
        buf.length = static_cast<int32_t>(chunk.size());
        if (kCodec == Codec::ape && first) {
            buf.first_byte_index = choices & 3;
            buf.time_ms = int64_t{choices >> 2} * 1000;
        } else {
            buf.first_byte_index = 3;
        }
        first = false;
        if (api.set_input(h, &buf) != DEC_OK) continue;
        for (int i = 0; i < kMaxCallsPerInput; ++i) {
            DecBuffer o{};
            o.data = out.data();
            o.length = capacity;
            AudioFormat fmt{};
            const int32_t rc = api.decode(h, &o, &fmt);
            if (o.length < 0 || o.length > capacity) __builtin_trap();
            // Only a successful answer (and ALAC's partial copy with -9) delivers PCM.
            if (rc != DEC_OK && rc != ERR_OUTPUT_TOO_SMALL && rc != ERR_INVALID_ARG && o.length != 0)
                __builtin_trap();
            if (rc == ERR_NEED_INPUT || rc == ERR_NO_FRAMES || rc == ERR_INVALID_ARG) break;
        }
        if (flushes) {
            int32_t one = 1;
            api.set_param(h, PARAM_FLUSH, &one);
            first = true;
        }
    }
    AudioFormat fmt{};
    api.get_param(h, PARAM_AUDIO_FORMAT, &fmt);
    api.destroy(h);
    return 0;
}
