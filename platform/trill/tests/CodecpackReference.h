// A file decoded by codecpack alone, driven the way the decoder library's own tests drive it (their
// APE and ASF readers included), then brought to the engine's output format by libswresample with the
// engine's settings, less what libavcodec drops for the container's gapless information: what the
// engine must play, sample for sample.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ReferencePcm {
    std::vector<int16_t> pcm;  // interleaved stereo 44.1 kHz
    int sourceRate = 0;
    int sourceChannels = 0;
    int errors = 0;  // decode answers that reported stream errors
};

// False with `error` when the file or the library cannot be read. `getter` names the codec.
bool decodeWithCodecpack(const std::string& path, const std::string& getter, ReferencePcm& out,
                         std::string& error);
