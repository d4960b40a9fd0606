// Reads the first audio stream of a media file through libavformat: its packets (with their byte
// positions in the file), the codec's extra data and the stream parameters. Tests act as the
// container-reading client of the decoders with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct MediaStream {
    std::string codec_name;  // libavcodec's name for the stream's codec
    int sample_rate = 0;
    int channels = 0;
    int bits_per_raw_sample = 0;
    int block_align = 0;             // bytes of a coded block, for codecs that need it (WMA)
    int64_t bit_rate = 0;            // bits per second as the container states it
    std::vector<uint8_t> extradata;  // e.g. the ALAC magic cookie, FLAC stream information
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> positions;  // byte offset of each packet in the file, -1 when unknown
    // Per packet, the gapless information libavformat gives with it: where the packet starts and how
    // long it lasts (samples of the stream's rate from the first packet), and what of the decoder's
    // output libavcodec drops for it: `skip` samples from its start on, the last `padding` samples of
    // its own output, all of it when `discard`.
    struct Trim {
        int64_t start = 0, duration = 0, skip = 0, padding = 0;
        bool discard = false;
    };
    std::vector<Trim> trims;

    // All packets back to back (for PCM containers: the PCM itself).
    std::vector<uint8_t> joined() const;
};

class MediaDemuxer {
public:
    // False with a message in `error` when the file cannot be read. `streamId` picks the audio stream
    // with that container id (the ASF stream number); otherwise the best audio stream is read.
    static bool read(const std::string& path, MediaStream& stream, std::string* error = nullptr,
                     int streamId = -1);
};

// The whole file's bytes; empty when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

}  // namespace testsupport
