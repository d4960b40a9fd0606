// Frame length rule.
#include "WmaFrameLength.h"

namespace codecpack::wma {
namespace {

// Frames longer than this exist in no version; a bit rate that would need them is refused rather
// than doubled for ever (the byte count wraps in 32 bits for absurd rates).
constexpr uint32_t kLongestFrame = 1u << 16;

}  // namespace

int32_t wma_frame_length_for_format(int32_t sampleRate, uint32_t bitRate, int32_t version,
                                    uint16_t encodeOptions) {
    if (version > 3 || sampleRate <= 0 || (bitRate == 0 && version < 3)) return 0;
    const bool v1 = version <= 1;
    uint32_t n;
    if (sampleRate <= 16000) {
        n = 512;
    } else if (sampleRate <= 22050) {
        n = 1024;
    } else if (sampleRate <= 32000) {
        n = v1 ? 1024 : 2048;
    } else if (sampleRate <= 48000) {
        n = 2048;
    } else if (sampleRate <= 96000) {
        n = 4096;
    } else {
        n = 8192;
    }
    if (version == 3) {
        switch (encodeOptions & 0x6) {
            case 0x2:
                return static_cast<int32_t>(n * 2);
            case 0x4:
                return static_cast<int32_t>(n / 2);
            case 0x6:
                return static_cast<int32_t>(n / 4);
            default:
                return static_cast<int32_t>(n);
        }
    }
    const uint32_t rate = static_cast<uint32_t>(sampleRate);
    auto frameBytes = [&](uint32_t len) { return ((len * bitRate + rate / 2) / rate + 7) / 8; };
    while (frameBytes(n) == 0) {
        n *= 2;
        if (n > kLongestFrame) return 0;
    }
    return static_cast<int32_t>(n);
}

}  // namespace codecpack::wma
