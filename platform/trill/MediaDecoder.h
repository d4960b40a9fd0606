// Demuxing and decoding of one source through libavformat/libavcodec, resampled by libswresample to the
// output format (interleaved S16, stereo, 44.1 kHz). The format is found from the bytes alone.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ByteSource.h"

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace trill {

class MediaDecoder {
public:
    enum class OpenResult { Ok, Aborted, SourceFailed, Unsupported };
    enum class DecodeResult { Data, End, Aborted, SourceFailed, Broken };

    // interrupted: asked during blocking work; true ends it (the session is closing). A growing source
    // (a download) is read forward only, so probing never waits for bytes near the end that the demuxer
    // could do without; backward seeks still work.
    MediaDecoder(ByteSource& source, bool growing, std::function<bool()> interrupted);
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

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int64_t seekPacket(void* opaque, int64_t offset, int whence);
    static int interruptCallback(void* opaque);
    bool convert(const AVFrame* frame, std::vector<int16_t>& out);
    bool configureResampler(const AVFrame* frame);
    void flushResampler(std::vector<int16_t>& out);
    DecodeResult sourceEnd();

    ByteSource& source_;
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
    int swrRate_ = 0, swrFormat_ = -1, swrChannels_ = 0;
    uint64_t swrLayoutMask_ = 0;
    bool draining_ = false;
    int badPackets_ = 0;
    // Output frames still to drop after a seek, counted from the first decoded frame's timestamp.
    int64_t seekTargetMs_ = -1;
    int64_t skipFrames_ = 0;
};

}  // namespace trill
