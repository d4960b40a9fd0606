// One audio stream decoded by a codecpack decoder: the head data the codec wants, built from what the
// container says, then one packet per set_input and decode until the decoder asks for more. The
// answers of decode are handled as the interface says: -9 grows the output, -10 ends the packet, a
// stream error skips what the decoder skipped and is counted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoder_api.h"

struct AVStream;

namespace trill {

// PCM as a codecpack decoder delivers it: interleaved, little-endian, 2, 3 or 4 bytes a sample.
struct CodecpackPcm {
    const uint8_t* data = nullptr;
    int frames = 0;
    int rate = 0;
    int channels = 0;
    int bytesPerSample = 2;
};

class CodecpackStream {
public:
    using Deliver = std::function<void(const CodecpackPcm&)>;

    // The getter of the codec for a libavcodec codec id, or null when codecpack has no such codec.
    static const char* getterFor(int codecId);

    // A decoder for `stream` from `api`, with its head data given (`first`: the stream's first packet,
    // whose block count is an APE stream's frame size). Null (and `why`) when the stream is of a shape this
    // codec's decoder does not deliver (widths it cannot write) or it refuses the head data.
    static std::unique_ptr<CodecpackStream> open(const DecoderApi& api, const char* getter,
                                                 const AVStream& stream, const uint8_t* first, int firstSize,
                                                 std::string& why);
    // A WMA decoder built from the head record the ASF header gives; its inputs are whole data packets.
    static std::unique_ptr<CodecpackStream> openWma(const DecoderApi& api, const WmaHeadData& head,
                                                    std::string& why);
    ~CodecpackStream();
    CodecpackStream(const CodecpackStream&) = delete;
    CodecpackStream& operator=(const CodecpackStream&) = delete;

    const char* getter() const { return getter_; }

    struct Fed {
        int blocks = 0;  // deliveries with PCM
        int errors = 0;  // decode answers that reported a damaged stream
    };
    // Decodes one container packet (`timeMs`: its position) and hands every block of PCM to `deliver`.
    Fed feed(const uint8_t* data, int size, int64_t timeMs, const Deliver& deliver);

    // After a seek in the demuxer: the decoder forgets its input and history.
    bool flush();

private:
    CodecpackStream(const DecoderApi& api, const char* getter);
    bool create();
    bool configure(std::string& why);
    Fed drain(const Deliver& deliver);
    bool formatOf(const AudioFormat& reported, CodecpackPcm& pcm);

    enum class Codec { Mp3, Aac, Ape, Flac, Alac, Amr, Dts, Wma };

    const DecoderApi api_;
    const char* const getter_;
    Codec codec_ = Codec::Mp3;
    DecoderHandle handle_ = nullptr;
    std::vector<uint8_t> out_;

    // What the container says, for the head data and for codecs whose decode reports no format.
    int rate_ = 0, channels_ = 0, bits_ = 16;
    std::vector<uint8_t> extradata_;
    std::vector<uint8_t> head_;  // head data records that must outlive set_param (kept anyway)
    std::vector<uint8_t> flacPrefix_;
    WmaHeadData wmaHead_{};
};

}  // namespace trill
