// The reference every decoder is checked against: libavcodec's decoder of the same stream, fed
// packet by packet, with its output either packed as it comes or converted by libswresample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "MediaDemuxer.h"

namespace testsupport {

struct ReferenceOptions {
    std::string decoder;  // libavcodec decoder name, e.g. "flac", "alac", "dca", "amrnb", "mp3float"
    // 0: integer output kept at its width, interleaved into `packed_bytes` bytes per sample (32-bit
    // samples keep their top bytes). Otherwise: converted to signed 16-bit with this many channels
    // (default layout) at the stream rate, limited to `max_rate` when that is not 0.
    int s16_channels = 0;
    int max_rate = 0;
    int packed_bytes = 2;
};

class ReferenceDecoder {
public:
    // Decodes all of `stream` into `pcm`. False with a message in `error` when the decoder fails.
    static bool decode(const MediaStream& stream, const ReferenceOptions& options, std::vector<uint8_t>& pcm,
                       std::string* error = nullptr);
    // decode for a float decoder (such as "aac"): its samples as they come, interleaved, full scale 1.
    static bool decodeFloat(const MediaStream& stream, const std::string& decoder,
                            std::vector<float>& samples, std::string* error = nullptr);
};

}  // namespace testsupport
