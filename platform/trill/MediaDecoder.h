// Demuxing of one source through libavformat, decoding through codecpack where it has the codec (else
// libavcodec), resampled by libswresample to the output format (interleaved S16, stereo, 44.1 kHz). The
// format is found from the bytes alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "EngineOptions.h"
#include "GaplessTrim.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;
struct AVChannelLayout;
struct AVCodec;

namespace trill {

class AsfReader;
class CodecpackStream;
struct CodecpackPcm;

class MediaDecoder {
public:
    enum class OpenResult { Ok, Aborted, SourceFailed, Unsupported };
    enum class DecodeResult { Data, End, Aborted, SourceFailed, Broken };

    // interrupted: asked during blocking work; true ends it (the session is closing). A growing source
    // (a download) is read forward only, so probing never waits for bytes near the end that the demuxer
    // could do without; backward seeks still work.
    // options: which decoder library to try and where to say which decoder plays the source.
    MediaDecoder(ByteSource& source, bool growing, std::function<bool()> interrupted,
                 const EngineOptions& options);
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    OpenResult open();
    // Duration in ms, or 0 when the container does not say.
    int64_t durationMs() const;
    // Appends the next decoded PCM (whole frames) to out. At the end of the stream, flushes what the
    // decoder and the resampler still hold before answering End.
    DecodeResult decode(std::vector<int16_t>& out);
    // Moves to ms; the first PCM handed out afterwards starts at ms, not at the key frame before it.
    bool seek(int64_t ms);
    // "codecpack:<getter>" or "libavcodec:<decoder>", once open() succeeded.
    const std::string& decoderName() const { return decoderName_; }

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seekPacket(void* opaque, int64_t offset, int whence);
    static int interruptCallback(void* opaque);
    // False, with the reason in `why`, when codecpack does not take the stream.
    bool openCodecpack(const char* getter, std::string& why);
    bool openLibavcodec(const AVCodec* decoder);
    DecodeResult decodeCodecpack(std::vector<int16_t>& out);
    // Reads the next packet of the stream into packet_ (WMA: the next ASF data packet into asfPacket_).
    // Ok, or the result that ends decoding.
    enum class Read { Ok, End, Stop };
    Read readCodecpackPacket(DecodeResult& stop);
    // startFrame, startSample: the packet's position in output frames and in samples of the stream
    // from its first packet. nothingIsAFailure: a packet that yields no PCM counts as one the decoder
    // failed on.
    void feedCodecpack(const uint8_t* data, int size, int64_t startFrame, int64_t startSample,
                       bool& converted, std::vector<int16_t>& out, bool nothingIsAFailure = false);
    // One block of codecpack's PCM from the packet at startSample: what the container's gapless
    // information leaves of it, converted into out.
    void deliverCodecpack(const CodecpackPcm& pcm, int64_t startSample, bool& converted,
                          std::vector<int16_t>& out);
    // A time of the stream in samples of its rate.
    int64_t packetSamples(int64_t ts) const;
    // The samples the packet (starting at `start`, in samples from the first packet) says the decoder's
    // output loses, as libavcodec would drop them.
    void announceTrim(const AVPacket* packet, int64_t start);
    bool convert(const AVFrame* frame, std::vector<int16_t>& out);
    bool convertCodecpack(const CodecpackPcm& pcm, std::vector<int16_t>& out);
    bool configureResampler(int rate, int format, const AVChannelLayout& in, std::vector<int16_t>& out);
    bool resample(const uint8_t* const* data, int samples, std::vector<int16_t>& out);
    // The first PCM after a seek starts at startFrame (in output frames from the stream's start): what
    // lies before the asked position is dropped.
    void startAt(int64_t startFrame);
    int64_t packetFrame(const AVPacket* packet) const;
    void flushResampler(std::vector<int16_t>& out);
    DecodeResult sourceEnd();

    ByteSource& source_;
    const EngineOptions& options_;
    const bool growing_;
    std::function<bool()> interrupted_;
    int64_t position_ = 0;  // byte position of the demuxer's reads
    bool readFailed_ = false;

    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int streamIndex_ = -1;
    std::string decoderName_;
    std::unique_ptr<CodecpackStream> codecpack_;
    std::unique_ptr<AsfReader> asf_;  // WMA: the data packets come from the engine's own reader
    uint64_t nextAsfPacket_ = 0;
    std::vector<uint8_t> asfPacket_;
    int64_t originPts_ = 0;    // codecpack: time of the stream's first packet, where its PCM begins
    int64_t zeroPts_ = 0;      // codecpack: time of the first sample kept, where positions count from
    GaplessTrim trim_;         // codecpack: what its PCM loses to the encoder's delay and padding
    bool packetHeld_ = false;  // packet_ holds the stream's next packet, already read
    // Stream positions in output frames: the first packet codecpack failed on since its last PCM (-1:
    // none), and the end of the last packet read.
    int64_t failedSinceFrame_ = -1;
    int64_t streamEndFrame_ = 0;
    std::vector<int32_t> widened_;  // 24-bit PCM widened for the resampler
    int swrRate_ = 0, swrFormat_ = -1, swrChannels_ = 0;
    uint64_t swrLayoutMask_ = 0;
    bool draining_ = false;
    int badPackets_ = 0;
    // Output frames still to drop after a seek, counted from the first decoded frame's timestamp.
    int64_t seekTargetMs_ = -1;
    int64_t skipFrames_ = 0;
};

}  // namespace trill
